// A table held in memory for the index tests: records built with
// TRecordLayout, handed out through a buffer that each call overwrites (as
// the record cache may).
#pragma once

#include "container/index/index_set.h"
#include "container/index/record_layout.h"
#include "container/store/plain_fs.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace idxtest {

using namespace vault;

// Builds a field header with the byte size the layout expects. Text gets one byte beyond the
// declared length and wide text two. Two-byte numbers and booleans get 2, integers 4, and bytes
// fields exactly the declared size. Blob types get 0, and every other type gets 8.
inline TVaultFieldHeader Field(const std::string& name, uint8_t type, int32_t declared = 0) {
    TVaultFieldHeader f;
    f.name = name;
    f.type = type;
    switch (type) {
        case vftString: f.size = declared + 1; break;
        case vftWideString: f.size = declared + 2; break;
        case vftSmallint: case vftWord: case vftBoolean: f.size = 2; break;
        case vftInteger: f.size = 4; break;
        case vftBytes: f.size = declared; break;
        default: f.size = IsBlobType(type) ? 0 : 8; break;
    }
    return f;
}

// Acts as the index host: the index set reads record count, record bytes, change counter and
// read-only state through these overrides, and it reports progress percentages into progress.
class FakeTable : public TIndexHost {
public:
    explicit FakeTable(std::vector<TVaultFieldHeader> fields, double version = 4.5) {
        layout.fields = std::move(fields);
        layout.recordIdName = "id1234";
        layout.version = version;
        layout.Compute();
    }
    int32_t RecordCount() override { return static_cast<int32_t>(records.size()); }
    // Copies the record into scratch and returns a pointer into it, so the pointer is valid only
    // until the next call. records.at throws on a record number out of range.
    const uint8_t* RecordBuffer(int32_t r) override {
        ++reads;
        scratch = records.at(static_cast<size_t>(r));
        return scratch.data();
    }
    int32_t ChangeCounter() override { return counter; }
    bool ReadOnly() override { return readOnly; }
    void IndexProgress(int percent) override { progress.push_back(percent); }

    // A zero-filled record of the layout's size with every field marked null.
    std::vector<uint8_t> Blank() const {
        std::vector<uint8_t> rec(static_cast<size_t>(layout.recordSize), 0);
        for (int i = 0; i < layout.FieldCount(); ++i) layout.SetNull(rec.data(), i, true);
        return rec;
    }
    // Clears the whole field slot before copying n bytes, so shorter text is followed by zero
    // bytes, then marks the field not null. n must not exceed the field size.
    void SetRaw(std::vector<uint8_t>& rec, int field, const void* data, size_t n) const {
        const auto& f = layout.fields[static_cast<size_t>(field)];
        std::memset(rec.data() + f.offset, 0, static_cast<size_t>(f.size));
        if (n > 0) std::memcpy(rec.data() + f.offset, data, n);
        layout.SetNull(rec.data(), field, false);
    }
    void SetText(std::vector<uint8_t>& rec, int field, const std::string& s) const { SetRaw(rec, field, s.data(), s.size()); }
    // Stores each UTF-16 unit low byte first, then the high byte.
    void SetWide(std::vector<uint8_t>& rec, int field, const std::u16string& s) const {
        std::vector<uint8_t> b;
        for (char16_t c : s) {
            b.push_back(static_cast<uint8_t>(c & 0xFF));
            b.push_back(static_cast<uint8_t>(c >> 8));
        }
        SetRaw(rec, field, b.data(), b.size());
    }
    template <class T>
    void Set(std::vector<uint8_t>& rec, int field, T v) const {
        // Copies the value's raw bytes in host byte order, so T must match the field's width.
        SetRaw(rec, field, &v, sizeof v);
    }
    // Appends a record with the next record ID.
    int32_t Add(std::vector<uint8_t> rec) {
        // Record IDs start at 1 and rise with each Add. counter rises too, so an index file saved
        // before an Add carries an older change counter.
        layout.SetRecordId(rec.data(), ++lastId);
        records.push_back(std::move(rec));
        ++counter;
        return RecordCount() - 1;
    }

    TRecordLayout layout;
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> scratch;
    std::vector<int> progress;
    int32_t counter = 0;
    int32_t lastId = 0;
    int64_t reads = 0;
    // Returned by ReadOnly. When it is set, Load never reports that the file needs writing again.
    bool readOnly = false;
};

// An ".idx" in memory.
struct MemIdx {
    std::shared_ptr<MemoryFile> data = std::make_shared<MemoryFile>("cheat.idx");
    // A file over shared bytes, so tests can read and damage what Save wrote.
    TMemoryFile file{"cheat.idx", data, false};
    std::vector<uint8_t>& Bytes() { return data->bytes(); }
};

}  // namespace idxtest
