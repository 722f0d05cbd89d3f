#include "tests/update/update_support.h"

#include <QFile>
#include <QJsonDocument>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tools/mtitool/mtitool.h"

namespace updtest {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tip-update-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buf.data()) + "/";
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

QJsonObject Schema(const std::string& dataRelative) {
    QFile f(QString::fromStdString(std::string(TIP_SOURCE_DIR) + "/data/" + dataRelative));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + dataRelative);
    return QJsonDocument::fromJson(f.readAll()).object();
}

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

void BuildSample(const std::string& dataRelative, const std::string& tablePath) {
    const QJsonObject schema = Schema(dataRelative);
    BuildTable(schema, schema.value("records").toArray(), tablePath);
}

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

std::vector<Row> Find(const std::vector<Row>& rows, const std::string& title, const char* system) {
    std::vector<Row> out;
    for (const Row& r : rows) {
        if (r.S("Titel") == title && (!system || r.S("System") == system)) out.push_back(r);
    }
    return out;
}

void Install(platform::MemoryRegistry& reg, update::BaseVersion v, const std::string& folder) {
    const std::string key(update::Info(v).registryKey);
    reg.SetString(key, "Tabelle", "cheat.mti");
    reg.SetString(key, "Pfad", folder);
    reg.SetString(key, "Cheat", folder);
    reg.SetDWord(key, "Zahl", 400);
}

InDirectory::InDirectory(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) saved_ = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change to " + dir);
}

InDirectory::~InDirectory() {
    if (!saved_.empty() && chdir(saved_.c_str()) != 0) {
        // The test is over; nothing else to do.
    }
}

}  // namespace updtest
