// Building a table: the definition file and empty data, index and memo files
// are written here; the records then go in through the engine itself so that
// index and memo bytes are exactly what the engine writes.
#include "flattable/engine.h"
#include "flattable/errors.h"
#include "flattable/fields.h"
#include "flattable/index.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/mtitool/mtitool.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace mtitool {

using namespace flattable;

namespace {

std::string Cp(const QString& s) { return platform::Utf8ToCp1252(s.toUtf8().toStdString()); }

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

void WriteFile(platform::Env* env, const std::string& path, const std::vector<uint8_t>& bytes) {
    platform::Status st;
    auto f = env->OpenFile(path, platform::Access::ReadWrite, platform::ShareMode::Exclusive,
                           platform::Disposition::CreateAlways, &st);
    if (!f || !st.ok()) Bad("cannot create " + path + ": " + st.message);
    if (!bytes.empty() && !f->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size())))
        Bad("cannot write " + path);
}

TTableDef ReadDescription(const QJsonObject& root, int* blockSize) {
    TTableDef def;
    def.version = root.value("version").toDouble(5.0);
    def.versionCode = static_cast<int>(std::trunc(def.version * 10.0 + 1e-9));
    *blockSize = root.value("memo_block_size").toInt(512);
    if (*blockSize <= 24) Bad("memo_block_size must be above 24");
    const QJsonArray fields = root.value("fields").toArray();
    if (fields.isEmpty()) Bad("a table needs fields");
    if (fields.size() > kMaxFields) Bad(kMsgTooManyFields);
    for (const auto& v : fields) {
        QJsonObject o = v.toObject();
        TFieldDesc f;
        f.name = Cp(o.value("name").toString());
        if (f.name.empty() || f.name.size() > 64) Bad("field names have 1 to 64 characters");
        QString type = o.value("type").toString();
        if (type.size() != 1) Bad("field " + f.name + ": type is one code letter");
        f.type = static_cast<char>(type.at(0).toLatin1());
        f.size = o.value("size").toInt(0);
        if (f.size <= 0) {
            if (f.type == 'S') Bad("field " + f.name + ": \"S\" needs a size");
            f.size = FieldTypeInfo(f.type).defaultSize;
        }
        if (f.size > 32767) Bad("field " + f.name + ": size too large");
        f.required = o.value("required").toBool(false);
        auto text = [&](const char* key, std::string* out, bool* has) {
            QJsonValue t = o.value(key);
            if (t.isUndefined() || t.isNull()) return;
            *has = true;
            *out = t.isString() ? Cp(t.toString()) : QString::number(t.toDouble(), 'g', 17).toStdString();
            if (out->size() > 63) Bad("field " + f.name + ": " + key + " text too long");
        };
        text("default", &f.defaultText, &f.hasDefault);
        text("min", &f.minText, &f.hasMin);
        text("max", &f.maxText, &f.hasMax);
        def.fields.push_back(f);
    }
    LayoutRecord(def);
    if (def.recordLength > 65535) Bad("record too long");
    def.hasMemo = !def.memoFields.empty();
    const QJsonArray indexes = root.value("indexes").toArray();
    if (indexes.isEmpty()) Bad("a table needs at least one index");
    if (indexes.size() > kMaxIndexes) Bad(kMsgTooManyIndexes);
    for (const auto& v : indexes) {
        QJsonObject o = v.toObject();
        TIndexDesc ix;
        ix.name = Cp(o.value("name").toString());
        if (ix.name.size() > 255) Bad("index name too long");
        for (const auto& fv : o.value("fields").toArray()) {
            int k = def.FieldNumber(Cp(fv.toString()));
            if (k < 0) Bad("index " + ix.name + ": no field " + Cp(fv.toString()));
            char t = def.fields[static_cast<size_t>(k)].type;
            if (IsMemoType(t) || FieldTypeInfo(t).kind == TFieldKind::Unknown)
                Bad("index " + ix.name + ": field " + Cp(fv.toString()) + " cannot be a key");
            ix.fields.push_back(k);
        }
        if (ix.fields.empty() || ix.fields.size() > kMaxKeyFields) Bad("index " + ix.name + ": 1 to 10 key fields");
        if (o.contains("options")) {
            ix.options = o.value("options").toInt(0);
        } else {
            if (o.value("descending").toBool(false)) ix.options |= ixDescending;
            if (o.value("case_insensitive").toBool(false)) ix.options |= ixCaseInsensitive;
        }
        if (def.indexes.empty()) ix.options |= ixPrimary;
        def.indexes.push_back(ix);
    }
    return def;
}

