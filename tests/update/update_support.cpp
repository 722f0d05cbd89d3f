/*
 * Provides the helpers the update tests share: a temporary folder that removes itself, flat .mti
 * tables built from JSON descriptions through mtitool and read back as Row maps of field name to
 * value, bases registered in a memory registry, and a scoped change of working directory. Vault
 * container files can be created and read with a password. MemoryContainers keeps per-folder sets
 * of four in-memory tables, keyed by folder plus the container file name. Table() serves the set
 * of the selected file, or a set whose tables all fail to open.
 */
#include "tests/update/update_support.h"

#include <QFile>
#include <QJsonDocument>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "container/database.h"
#include "container/vault_dataset.h"
#include "tools/mtitool/mtitool.h"

namespace updtest {

// TMPDIR is used only when set and non-empty. mkdtemp rewrites the XXXXXX in place, so the pattern
// is copied into a writable, null-terminated buffer. The stored path ends in '/'.
ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tip-update-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buf.data()) + "/";
}

// The error_code overload keeps the destructor from throwing if removal fails.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Paths are relative to the source tree's data folder. An unreadable file throws. Malformed JSON
// gives a null document, whose object() is empty.
QJsonObject Schema(const std::string& dataRelative) {
    QFile f(QString::fromStdString(std::string(TIP_SOURCE_DIR) + "/data/" + dataRelative));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + dataRelative);
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Writes the schema with its records replaced to tablePath + ".json" and builds the table from it.
// The inner block closes the file so the build sees the full text. The description is removed
// before the result is checked, so it is gone even when the build fails.
void BuildTable(const QJsonObject& schema, const QJsonArray& records, const std::string& tablePath) {
    QJsonObject desc = schema;
    desc["records"] = records;
    const std::string descPath = tablePath + ".json";
    {
        QFile f(QString::fromStdString(descPath));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + descPath);
        f.write(QJsonDocument(desc).toJson());
    }
    const int rc = mtitool::Build(descPath, tablePath);
    std::filesystem::remove(descPath);
    if (rc != 0) throw std::runtime_error("mtitool build failed for " + tablePath);
}

// Builds the table with the records listed in the JSON file itself.
void BuildSample(const std::string& dataRelative, const std::string& tablePath) {
    const QJsonObject schema = Schema(dataRelative);
    BuildTable(schema, schema.value("records").toArray(), tablePath);
}

// A missing field name throws out_of_range rather than reading as empty. A null value reads as "".
// D below reads null as 0.0.
std::string Row::S(const std::string& field) const {
    auto it = values.find(field);
    if (it == values.end()) throw std::out_of_range("no field " + field);
    return it->second.IsNull() ? std::string() : it->second.AsString();
}

double Row::D(const std::string& field) const {
    auto it = values.find(field);
    if (it == values.end()) throw std::out_of_range("no field " + field);
    return it->second.IsNull() ? 0.0 : it->second.AsFloat();
}

bool Row::Null(const std::string& field) const {
    auto it = values.find(field);
    if (it == values.end()) throw std::out_of_range("no field " + field);
    return it->second.IsNull();
}

// Opens the table read-only and copies each record, in table order, into a Row keyed by field
// name.
std::vector<Row> ReadTable(const std::string& tablePath) {
    flattable::TMiniTable t;
    t.SetTableName(tablePath);
    t.SetReadOnly(true);
    t.Open();
    std::vector<Row> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        Row r;
        for (int i = 0; i < t.FieldCount(); ++i) r.values[t.Fields(i).FieldName()] = t.Fields(i).AsVariant();
        rows.push_back(std::move(r));
    }
    t.Close();
    return rows;
}

// A null system matches on the title alone.
std::vector<Row> Find(const std::vector<Row>& rows, const std::string& title, const char* system) {
    std::vector<Row> out;
    for (const Row& r : rows) {
        if (r.S("Titel") == title && (!system || r.S("System") == system)) out.push_back(r);
    }
    return out;
}

