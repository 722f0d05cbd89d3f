// tipstrove-cli rebuild: the index files of flat tables and the ".idx" of
// container tables written anew from their records, through the engines.
#include <algorithm>
#include <memory>
#include <ostream>

#include "container/database.h"
#include "container/store/plain_fs.h"
#include "container/table/data_manager.h"
#include "flattable/rebuild.h"
#include "platform/env.h"
#include "platform/text.h"
#include "tools/tipstrove-cli/commands.h"
#include "update/vault/vault_container.h"

namespace cli {

const char* const kRebuildUsage =
    "usage: tipstrove-cli rebuild PATH [--password P]\n"
    "\n"
    "Rebuilds the indexes of a base whose index files are damaged (the engines\n"
    "say \"Index structure may be corrupted. Suggest rebuild\"), from the\n"
    "records themselves, so that no record is lost:\n"
    "  a flat table (PATH is its .mti file): every index file (.ma1, .ma2, ...)\n"
    "      is written anew from a pass over the data file; the free records are\n"
    "      chained again; the records and memos stay as they are. The new files\n"
    "      replace the old ones only once all are complete;\n"
    "  a container file (tipstrove.edb): the \".idx\" of every table, every list\n"
    "      built again from the table's records;\n"
    "  a folder: every flat table and container file in it.\n"
    "P is the container's password (and that of its encrypted tables); without\n"
    "--password the Tipstrove-DataBase's own is used. No other program may have\n"
    "the base open meanwhile. One line per table goes to standard output:\n"
    "  <table>: indexes rebuilt, <n> records\n"
    "followed, where the structural check is built in, by its verdict as \"check\"\n"
    "gives it.\n"
    "Exit status: 0 when every table was rebuilt (and passes the check), 1 when\n"
    "one could not be (or damage is left), 2 for a wrong command line.\n";

namespace {

// True when name ends with ext in any letter case and has more before it. So "NEWS.MTI" matches
// ".mti", but a bare ".mti" does not.
bool HasExtension(const std::string& name, const char* ext) {
    const std::size_t n = std::char_traits<char>::length(ext);
    return name.size() > n && platform::Cp1252EqualsIgnoreCase(name.substr(name.size() - n), ext);
}

// Rebuilds one flat table's index files. Any exception becomes a line on standard error and a
// false result, so a folder run goes on to the next table. A count of 1 prints as "1 record",
// other counts in the plural.
bool RebuildFlat(const std::string& path, Io& io) {
    try {
        const flattable::TIndexRebuild r = flattable::RebuildIndexFiles(platform::Env::Default(), path);
        io.out << ForTerminal(path) << ": indexes rebuilt, " << r.records << (r.records == 1 ? " record\n" : " records\n");
        return true;
    } catch (const std::exception& e) {
        io.err << ForTerminal(path) << ": " << ForTerminal(e.what()) << '\n';
        return false;
    }
}

// Opens the container as a database with the given password, then rebuilds each table that the
// store lists with ".dat". A table that does not connect, or whose rebuild throws, is reported and
// makes the result false, but the remaining tables are still done.
bool RebuildContainer(const std::string& path, const std::string& password, Io& io) {
    const std::string databaseName = "tipstrove-cli rebuild";
    vault::TVaultDatabase database(nullptr, "RebuildDatabase");
    database.SetSessionName(update::kVaultSessionName);
    database.SetDatabaseName(databaseName);
    database.SetPassword(password);
    database.SetDatabaseFileName(path);
    try {
        database.Open();
    } catch (const std::exception& e) {
        io.err << ForTerminal(path) << ": " << ForTerminal(e.what()) << '\n';
        return false;
    }
    std::vector<std::string> names = database.Store()->ListTables(".dat");
    // Names are sorted by their lowercase form, so the lines come out in one order whatever case
    // or order the store lists them in.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return platform::Cp1252Lower(a) < platform::Cp1252Lower(b);
    });
    bool ok = true;
    for (const std::string& name : names) {
        const std::string shown = ForTerminal(path) + ": " + platform::Cp1252ToUtf8(name);
        auto table = vault::TVaultDataManager::Get(database.Store(), name);
        vault::TVaultConnectOptions connect;
        // The container's password is also used as the table password, for encrypted tables.
        connect.tablePassword = password;
        const int token = 0;
        // The address of token identifies this connection, and the same address goes to
        // DisconnectDataset. A table that fails to connect is skipped without a disconnect.
        const int rc = table->ConnectDataset(&token, connect);
        if (rc != vault::kOpenOk) {
            io.err << shown << ": the table does not open (code " << rc << ")\n";
            ok = false;
            continue;
        }
        try {
            table->RebuildIndexes();
            const int32_t records = table->RecordCount();
            io.out << shown << ": indexes rebuilt, " << records << (records == 1 ? " record\n" : " records\n");
        } catch (const std::exception& e) {
            io.err << shown << ": " << ForTerminal(e.what()) << '\n';
            ok = false;
        }
        // This is reached after a successful rebuild and after one that threw, so a connected
        // table is disconnected in both cases.
        table->DisconnectDataset(&token);
    }
    database.Close();
    return ok;
}

}  // namespace

// The kind of PATH decides the work. In a folder, each .mti and .edb file is rebuilt, in byte
// order of names. An existing file ending in .mti is a flat table, and any other existing file is
// treated as a container.
int RunRebuild(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {}, {"--password"});
    if (!options.ok()) return UsageError(io, options.error(), kRebuildUsage);
    if (options.Positional().size() != 1) return UsageError(io, "needs one PATH", kRebuildUsage);
    const std::string& path = options.Positional()[0];
    // The password, whether from --password or the default, is converted from UTF-8 to
    // Windows-1252 before use.
    const std::string password =
        platform::Utf8ToCp1252(options.Has("--password") ? options.Value("--password") : update::kVaultPassword);
    platform::Env* env = platform::Env::Default();
    bool ok = true;
    if (env->DirectoryExists(path)) {
        std::string dir = path;
        if (dir.back() != '/') dir += '/';
        std::vector<std::string> names = env->ListDirectory(path);
        std::sort(names.begin(), names.end());
        int found = 0;
        for (const std::string& name : names) {
            if (HasExtension(name, ".mti")) {
                // ok stays on the right of &&, so every table is rebuilt even after an earlier one
                // failed.
                ok = RebuildFlat(dir + name, io) && ok;
                ++found;
            } else if (HasExtension(name, ".edb")) {
                ok = RebuildContainer(dir + name, password, io) && ok;
                ++found;
            }
        }
        if (!found) {
            io.err << path << ": no flat table (*.mti) or container file (*.edb) in it\n";
            return kFailed;
        }
    } else if (!env->FileExists(path)) {
        io.err << path << ": no such table, container file or folder\n";
        return kFailed;
    } else if (HasExtension(path, ".mti")) {
        ok = RebuildFlat(path, io);
    } else {
        ok = RebuildContainer(path, password, io);
    }
    // Flushed before the optional check, whose lines follow the rebuild's on standard output.
    io.out.flush();
#if defined(TIP_HAVE_CHECK)
    // The structural check says whether anything is left.
    if (ok && RunCheckOn(path, password, io) != kOk) ok = false;
#endif
    return ok ? kOk : kFailed;
}

}  // namespace cli
