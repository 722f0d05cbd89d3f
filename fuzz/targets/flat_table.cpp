// A flat table file set cut from one input (see FlatTableExtensions): opened
// read-only as the reader opens the issue tables and walked in every index,
// forward and backward, with every value and memo read and a partial-key
// locate; then opened for writing (free lists checked and compacted), a
// record inserted and one deleted, and closed again.
//
// Any failure must be an exception with a message; the files live in memory
// with a capacity of a few times the input, so a damaged file that makes the
// engine grow its files without end ends in a write error.
#include "db/variant.h"
#include "flattable/engine.h"
#include "flattable/minitable.h"
#include "fuzz/fuzz_input.h"
#include "platform/memory_env.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

using flattable::TmtbDBEng;

const std::string kBase = "/t/T";

bool PutFiles(platform::MemoryEnv& env, const std::vector<std::string_view>& parts) {
    static const std::vector<std::string> ext = tipfuzz::FlatTableExtensions();
    for (size_t i = 0; i < parts.size() && i < ext.size(); ++i)
        if (!env.SetFile(kBase + ext[i], reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size()))
            return false;
    return true;
}

// Reads every value of a record the way the dataset does.
size_t ReadValues(TmtbDBEng& eng, int32_t recno, const uint8_t* rec) {
    size_t sum = 0;
    const flattable::TTableDef& def = eng.Def();
    for (int k = 0; k < static_cast<int>(def.fields.size()); ++k) {
        const flattable::TFieldDesc& f = def.fields[static_cast<size_t>(k)];
        std::string s;
        double d = 0;
        int32_t i = 0;
        bool b = false;
        switch (flattable::FieldTypeInfo(f.type).kind) {
            case flattable::TFieldKind::String:
                if (flattable::GetStringValue(rec, f, k, &s)) sum += s.size();
                break;
            case flattable::TFieldKind::Integer:
            case flattable::TFieldKind::AutoInc:
                if (flattable::GetInt32Value(rec, f, k, &i)) sum += static_cast<uint32_t>(i) & 1;
                break;
            case flattable::TFieldKind::Boolean:
                if (flattable::GetBoolValue(rec, f, k, &b)) sum += b;
                break;
            case flattable::TFieldKind::Currency:
            case flattable::TFieldKind::DateTime:
            case flattable::TFieldKind::Float:
            case flattable::TFieldKind::Real:
                if (flattable::GetDoubleValue(rec, f, k, &d)) sum += d > 0;
                break;
            case flattable::TFieldKind::Blob:
            case flattable::TFieldKind::Graphic:
            case flattable::TFieldKind::Memo:
            case flattable::TFieldKind::RichMemo:
                eng.ReadBlobValue(k, recno, rec, &s);
                sum += s.size();
                break;
            case flattable::TFieldKind::Unknown:
                break;
        }
    }
    return sum;
}

void WalkEngine(TmtbDBEng& eng) {
    std::vector<uint8_t> rec(static_cast<size_t>(eng.Def().recordLength));
    const int32_t limit = eng.RecordsInFile() + 1;
    for (int j = 0; j < eng.Indexes().IndexCount(); ++j) {
        eng.SelectIndex(j);
        int32_t n = 0;
        while (n++ < limit && eng.FetchNext(rec.data())) {
            if (j == 0) ReadValues(eng, eng.CurrentRecNo(), rec.data());
            if (n <= 3) eng.CurrentPosition();  // a search for the record's entry
        }
        eng.GoAfterLast();
        n = 0;
        while (n++ < limit && eng.FetchPrior(rec.data())) {
        }
        // A search for the first record's key, exact and by key fields only.
        if (eng.SeekPosition(1, rec.data())) {
            eng.Indexes().Index(j).Search(rec.data());
            eng.Indexes().Index(j).SearchKey(rec.data(), false);
            eng.Indexes().Index(j).SearchKey(rec.data(), true);
        }
        eng.SeekPosition(eng.RecordCount(), rec.data());
    }
}

// The reader's way: the dataset over the table, read-only, and a
// case-insensitive partial-key locate on the first text field.
void WalkDataset(platform::MemoryEnv& env) {
    flattable::TMiniTable t(&env);
    t.SetTableName(kBase + ".mti");
    t.SetReadOnly(true);
    try {
        t.Open();
    } catch (const std::exception&) {
        return;
    }
    std::string firstText;
    int textField = -1;
    for (int i = 0; i < t.FieldCount() && textField < 0; ++i)
        if (t.Fields(i).DataType() == db::TFieldType::ftString) textField = i;
    try {
        const int limit = t.Engine().RecordsInFile() + 1;
        int n = 0;
        for (t.First(); !t.Eof() && n < limit; t.Next(), ++n) {
            for (int i = 0; i < t.FieldCount(); ++i) {
                const std::string s = t.Fields(i).AsString();
                if (i == textField && firstText.empty()) firstText = s;
            }
            t.RecNo();
        }
        if (textField >= 0) {
            const std::string name = t.Fields(textField).FieldName();
            t.Locate(name, db::Variant(firstText.substr(0, 3)), db::loCaseInsensitive | db::loPartialKey);
        }
    } catch (const std::exception&) {
        // Damaged values and indexes are reported with a message.
    }
    t.Close();
}

void ModifyEngine(TmtbDBEng& eng) {
    std::vector<uint8_t> rec(static_cast<size_t>(eng.Def().recordLength));
    eng.SelectIndex(0);
    if (eng.FetchNext(rec.data())) {
        const int32_t first = eng.CurrentRecNo();
        // A copy of the first record under another key: the last byte of its
        // first text key field changed.
        std::vector<uint8_t> copy = rec;
        for (int k : eng.Def().indexes[0].fields) {
            const flattable::TFieldDesc& f = eng.Def().fields[static_cast<size_t>(k)];
            if (f.type == 'S' && f.size > 1) {
                copy[static_cast<size_t>(k)] = 1;
                copy[static_cast<size_t>(f.offset)] ^= 0x41;
                break;
            }
        }
        try {
            eng.InsertRecord(copy.data());
        } catch (const flattable::EDuplicateKeyError&) {
        }
        eng.DeleteRecord(first);
    } else {
        std::fill(rec.begin(), rec.end(), 0);
        eng.InsertRecord(rec.data());
    }
    WalkEngine(eng);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> parts =
        tipfuzz::SplitInput(data, size, tipfuzz::FlatTableExtensions().size());
    // Room for the files and a few times their size of growth.
    const int64_t capacity = int64_t(size) * 4 + (1 << 20);
    for (TmtbDBEng::OpenMode mode : {TmtbDBEng::OpenMode::ReadOnly, TmtbDBEng::OpenMode::ReadWrite}) {
        platform::MemoryEnv env(capacity);
        if (!PutFiles(env, parts)) return 0;
        TmtbDBEng eng;
        if (eng.Open(&env, kBase + ".mti", mode, 0) < 0) continue;
        try {
            if (mode == TmtbDBEng::OpenMode::ReadOnly) {
                WalkEngine(eng);
            } else {
                ModifyEngine(eng);
            }
            eng.Close();
        } catch (const std::exception&) {
            // A damaged table may fail any operation with a message.
        }
        if (mode == TmtbDBEng::OpenMode::ReadOnly) {
            eng.Close();
            WalkDataset(env);
        }
    }
    return 0;
}
