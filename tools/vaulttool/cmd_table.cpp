// vaulttool's table commands: build a container base from a JSON description
// and dump its tables as JSON. Records go in and come out through the
// table engine itself, so every byte in the base is the engine's.
//
// Description: {"password": P, "file_mode": "compact|normal|large",
//   "tables": [{"name", "fields": [{"name", "type", "size", "required"}],
//               "indexes": [{"name", "fields": [..], "case_insensitive",
//                            "descending", "unique", "primary"}],
//               "auto_indexes", "blob_compression", "blob_block_size",
//               "table_password", "records": [{field: value, ...}]}]}
// Values: texts as JSON strings (stored as Windows-1252), numbers, true and
// false, dates and date-times as day numbers since 30 December 1899 (times
// as the fraction of a day), null or missing for null.
#include "container/store/page_file.h"
#include "container/store/plain_fs.h"
#include "container/store/vsfs.h"
#include "container/table/data_manager.h"
#include "platform/env.h"
#include "platform/text.h"
#include "tools/vaulttool/command.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vault;

// Builds the name-to-type map once, on first call; the build step looks names up here and the dump
// step reverses it through TypeName.
const std::map<std::string, TVaultFieldType>& TypesByName() {
    static const std::map<std::string, TVaultFieldType> types = {
        {"string", vftString},     {"smallint", vftSmallint}, {"integer", vftInteger},
        {"word", vftWord},         {"boolean", vftBoolean},   {"float", vftFloat},
        {"currency", vftCurrency}, {"bcd", vftBCD},           {"date", vftDate},
        {"time", vftTime},         {"datetime", vftDateTime}, {"bytes", vftBytes},
        {"autoinc", vftAutoInc},   {"blob", vftBlob},         {"memo", vftMemo},
        {"graphic", vftGraphic},   {"fmtmemo", vftFmtMemo},   {"widestring", vftWideString},
        {"largeint", vftLargeint},
    };
    return types;
}

// Reverse lookup by linear scan of the map. A code with no name in the map is printed as its
// number, so the dump still shows something for it.
std::string TypeName(int type) {
    for (const auto& [name, code] : TypesByName())
        if (code == type) return name;
    return std::to_string(type);
}

