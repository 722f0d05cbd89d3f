// tipstrove-cli export-base: every table of a base, flat or container, into
// an SQLite file, one SQL table per table, through the dataset contract that
// both table components implement.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

#include "container/database.h"
#include "container/store/plain_fs.h"
#include "container/vault_dataset.h"
#include "db/dataset.h"
#include "flattable/minitable.h"
#include "platform/datetime.h"
#include "platform/env.h"
#include "platform/text.h"
#include "tools/tipstrove-cli/commands.h"
#include "update/vault/vault_container.h"

namespace cli {

// Copies a base into a new SQLite file. RunExportBase decides from the path whether it is a flat
// folder or a container file and opens a temporary file beside OUT.sqlite. It then calls
// ExportFlat or ExportContainer, which open each table read only and pass it to ExportTable.
// ExportTable creates one SQL table and prepares one INSERT, and Bind maps every field of every
// record to an SQL value. SqliteFile holds the whole export in one transaction that Close commits.
// Any exception gets the temporary file deleted, and only a completed file is moved over the
// target.
const char* const kExportBaseUsage =
    "usage: tipstrove-cli export-base PATH OUT.sqlite [--password P]\n"
    "\n"
    "Copies every table of a base into a new SQLite database OUT.sqlite (an\n"
    "existing file is replaced once the export is complete), so that the data\n"
    "can be opened with any SQLite tool. PATH is the folder of a flat base (its\n"
    "*.mti tables) or the container file of a newer one (tipstrove.edb). Every\n"
    "table becomes one SQL table of the same name (a flat table by its file name\n"
    "without \".mti\"), every field one column of the same name, every record one\n"
    "row, in the table's order. Column types follow the field types:\n"
    "  texts and memos            TEXT (UTF-8)\n"
    "  integers, counters, flags  INTEGER (true 1, false 0)\n"
    "  floating-point, currency   REAL\n"
    "  dates, times, date-times   TEXT in ISO 8601: 2009-12-01, 13:45:00,\n"
    "                             2009-12-01T13:45:00 (milliseconds when not 0)\n"
    "  BLOBs, graphics, bytes     BLOB\n"
    "Empty values are NULL. P is the container's password (and that of its\n"
    "encrypted tables); without --password the Tipstrove-DataBase's own is used.\n"
    "On a terminal a progress bar runs on standard error.\n"
    "Exit status: 0 when every table was exported, 1 when a table does not open\n"
    "or OUT.sqlite cannot be written (no file is left then), 2 for a wrong\n"
    "command line.\n";

namespace {

// Carries an already worded message up to RunExportBase, which prints what() of any std::exception
// it catches.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes an SQL identifier by doubling every embedded double quote and wrapping the result in
// double quotes, so a"b becomes "a""b".
std::string Quote(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

// A name not yet taken (SQLite compares ASCII letters without regard to case).
std::string Unique(std::string name, std::vector<std::string>& taken) {
    // An empty name would give an empty identifier, so it becomes "_".
    if (name.empty()) name = "_";
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // SQLite reserves names beginning with sqlite_ in any case, so such a name gets a leading
    // underscore: Sqlite_x becomes _Sqlite_x.
    if (lower.rfind("sqlite_", 0) == 0) {
        name = "_" + name;
        lower = "_" + lower;
    }
    std::string candidate = name, candidateLower = lower;
    // Suffixes count up from 2 until the lowercased candidate is free: with cheat and cheat_2
    // taken, Cheat becomes Cheat_3. Only the lowercased form is recorded in taken.
    for (int n = 2; std::find(taken.begin(), taken.end(), candidateLower) != taken.end(); ++n) {
        candidate = name + "_" + std::to_string(n);
        candidateLower = lower + "_" + std::to_string(n);
    }
    taken.push_back(candidateLower);
    return candidate;
}

// Anything not listed, including the date and time types, falls to TEXT.
const char* SqlType(db::TFieldType t) {
    using T = db::TFieldType;
    switch (t) {
        case T::ftSmallint:
        case T::ftInteger:
        case T::ftWord:
        case T::ftBoolean:
        case T::ftAutoInc:
        case T::ftLargeint: return "INTEGER";
        case T::ftFloat:
        case T::ftCurrency:
        case T::ftBCD: return "REAL";
        case T::ftBlob:
        case T::ftGraphic:
        case T::ftBytes:
        case T::ftVarBytes:
        case T::ftTypedBinary:
        case T::ftParadoxOle:
        case T::ftDBaseOle: return "BLOB";
        default: return "TEXT";  // texts, memos, dates and times
    }
}

// Binary means exactly the types SqlType maps to BLOB, so the two cannot disagree.
bool IsBinary(db::TFieldType t) { return std::string_view(SqlType(t)) == "BLOB"; }

// Day numbers within 1 January 100 and 31 December 9999 make ISO texts; the rest stays a number.
std::optional<std::string> IsoText(db::TFieldType type, double day) {
    // Non-finite or out-of-range day numbers give nullopt, and Bind then stores the raw number as
    // REAL.
    if (!std::isfinite(day) || day < -657434.0 || day >= 2958466.0) return std::nullopt;
    const platform::CivilTime t = platform::DecodeDateTime(day);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
    // Milliseconds appear only when they are not zero, so 13:45:00.250 keeps its fraction and
    // 13:45:00 has none.
    if (t.millisecond)
        std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
    else
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    // Date fields keep only the date and time fields only the time. Every other date type joins
    // both with T.
    if (type == db::TFieldType::ftDate) return std::string(date);
    if (type == db::TFieldType::ftTime) return std::string(time);
    return std::string(date) + "T" + time;
}

// Owns one SQLite connection and at most one prepared statement. The destructor releases both
// without committing, which is how a failed export drops its work.
class SqliteFile {
public:
    explicit SqliteFile(const std::string& path) {
        // sqlite3_open_v2 can hand back a connection even when it fails, so it is closed here; the
        // connection is null only when memory runs out.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Failure("cannot create " + path + ": " + msg);
        }
        // The journal and syncing are turned off and all writes run inside one BEGIN, which trades
        // crash safety for speed; the file is only a .part file until it is renamed.
        Exec("PRAGMA journal_mode=OFF");
        Exec("PRAGMA synchronous=OFF");
        Exec("BEGIN");
    }
    ~SqliteFile() {
        if (stmt_) sqlite3_finalize(stmt_);
        if (db_) sqlite3_close(db_);
    }
    void Exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            const std::string text = msg ? msg : "error";
            sqlite3_free(msg);
            throw Failure("SQLite: " + text);
        }
    }
    // Each new statement finalizes the previous one, so only one table's INSERT is live at a time.
    void Prepare(const std::string& sql) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) Fail();
    }
    void BindNull(int i) { Check(sqlite3_bind_null(stmt_, i)); }
    void BindInt(int i, int64_t v) { Check(sqlite3_bind_int64(stmt_, i, v)); }
    void BindReal(int i, double v) { Check(sqlite3_bind_double(stmt_, i, v)); }
    void BindText(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because the strings passed in are often
        // temporaries that end before Step.
        Check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void BindBlob(int i, const std::string& v) { Check(sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT)); }
    void Step() {
        // An INSERT yields no rows, so anything but SQLITE_DONE is an error. Resetting and
        // clearing the bindings makes the statement ready for the next record.
        if (sqlite3_step(stmt_) != SQLITE_DONE) Fail();
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // Must run after the last table. It commits the single transaction, and a failing close throws
    // like any other error.
    void Close() {
        Exec("COMMIT");
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (sqlite3_close(db_) != SQLITE_OK) Fail();
        db_ = nullptr;
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) Fail();
    }
    [[noreturn]] void Fail() { throw Failure(std::string("SQLite: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

void Bind(SqliteFile& out, int column, const db::TField& field) {
    // A null field becomes SQL NULL whatever its type, before any conversion is tried.
    if (field.IsNull()) {
        out.BindNull(column);
        return;
    }
    const db::TFieldType type = field.DataType();
    // Date types are read as floating-point day numbers and become ISO text when they are in
    // range.
    if (db::IsDateType(type)) {
        const double day = field.AsFloat();
        if (const auto text = IsoText(type, day)) out.BindText(column, *text);
        else out.BindReal(column, day);
        return;
    }
    const std::string_view sqlType = SqlType(type);
    if (sqlType == "INTEGER") {
        // Booleans go through AsBoolean to give exactly 1 or 0; the other integer types go through
        // AsInteger.
        out.BindInt(column, type == db::TFieldType::ftBoolean ? (field.AsBoolean() ? 1 : 0) : field.AsInteger());
    } else if (sqlType == "REAL") {
        out.BindReal(column, field.AsFloat());
    } else if (IsBinary(type)) {
        out.BindBlob(column, field.AsString());
    } else if (type == db::TFieldType::ftWideString) {
        out.BindText(column, field.AsString());  // already UTF-8
    } else {
        // All other text types are taken as code page 1252 and converted to UTF-8.
        out.BindText(column, platform::Cp1252ToUtf8(field.AsString()));
    }
}

// One open dataset into one SQL table; returns the rows written.
int ExportTable(SqliteFile& out, const std::string& sqlName, db::TDataSet& table, ProgressBar& bar) {
    // Column names are made unique within this table only, so a field that matches an earlier one
    // up to ASCII case gets a _2 suffix.
    std::vector<std::string> taken;
    std::string create = "CREATE TABLE " + Quote(sqlName) + " (";
    std::string insert = "INSERT INTO " + Quote(sqlName) + " VALUES (";
    for (int i = 0; i < table.FieldCount(); ++i) {
        const db::TField& f = table.Fields(i);
        create += (i ? ", " : "") + Quote(Unique(platform::Cp1252ToUtf8(f.FieldName()), taken)) + " " + SqlType(f.DataType());
        insert += i ? ", ?" : "?";
    }
    out.Exec(create + ")");
    out.Prepare(insert + ")");
    const int count = table.RecordCount();
    // An empty table still gets a range of one, so the bar's range is never empty.
    bar.SetRange(0, std::max(count, 1));
    int rows = 0;
    // Rows are counted as they are written rather than taken from RecordCount.
    for (table.First(); !table.Eof(); table.Next()) {
        // SQLite numbers its parameters from 1, hence i + 1.
        for (int i = 0; i < table.FieldCount(); ++i) Bind(out, i + 1, table.Fields(i));
        out.Step();
        bar.SetPosition(++rows);
    }
    return rows;
}

bool EndsWithMti(const std::string& name) {
    // The name must be longer than ".mti" and the extension matches in any case, so CHEAT.MTI
    // counts but a bare .mti does not.
    return name.size() > 4 && platform::Cp1252EqualsIgnoreCase(name.substr(name.size() - 4), ".mti");
}

void ExportFlat(const std::string& folder, SqliteFile& out, ProgressBar& bar, Io& io) {
    platform::Env* env = platform::Env::Default();
    std::vector<std::string> files;
    for (const std::string& name : env->ListDirectory(folder)) {
        if (EndsWithMti(name)) files.push_back(name);
    }
    // Sorting fixes the export order, and with it which of two names that clash by case keeps the
    // plain name.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw Failure(folder + " holds no table (*.mti)");
    std::string dir = folder;
    if (dir.back() != '/') dir += '/';
    std::vector<std::string> taken;
    for (const std::string& file : files) {
        flattable::TMiniTable table;
        table.SetReadOnly(true);
        table.SetTableName(dir + file);
        try {
            table.Open();
        } catch (const std::exception& e) {
            throw Failure(file + ": " + ForTerminal(e.what()));
        }
        // The SQL table name is the file name without its four-character extension, converted from
        // code page 1252.
        const std::string name = platform::Cp1252ToUtf8(file.substr(0, file.size() - 4));
        bar.SetLabel(name);
        const int rows = ExportTable(out, Unique(name, taken), table, bar);
        bar.Clear();
        io.err << name << ": " << rows << (rows == 1 ? " record\n" : " records\n");
        table.Close();
    }
}

void ExportContainer(const std::string& path, const std::string& password, SqliteFile& out, ProgressBar& bar,
                     Io& io) {
    const std::string databaseName = "tipstrove-cli export";
    // The tables below reach this database through the same session name and database name, so it
    // must be open before any table opens and stay open until the last one closes.
    vault::TVaultDatabase database(nullptr, "ExportDatabase");
    database.SetSessionName(update::kVaultSessionName);
    database.SetDatabaseName(databaseName);
    database.SetPassword(password);
    database.SetReadOnly(true);
    database.SetDatabaseFileName(path);
    try {
        database.Open();
    } catch (const std::exception& e) {
        throw Failure(ForTerminal(e.what()));
    }
    // The table names are those the store lists for .dat, sorted by their code page 1252 lowercase
    // form so that case does not change the order.
    std::vector<std::string> names = database.Store()->ListTables(".dat");
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return platform::Cp1252Lower(a) < platform::Cp1252Lower(b);
    });
    std::vector<std::string> taken;
    for (const std::string& tableName : names) {
        vault::TVaultTable table(nullptr, "ExportTable");
        table.SetSessionName(update::kVaultSessionName);
        table.SetDatabaseName(databaseName);
        table.SetTableName(tableName);
        table.SetReadOnly(true);
        // Each table is given the password too, because the container's tables can be encrypted on
        // their own.
        table.SetPassword(password);
        try {
            table.Open();
        } catch (const std::exception& e) {
            throw Failure(platform::Cp1252ToUtf8(tableName) + ": " + ForTerminal(e.what()));
        }
        const std::string name = platform::Cp1252ToUtf8(tableName);
        bar.SetLabel(name);
        const int rows = ExportTable(out, Unique(name, taken), table, bar);
        bar.Clear();
        io.err << name << ": " << rows << (rows == 1 ? " record\n" : " records\n");
        table.Close();
    }
    database.Close();
}

}  // namespace

