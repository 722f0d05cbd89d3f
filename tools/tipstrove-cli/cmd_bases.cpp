// tipstrove-cli bases: the ten base versions, whether each is installed,
// its folder, whether its tables open and how many entries they hold.
#include <memory>
#include <ostream>

#include "flattable/minitable.h"
#include "platform/registry.h"
#include "tools/tipstrove-cli/commands.h"
#include "update/probe.h"
#include "update/vault/vault_container.h"
#include "update/versions.h"

namespace cli {

// Lists every base version from update::BaseVersions in that order. For each version it asks the
// registry whether the base is installed, and for an installed base it opens the tables read only
// to count their records. RunBases writes the version name before probing, then gives each
// installed folder to DescribeTables, which fills one text with either every count or the first
// failure. A single read-only VaultContainer serves every container base; only its file name
// changes between versions. A table that does not open turns the exit status to failure, but the
// listing still runs to the last version.
const char* const kBasesUsage =
    "usage: tipstrove-cli bases\n"
    "\n"
    "Lists the ten base versions of the Tipstrove-DataBase, one line each, in\n"
    "the order 2001 v4.0, 2002 v1.0, 2002 v2.0, 2003 ... 2009:\n"
    "  <version>: not installed\n"
    "  <version>: installed in <folder>: <table> <entries>, <table> <entries>...\n"
    "  <version>: installed in <folder>: <table> does not open: <message>\n"
    "The installed bases are read from the registry as the program reads it (the\n"
    "file named by TIPSTROVE_REGISTRY, else Wine's system.reg). The tables are\n"
    "those the update writes (flat bases: cheat.mti, new.mti or walk.mti and\n"
    "konsole.mti; container bases: cheat, walk, konsole and update in\n"
    "tipstrove.edb), opened read only.\n"
    "Exit status: 0 when every installed base opens, 1 when one does not.\n";

namespace {

// "<table> <entries>" for every table of the version, or the first that does not open.
bool DescribeTables(const update::BaseVersionInfo& info, const std::string& folder, update::VaultContainer* container,
                    std::string* text) {
    std::string line;
    // Entries are joined with ", " and the first gets no separator, so two flat tables give a text
    // such as "cheat.mti 12, konsole.mti 3".
    auto add = [&](const std::string& table, int count) {
        line += line.empty() ? "" : ", ";
        line += table + " " + std::to_string(count);
    };
    if (info.storage == update::StorageKind::FlatFiles) {
        for (std::string_view file : info.files) {
            flattable::TMiniTable table;
            table.SetReadOnly(true);
            // The table's path is the probed folder with the file name appended as it stands.
            table.SetTableName(folder + std::string(file));
            try {
                table.Open();
                add(std::string(file), table.RecordCount());
                table.Close();
            } catch (const std::exception& e) {
                *text = std::string(file) + " does not open: " + ForTerminal(e.what());
                return false;
            }
        }
    } else {
        container->SetDatabaseFileName(folder + std::string(update::kContainerFileName));
        // The four datasets in a fixed order, paired by index with the version's container table
        // names; the loop stops at whichever list is shorter.
        db::TDataSet* tables[] = {&container->CTable(), &container->wTable(), &container->kTable(), &container->update()};
        for (std::size_t i = 0; i < info.containerTables.size() && i < std::size(tables); ++i) {
            try {
                tables[i]->Open();
                add(std::string(info.containerTables[i]), tables[i]->RecordCount());
                tables[i]->Close();
            } catch (const std::exception& e) {
                *text = std::string(info.containerTables[i]) + " does not open: " + ForTerminal(e.what());
                return false;
            }
        }
    }
    *text = line;
    return true;
}

}  // namespace

int RunBases(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {}, {});
    if (!options.ok()) return UsageError(io, options.error(), kBasesUsage);
    if (!options.Positional().empty()) return UsageError(io, "unexpected " + options.Positional()[0], kBasesUsage);

    // When the context supplies no registry, ownRegistry keeps the one read from the environment
    // alive for the whole loop.
    std::unique_ptr<platform::Registry> ownRegistry;
    const platform::Registry* registry = io.context.registry;
    if (!registry) {
        ownRegistry = platform::Registry::FromEnvironment();
        registry = ownRegistry.get();
    }
    // One container for all versions; DescribeTables points it at each base's file before opening
    // its tables.
    update::VaultContainer container;
    container.SetReadOnly(true);
    int status = kOk;
    for (const update::BaseVersionInfo& info : update::BaseVersions()) {
        io.out << info.name << ": ";
        const update::ProbeResult probe = update::ProbeBase(*registry, info);
        if (!probe.installed) {
            io.out << "not installed\n";
            continue;
        }
        std::string text;
        // A failure only marks the exit status, and the remaining versions are still listed.
        if (!DescribeTables(info, probe.folder, &container, &text)) status = kFailed;
        io.out << "installed in " << ForTerminal(probe.folder) << ": " << text << '\n';
    }
    io.out.flush();
    return status;
}

}  // namespace cli