// Build turns each thrown message into one stderr line and exit status 1. Dump does the same, both
// through Fail.
[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// JSON text arrives as a QString. It goes through UTF-8 into Windows-1252, the form the engine
// stores names and texts in.
std::string Cp(const QString& s) { return platform::Utf8ToCp1252(s.toUtf8().toStdString()); }

int Fail(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

// Field names separated by ";" from a JSON list (or "" for anything else).
std::string NameList(const QJsonValue& v) {
    std::string out;
    for (const auto& item : v.toArray()) {
        if (!out.empty()) out += ";";
        out += Cp(item.toString());
    }
    return out;
}

// An unknown type name stops the whole build. A missing size reads as 0 and a missing required
// flag as false.
TVaultFieldDef FieldOf(const QJsonObject& o) {
    TVaultFieldDef f;
    f.name = Cp(o.value("name").toString());
    const std::string type = o.value("type").toString().toStdString();
    auto it = TypesByName().find(type);
    if (it == TypesByName().end()) Bad("field \"" + f.name + "\": unknown type \"" + type + "\"");
    f.type = it->second;
    f.size = o.value("size").toInt(0);
    f.required = o.value("required").toBool(false);
    return f;
}

// case_insensitive and descending each take two forms. A boolean sets the flag for the whole
// index. Anything else is read as a list of field names for per-field options. A value that is
// neither a boolean nor an array gives an empty list.
TVaultIndexDefInput IndexOf(const QJsonObject& o) {
    TVaultIndexDefInput ix;
    ix.name = Cp(o.value("name").toString());
    ix.fields = NameList(o.value("fields"));
    const QJsonValue ci = o.value("case_insensitive");
    if (ci.isBool()) {
        if (ci.toBool()) ix.options |= ixCaseInsensitive;
    } else {
        ix.caseInsensitiveFields = NameList(ci);
    }
    const QJsonValue desc = o.value("descending");
    if (desc.isBool()) {
        if (desc.toBool()) ix.options |= ixDescending;
    } else {
        ix.descendingFields = NameList(desc);
    }
    if (o.value("unique").toBool(false)) ix.options |= ixUnique;
    if (o.value("primary").toBool(false)) ix.options |= ixPrimary;
    return ix;
}

// The field type only decides how numbers and strings are read. Booleans and null pass through
// whatever the type. Arrays and objects are rejected.
db::Variant ValueOf(const QJsonValue& v, int type) {
    if (v.isNull() || v.isUndefined()) return db::Variant();
    if (v.isBool()) return db::Variant(v.toBool());
    if (v.isDouble()) {
        // For date, time and date-time fields a number is a day count with the time as its
        // fraction. For example, 1.5 is noon on the first day after the 30 December 1899 base.
        if (type == vftDate || type == vftTime || type == vftDateTime) return db::Variant::FromDateTime(v.toDouble());
        const double d = v.toDouble();
        // Whole numbers below 9e15 in magnitude become 64-bit integers; in that range a double
        // holds every integer exactly. For example, 42.0 becomes the integer 42, while 42.5 and
        // 1e16 stay doubles.
        if (d == std::trunc(d) && std::fabs(d) < 9.0e15) return db::Variant(static_cast<long long>(v.toInteger()));
        return db::Variant(d);
    }
    if (v.isString()) {
        // Wide-string fields keep UTF-8. Every other field, numeric ones included, gets the
        // Windows-1252 form of the string.
        if (type == vftWideString) return db::Variant(v.toString().toUtf8().toStdString());
        return db::Variant(Cp(v.toString()));
    }
    Bad("values are strings, numbers, true, false or null");
}

// Creates one table, then opens it to append its records one by one, and disconnects again on
// every exit path.
void BuildTable(TAbstractPlainFileSystem& store, const QJsonObject& t) {
    const std::string name = Cp(t.value("name").toString());
    if (name.empty()) Bad("a table needs a name");
    std::vector<TVaultFieldDef> fields;
    for (const auto& v : t.value("fields").toArray()) fields.push_back(FieldOf(v.toObject()));
    std::vector<TVaultIndexDefInput> indexes;
    for (const auto& v : t.value("indexes").toArray()) indexes.push_back(IndexOf(v.toObject()));
    TVaultCreateOptions options;
    options.autoIndexes = t.value("auto_indexes").toBool(false);
    // With no value given, the BLOB block size defaults to 512 and the compression mode to 0.
    options.blobBlockSize = t.value("blob_block_size").toInt(512);
    options.compressionMode = t.value("blob_compression").toInt(0);
    options.tablePassword = Cp(t.value("table_password").toString());

    auto table = TVaultDataManager::Get(&store, name);
    table->CreateTable(fields, indexes, options);
    TVaultConnectOptions connect;
    connect.tablePassword = options.tablePassword;
    // The address of token identifies this connection. The same address must be passed to
    // DisconnectDataset on both the normal path and the error path.
    const int token = 0;
    const int rc = table->ConnectDataset(&token, connect);
    if (rc != kOpenOk) Bad("table \"" + name + "\" cannot be opened (" + std::to_string(rc) + ")");
    try {
        const TRecordLayout& layout = table->Layout();
        for (const auto& rv : t.value("records").toArray()) {
            const QJsonObject rec = rv.toObject();
            // Each record starts zero-filled with every field marked null. Fields left out of the
            // JSON object therefore stay null.
            std::vector<uint8_t> buffer(static_cast<size_t>(layout.recordSize), 0);
            for (int i = 0; i < layout.FieldCount(); ++i) layout.SetNull(buffer.data(), i, true);
            // The default record id follows the highest number used so far. A value given for the
            // record-id column overrides it.
            int32_t id = table->LastRecordNumber() + 1;
            std::vector<std::pair<int, std::string>> blobs;
            for (auto it = rec.begin(); it != rec.end(); ++it) {
                const std::string fieldName = Cp(it.key());
                const int no = table->FieldNo(fieldName);
                // FieldNo reports -2 for a name the table lacks, and the build stops. It reports
                // -1 for the record-id column, which has no slot in the layout's field list.
                if (no == -2) Bad("table \"" + name + "\" has no field \"" + fieldName + "\"");
                if (no == -1) {
                    // A null record id keeps the default id.
                    if (!it.value().isNull()) id = static_cast<int32_t>(ValueOf(it.value(), vftInteger).AsInteger());
                    continue;
                }
                const int type = layout.fields[static_cast<size_t>(no)].type;
                const db::Variant value = ValueOf(it.value(), type);
                // BLOB values cannot go into the record buffer. They are collected here and
                // written after the record exists. Null or empty BLOBs stay null, so an empty
                // string dumps back as null.
                if (IsBlobType(type)) {
                    if (value.IsNull()) continue;
                    std::string bytes = value.AsString();
                    if (bytes.empty()) continue;
                    layout.SetNull(buffer.data(), no, false);
                    blobs.emplace_back(no, std::move(bytes));
                    continue;
                }
                SetFieldValue(layout, buffer.data(), no, value);
            }
            // The record id is written into the buffer last, so both the default and an explicit
            // id take effect.
            layout.SetRecordId(buffer.data(), id);
            // As a dataset posts: the record, its BLOB row and values, then the flush check.
            table->SetAutoFlush(false);
            table->AddRecord(buffer.data(), -1);
            table->AddBLOBRecord();
            // The new record is addressed by its position, which is the count minus one right
            // after the add. The BLOB values are written against that position.
            const int32_t r = table->RecordCount() - 1;
            for (const auto& [field, bytes] : blobs)
                table->WriteBLOBValue(field, r, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            table->SetAutoFlush(true);
        }
    } catch (...) {
        table->DisconnectDataset(&token);
        throw;
    }
    table->DisconnectDataset(&token);
}

// Turns the JSON description into a new container file. Every failure gives exit status 1 and a
// one-line message.
int Build(const std::vector<std::string>& args) {
    if (args.size() != 2) return Fail("usage: vaulttool build DESC.json DB.edb");
    try {
        QFile file(QString::fromStdString(args[0]));
        if (!file.open(QIODevice::ReadOnly)) return Fail("Cannot open file \"" + args[0] + "\"");
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (doc.isNull()) return Fail(args[0] + ": " + error.errorString().toStdString());
        const QJsonObject root = doc.object();
        // A missing file_mode means normal. The chosen mode fixes the extent and page size of the
        // new file.
        const std::string mode = root.value("file_mode").toString("normal").toStdString();
        TDatabaseFileMode fileMode;
        if (mode == "compact") fileMode = TDatabaseFileMode::dfmCompact;
        else if (mode == "normal") fileMode = TDatabaseFileMode::dfmNormal;
        else if (mode == "large") fileMode = TDatabaseFileMode::dfmLarge;
        else return Fail("unknown file_mode \"" + mode + "\" (compact, normal or large)");
        const FileModeGeometry g = GeometryOf(fileMode);
        platform::Env* env = platform::Env::Default();
        // An existing output file is deleted first. Opening the new file in create mode requires
        // that, and a file that cannot be deleted stops the build.
        if (env->FileExists(args[1]) && !env->DeleteFile(args[1]).ok())
            return Fail("Cannot replace file \"" + args[1] + "\"");
        const std::string password = Cp(root.value("password").toString());
        TVSFSPlainFileSystem store(std::make_unique<TVSingleFileSystem>(
            env, args[1], -1, g.extentSize, g.pageSize, false, password, TVSingleFileSystem::kOpenCreate));
        // Tables are built in the order of the description.
        for (const auto& t : root.value("tables").toArray()) BuildTable(store, t.toObject());
        // One flush after all tables writes the container out. An exception before it skips the
        // flush.
        store.Container().Flush();
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

// ---- dump ----

void Str(std::string& out, const std::string& utf8) {
    out += '"';
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void Num(std::string& out, double d) {
    // JSON has no NaN or infinity, so these are written as null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char b[64];
    // to_chars with no format gives the shortest text that reads back as the same double. For
    // example, 0.1 is written as 0.1, not with seventeen digits.
    auto r = std::to_chars(b, b + sizeof b, d);
    out.append(b, r.ptr);
}

void Value(std::string& out, const db::Variant& v, int type) {
    switch (v.Kind()) {
        case db::VarKind::Null: out += "null"; break;
        case db::VarKind::Boolean: out += v.AsBoolean() ? "true" : "false"; break;
        case db::VarKind::Integer: out += std::to_string(v.AsInteger()); break;
        case db::VarKind::Float:
        // Dates and times come out as the same day-number floats that build reads.
        case db::VarKind::DateTime: Num(out, v.AsFloat()); break;
        case db::VarKind::String:
            // Wide strings are already UTF-8. Other strings are converted from Windows-1252.
            Str(out, type == vftWideString ? v.AsString() : platform::Cp1252ToUtf8(v.AsString()));
            break;
        default: out += "null";
    }
}

// Turns the engine's open codes into readable messages. Any other code is shown as its number.
std::string OpenMessage(int rc, const std::string& name) {
    switch (rc) {
        case kOpenDatMissing: return "table \"" + name + "\" does not exist.";
        case kOpenPasswordCancelled: return "table \"" + name + "\": no password specified.";
        case kOpenWrongPassword: return "table \"" + name + "\": invalid password.";
        case kOpenFilesFailed: return "table \"" + name + "\" does not exist or some files of table are missed or locked.";
        case kOpenBlobIndexFailed: return "table \"" + name + "\" has a corrupted blob headers.";
        default: return "table \"" + name + "\": error " + std::to_string(rc) + ".";
    }
}

void DumpTable(TAbstractPlainFileSystem& store, const std::string& name, const std::string& tablePassword,
               std::string& out) {
    auto table = TVaultDataManager::Get(&store, name);
    TVaultConnectOptions connect;
    connect.tablePassword = tablePassword;
    connect.readOnly = true;
    const int token = 0;
    const int rc = table->ConnectDataset(&token, connect);
    if (rc != kOpenOk) Bad(OpenMessage(rc, name));
    try {
        const TRecordLayout& layout = table->Layout();
        out += "  {\"name\": ";
        Str(out, platform::Cp1252ToUtf8(name));
        out += ",\n   \"fields\": [";
        for (int i = 0; i < layout.FieldCount(); ++i) {
            const TVaultFieldHeader& f = layout.fields[static_cast<size_t>(i)];
            // Text sizes are reported one below the header size for strings and two below for wide
            // strings; for example, a string header size of 21 is shown as 20. Bytes fields keep
            // their size, and every other type shows 0.
            const int size = f.type == vftString ? f.size - 1 : f.type == vftWideString ? f.size - 2
                                                              : f.type == vftBytes      ? f.size
                                                                                        : 0;
            out += i ? ",\n    {\"name\": " : "\n    {\"name\": ";
            Str(out, platform::Cp1252ToUtf8(f.name));
            out += ", \"type\": \"" + TypeName(f.type) + "\", \"size\": " + std::to_string(size) + "}";
        }
        // The record-id column is listed after the real fields, as autoinc with size 0, matching
        // how build accepts it in records.
        out += layout.FieldCount() ? ",\n    {\"name\": " : "\n    {\"name\": ";
        Str(out, platform::Cp1252ToUtf8(layout.recordIdName));
        out += ", \"type\": \"autoinc\", \"size\": 0}\n   ],\n   \"records\": [";

        // Records are dumped in order of record id read as unsigned, ties by position. Their
        // physical order in the table does not matter.
        std::vector<std::pair<uint32_t, int32_t>> order;
        for (int32_t r = 0; r < table->RecordCount(); ++r)
            order.emplace_back(static_cast<uint32_t>(layout.RecordId(table->GetRecord(r))), r);
        std::sort(order.begin(), order.end());
        for (size_t k = 0; k < order.size(); ++k) {
            const int32_t r = order[k].second;
            out += k ? ",\n    {" : "\n    {";
            for (int i = 0; i < layout.FieldCount(); ++i) {
                const TVaultFieldHeader& f = layout.fields[static_cast<size_t>(i)];
                Str(out, platform::Cp1252ToUtf8(f.name));
                out += ": ";
                const uint8_t* rec = table->GetRecord(r);
                if (IsBlobType(f.type)) {
                    // The null flag decides whether a BLOB is read at all. A non-null BLOB's bytes
                    // are treated as Windows-1252 text.
                    if (layout.IsNull(rec, i)) {
                        out += "null";
                    } else {
                        const std::vector<uint8_t> bytes = table->ReadBLOBValue(i, r);
                        Str(out, platform::Cp1252ToUtf8(std::string(bytes.begin(), bytes.end())));
                    }
                } else {
                    Value(out, GetFieldValue(layout, rec, i), f.type);
                }
                out += ", ";
            }
            Str(out, platform::Cp1252ToUtf8(layout.recordIdName));
            out += ": " + std::to_string(layout.RecordId(table->GetRecord(r))) + "}";
        }
        out += order.empty() ? "]}" : "\n   ]}";
    } catch (...) {
        table->DisconnectDataset(&token);
        throw;
    }
    table->DisconnectDataset(&token);
}

// Options may appear anywhere among the arguments. Exactly one positional argument, the base file,
// is required.
int Dump(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::string password, tablePassword, only;
    bool haveTablePassword = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--password" || a == "--table" || a == "--table-password") {
            if (i + 1 >= args.size()) return Fail("missing value after " + a);
            const std::string& v = args[++i];
            if (a == "--password") password = v;
            else if (a == "--table") only = v;
            else tablePassword = v, haveTablePassword = true;
        } else if (a.size() > 2 && a.rfind("--", 0) == 0) {
            return Fail("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1)
        return Fail("usage: vaulttool dump DB.edb [--password P] [--table T] [--table-password TP]");
    // Tables use the base password unless --table-password was given, even when its value is
    // empty.
    if (!haveTablePassword) tablePassword = password;
    try {
        platform::Env* env = platform::Env::Default();
        if (!env->FileExists(positional[0])) return Fail("Cannot open file \"" + positional[0] + "\"");
        TVSFSPlainFileSystem store(std::make_unique<TVSingleFileSystem>(
            env, positional[0], -1, 8, 4096, false, Cp(QString::fromStdString(password)),
            TPageFileManager::kOpenReadOnly));
        std::vector<std::string> names;
        if (!only.empty()) {
            // With --table, only that table is dumped. A wrong name fails through DumpTable's open
            // message.
            names.push_back(Cp(QString::fromStdString(only)));
        } else {
            names = store.ListTables(".dat");
            // All tables are listed, sorted without regard to case in Windows-1252 terms.
            std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                return platform::Cp1252Lower(a) < platform::Cp1252Lower(b);
            });
        }
        std::string out = "{\"tables\": [";
        for (size_t i = 0; i < names.size(); ++i) {
            out += i ? ",\n" : "\n";
            DumpTable(store, names[i], Cp(QString::fromStdString(tablePassword)), out);
        }
        out += names.empty() ? "]}\n" : "\n]}\n";
        // The JSON is written only once it is complete. A failing table therefore leaves stdout
        // empty, with just the message on stderr.
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

// These objects run at static initialisation and add both commands to the shared list before main
// starts.
const vaulttool::Registrar kBuild("build", "build DESC.json DB.edb", Build);
const vaulttool::Registrar kDump("dump", "dump DB.edb [--password P] [--table T] [--table-password TP]", Dump);

}  // namespace
