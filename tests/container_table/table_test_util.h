// Helpers of the table storage tests: a real container file per test, inner
// files read back through the store, and records built field by field.
#pragma once

#include "container/store/page_file.h"
#include "container/store/plain_fs.h"
#include "container/store/vsfs.h"
#include "container/table/data_manager.h"
#include "platform/env.h"
#include "tests/container_store/store_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tabletest {

using storetest::I32;
using storetest::TempDir;
using storetest::U32;

// A single-file container in a fresh folder, opened through the store.
class Base {
public:
    Base() { Open(vault::TVSingleFileSystem::kOpenCreate); }
    vault::TVSFSPlainFileSystem* store() { return store_.get(); }

    // Closes the container file and opens it again.
    void Reopen() {
        // Drops the old store first, which closes the container file, so that the new store is the
        // only one holding "base.edb" when it opens it.
        store_.reset();
        // Uses read-write mode rather than create, so the file opened is the one written before
        // the reset.
        Open(vault::TPageFileManager::kOpenReadWrite);
    }

    // Reads a whole inner file: the buffer is sized to Size() and filled from offset 0. The
    // returned pointer is used without a check, so the file must already exist.
    std::vector<uint8_t> Read(const std::string& name) {
        vault::TAbstractFile* f = store_->OpenFile(name, false, true, false);
        std::vector<uint8_t> bytes(static_cast<size_t>(f->Size()));
        f->Seek(0, 0);
        f->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        store_->CloseFile(f);
        return bytes;
    }
    // Opens the inner file with the first flag set and writes the bytes from its start, then
    // closes the file.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        vault::TAbstractFile* f = store_->OpenFile(name, true, false, false);
        f->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        store_->CloseFile(f);
    }
    bool Exists(const std::string& name) { return store_->FileExists(name); }

private:
    // Puts a single-file system on "base.edb" in the test folder and wraps it in a plain file
    // system that owns it.
    void Open(int mode) {
        store_ = std::make_unique<vault::TVSFSPlainFileSystem>(std::make_unique<vault::TVSingleFileSystem>(
            platform::Env::Default(), dir_.File("base.edb"), -1, 8, 4096, false, "", mode));
    }

    // Declared before store_, so the folder outlives the store: members are destroyed in reverse
    // order.
    TempDir dir_;
    std::unique_ptr<vault::TVSFSPlainFileSystem> store_;
};

inline vault::TVaultFieldDef F(const std::string& name, vault::TVaultFieldType type, int32_t size = 0) {
    vault::TVaultFieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
}

// One connected dataset of a table.
class Table {
public:
    // Get returns the shared data manager for the name. Connecting registers this object as a
    // dataset, and the result decides whether Close disconnects.
    Table(vault::TAbstractPlainFileSystem* store, const std::string& name,
          const vault::TVaultConnectOptions& options = {})
        : m_(vault::TVaultDataManager::Get(store, name)) {
        result_ = m_->ConnectDataset(this, options);
    }
    ~Table() { Close(); }
    // Disconnects only after a successful connect. Resetting to -100 makes a second Close, such as
    // the destructor after an explicit call, do nothing.
    void Close() {
        if (m_ && result_ == vault::kOpenOk) m_->DisconnectDataset(this);
        result_ = -100;
    }
    int result() const { return result_; }
    vault::TVaultDataManager& operator*() { return *m_; }
    vault::TVaultDataManager* operator->() { return m_.get(); }
    const vault::TRecordLayout& L() { return m_->Layout(); }

    // A record with the next record ID, every field null except the given values.
    std::vector<uint8_t> Record(const std::vector<db::Variant>& values) {
        // Starts from a zeroed record of recordSize bytes and marks every field null. The record
        // ID is LastRecordNumber() + 1, and values[i] goes to field i, so values must not
        // outnumber fields. BLOB fields are skipped here because Add writes their values
        // separately.
        std::vector<uint8_t> rec(static_cast<size_t>(L().recordSize), 0);
        for (int i = 0; i < L().FieldCount(); ++i) L().SetNull(rec.data(), i, true);
        L().SetRecordId(rec.data(), m_->LastRecordNumber() + 1);
        for (size_t i = 0; i < values.size(); ++i)
            if (!vault::IsBlobType(L().fields[i].type)) vault::SetFieldValue(L(), rec.data(), static_cast<int>(i), values[i]);
        return rec;
    }
    // Appends a record (and its BLOB row); BLOB fields take their values as text.
    int32_t Add(const std::vector<db::Variant>& values) {
        // A BLOB field with a non-null value has only its null flag cleared in the record. Its
        // text goes to the BLOB row after the append.
        std::vector<uint8_t> rec = Record(values);
        for (size_t i = 0; i < values.size(); ++i)
            if (vault::IsBlobType(L().fields[i].type) && !values[i].IsNull())
                L().SetNull(rec.data(), static_cast<int>(i), false);
        m_->AddRecord(rec.data(), -1);
        m_->AddBLOBRecord();
        // The new record is taken to be the last one, so with two records already present r is 2.
        // That index is both the return value and the BLOB row written below.
        const int32_t r = m_->RecordCount() - 1;
        for (size_t i = 0; i < values.size(); ++i) {
            if (!vault::IsBlobType(L().fields[i].type) || values[i].IsNull()) continue;
            const std::string s = values[i].AsString();
            m_->WriteBLOBValue(static_cast<int>(i), r, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        }
        return r;
    }
    db::Variant Value(int32_t r, int field) { return vault::GetFieldValue(L(), m_->GetRecord(r), field); }
    std::string Blob(int32_t r, int field) {
        const auto v = m_->ReadBLOBValue(field, r);
        return std::string(v.begin(), v.end());
    }

private:
    std::shared_ptr<vault::TVaultDataManager> m_;
    // -100 marks "not connected"; it is never kOpenOk, so Close skips the disconnect.
    int result_ = -100;
};

// Returns what() of a std::exception thrown by f, or "(none)" if f returns normally. Other thrown
// types pass through.
inline std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Copies 8 bytes at the offset into a double in host byte order.
inline double F64(const std::vector<uint8_t>& b, size_t at) {
    double d;
    std::memcpy(&d, b.data() + at, 8);
    return d;
}

// Reads a length-prefixed string: b[at] is the length and the characters follow. For example,
// bytes {3,'a','b','c'} at 0 give "abc".
inline std::string ShortString(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at + 1), b[at]);
}

}  // namespace tabletest