// Writes four values under the version's registry key. Pfad and Cheat both get the same folder.
void Install(platform::MemoryRegistry& reg, update::BaseVersion v, const std::string& folder) {
    const std::string key(update::Info(v).registryKey);
    reg.SetString(key, "Tabelle", "cheat.mti");
    reg.SetString(key, "Pfad", folder);
    reg.SetString(key, "Cheat", folder);
    reg.SetDWord(key, "Zahl", 400);
}

// If getcwd fails, saved_ stays empty and the destructor does not change back. A failed chdir
// throws before construction ends.
InDirectory::InDirectory(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) saved_ = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change to " + dir);
}

// A failed return to the saved directory is ignored, so the destructor never throws.
InDirectory::~InDirectory() {
    if (!saved_.empty() && chdir(saved_.c_str()) != 0) {
        // The test is over; nothing else to do.
    }
}

// The table finds its database by the name "reader". The database object is declared first, so it
// outlives the table that uses it.
std::vector<Row> ReadContainer(const std::string& file, const std::string& table, const std::string& password) {
    vault::TVaultDatabase database(nullptr, "Reader");
    database.SetDatabaseName("reader");
    database.SetPassword(password);
    database.SetReadOnly(true);
    database.SetDatabaseFileName(file);
    vault::TVaultTable t(nullptr, "ReaderTable");
    t.SetDatabaseName("reader");
    t.SetTableName(table);
    t.SetReadOnly(true);
    t.Open();
    std::vector<Row> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        Row r;
        for (int i = 0; i < t.FieldCount(); ++i) r.values[t.Fields(i).FieldName()] = t.Fields(i).AsVariant();
        rows.push_back(std::move(r));
    }
    t.Close();
    return rows;
}

// Each table is created with only Titel (string, 80) and Text (memo).
void MakeContainer(const std::string& file, const std::string& password, const std::vector<std::string>& tables) {
    vault::TVaultDatabase database(nullptr, "Maker");
    database.SetDatabaseName("maker");
    database.SetPassword(password);
    database.SetDatabaseFileName(file);
    for (const std::string& name : tables) {
        vault::TVaultTable t(nullptr, "MakerTable");
        t.SetDatabaseName("maker");
        t.SetTableName(name);
        t.CreateTable({{"Titel", vault::vftString, 80, false}, {"Text", vault::vftMemo, 0, false}});
    }
}

// Points into the build tree's sample-bases folder for the given version.
std::string SampleContainer(const std::string& version) {
    return std::string(TIP_BINARY_DIR) + "/sample-bases/" + version + "/tipstrove.edb";
}

namespace {

using db::TFieldType;
using Column = db::TMemoryDataSet::Column;

// A table of a container that does not open.
class Unopenable : public db::TMemoryDataSet {
public:
    explicit Unopenable(std::vector<Column> columns) : TMemoryDataSet(std::move(columns)) {}
    ~Unopenable() override { Close(); }

protected:
    // Every open attempt throws, so this table acts like a container table that cannot be opened.
    void InternalOpen() override { throw db::EDatabaseError("Cannot open the table"); }
};

// The order fixes each table's index, and "update" sits at 3, the index that Add's LacksUpdate
// case leaves unopenable.
const char* const kTables[] = {"cheat", "walk", "konsole", "update"};

// An unknown table name throws instead of returning an index.
int TableIndex(const std::string& table) {
    for (int i = 0; i < 4; ++i) {
        if (table == kTables[i]) return i;
    }
    throw std::out_of_range("no container table " + table);
}

}  // namespace

struct MemoryContainers::Base {
    std::unique_ptr<db::TMemoryDataSet> tables[4];
};

// The fallback set used by Table() when no base is registered under fileName_. All four of its
// tables fail to open.
MemoryContainers::MemoryContainers() : missing_(std::make_unique<Base>()) {
    for (int i = 0; i < 4; ++i) missing_->tables[i] = std::make_unique<Unopenable>(Columns(kTables[i]));
}

