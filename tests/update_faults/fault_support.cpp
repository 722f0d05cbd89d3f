/*
 * Gives each test its own copy of the built issue folder and of the sample bases (flat 2002v2
 * tables and a 2009 container), and registers both versions in a memory registry.
 * WriteRegistryFile writes the same registry as a REGEDIT4 file for a child process. Read collects
 * every table into Contents keyed by "folder/table" and then by (title, system). OpenAndCheck
 * reopens each base with the flat-table and container engines, looks for leftover rollback
 * journals and runs the structural check, returning the problems as texts; an empty result means
 * every base passed.
 */
#include "tests/update_faults/fault_support.h"

#include <filesystem>
#include <fstream>

#include "check/check.h"
#include "flattable/minitable.h"
#include "platform/env.h"
#include "update/vault/vault_container.h"

namespace faulttest {

namespace fs = std::filesystem;

Bases::Bases() {
    const std::string built = std::string(TIP_BINARY_DIR);
    // The folder strings end in '/', so file names are appended to them directly.
    issue = dir / "issue/";
    flat = dir / "2002v2/";
    vault = dir / "2009/";
    edb = vault + "tipstrove.edb";
    fs::create_directories(issue);
    fs::create_directories(flat);
    fs::create_directories(vault);
    for (const auto& e : fs::directory_iterator(built + "/issue")) fs::copy_file(e.path(), issue + e.path().filename().string());
    for (const auto& e : fs::directory_iterator(built + "/sample-bases/2002v2"))
        fs::copy_file(e.path(), flat + e.path().filename().string());
    fs::copy_file(built + "/sample-bases/2009/tipstrove.edb", edb);
    updtest::Install(registry, update::BaseVersion::V20022, flat);
    updtest::Install(registry, update::BaseVersion::V2009, vault);
}

std::string Bases::WriteRegistryFile() const {
    const std::string path = dir / "bases.reg";
    // The stream closes when the function returns, so the file is complete before the caller hands
    // the path on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "REGEDIT4\r\n";
    const std::pair<update::BaseVersion, std::string> bases[] = {{update::BaseVersion::V20022, flat},
                                                                 {update::BaseVersion::V2009, vault}};
    for (const auto& [v, folder] : bases) {
        // CRLF line endings throughout; each version gets its key with its table name, folder and
        // Cheat folder.
        out << "\r\n[HKEY_LOCAL_MACHINE\\" << update::Info(v).registryKey << "]\r\n"
            << "\"Tabelle\"=\"cheat.mti\"\r\n"
            << "\"Pfad\"=\"" << folder << "\"\r\n"
            << "\"Cheat\"=\"" << folder << "\"\r\n"
            << "\"Zahl\"=dword:00000190\r\n";
    }
    return path;
}

namespace {

// Keys each row by (Titel, System) and maps it to Text. A row without Titel takes its Issue field,
// and missing fields read as empty. For example, Titel "X" with no System and Text "t" becomes
// t[{"X",""}] = "t". A later row with the same key overwrites an earlier one.
void Add(Contents& c, const std::string& table, const std::vector<updtest::Row>& rows) {
    auto& t = c[table];
    for (const updtest::Row& r : rows) {
        auto text = [&](const char* f) { return r.values.count(f) ? r.S(f) : std::string(); };
        const std::string title = r.values.count("Titel") ? r.S("Titel") : text("Issue");
        t[{title, text("System")}] = text("Text");
    }
}

}  // namespace

Contents Read(const Bases& b) {
    Contents c;
    // The keys "2002v2/cheat" and so on match the table names the fault test compares.
    for (const char* t : {"cheat", "walk", "konsole"}) Add(c, std::string("2002v2/") + t, updtest::ReadTable(b.flat + t + ".mti"));
    for (const char* t : {"cheat", "walk", "konsole", "update"})
        Add(c, std::string("2009/") + t, updtest::ReadContainer(b.edb, t, kPassword));
    return c;
}

std::vector<std::string> OpenAndCheck(const Bases& b) {
    std::vector<std::string> problems;
    for (const char* t : {"cheat", "walk", "konsole"}) {
        flattable::TMiniTable table;
        table.SetTableName(b.flat + t + ".mti");
        // Open and Close alone prove the table opens; the exception text becomes the problem.
        try {
            table.Open();
            table.Close();
        } catch (const std::exception& e) {
            problems.push_back(std::string(t) + ".mti does not open: " + e.what());
        }
    }
    {
        update::VaultContainer c;
        c.SetDatabaseFileName(b.edb);
        for (db::TDataSet* t : {&c.CTable(), &c.wTable(), &c.kTable(), &c.update()}) {
            try {
                t->Open();
                t->Close();
            } catch (const std::exception& e) {
                problems.push_back("a table of tipstrove.edb does not open: " + std::string(e.what()));
            }
        }
    }
    // The journal test runs after every open, so any journal the engines leave behind is counted.
    for (const std::string& folder : {b.flat, b.vault}) {
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            // A name must be longer than "-journal" itself, which also keeps compare inside the
            // string.
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0)
                problems.push_back("a rollback journal is left after the open: " + name);
        }
        for (const check::Finding& f : check::CheckPath(folder, kPassword)) {
            // Only findings of Damage severity count; lesser findings are ignored.
            if (f.severity == check::Severity::Damage) problems.push_back(check::Describe(f));
        }
    }
    return problems;
}

}  // namespace faulttest