// Sets field k of rec from a JSON value; memo texts go to the engine's blob.
void SetValue(TmtbDBEng& eng, uint8_t* rec, int k, const QJsonValue& v) {
    const TFieldDesc& f = eng.Def().fields[static_cast<size_t>(k)];
    if (v.isNull() || v.isUndefined()) return;
    if (IsMemoType(f.type)) {
        if (!v.isString()) Bad("field " + f.name + ": memo values are strings");
        TBlob* b = eng.BlobFor(k);
        b->data = Cp(v.toString());
        b->recno = -1;
        b->state = TBlob::Changed;
        return;
    }
    switch (f.type) {
        case 'S':
            if (!v.isString()) Bad("field " + f.name + ": text expected");
            SetStringValue(rec, f, k, Cp(v.toString()));
            return;
        case 'B':
            if (!v.isBool()) Bad("field " + f.name + ": true or false expected");
            SetBoolValue(rec, f, k, v.toBool());
            return;
        case 'D':
            if (v.isString()) {
                double d;
                if (!ParseDateText(Cp(v.toString()), &d)) Bad("field " + f.name + ": not a date");
                SetDoubleValue(rec, f, k, d);
                return;
            }
            [[fallthrough]];
        case 'C': case 'F': case 'R': case 'I': case 'A':
            if (!v.isDouble()) Bad("field " + f.name + ": number expected");
            SetDoubleValue(rec, f, k, v.toDouble());
            return;
        default:
            Bad("field " + f.name + ": values of this type cannot be given");
    }
}

}  // namespace

int Build(const std::string& descPath, const std::string& tablePath) {
    platform::Env* env = platform::Env::Default();
    try {
        QFile in(QString::fromStdString(descPath));
        if (!in.open(QIODevice::ReadOnly)) Bad("cannot read " + descPath);
        QJsonParseError err;
        QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &err);
        if (doc.isNull() || !doc.isObject()) Bad(descPath + ": " + err.errorString().toStdString());
        QJsonObject root = doc.object();
        int blockSize = 512;
        TTableDef def = ReadDescription(root, &blockSize);

        // The empty file set.
        const std::string base = TableBaseName(tablePath);
        WriteFile(env, tablePath, BuildDefinition(def));
        WriteFile(env, base + ".MTD", {});
        CreateEmptyIndexFiles(env, base, def);
        if (def.hasMemo) {
            std::vector<uint8_t> header(static_cast<size_t>(blockSize), 0);
            PutLE32(header.data(), blockSize);
            PutLE32(header.data() + 4, -1);
            WriteFile(env, base + ".blb", header);
        } else {
            env->DeleteFile(base + ".blb");
        }

        // The records, through the engine.
        TmtbDBEng eng;
        int status = eng.Open(env, tablePath, TmtbDBEng::OpenMode::ReadWrite, 0);
        if (status < 0) Bad("cannot open the new table (status " + std::to_string(status) + "): " + eng.LastError());
        const QJsonArray records = root.value("records").toArray();
        std::vector<int32_t> holes;
        std::vector<uint8_t> rec(static_cast<size_t>(eng.Def().recordLength));
        int32_t expected = 0;
        for (const auto& rv : records) {
            if (rv.isNull()) {
                int32_t n = eng.AllocateRecord();
                if (n != expected) Bad("record numbers out of order");
                holes.push_back(n);
                ++expected;
                continue;
            }
            if (!rv.isObject()) Bad("records are objects or null");
            QJsonObject ro = rv.toObject();
            std::fill(rec.begin(), rec.end(), 0);
            eng.ResetBlobs();
            for (auto it = ro.begin(); it != ro.end(); ++it) {
                int k = eng.Def().FieldNumber(Cp(it.key()));
                if (k < 0) Bad("record " + std::to_string(expected) + ": no field " + Cp(it.key()));
                SetValue(eng, rec.data(), k, it.value());
            }
            int32_t n = eng.InsertRecord(rec.data());
            if (n != expected) Bad("record numbers out of order");
            ++expected;
        }
        for (int32_t n : holes) eng.ReleaseRecord(n);
        eng.WriteInfo();
        eng.Close();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mtitool: %s\n", platform::Cp1252ToUtf8(e.what()).c_str());
        return 1;
    }
}

}  // namespace mtitool
