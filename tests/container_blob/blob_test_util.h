// A small BLOB table for the BLOB storage tests: a string, a memo and a
// graphic field over files of the memory store, and a host whose write log
// writes entries straight to ".bdf" or keeps them until WriteOutLog.
#pragma once

#include "container/compress/compress.h"
#include "container/store/le.h"
#include "container/store/plain_fs.h"
#include "container/table/blob_store.h"

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace blobtest {

using Bytes = std::vector<uint8_t>;

// Runs f and returns the message of the std::exception it throws, or "(none)" when f returns
// normally; exceptions not derived from std::exception pass through to the caller.
inline std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Gives n reproducible bytes for a seed: each step advances a linear congruential state and keeps
// its bits 16 to 23, so equal (n, seed) pairs always give equal bytes.
inline Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads the whole file from its start. The read is skipped for an empty file, so ReadBuffer is
// never called with a zero length.
inline Bytes ReadAll(vault::TAbstractFile* f) {
    Bytes b(static_cast<size_t>(f->Size()));
    f->Seek(0, 0);
    if (!b.empty()) f->ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
    return b;
}

inline void WriteAll(vault::TAbstractFile* f, const Bytes& b) {
    // Truncating first means a shorter image leaves no tail of the old contents behind it.
    f->SetSize(0);
    f->Seek(0, 0);
    if (!b.empty()) f->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

// Host that records what the store asks of it. bdf and store must be set before the first entry is
// written, as BlobTable does.
class FakeHost : public vault::TBlobHost {
public:
    std::string name = "memos";
    int mode = 0;
    bool encrypted = false;
    std::string password;
    bool keepEntries = false;  // true: entries wait for WriteOutLog
    vault::TAbstractFile* bdf = nullptr;
    const vault::TVaultBlobStore* store = nullptr;
    int entriesLogged = 0;
    int writeOuts = 0;

    const std::string& TableName() override { return name; }
    int CompressionMode() override { return mode; }
    bool Encrypted() override { return encrypted; }
    const std::string& TablePassword() override { return password; }
    // Every entry is counted and queued. With keepEntries false it goes to ".bdf" at once;
    // otherwise it waits for WriteOutLog.
    void LogBlobEntry(std::vector<vault::TBlockRange> ranges, std::vector<uint8_t> bytes) override {
        ++entriesLogged;
        pending_.push_back({std::move(ranges), std::move(bytes)});
        if (!keepEntries) WriteEntries();
    }
    // Returns false without counting a write-out when nothing is queued.
    bool WriteOutLog() override {
        if (pending_.empty()) return false;
        ++writeOuts;
        WriteEntries();
        return true;
    }
    size_t Pending() const { return pending_.size(); }

private:
    struct Entry {
        std::vector<vault::TBlockRange> ranges;
        Bytes bytes;
    };
    // Each range of an entry takes the next count*blockSize bytes of the entry's bytes and writes
    // them at first*blockSize. With 512-byte blocks and ranges {3,2},{10,1}, bytes 0..1023 go to
    // offset 1536 and bytes 1024..1535 go to offset 5120. The bytes must cover the sum of all
    // ranges.
    void WriteEntries() {
        const int64_t s = store->BlockSize();
        for (const Entry& e : pending_) {
            int64_t pos = 0;
            for (const auto& r : e.ranges) {
                bdf->Seek(r.first * s, 0);
                bdf->WriteBuffer(e.bytes.data() + pos, r.count * s);
                pos += r.count * s;
            }
        }
        pending_.clear();
    }
    std::vector<Entry> pending_;
};

// Fields: 0 "Titel" string, 1 "Text" memo (BLOB column 0), 2 "Pic" graphic
// (BLOB column 1).
struct BlobTable {
    // These are indexes into layout.fields, not BLOB column numbers.
    static constexpr int kText = 1;
    static constexpr int kPic = 2;

    vault::TRecordLayout layout;
    FakeHost host;
    vault::TMemoryPlainFileSystem fs;
    vault::TAbstractFile* bif = nullptr;
    vault::TAbstractFile* bdf = nullptr;
    std::unique_ptr<vault::TVaultBlobStore> store;

    // host.bdf and host.store are set before Attach and Reset, so the host can write entries from
    // the first store call on. Reset then sets the store up with the given block size.
    explicit BlobTable(double version = 4.5, int32_t blockSize = 512) {
        layout.fields = {{"Titel", vault::vftString, 21, false, 0},
                         {"Text", vault::vftMemo, 0, false, 0},
                         {"Pic", vault::vftGraphic, 0, false, 0}};
        layout.version = version;
        layout.Compute();
        bif = fs.OpenFile("memos.bif", true, false, false);
        bdf = fs.OpenFile("memos.bdf", true, false, false);
        host.bdf = bdf;
        store = std::make_unique<vault::TVaultBlobStore>(layout, host);
        host.store = store.get();
        store->Attach(bif, bdf);
        store->Reset(blockSize);
    }
    // A second store over the same files, as a table opened again.
    void Reopen() {
        store = std::make_unique<vault::TVaultBlobStore>(layout, host);
        host.store = store.get();
        store->Attach(bif, bdf);
        // Load reads what the earlier store left in the files, where the constructor calls Reset.
        store->Load();
    }
    void Rows(int n) {
        for (int i = 0; i < n; ++i) store->AddBLOBRecord();
    }
    bool Write(int field, int32_t r, const Bytes& v) { return store->WriteBLOBValue(field, r, v.data(), v.size()); }
    Bytes Read(int field, int32_t r) { return store->ReadBLOBValue(field, r); }
};

// The ".bif" image as the store saved it (L and the mode-1 stream undone).
inline Bytes BifImage(vault::TAbstractFile* bif) {
    // The first four bytes hold the image length L, little-endian. A stream that does not
    // decompress to exactly L bytes gives an empty image.
    const Bytes raw = ReadAll(bif);
    const int32_t length = vault::le::I32(raw.data());
    Bytes image;
    if (!vault::vtDecompressBuffer(raw.data() + 4, raw.size() - 4, vault::clFastest, static_cast<size_t>(length), image))
        image.clear();
    return image;
}

// Writes an image back as L and its mode-1 stream.
inline void PutBifImage(vault::TAbstractFile* bif, const Bytes& image) {
    Bytes packed;
    vault::vtCompressBuffer(image.data(), image.size(), vault::clFastest, packed);
    Bytes raw(4);
    // Writes L ahead of the stream, the layout that BifImage reads back.
    vault::le::PutI32(raw.data(), static_cast<int32_t>(image.size()));
    raw.insert(raw.end(), packed.begin(), packed.end());
    WriteAll(bif, raw);
}

using Ranges = std::vector<vault::TBlockRange>;

}  // namespace blobtest

namespace vault {
// These let gtest compare ranges and print them in failure messages. They sit in namespace vault
// so that argument-dependent lookup finds them.
inline bool operator==(const TBlockRange& a, const TBlockRange& b) { return a.first == b.first && a.count == b.count; }
inline void PrintTo(const TBlockRange& r, std::ostream* os) { *os << "{" << r.first << "," << r.count << "}"; }
}  // namespace vault