MemoryContainers::~MemoryContainers() = default;

// cheat and walk get 15 columns: Titel, Text, four date floats, Flag, four string flags and four
// integers. konsole adds System, art, Datum and Datumup, for 19. update has only Issue and Ok.
std::vector<Column> MemoryContainers::Columns(const std::string& table) {
    if (table == "update") return {{"Issue", TFieldType::ftString, 41}, {"Ok", TFieldType::ftString, 4}};
    std::vector<Column> c = {{"Titel", TFieldType::ftString, 81}};
    if (table == "konsole") c.push_back({"System", TFieldType::ftString, 31});
    c.push_back({"Text", TFieldType::ftMemo});
    if (table == "konsole") c.push_back({"art", TFieldType::ftString, 31});
    for (const char* d : {"ADate", "UDate", "AponDate", "UponDate"}) c.push_back({d, TFieldType::ftFloat});
    if (table == "konsole") {
        c.push_back({"Datum", TFieldType::ftDateTime});
        c.push_back({"Datumup", TFieldType::ftDateTime});
    }
    c.push_back({"Flag", TFieldType::ftInteger});
    for (const char* f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) c.push_back({f, TFieldType::ftString, 4});
    for (const char* n : {"wieoft", "favorit", "rate", "Seite"}) c.push_back({n, TFieldType::ftInteger});
    return c;
}

// Good opens all four tables, and LacksUpdate opens all but update. Any other kind opens none.
// Adding the same folder again replaces its earlier set.
void MemoryContainers::Add(const std::string& folder, Kind kind) {
    auto base = std::make_unique<Base>();
    for (int i = 0; i < 4; ++i) {
        const bool opens = kind == Kind::Good || (kind == Kind::LacksUpdate && i != 3);
        if (opens) {
            base->tables[i] = std::make_unique<db::TMemoryDataSet>(Columns(kTables[i]));
        } else {
            base->tables[i] = std::make_unique<Unopenable>(Columns(kTables[i]));
        }
    }
    bases_[folder + std::string(update::kContainerFileName)] = std::move(base);
}

// Throws if the folder was never added.
MemoryContainers::Base& MemoryContainers::At(const std::string& folder) {
    auto it = bases_.find(folder + std::string(update::kContainerFileName));
    if (it == bases_.end()) throw std::out_of_range("no container in " + folder);
    return *it->second;
}

// Picks the set registered under the current fileName_. An unknown name falls back to the set that
// never opens.
db::TDataSet& MemoryContainers::Table(int i) {
    auto it = bases_.find(fileName_);
    return it == bases_.end() ? *missing_->tables[i] : *it->second->tables[i];
}

// Builds the row in Columns order. A column with no given value gets a default Variant, and keys
// that match no column are ignored.
void MemoryContainers::AddRecord(const std::string& folder, const std::string& table,
                                 const std::map<std::string, db::Variant>& values) {
    db::TMemoryDataSet& t = *At(folder).tables[TableIndex(table)];
    std::vector<db::Variant> row;
    for (const Column& c : Columns(table)) {
        auto it = values.find(c.name);
        row.push_back(it == values.end() ? db::Variant() : it->second);
    }
    t.AddRow(std::move(row));
}

std::vector<Row> MemoryContainers::Read(const std::string& folder, const std::string& table) {
    const db::TMemoryDataSet& t = *At(folder).tables[TableIndex(table)];
    const std::vector<Column> columns = Columns(table);
    std::vector<Row> rows;
    for (int r = 0; r < t.RowCount(); ++r) {
        Row row;
        // Values are matched to names by column position, in the same order Columns returns.
        for (std::size_t c = 0; c < columns.size(); ++c) row.values[columns[c].name] = t.Row(r).at(c);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace updtest