int RunExportBase(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {}, {"--password"});
    if (!options.ok()) return UsageError(io, options.error(), kExportBaseUsage);
    if (options.Positional().size() != 2) return UsageError(io, "needs PATH and OUT.sqlite", kExportBaseUsage);
    const std::string& path = options.Positional()[0];
    const std::string& target = options.Positional()[1];
    const std::string password =
        platform::Utf8ToCp1252(options.Has("--password") ? options.Value("--password") : update::kVaultPassword);
    platform::Env* env = platform::Env::Default();
    // A directory is taken as a flat base, and any other existing path is tried as a container
    // file.
    const bool folder = env->DirectoryExists(path);
    if (!folder && !env->FileExists(path)) {
        io.err << path << ": no such base folder or container file\n";
        return kFailed;
    }
    // Written beside the target and put in its place when complete.
    const std::string part = target + ".part";
    // Any leftover .part file is removed first so the export starts from an empty file.
    env->DeleteFile(part);
    ProgressBar bar(io);
    try {
        // The SqliteFile is destroyed before the catch block runs, so its connection is closed
        // before the .part file is deleted.
        SqliteFile out(part);
        if (folder) ExportFlat(path, out, bar, io);
        else ExportContainer(path, password, out, bar, io);
        out.Close();
    } catch (const std::exception& e) {
        bar.Clear();
        env->DeleteFile(part);
        io.err << ForTerminal(e.what()) << '\n';
        return kFailed;
    }
    // The platform's rename does not replace a file, as on Windows.
    if (env->FileExists(target)) {
        // If the old target cannot be removed, it stays as it was and the finished export is
        // discarded.
        const platform::Status removed = env->DeleteFile(target);
        if (!removed.ok()) {
            env->DeleteFile(part);
            io.err << "cannot replace " << target << ": " << removed.message << '\n';
            return kFailed;
        }
    }
    const platform::Status moved = env->RenameFile(part, target);
    if (!moved.ok()) {
        env->DeleteFile(part);
        io.err << "cannot replace " << target << ": " << moved.message << '\n';
        return kFailed;
    }
    return kOk;
}

}  // namespace cli
