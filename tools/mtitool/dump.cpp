// Dumping a table as JSON, records in the order of index 0. The JSON is
// written by hand so that keys keep the table's field order.
#include "flattable/engine.h"
#include "flattable/errors.h"
#include "flattable/fields.h"
#include "platform/env.h"
#include "platform/text.h"
#include "tools/mtitool/mtitool.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace mtitool {

using namespace flattable;

namespace {

void Str(std::string& out, const std::string& cp1252) {
    std::string s = platform::Cp1252ToUtf8(cp1252);
    out += '"';
    for (unsigned char c : s) {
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
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, d);
    out.append(b, r.ptr);
}

}  // namespace

int Dump(const std::string& tablePath, std::string* result, std::string* err) {
    platform::Env* env = platform::Env::Default();
    TmtbDBEng eng;
    int status = eng.Open(env, tablePath, TmtbDBEng::OpenMode::ReadOnly, 0);
    if (status == TmtbDBEng::kOpenLocked || !env->FileExists(tablePath)) {
        *err = tablePath + " cannot be opened for exclusive use.\n";
        return 1;
    }
    if (status < 0) {
        *err = tablePath + " cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild\n";
        if (!eng.LastError().empty()) *err += platform::Cp1252ToUtf8(eng.LastError()) + "\n";
        return 1;
    }
    try {
        const TTableDef& def = eng.Def();
        std::string out = "{\n \"fields\": [";
        for (size_t k = 0; k < def.fields.size(); ++k) {
            const auto& f = def.fields[k];
            out += k ? ",\n  {\"name\": " : "\n  {\"name\": ";
            Str(out, f.name);
            out += ", \"type\": ";
            Str(out, std::string(1, f.type));
            out += ", \"size\": " + std::to_string(f.size) + "}";
        }
        out += "\n ],\n \"indexes\": [";
        for (size_t j = 0; j < def.indexes.size(); ++j) {
            const auto& ix = def.indexes[j];
            out += j ? ",\n  {\"name\": " : "\n  {\"name\": ";
            Str(out, ix.name);
            out += ", \"fields\": [";
            for (size_t i = 0; i < ix.fields.size(); ++i) {
                if (i) out += ", ";
                Str(out, def.fields[static_cast<size_t>(ix.fields[i])].name);
            }
            out += "], \"options\": " + std::to_string(eng.Indexes().Options(static_cast<int>(j))) + "}";
        }
        out += "\n ],\n \"records\": [";
        std::vector<uint8_t> rec(static_cast<size_t>(def.recordLength));
        bool firstRec = true;
        eng.SelectIndex(0);
        while (eng.FetchNext(rec.data())) {
            out += firstRec ? "\n  {" : ",\n  {";
            firstRec = false;
            for (size_t k = 0; k < def.fields.size(); ++k) {
                const auto& f = def.fields[k];
                int ki = static_cast<int>(k);
                if (k) out += ", ";
                Str(out, f.name);
                out += ": ";
                if (IsMemoType(f.type)) {
                    std::string text;
                    eng.ReadBlobValue(ki, eng.CurrentRecNo(), rec.data(), &text);
                    if (rec[k] == 1 && !text.empty())
                        Str(out, text);
                    else
                        out += "null";
                    continue;
                }
                if (rec[k] != 1) {
                    out += "null";
                    continue;
                }
                switch (f.type) {
                    case 'S': {
                        std::string s;
                        GetStringValue(rec.data(), f, ki, &s);
                        Str(out, s);
                        break;
                    }
                    case 'B': {
                        bool b = false;
                        GetBoolValue(rec.data(), f, ki, &b);
                        out += b ? "true" : "false";
                        break;
                    }
                    case 'I': case 'A': {
                        int32_t v = 0;
                        GetInt32Value(rec.data(), f, ki, &v);
                        out += std::to_string(v);
                        break;
                    }
                    case 'C': case 'D': case 'F': case 'R': {
                        double d = 0;
                        GetDoubleValue(rec.data(), f, ki, &d);
                        Num(out, d);
                        break;
                    }
                    default:
                        out += "null";
                }
            }
            out += "}";
        }
        out += firstRec ? "]\n}\n" : "\n ]\n}\n";
        eng.Close();
        *result = std::move(out);
        return 0;
    } catch (const std::exception& e) {
        *err = platform::Cp1252ToUtf8(e.what()) + "\n";
        return 1;
    }
}

}  // namespace mtitool
