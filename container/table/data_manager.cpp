// The storage manager of a container table and its ".dat" file.
//
// ".dat" holds the table header, the field headers and the records. All
// integers are little-endian; a ShortString is a length byte and that many
// characters, the rest of its slot zero.
//
// Current layout (version 4.5, written for every new table), 284 bytes:
//
//     0    4  i32 last record number: the highest record ID given so far
//     4  256  record-ID field name, ShortString
//   260    4  i32 field count n (the record ID not counted)
//   264    4  i32 record count
//   268    8  f64 table format version (4.5)
//   276    1  marker: 252 (240 is also accepted; other values read as 240)
//   277    1  BLOB compression mode (0 none, 1 zlib, 2 and 3 PPMd)
//   278    1  1 when records and BLOBs are encrypted with a table password
//   279    1  not significant (the low byte of the change counter is written)
//   280    4  i32 change counter: + 1 for every record insert, update, delete
//
// then n field headers of 267 bytes:
//
//     0  256  field name, ShortString
//   256    1  type code (record_layout.h)
//   257    2  not written
//   259    4  i32 size of the field in the record
//   263    1  1 when a value is required
//   264    3  not significant / not written
//
// Older layout (versions below 4.49): a 56-byte header (last record number
// at 0; record-ID name at 4 in a 24-byte slot; n at 28; record count at 32;
// 4 bytes not written at 36; f64 version at 40; marker 48; compression 49;
// encrypted 50; one byte not significant at 51; change counter at 52) and
// 32-byte field headers (21-byte name slot; type at 21; 2 bytes not
// written; i32 size at 24; required flag at 28; 3 bytes not significant).
// An old table keeps its layout when its headers are written back; tables
// below version 2.199 are converted to the current layout when opened.
//
// Which layout: 8 bytes at offset 40 read as f64 a; 1.11 < a < 4.501 means
// the older layout with version a. Otherwise, when the file is longer than
// 272 bytes and the f64 at 268 lies between 4.499 and 4.501, the current
// layout with that version; anything else is an older table of version 2.1.
// (So the record-ID name of a new table must not put a value of that range
// at offset 40: CreateTable refuses such a name.)
//
// Records follow the field headers directly: record r (from 0) at
// H + r * R, H the header size (284 + 267 n, or 56 + 32 n), R the record
// size of record_layout.h. After a flush the file is exactly H + count * R
// bytes long; extra bytes are cut when the table is opened.
#include "container/table/data_manager.h"

#include "container/crypto/table_cipher.h"
#include "container/store/plain_fs.h"
#include "container/store/store_error.h"
#include "container/table/record_cache.h"
#include "container/table/write_log.h"
#include "platform/datetime.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace vault {

namespace {

// Sizes of the two header layouts. HeaderSize adds one field header per field to the table header,
// so a current table with 3 fields has 284 + 3 * 267 = 1085 header bytes, and an old one 56 + 3 *
// 32 = 152.
constexpr int64_t kHeaderSize = 284;
constexpr int64_t kFieldHeaderSize = 267;
constexpr int64_t kOldHeaderSize = 56;
constexpr int64_t kOldFieldHeaderSize = 32;
// A ShortString slot holds a length byte and at most slotSize - 1 characters. The record-ID name
// and the field names of the current layout use 256 bytes; the old layout uses 24 and 21.
constexpr size_t kNameSlot = 256;
constexpr size_t kOldIdNameSlot = 24;
constexpr size_t kOldFieldNameSlot = 21;
// CheckName refuses longer field and index names, even though a 256-byte slot could hold 255
// characters.
constexpr int kMaxName = 253;
// Caps the summed field sizes, both in CreateTable and when ReadHeaders checks a header from disk,
// so a damaged field size cannot ask for a huge record.
constexpr int32_t kMaxRecordSize = 16 * 1024 * 1024;
// Caps the bytes of one cache page. With R = 1000, a page holds at most 4194304 / 1000 = 4194
// records, whatever the cache setting asks for.
constexpr int64_t kCachePageBytes = 4 * 1024 * 1024;
// Upper bound for the write log's byte limit; SetUpCacheAndLog takes the smaller of this and a
// twentieth of the available memory.
constexpr uint64_t kMaxLogBytes = 64ull * 1024 * 1024;
// Upper bound for the cache budget, which is otherwise a third of the available physical memory.
constexpr uint64_t kMaxCacheBytes = 512ull * 1024 * 1024;
constexpr const char* kContactAddress = "info@tipstrove.example";

// Copies the bytes with memcpy, so the pointer needs no alignment. The bytes are taken in host
// order, so they match the file's little-endian integers only on a little-endian host.
template <typename T>
T LoadLE(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes the value's bytes in host order at p, again without any alignment need; the counterpart
// of LoadLE.
template <typename T>
void Put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The length byte is clamped to the slot, so a damaged length never reads past it. For example,
// length byte 200 in a 21-byte old field-name slot yields 20 characters.
std::string GetShortString(const uint8_t* slot, size_t slotSize) {
    const size_t n = std::min<size_t>(slot[0], slotSize - 1);
    return std::string(reinterpret_cast<const char*>(slot + 1), n);
}

// Zeroes the whole slot first, which gives the "rest of its slot zero" rule of the layout. Longer
// strings are cut: a 30-character name in a 21-byte slot keeps its first 20 characters.
void PutShortString(uint8_t* slot, size_t slotSize, const std::string& s) {
    std::memset(slot, 0, slotSize);
    const size_t n = std::min(s.size(), slotSize - 1);
    slot[0] = static_cast<uint8_t>(n);
    std::memcpy(slot + 1, s.data(), n);
}

// Size of a field in the record for its type code; -1 for a type that
// cannot be stored, 0 for BLOB types; strings, wide strings and bytes take
// their size from the header.
int32_t FixedSize(int type) {
    // Serves both CreateTable, to size non-string fields, and ReadHeaders, where a stored size
    // must equal this value exactly. The -1 result makes CreateTable raise "Unsupported DB type"
    // and makes ReadHeaders treat the header as damaged.
    switch (type) {
        case vftSmallint:
        case vftWord:
        case vftBoolean: return 2;
        case vftInteger: return 4;
        case vftFloat:
        case vftCurrency:
        case vftBCD:
        case vftDate:
        case vftTime:
        case vftDateTime:
        case vftLargeint: return 8;
        case vftBlob:
        case vftMemo:
        case vftGraphic:
        case vftFmtMemo: return 0;
        default: return -1;
    }
}

// Used by ConvertToCurrentTable to mark indexes that contain a date or time field unbuilt.
bool IsDateType(int type) { return type == vftDate || type == vftTime || type == vftDateTime; }

std::string BoolText(bool b) { return b ? "True" : "False"; }

// Every name comparison in this file goes through this case-ignoring test: table lookup in Get,
// field lookup, the record-ID name clash check and the rename target check.
bool SameName(const std::string& a, const std::string& b) { return platform::Cp1252EqualsIgnoreCase(a, b); }

// A function-local static, so the handler exists before any manager uses it;
// SetVaultMessageHandler replaces it.
std::function<void(const std::string&)>& MessageHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// With no handler set, messages go to stderr; CloseTable and the destructor report errors here
// instead of throwing.
void ShowMessage(const std::string& text) {
    if (MessageHandler()) MessageHandler()(text);
    else std::fprintf(stderr, "%s\n", text.c_str());
}

// Whether a record-ID name would make the current header read as an older one.
bool NameLooksLikeOldVersion(const std::string& name) {
    uint8_t slot[kNameSlot];
    PutShortString(slot, kNameSlot, name);
    const double a = LoadLE<double>(slot + (40 - 4));
    return a > 1.11 && a < 4.501;
}

// Length, the characters ".[]" and leading or trailing blanks are checked for both kinds of name.
// Only index names must be non-empty here; CreateTable refuses empty field names separately.
void CheckName(const std::string& name, bool index) {
    const char* what = index ? "index" : "field";
    if (static_cast<int>(name.size()) > kMaxName)
        throw EVaultError(std::string(index ? "Index" : "Field") + " name must have <= " + std::to_string(kMaxName) +
                          " chars. Please shorten " + what + " name \"" + name + "\"");
    if (index && name.empty())
        throw EVaultError("Index name cannot be not blank. Please set non-blank index name.");
    const bool badChar = name.find_first_of(".[]") != std::string::npos;
    const bool blanks = !name.empty() && (name.front() == ' ' || name.back() == ' ');
    if (badChar || blanks)
        throw EVaultError(std::string("Invalid ") + what + " name \"" + name + "\". " +
                          "Make sure that the name doen't contain a period (.)," +
                          "bracket ([]) leading or trailing space, or non-printable " +
                          "character such as a carriage return");
}

// Registry of live managers, held as weak_ptr, so a manager dies with its last shared_ptr and is
// pruned on the next Get.
struct ManagerList {
    std::mutex mutex;
    std::vector<std::weak_ptr<TVaultDataManager>> items;
};

ManagerList& Managers() {
    static ManagerList list;
    return list;
}

}  // namespace

// One recursive lock shared by all managers. Locked takes it before each manager's own mutex;
// being recursive, it lets a thread re-enter through nested manager calls.
std::recursive_mutex& VaultSessionLock() {
    static std::recursive_mutex lock;
    return lock;
}

// An empty function restores the stderr fallback of ShowMessage.
void SetVaultMessageHandler(std::function<void(const std::string&)> handler) {
    MessageHandler() = std::move(handler);
}

// ---------------------------------------------------------------------------

struct TVaultDataManager::Impl final : TIndexHost, TBlobHost {
    TVaultDataManager& owner;
    // Must stay declared before indexes and blobs: members are built in declaration order, and
    // both take a reference to the layout in the constructor.
    TRecordLayout layout;
    TVaultIndexSet indexes;
    TVaultBlobStore blobs;

    // Table header.
    int32_t lastRecNo = 0;
    int32_t recordCount = 0;
    // Incremented on every record change and on conversions. Flush compares it with the header on
    // disk, and CloseTable compares it with the index file's counter to decide whether the index
    // file needs saving.
    int32_t changeCounter = 0;
    uint8_t marker = 252;
    uint8_t compression = 0;
    bool encrypted = false;
    bool oldLayout = false;
    // WriteHeaders resizes and rewrites this buffer in place, so bytes it never writes, such as
    // bytes 257 to 258 of a field header, keep what was read from disk.
    std::vector<uint8_t> headerBytes;  // as read (bytes not written are kept)

    // Open state.
    bool open = false;
    bool readOnly = false;
    bool repair = false;
    bool exclusive = false;  // table files opened without sharing
    std::function<void(int)> progress;  // index build progress, 0 to 100
    bool hasBlobs = false;
    std::string password;
    // Both modes are taken from the first dataset that opens the table; every later dataset must
    // ask for the same ones.
    bool inMemoryMode = false;
    bool temporaryMode = false;
    // Datasets connected to this manager; the table closes when the last one disconnects.
    std::vector<const void*> datasets;
    TAbstractFile* dat = nullptr;
    TAbstractFile* idx = nullptr;
    TAbstractFile* bif = nullptr;
    TAbstractFile* bdf = nullptr;
    // Pages of decoded records, filled through LoadRecords. It is rebuilt whenever the record size
    // or header size changes.
    std::unique_ptr<TvtRecordsArray> cache;
    // Pending record and BLOB writes, stored as they will be on disk (encrypted for an encrypted
    // table).
    std::unique_ptr<TvtBufferLogArray> log;
    // Default cache setting; it gives pages of 1000 / 3 + 1 = 334 records before the per-page byte
    // cap applies.
    int cacheSetting = 1000;
    bool smallCache = false;
    bool autoFlush = true;
    bool dirty = false;  // changes not yet written with the headers
    // The tick of the previous change and the count of changes less than a second apart, both kept
    // by BeforeChange.
    uint64_t lastChangeTick = 0;
    int burst = 0;
    // Passed to every index change; false keeps only the current index up to date during a burst
    // on a small table.
    bool maintainAll = true;
    // Reused buffer that receives an encrypted copy of a record, so the caller's plain buffer is
    // left as it was.
    std::vector<uint8_t> scratch;

    // The index set and the BLOB store get the layout and this object as their host; layout is
    // fully built by then because of the member order.
    explicit Impl(TVaultDataManager& o) : owner(o), indexes(layout, *this), blobs(layout, *this) {}

    TAbstractPlainFileSystem& Store() { return *owner.store_; }
    const std::string& Name() const { return owner.tableName_; }
    // Depends on the field count, so the fields must be in place before this is called. It
    // switches between 284 + 267 n and 56 + 32 n according to oldLayout.
    int64_t HeaderSize() const {
        return oldLayout ? kOldHeaderSize + kOldFieldHeaderSize * layout.FieldCount()
                         : kHeaderSize + kFieldHeaderSize * layout.FieldCount();
    }
    // The exact file length after a flush. For a current table with 2 fields, R = 40 and 10
    // records: 284 + 534 + 400 = 1218.
    int64_t DatSize() const { return HeaderSize() + static_cast<int64_t>(recordCount) * layout.recordSize; }

    // ---- TIndexHost ----
    int32_t RecordCount() override { return recordCount; }
    // Returns a pointer into the cache; the record there is already decoded by LoadRecords.
    const uint8_t* RecordBuffer(int32_t r) override { return cache->GetRecord(r, recordCount); }
    int32_t ChangeCounter() override { return changeCounter; }
    bool ReadOnly() override { return readOnly; }
    void IndexProgress(int percent) override {
        if (progress) progress(percent);
    }

    // ---- TBlobHost ----
    const std::string& TableName() override { return owner.tableName_; }
    int CompressionMode() override { return compression; }
    bool Encrypted() override { return encrypted; }
    const std::string& TablePassword() override { return password; }
    // Marks the table dirty so that Flush writes the headers and the BLOB index even when no
    // record changed.
    void LogBlobEntry(std::vector<TBlockRange> ranges, std::vector<uint8_t> bytes) override {
        log->AddBlobEntry(std::move(ranges), std::move(bytes), platform::TickCount());
        dirty = true;
    }
    // Lets the BLOB store push queued ".bdf" writes out before it needs those bytes; nothing
    // happens with no log or an empty one.
    bool WriteOutLog() override {
        if (!log || log->Empty()) return false;
        WriteLog();
        return true;
    }

    // ---- state ----
    void ResetState() {
        layout = TRecordLayout();
        layout.version = 4.5;
        lastRecNo = recordCount = changeCounter = 0;
        marker = 252;
        compression = 0;
        encrypted = false;
        oldLayout = false;
        headerBytes.clear();
        hasBlobs = false;
        dirty = false;
        burst = 0;
        maintainAll = true;
        autoFlush = true;
    }

    // Closes the files in the order ".bdf", ".bif", ".idx", ".dat". A close error is swallowed so
    // every handle is still cleared and later closes still run.
    void CloseFiles() {
        for (TAbstractFile** f : {&bdf, &bif, &idx, &dat}) {
            if (*f) {
                try {
                    Store().CloseFile(*f);
                } catch (...) {
                }
                *f = nullptr;
            }
        }
    }

    // Drops the cache and the log without writing them, so callers that need their contents flush
    // first, as CloseTable does. The BLOB store is detached before its files are closed.
    void FreeState() {
        cache.reset();
        log.reset();
        indexes.Clear();
        blobs.Attach(nullptr, nullptr);
        CloseFiles();
        ResetState();
        open = false;
        exclusive = false;
        password.clear();
        datasets.clear();
    }

    // Any exception from the store becomes an EVaultError naming the file and the flags; OpenTable
    // catches that type to fall back or to return kOpenFilesFailed.
    TAbstractFile* OpenTableFile(const std::string& ext, bool create, bool ro) {
        try {
            return Store().OpenFile(Name() + ext, create, ro, exclusive);
        } catch (const std::exception&) {
            throw EVaultError("TVaultDataManager.OpenFiles - can not open file \"" + Name() + ext +
                              "\", bCreated = " + BoolText(create) + ", ReadOnly = " + BoolText(ro));
        }
    }

    // ---- headers ----
    [[noreturn]] void Damaged(const std::string& what) const {
        throw EVaultError("Error in TVaultDataManager.OpenTable - table \"" + Name() + "\" is damaged: " + what);
    }

    // A seek that lands elsewhere or a short read counts as damage of the table.
    void ReadAt(TAbstractFile& f, int64_t at, void* buffer, int64_t count) {
        if (f.Seek(at, 0) != at || f.Read(buffer, count) != count) Damaged("cannot read " + f.Name());
    }

    // Decides the layout from the probe, reads the fixed header and the field headers into
    // headerBytes, checks every field, then compares the record count with the file length.
    void ReadHeaders() {
        const int64_t size = dat->Size();
        // 48 bytes are the least that lets the version probe at offset 40 be read.
        if (size < 48) Damaged("the file is too short for a table header");
        uint8_t probe[8];
        ReadAt(*dat, 40, probe, 8);
        const double a = LoadLE<double>(probe);
        double version = 2.1;
        oldLayout = true;
        // An old table keeps its version in bytes 40 to 47, such as 2.5, and is taken as the old
        // layout with that version. In a current table those bytes belong to the record-ID name,
        // so the f64 at 268 decides; neither match gives an old table of version 2.1.
        if (a > 1.11 && a < 4.501) {
            version = a;
        } else if (size > 272) {
            ReadAt(*dat, 268, probe, 8);
            const double c = LoadLE<double>(probe);
            if (c > 4.499 && c < 4.501) {
                version = c;
                oldLayout = false;
            }
        }
        if (version < 1) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", version);
            throw EVaultError(std::string("Error opening table - invalid version = ") + text);
        }
        // The probe only proved 48 bytes, so the full fixed header size is checked again before it
        // is read.
        const int64_t fixed = oldLayout ? kOldHeaderSize : kHeaderSize;
        if (size < fixed) Damaged("the file is too short for a table header");
        headerBytes.assign(static_cast<size_t>(fixed), 0);
        ReadAt(*dat, 0, headerBytes.data(), fixed);
        const uint8_t* h = headerBytes.data();
        int32_t n;
        if (oldLayout) {
            lastRecNo = LoadLE<int32_t>(h + 0);
            layout.recordIdName = GetShortString(h + 4, kOldIdNameSlot);
            n = LoadLE<int32_t>(h + 28);
            recordCount = LoadLE<int32_t>(h + 32);
            marker = h[48];
            compression = h[49];
            encrypted = h[50] == 1;
            changeCounter = LoadLE<int32_t>(h + 52);
        } else {
            lastRecNo = LoadLE<int32_t>(h + 0);
            layout.recordIdName = GetShortString(h + 4, kNameSlot);
            n = LoadLE<int32_t>(h + 260);
            recordCount = LoadLE<int32_t>(h + 264);
            marker = h[276];
            compression = h[277];
            encrypted = h[278] == 1;
            changeCounter = LoadLE<int32_t>(h + 280);
        }
        layout.version = version;
        // An empty stored record-ID name is read as "id".
        if (layout.recordIdName.empty()) layout.recordIdName = "id";
        const int64_t fieldHeader = oldLayout ? kOldFieldHeaderSize : kFieldHeaderSize;
        // Every field header must lie inside the file: an old table with n = 10 needs 56 + 320 =
        // 376 bytes.
        if (n < 0 || fixed + static_cast<int64_t>(n) * fieldHeader > size)
            Damaged("the field count " + std::to_string(n) + " does not fit the file");
        if (recordCount < 0) Damaged("the record count " + std::to_string(recordCount) + " is negative");
        headerBytes.resize(static_cast<size_t>(fixed + n * fieldHeader));
        if (n > 0) ReadAt(*dat, fixed, headerBytes.data() + fixed, n * fieldHeader);
        layout.fields.clear();
        int64_t dataSize = 0;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* fh = headerBytes.data() + fixed + i * fieldHeader;
            TVaultFieldHeader f;
            if (oldLayout) {
                f.name = GetShortString(fh, kOldFieldNameSlot);
                f.type = fh[21];
                f.size = LoadLE<int32_t>(fh + 24);
                f.required = fh[28] == 1;
            } else {
                f.name = GetShortString(fh, kNameSlot);
                f.type = fh[256];
                f.size = LoadLE<int32_t>(fh + 259);
                f.required = fh[263] == 1;
            }
            // Strings and bytes need at least one byte and wide strings at least two. Every other
            // type must match FixedSize exactly, which means 0 for BLOB types.
            const int32_t fixedSize = FixedSize(f.type);
            bool ok;
            if (f.type == vftString || f.type == vftBytes) ok = f.size >= 1;
            else if (f.type == vftWideString) ok = f.size >= 2;
            else ok = fixedSize >= 0 && f.size == fixedSize;
            if (!ok || f.size > kMaxRecordSize)
                Damaged("field header " + std::to_string(i) + " (type " + std::to_string(f.type) + ", size " +
                        std::to_string(f.size) + ") is not valid");
            // The running sum catches records too large in total even when each field on its own
            // is within the cap.
            dataSize += f.size;
            if (dataSize > kMaxRecordSize) Damaged("the records are too large");
            if (IsBlobType(f.type)) hasBlobs = true;
            layout.fields.push_back(std::move(f));
        }
        // Record size and offsets are computed here, and HeaderSize becomes valid with the final
        // field count.
        layout.Compute();
        // With H = 818, R = 40 and a 1218-byte file, 10 records fit. A header claiming 12 is
        // damage, unless the table is opened for repair, which takes the count as 10.
        if (static_cast<int64_t>(recordCount) * layout.recordSize > size - HeaderSize()) {
            const int64_t held = (size - HeaderSize()) / layout.recordSize;
            if (!repair)
                Damaged("the header counts " + std::to_string(recordCount) + " records, the file holds " +
                        std::to_string(held));
            recordCount = static_cast<int32_t>(held);
        }
    }

    // Writes the header in the table's own layout. An old table stays old, and its version goes
    // back at offset 40, where ReadHeaders looks for it. The file is not resized here; callers set
    // its length.
    void WriteHeaders() {
        const int64_t H = HeaderSize();
        headerBytes.resize(static_cast<size_t>(H), 0);
        uint8_t* h = headerBytes.data();
        const int32_t n = layout.FieldCount();
        if (oldLayout) {
            Put<int32_t>(h + 0, lastRecNo);
            PutShortString(h + 4, kOldIdNameSlot, layout.recordIdName);
            Put<int32_t>(h + 28, n);
            Put<int32_t>(h + 32, recordCount);
            Put<double>(h + 40, layout.version);
            h[48] = marker;
            h[49] = compression;
            h[50] = encrypted ? 1 : 0;
            Put<int32_t>(h + 52, changeCounter);
            for (int32_t i = 0; i < n; ++i) {
                uint8_t* fh = h + kOldHeaderSize + i * kOldFieldHeaderSize;
                const TVaultFieldHeader& f = layout.fields[static_cast<size_t>(i)];
                PutShortString(fh, kOldFieldNameSlot, f.name);
                fh[21] = f.type;
                Put<int32_t>(fh + 24, f.size);
                fh[28] = f.required ? 1 : 0;
            }
        } else {
            Put<int32_t>(h + 0, lastRecNo);
            PutShortString(h + 4, kNameSlot, layout.recordIdName);
            Put<int32_t>(h + 260, n);
            Put<int32_t>(h + 264, recordCount);
            Put<double>(h + 268, layout.version);
            h[276] = marker;
            h[277] = compression;
            h[278] = encrypted ? 1 : 0;
            // Byte 279 carries no meaning; the low byte of the change counter is put there.
            h[279] = static_cast<uint8_t>(changeCounter & 0xFF);
            Put<int32_t>(h + 280, changeCounter);
            for (int32_t i = 0; i < n; ++i) {
                uint8_t* fh = h + kHeaderSize + i * kFieldHeaderSize;
                const TVaultFieldHeader& f = layout.fields[static_cast<size_t>(i)];
                PutShortString(fh, kNameSlot, f.name);
                fh[256] = f.type;
                Put<int32_t>(fh + 259, f.size);
                fh[263] = f.required ? 1 : 0;
            }
        }
        // Only the header block is written; records and the file length are handled by the log and
        // by SetSize.
        if (dat->Seek(0, 0) != 0) throw EVaultError("Error in TVaultDataManager.SaveTableHeaders - seek error.");
        dat->WriteBuffer(h, H);
    }

    // The change counter in the header on disk; the one in memory + 1 when it cannot be read.
    int32_t DiskChangeCounter() {
        uint8_t b[4];
        const int64_t at = oldLayout ? 52 : 280;
        if (dat->Seek(at, 0) != at || dat->Read(b, 4) != 4) return changeCounter + 1;
        return LoadLE<int32_t>(b);
    }

    // ---- records ----
    void LoadRecords(int32_t first, int32_t count, uint8_t* out) {
        const int64_t R = layout.recordSize;
        const int64_t H = HeaderSize();
        const int64_t onDisk = std::max<int64_t>(0, (dat->Size() - H) / R);
        const int64_t fromDisk = std::clamp<int64_t>(onDisk - first, 0, count);
        if (fromDisk > 0) {
            const int64_t at = H + first * R;
            if (dat->Seek(at, 0) != at || dat->Read(out, fromDisk * R) != fromDisk * R)
                throw EVaultError("TRecordsPage.ReadRecords - Cannot read so many records.");
        }
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* rec = out + i * R;
            if (const uint8_t* logged = log ? log->FindRecord(first + i) : nullptr) {
                std::memcpy(rec, logged, static_cast<size_t>(R));
            } else if (i >= fromDisk) {
                throw EVaultError("TRecordsPage.ReadRecords - Cannot read so many records.");
            }
            // Log entries and disk bytes are both in stored form, so decoding after the overlay
            // treats them alike.
            if (encrypted) Decode(rec);
        }
    }

    // Decodes the data bytes in place using the record's check slot; cipher errors become
    // EVaultError.
    void Decode(uint8_t* rec) {
        try {
            crypto::DecodeRecordBuffer(password, rec, static_cast<size_t>(layout.dataSize),
                                       rec + layout.CheckSlotOffset());
        } catch (const crypto::TableCipherError& e) {
            throw EVaultError(e.what());
        }
    }

    // The log keeps records as they will lie on disk, so an encrypted table logs an encrypted copy
    // and the caller's buffer stays plain.
    void LogRecord(int32_t r, const uint8_t* plain) {
        if (!encrypted) {
            log->AddRecordEntry(r, plain, platform::TickCount());
            return;
        }
        scratch.assign(plain, plain + layout.recordSize);
        try {
            crypto::EncodeRecordBuffer(password, scratch.data(), static_cast<size_t>(layout.dataSize),
                                       scratch.data() + layout.CheckSlotOffset());
        } catch (const crypto::TableCipherError& e) {
            throw EVaultError(e.what());
        }
        log->AddRecordEntry(r, scratch.data(), platform::TickCount());
    }

    void SetUpCacheAndLog() {
        // Pages of P records (the cache setting div 3 + 1, 1000 for -1); 50
        // of them, and more while the cache stays within a third of the
        // available memory (at most kMaxCacheBytes), so that a table that fits
        // is read once. The small cache: 25 pages of one record.
        const int32_t R = layout.recordSize;
        const uint64_t available = platform::AvailablePhysicalMemory();
        int32_t pageRecords = 1, pages = 25, maxPages = 25;
        if (!smallCache) {
            // Cache setting 1000 gives 1000 / 3 + 1 = 334 records per page, and -1 gives 1000.
            // Zero or a negative value other than -1 gives pages of 1 record.
            pageRecords = cacheSetting == -1 ? 1000 : std::max(0, cacheSetting) / 3 + 1;
            // The byte cap wins for wide records: with R = 10000 a page holds at most 419 records
            // even if the setting asks for more.
            pageRecords = static_cast<int32_t>(std::clamp<int64_t>(kCachePageBytes / R, 1, pageRecords));
            pages = 50;
            // Example with R = 100, 334-record pages and 6 GiB available: budget = min(2 GiB, 512
            // MiB), and 536870912 / 33400 gives 16073 pages. At least 50 pages are kept and at
            // most 2^20.
            const uint64_t budget = std::min<uint64_t>(available / 3, kMaxCacheBytes);
            maxPages = static_cast<int32_t>(std::clamp<uint64_t>(budget / (static_cast<uint64_t>(pageRecords) * R),
                                                                 static_cast<uint64_t>(pages), 1u << 20));
        }
        cache = std::make_unique<TvtRecordsArray>(R, pageRecords, pages, maxPages,
                                                  [this](int32_t first, int32_t count, uint8_t* out) {
                                                      LoadRecords(first, count, out);
                                                  });
        // With 6 GiB available the log limit is min(6 GiB / 20 + 1, 64 MiB) = 64 MiB.
        const uint64_t limit = std::min<uint64_t>(available / 20 + 1, kMaxLogBytes);
        log = std::make_unique<TvtBufferLogArray>(R, limit);
    }

    // Writes the log out (records that no longer exist are dropped).
    void WriteLog() {
        // Bytes read ahead from ".bdf" would be stale once the log writes BLOB blocks, so they are
        // dropped first. A table without BLOBs passes block size 0.
        if (bdf != nullptr && !log->Empty()) blobs.DropReadAhead();
        log->FlushBuffers(*dat, HeaderSize(), recordCount, bdf, hasBlobs ? blobs.BlockSize() : 0);
    }

    // The log goes out first, then the headers with the current count. SetSize then cuts records
    // that deletes left past the count, and the BLOB index is saved last.
    void WriteAll() {
        WriteLog();
        WriteHeaders();
        dat->SetSize(DatSize());
        if (hasBlobs) blobs.Save();
        dirty = false;
    }

    // Nothing happens with auto flush off, on a read-only table or before the log exists.
    // Otherwise the log decides from the current tick whether a full write is due.
    void AutoFlushCheck() {
        if (!autoFlush || readOnly || !log) return;
        if (!log->MustWriteOut(platform::TickCount())) return;
        WriteAll();
    }

    void Flush() {
        if (!open || readOnly) return;
        // A table with no pending change and the same counter on disk is not rewritten. Only
        // ".dat" and the BLOB files are flushed to the store afterwards; the index file is saved
        // elsewhere.
        if (!dirty && log->Empty() && DiskChangeCounter() == changeCounter) return;
        WriteAll();
        dat->Flush();
        if (hasBlobs) {
            bdf->Flush();
            bif->Flush();
        }
    }

    void CheckOpen(const char* op) const {
        if (!open) throw EVaultError(std::string("Error in TVaultDataManager.") + op + " - table is not opened.");
    }
    void CheckWritable(const char* op) const {
        CheckOpen(op);
        if (readOnly) throw EVaultError(std::string("Error in TVaultDataManager.") + op + " - table is read only.");
    }
    // Valid numbers are 0 to recordCount - 1; for an empty table every number is refused.
    void CheckRecord(int32_t r, const char* op) const {
        if (r < 0 || r >= recordCount)
            throw EVaultError(std::string("Error in TVaultDataManager.") + op + " - invalid record number " +
                              std::to_string(r) + ".");
    }

    // Index upkeep before a change: tables of more than 10 records keep every
    // index and build the unbuilt ones; small tables in a burst of more than
    // 100 changes less than a second apart keep only the current index.
    void BeforeChange() {
        // Changes less than a second apart add to the burst; a pause of a second or more resets it
        // to 0. Three changes 200 ms apart give bursts 0, 1, 2.
        const uint64_t now = platform::TickCount();
        burst = now - lastChangeTick < 1000 ? burst + 1 : 0;
        lastChangeTick = now;
        // Unbuilt indexes are built before the change, so the change is then applied to every
        // index.
        if (recordCount > 10) {
            for (int i = 0; i < indexes.Count(); ++i)
                if (!indexes.Built(i)) indexes.BuildIndex(i);
            maintainAll = true;
        } else {
            maintainAll = burst <= 100;
        }
    }

    // The last record number only grows: with 50 stored, a record with ID 40 leaves 50 and one
    // with ID 60 raises it to 60.
    void RaiseLastRecNo(const uint8_t* rec) {
        const int32_t id = layout.RecordId(rec);
        if (id >= lastRecNo) lastRecNo = id;
    }

    // ---- open ----
    int OpenTable(const TVaultConnectOptions& o);
    void ConvertToCurrentTable();
    void CloseTable();
};

// ---------------------------------------------------------------------------

int TVaultDataManager::Impl::OpenTable(const TVaultConnectOptions& o) {
    ResetState();
    readOnly = o.readOnly || Store().ReadOnly();
    exclusive = o.exclusive;
    repair = o.repair;
    password = o.tablePassword;
    cacheSetting = o.cacheSetting;
    smallCache = o.smallCache;
    // A memory store skips the existence check, and the open call decides.
    if (Store().StoreMode() != fsmMemory && !Store().FileExists(Name() + ".dat")) return kOpenDatMissing;
    try {
        dat = OpenTableFile(".dat", false, readOnly);
        // A missing or unopenable ".idx" is created anew when the table is writable; a read-only
        // open fails instead.
        try {
            idx = OpenTableFile(".idx", false, readOnly);
        } catch (const EVaultError&) {
            if (readOnly) throw;
            idx = OpenTableFile(".idx", true, false);
        }
    } catch (const EVaultError&) {
        CloseFiles();
        return kOpenFilesFailed;
    }
    try {
        ReadHeaders();
        if (hasBlobs) {
            try {
                bif = OpenTableFile(".bif", false, readOnly);
                bdf = OpenTableFile(".bdf", false, readOnly);
            } catch (const EVaultError&) {
                FreeState();
                return kOpenFilesFailed;
            }
        }
        // One file opened read-only makes the whole table read-only, so no later step writes to
        // any of them.
        for (TAbstractFile* f : {dat, idx, bif, bdf})
            if (f && f->ReadOnly()) readOnly = true;
        // Bytes beyond the header and the counted records are cut, giving the exact length of the
        // layout.
        if (!readOnly && dat->Size() > DatSize()) dat->SetSize(DatSize());
        if (hasBlobs) {
            blobs.Attach(bif, bdf);
            // In repair mode an unreadable BLOB index is replaced by an empty one with 512-byte
            // blocks; the row sync below then adds empty rows.
            try {
                blobs.Load();
            } catch (const std::exception&) {
                if (!repair) {
                    FreeState();
                    return kOpenBlobIndexFailed;
                }
                blobs.Reset(512);
            }
        }
        if (encrypted) {
            if (password.empty()) {
                FreeState();
                return kOpenPasswordCancelled;
            }
            // The password is checked against the first record's check slot. A table with no
            // records accepts any non-empty password.
            bool ok = true;
            if (recordCount > 0) {
                std::vector<uint8_t> rec0(static_cast<size_t>(layout.recordSize));
                ReadAt(*dat, HeaderSize(), rec0.data(), layout.recordSize);
                ok = crypto::TablePasswordMatches(password, rec0.data(), static_cast<size_t>(layout.dataSize),
                                                  rec0.data() + layout.CheckSlotOffset());
            }
            if (!ok) {
                FreeState();
                return kOpenWrongPassword;
            }
        }
        SetUpCacheAndLog();
        // The cache built just before lets RecordBuffer work, and the index set reads records
        // while it loads.
        open = true;  // the index set may read records from here on
        if (indexes.Load(*idx) && !readOnly) indexes.Save(*idx);
        // Any marker other than 240 and 252 is held as 240 and written so at the next header
        // write.
        if (marker != 240 && marker != 252) marker = 240;
        if (layout.version < 2.199) ConvertToCurrentTable();
        // BLOB rows are trimmed from the end or padded with empty rows until they match the
        // records, then the change is written out at once.
        if (hasBlobs && blobs.RowCount() != recordCount) {
            while (blobs.RowCount() > recordCount) blobs.RemoveLastRow();
            while (blobs.RowCount() < recordCount) blobs.AddBLOBRecord();
            ++changeCounter;
            dirty = true;
            Flush();
        }
    } catch (...) {
        FreeState();
        throw;
    }
    return kOpenOk;
}

void TVaultDataManager::Impl::ConvertToCurrentTable() {
    if (readOnly) throw EVaultError("Error in TVaultDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
    const double oldVersion = layout.version;
    // BLOB tables below 1.249 are refused before anything is written.
    if (oldVersion < 1.249 && hasBlobs) {
        char v[32];
        std::snprintf(v, sizeof v, "%.2f", oldVersion);
        throw EVaultError(std::string("Error in TVaultDataManager.ConvertToCurrentTable - this table format is not "
                                      "supported, version = ") +
                          v + "\r\nPlease contact the maker of the table engine at " + kContactAddress + ".");
    }
    // The records move to the current layout: a new header size, and for
    // tables below 1.24 fewer null-flag bytes (the check slot moves with them).
    const TRecordLayout old = layout;
    const int64_t oldH = HeaderSize();
    std::vector<uint8_t> records(static_cast<size_t>(recordCount) * static_cast<size_t>(old.recordSize));
    if (recordCount > 0) ReadAt(*dat, oldH, records.data(), static_cast<int64_t>(records.size()));
    layout.version = 4.5;
    layout.Compute();
    oldLayout = false;
    headerBytes.clear();
    const size_t R = static_cast<size_t>(layout.recordSize);
    std::vector<uint8_t> converted(static_cast<size_t>(recordCount) * R, 0);
    for (int32_t r = 0; r < recordCount; ++r) {
        const uint8_t* from = records.data() + static_cast<size_t>(r) * static_cast<size_t>(old.recordSize);
        uint8_t* to = converted.data() + static_cast<size_t>(r) * R;
        // The data bytes and the 4 bytes after them are copied as they are; the null flags and the
        // check slot are then copied to their new offsets.
        std::memcpy(to, from, static_cast<size_t>(old.dataSize) + 4);
        // Only the bytes that both layouts have are copied; any extra null-flag bytes of the new
        // layout stay zero.
        std::memcpy(to + layout.NullOffset(), from + old.NullOffset(),
                    static_cast<size_t>(std::min(layout.nullBytes, old.nullBytes)));
        std::memcpy(to + layout.CheckSlotOffset(), from + old.CheckSlotOffset(), crypto::kCheckSlotSize);
    }
    // The new header comes first, so HeaderSize below is already the current size where the
    // records go.
    WriteHeaders();
    if (!converted.empty()) {
        const int64_t H = HeaderSize();
        if (dat->Seek(H, 0) != H) throw EVaultError("Error in TVaultDataManager.ConvertToCurrentTable - seek error.");
        dat->WriteBuffer(converted.data(), static_cast<int64_t>(converted.size()));
    }
    dat->SetSize(DatSize());
    // The old cache and log were built for the old record size and header, so both are made anew.
    SetUpCacheAndLog();
    if (oldVersion < 2.099) {
        for (const TVaultFieldHeader& f : layout.fields) {
            // Each string field gets a case-insensitive index named "@@" plus the field name,
            // unless one by that name exists.
            if (!IsStringType(f.type) || indexes.IndexExists("@@" + f.name)) continue;
            indexes.AddIndex("@@" + f.name, f.name, f.name, "", ixCaseInsensitive);
        }
        for (int i = 0; i < indexes.Count(); ++i) {
            for (int32_t field : indexes.Def(i).fields) {
                if (field >= 0 && field < layout.FieldCount() &&
                    IsDateType(layout.fields[static_cast<size_t>(field)].type)) {
                    // Indexes that contain a date or time field are marked unbuilt, so they are
                    // built again under the current format.
                    indexes.MarkUnbuilt(i);
                    break;
                }
            }
        }
    }
    // (BLOB values in mode 1 would be written again here in the current
    // format; BLOB tables below 2.199 never get this far: below 1.249 they
    // are refused above, from 1.249 on their BLOB index is refused at open.)
    ++changeCounter;
    dirty = true;
    Flush();
    indexes.Save(*idx);
    if (hasBlobs) blobs.Save();
}

// The row mismatch is noted before the flush, so the table is still freed before it is raised. A
// flush error only produces a message, and the files close either way.
void TVaultDataManager::Impl::CloseTable() {
    bool rowMismatch = false;
    if (open && !readOnly) {
        rowMismatch = hasBlobs && !repair && blobs.RowCount() != recordCount;
        try {
            Flush();
            // The index file is written only when its change counter differs from the table's.
            if (indexes.FileChangeCounter() != changeCounter) indexes.Save(*idx);
            dat->SetSize(DatSize());
        } catch (const std::exception&) {
            ShowMessage("TVaultDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other "
                        "application.");
        }
    }
    FreeState();
    if (rowMismatch)
        throw EVaultError("TVaultDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
}

// ---------------------------------------------------------------------------

namespace {

// The session lock first, then the manager's own: the order every caller keeps.
class Locked {
public:
    explicit Locked(std::recursive_mutex& manager) : session_(VaultSessionLock()), manager_(manager) {}

private:
    std::lock_guard<std::recursive_mutex> session_;
    std::lock_guard<std::recursive_mutex> manager_;
};

}  // namespace

// One manager per store and table name, with the name compared ignoring case, so every dataset of
// a table shares its cache, log and indexes. Expired entries are pruned during the search.
std::shared_ptr<TVaultDataManager> TVaultDataManager::Get(TAbstractPlainFileSystem* store,
                                                           const std::string& tableName) {
    ManagerList& list = Managers();
    std::lock_guard<std::mutex> guard(list.mutex);
    std::shared_ptr<TVaultDataManager> found;
    auto& items = list.items;
    for (auto it = items.begin(); it != items.end();) {
        std::shared_ptr<TVaultDataManager> m = it->lock();
        if (!m) {
            it = items.erase(it);
            continue;
        }
        if (!found && m->store_ == store && SameName(m->tableName_, tableName)) found = m;
        ++it;
    }
    if (!found) {
        found = std::make_shared<TVaultDataManager>(store, tableName);
        items.push_back(found);
    }
    return found;
}

TVaultDataManager::TVaultDataManager(TAbstractPlainFileSystem* store, std::string tableName)
    : store_(store), tableName_(std::move(tableName)), impl_(std::make_unique<Impl>(*this)) {}

// An error from closing, such as a BLOB row mismatch, is only reported through ShowMessage.
// FreeState runs again to clear what remains.
TVaultDataManager::~TVaultDataManager() {
    Locked lock(mutex_);
    try {
        if (impl_->open) impl_->CloseTable();
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
    impl_->FreeState();
}

// A dataset already connected gets kOpenOk again. Later datasets must match the open table's modes
// and password, and the first one opens the table.
int TVaultDataManager::ConnectDataset(const void* dataset, const TVaultConnectOptions& options) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    if (std::find(t.datasets.begin(), t.datasets.end(), dataset) != t.datasets.end()) return kOpenOk;
    if (t.open) {
        if (options.temporary && t.temporaryMode)
            throw EVaultError("TVaultDataManager.DetectFileStoreMode - more then one dataset was opened in temporary "
                              "mode!");
        if (options.inMemory != t.inMemoryMode)
            throw EVaultError("TVaultDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
                              "modes.");
        if (options.temporary != t.temporaryMode)
            throw EVaultError("TVaultDataManager.ConnectDataset - Cannot open dataset in both Temporary and other "
                              "modes.");
        if (t.encrypted && options.tablePassword != t.password)
            throw EVaultError("TVaultDataManager.ConnectDataset - Inavlid password for table \"" + tableName_ + "\"");
        t.datasets.push_back(dataset);
        return kOpenOk;
    }
    // The modes and the dataset are recorded only when the open succeeded, so a failed open leaves
    // the manager unconnected.
    const int result = t.OpenTable(options);
    if (result == kOpenOk) {
        t.inMemoryMode = options.inMemory;
        t.temporaryMode = options.temporary;
        t.datasets.push_back(dataset);
    }
    return result;
}

// Unknown datasets are ignored; the last one to leave closes the table and writes its changes.
void TVaultDataManager::DisconnectDataset(const void* dataset) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    auto it = std::find(t.datasets.begin(), t.datasets.end(), dataset);
    if (it == t.datasets.end()) return;
    t.datasets.erase(it);
    if (t.datasets.empty() && t.open) t.CloseTable();
}

bool TVaultDataManager::IsOpen() const {
    Locked lock(const_cast<std::recursive_mutex&>(mutex_));
    return impl_->open;
}

int TVaultDataManager::DatasetCount() const {
    Locked lock(const_cast<std::recursive_mutex&>(mutex_));
    return static_cast<int>(impl_->datasets.size());
}

// All input is checked before any file is touched. The files are then written and the manager is
// left closed; ConnectDataset opens the table afterwards.
void TVaultDataManager::CreateTable(const std::vector<TVaultFieldDef>& fields,
                                    const std::vector<TVaultIndexDefInput>& indexDefs,
                                    const TVaultCreateOptions& options) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    if (t.open)
        throw EVaultError("Error in TVaultDataManager.CreateTable - table \"" + tableName_ + "\" is open.");
    for (const auto& f : fields) CheckName(f.name, false);
    for (const auto& i : indexDefs) CheckName(i.name, true);
    if (options.compressionMode < 0 || options.compressionMode > 3)
        throw EVaultError("Error in TVaultDataManager.CreateTable - invalid BLOB compression mode " +
                          std::to_string(options.compressionMode) + ".");
    if (options.blobBlockSize < 1 || options.blobBlockSize > (1 << 24))
        throw EVaultError("Error in TVaultDataManager.CreateTable - invalid BLOB block size " +
                          std::to_string(options.blobBlockSize) + ".");
    if (options.tablePassword.size() > 255)
        throw EVaultError("Error in TVaultDataManager.CreateTable - the table password is longer than 255 "
                          "characters.");

    t.ResetState();
    TRecordLayout& layout = t.layout;
    bool haveId = false;
    int64_t dataSize = 0;
    for (const auto& def : fields) {
        // The auto-increment field becomes the record-ID name in the table header, not a field
        // header.
        if (def.type == vftAutoInc) {
            if (haveId)
                throw EVaultError("Error in TVaultDataManager.CreateTable - a table has one auto-increment field "
                                  "only.");
            haveId = true;
            if (def.name.empty()) throw EVaultError("TVaultDataManager.CreateTable - field name is empty.");
            if (NameLooksLikeOldVersion(def.name))
                throw EVaultError("Error in TVaultDataManager.CreateTable - the auto-increment field name \"" +
                                  def.name + "\" cannot be stored (characters 36 to 43 read as a version).");
            layout.recordIdName = def.name;
            continue;
        }
        TVaultFieldHeader f;
        f.name = def.name;
        f.type = def.type;
        f.required = def.required;
        int64_t size;
        switch (def.type) {
            case vftString:
                // Strings take one byte more than asked for, wide strings two. The size is
                // computed in 64 bits, so a requested size near the int32 limit cannot wrap;
                // def.size = -1 gives 0 and is refused.
                size = static_cast<int64_t>(def.size) + 1;
                if (size <= 0) throw EVaultError("Error in TVaultDataManager.CreateTable - illegal string size !");
                break;
            case vftBytes:
                size = def.size;
                if (size <= 0) throw EVaultError("Error in TVaultDataManager.CreateTable - illegal ftBytes size !");
                break;
            case vftWideString:
                size = static_cast<int64_t>(def.size) + 2;
                if (size <= 0)
                    throw EVaultError("Error in TVaultDataManager.CreateTable - illegal wide string size !");
                break;
            default:
                size = FixedSize(def.type);
                if (size < 0) throw EVaultError("Error in TVaultDataManager.CreateTable - Unsupported DB type!");
        }
        if (def.name.empty()) throw EVaultError("TVaultDataManager.CreateTable - field name is empty.");
        dataSize += size;
        if (dataSize > kMaxRecordSize)
            throw EVaultError("Error in TVaultDataManager.CreateTable - the record is larger than " +
                              std::to_string(kMaxRecordSize) + " bytes.");
        f.size = static_cast<int32_t>(size);
        if (IsBlobType(f.type)) t.hasBlobs = true;
        layout.fields.push_back(std::move(f));
    }
    // With no auto-increment field, a name "id" plus a random number from 0 to 2147483646 is drawn
    // until it matches no field name.
    if (!haveId) {
        std::random_device seed;
        std::mt19937 gen(seed());
        std::uniform_int_distribution<int32_t> pick(0, 2147483646);
        for (;;) {
            layout.recordIdName = "id" + std::to_string(pick(gen));
            bool clash = false;
            for (const auto& def : fields) clash = clash || SameName(def.name, layout.recordIdName);
            if (!clash) break;
        }
    }
    layout.Compute();
    t.compression = static_cast<uint8_t>(options.compressionMode);
    t.encrypted = !options.tablePassword.empty();
    t.password = options.tablePassword;

    try {
        t.dat = t.OpenTableFile(".dat", true, false);
        t.idx = t.OpenTableFile(".idx", true, false);
        if (t.hasBlobs) {
            t.bif = t.OpenTableFile(".bif", true, false);
            t.bdf = t.OpenTableFile(".bdf", true, false);
        } else {
            // A table without BLOB fields must not keep ".bdf" or ".bif" files left over from an
            // earlier table of the same name.
            for (const char* ext : {".bdf", ".bif"}) {
                if (store_->FileExists(tableName_ + ext) && !store_->DeleteFile(tableName_ + ext))
                    throw EVaultError("Error in TVaultDataManager.CreateTable - " + tableName_ + ext +
                                      " file cannot be deleted.");
            }
        }
        // The header is written and ".dat" cut to it, so the new table holds no records.
        t.WriteHeaders();
        t.dat->SetSize(t.HeaderSize());
        t.SetUpCacheAndLog();
        // The index set and the BLOB store check that the table is open while they are created.
        t.open = true;  // for the index set and the BLOB store while creating
        if (t.hasBlobs) {
            t.blobs.Attach(t.bif, t.bdf);
            // The BLOB index starts empty with the requested block size and is saved at once, so
            // ".bif" is valid from the start.
            t.blobs.Reset(options.blobBlockSize);
            t.blobs.Save();
        }
        t.indexes.Clear();
        t.indexes.CreateAutomaticIndexes(options.autoIndexes);
        for (const auto& def : indexDefs) {
            // Definitions whose name starts with '@' are skipped; automatic indexes come only from
            // CreateAutomaticIndexes.
            if (!def.name.empty() && def.name[0] == '@') continue;
            t.indexes.AddIndex(def.name, def.fields, def.caseInsensitiveFields, def.descendingFields, def.options);
        }
        t.indexes.Save(*t.idx);
        t.dat->Flush();
    } catch (...) {
        t.FreeState();
        throw;
    }
    t.FreeState();
}

// Deletes ".bdf", ".bif", ".idx", ".dat" in that order, skipping missing files, and stops at the
// first file that cannot be deleted.
void TVaultDataManager::DeleteTable() {
    Locked lock(mutex_);
    if (impl_->open)
        throw EVaultError("Error in TVaultDataManager.DeleteTable - table \"" + tableName_ + "\" is open.");
    for (const char* ext : {".bdf", ".bif", ".idx", ".dat"}) {
        const std::string name = tableName_ + ext;
        if (store_->FileExists(name) && !store_->DeleteFile(name))
            throw EVaultError("Error in TVaultDataManager.DeleteTable - " + name + " file cannot be deleted.");
    }
}

// Renames each existing file, replacing a target of another name. Files renamed before a failure
// keep their new names.
void TVaultDataManager::RenameTable(const std::string& newName) {
    Locked lock(mutex_);
    if (impl_->open)
        throw EVaultError("Error in TVaultDataManager.RenameTable - table \"" + tableName_ + "\" is open.");
    for (const char* ext : {".bdf", ".bif", ".idx", ".dat"}) {
        const std::string from = tableName_ + ext;
        const std::string to = newName + ext;
        if (!store_->FileExists(from)) continue;
        // The target is not deleted when it equals the source ignoring case, so a rename that
        // changes only letter case keeps the file.
        if (!SameName(from, to) && store_->FileExists(to) && !store_->DeleteFile(to))
            throw EVaultError("Error in TVaultDataManager.RenameTable - " + to + " file cannot be overwritten");
        if (!store_->RenameFile(from, to))
            throw EVaultError("Error in TVaultDataManager.RenameTable - " + from + " file cannot be renamed.");
    }
    // The registry mutex is held while the name changes, because Get reads the names of all
    // managers under it.
    std::lock_guard<std::mutex> guard(Managers().mutex);
    tableName_ = newName;
}

const TRecordLayout& TVaultDataManager::Layout() const { return impl_->layout; }

int32_t TVaultDataManager::RecordCount() const {
    Locked lock(const_cast<std::recursive_mutex&>(mutex_));
    return impl_->recordCount;
}

int32_t TVaultDataManager::FieldCount() const { return impl_->layout.FieldCount(); }

int32_t TVaultDataManager::LastRecordNumber() const {
    Locked lock(const_cast<std::recursive_mutex&>(mutex_));
    return impl_->lastRecNo;
}

int32_t TVaultDataManager::ChangeCounter() const {
    Locked lock(const_cast<std::recursive_mutex&>(mutex_));
    return impl_->changeCounter;
}

double TVaultDataManager::Version() const { return impl_->layout.version; }
bool TVaultDataManager::ReadOnly() const { return impl_->readOnly; }
bool TVaultDataManager::Encrypted() const { return impl_->encrypted; }
int TVaultDataManager::CompressionMode() const { return impl_->compression; }

// Returns -1 for the record-ID name, and only while the table is open; a field's position for a
// field name; -2, or an exception, when nothing matches.
int TVaultDataManager::FieldNo(const std::string& name, bool raiseError) const {
    Locked lock(const_cast<std::recursive_mutex&>(mutex_));
    const TRecordLayout& layout = impl_->layout;
    if (impl_->open && SameName(name, layout.recordIdName)) return -1;
    for (int i = 0; i < layout.FieldCount(); ++i)
        if (SameName(name, layout.fields[static_cast<size_t>(i)].name)) return i;
    if (raiseError)
        throw EVaultError("Error in TVaultDataManager.InternalGetFieldNo - field \"" + name + "\" not found!");
    return -2;
}

// The pointer points into the cache, decoded, and is valid only until the cache changes.
const uint8_t* TVaultDataManager::GetRecord(int32_t r) {
    Locked lock(mutex_);
    impl_->CheckOpen("GetRecord");
    return impl_->cache->GetRecord(r, impl_->recordCount);
}

// The buffer is copied first, so the caller's memory is not read after the change starts. The
// record is in the cache and counted before the index set inserts it, because the index set reads
// it through RecordBuffer; the return value is the index set's position.
int32_t TVaultDataManager::AddRecord(const uint8_t* buffer, int currentIndex) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckWritable("AddRecord");
    const std::vector<uint8_t> rec(buffer, buffer + t.layout.recordSize);
    t.BeforeChange();
    t.RaiseLastRecNo(rec.data());
    ++t.changeCounter;
    t.dirty = true;
    const int32_t r = t.recordCount;
    t.cache->AppendRecord(r, rec.data(), t.recordCount);
    ++t.recordCount;
    const int32_t position = t.indexes.Insert(r, currentIndex, t.maintainAll);
    t.LogRecord(r, rec.data());
    t.AutoFlushCheck();
    return position;
}

int32_t TVaultDataManager::UpdateRecord(const uint8_t* buffer, int32_t r, int currentIndex) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckWritable("UpdateRecord");
    t.CheckRecord(r, "UpdateRecord");
    const std::vector<uint8_t> rec(buffer, buffer + t.layout.recordSize);
    t.BeforeChange();
    t.RaiseLastRecNo(rec.data());
    ++t.changeCounter;
    t.dirty = true;
    // The old record is copied before the cache changes, since the index set needs both the old
    // and the new keys.
    const uint8_t* current = t.cache->GetRecord(r, t.recordCount);
    const std::vector<uint8_t> old(current, current + t.layout.recordSize);
    const int32_t position = t.indexes.Update(r, old.data(), rec.data(), currentIndex, t.maintainAll);
    t.cache->UpdateRecord(r, rec.data());
    t.LogRecord(r, rec.data());
    t.AutoFlushCheck();
    return position;
}

// The last record moves into the deleted slot and the file shrinks by one record. With 5 records,
// deleting record 1 copies record 4 to slot 1 and drops slot 4, leaving 4 records. The index set
// is told both numbers.
int32_t TVaultDataManager::DeleteRecord(int currentIndex, int32_t r) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckWritable("DeleteRecord");
    t.CheckRecord(r, "DeleteRecord");
    t.BeforeChange();
    ++t.changeCounter;
    t.dirty = true;
    const int32_t last = t.recordCount - 1;
    const int32_t position = t.indexes.Delete(r, last, currentIndex, t.maintainAll);
    if (r < last) {
        const uint8_t* moved = t.cache->GetRecord(last, t.recordCount);
        const std::vector<uint8_t> rec(moved, moved + t.layout.recordSize);
        t.cache->UpdateRecord(r, rec.data());
        t.LogRecord(r, rec.data());
    }
    t.cache->DeleteLastRecord(last);
    --t.recordCount;
    t.AutoFlushCheck();
    return position;
}

TVaultIndexSet& TVaultDataManager::Indexes() { return impl_->indexes; }

// The new index is saved to ".idx" at once unless the table is read-only.
int TVaultDataManager::AddIndex(const std::string& name, const std::string& fieldNames,
                                const std::string& caseInsensitiveNames, const std::string& descendingNames,
                                uint8_t options) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckOpen("AddIndex");
    const int number = t.indexes.AddIndex(name, fieldNames, caseInsensitiveNames, descendingNames, options);
    if (!t.readOnly) t.indexes.Save(*t.idx);
    return number;
}

// Nothing is saved, and the index name comes from the index set.
std::string TVaultDataManager::AddTemporaryIndex(const std::string& fieldNames, const std::string& caseInsensitiveNames,
                                                 const std::string& descendingNames) {
    Locked lock(mutex_);
    impl_->CheckOpen("AddTemporaryIndex");
    return impl_->indexes.AddTemporaryIndex(fieldNames, caseInsensitiveNames, descendingNames);
}

void TVaultDataManager::DeleteIndex(const std::string& name) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckOpen("DeleteIndex");
    t.indexes.DeleteIndex(name);
    if (!t.readOnly) t.indexes.Save(*t.idx);
}

// Swaps in the new handler and returns the previous one, so a caller can put it back.
std::function<void(int)> TVaultDataManager::SetProgressHandler(std::function<void(int)> handler) {
    Locked lock(mutex_);
    std::swap(impl_->progress, handler);
    return handler;
}

// Every index is marked unbuilt and built again from the records, then saved.
void TVaultDataManager::RebuildIndexes() {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckOpen("RebuildIndexes");
    if (t.readOnly) throw EVaultError("Error in TVaultDataManager.RebuildIndexes - table is in ReadOnly mode!");
    t.indexes.MarkAllUnbuilt();
    t.indexes.RebuildAll();
    t.indexes.Save(*t.idx);
}

namespace {

// Refuses numbers outside the fields and fields that are not of a BLOB type, before the BLOB store
// is asked.
void CheckBlobField(const TRecordLayout& layout, int field, const char* op) {
    if (field < 0 || field >= layout.FieldCount() || !IsBlobType(layout.fields[static_cast<size_t>(field)].type))
        throw EVaultError(std::string("Error in TVaultDataManager.") + op +
                          " - 0 pointer to pFieldHeader, fieldNum = ." + std::to_string(field));
}

}  // namespace

// A table without BLOB fields has no BLOB rows, so these calls do nothing there.
void TVaultDataManager::AddBLOBRecord() {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckWritable("AddBLOBRecord");
    if (!t.hasBlobs) return;
    t.blobs.AddBLOBRecord();
    t.dirty = true;
}

void TVaultDataManager::DeleteBLOBRecord(int32_t r) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckWritable("DeleteBLOBRecord");
    if (!t.hasBlobs) return;
    t.blobs.DeleteBLOBRecord(r);
    t.dirty = true;
    t.AutoFlushCheck();
}

std::vector<uint8_t> TVaultDataManager::ReadBLOBValue(int field, int32_t r) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckOpen("ReadBLOBValue");
    CheckBlobField(t.layout, field, "ReadBLOBValue");
    return t.blobs.ReadBLOBValue(field, r);
}

// The table is marked dirty before the store call, so an exception thrown after blocks were queued
// still leaves the change to be flushed.
bool TVaultDataManager::WriteBLOBValue(int field, int32_t r, const uint8_t* data, size_t size) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckWritable("WriteBLOBValue");
    CheckBlobField(t.layout, field, "WriteBLOBValue");
    t.dirty = true;
    const bool stored = t.blobs.WriteBLOBValue(field, r, data, size);
    t.AutoFlushCheck();
    return stored;
}

void TVaultDataManager::DeleteBLOBValue(int field, int32_t r) {
    Locked lock(mutex_);
    Impl& t = *impl_;
    t.CheckWritable("DeleteBLOBValue");
    CheckBlobField(t.layout, field, "DeleteBLOBValue");
    t.dirty = true;
    t.blobs.DeleteBLOBValue(field, r);
    t.AutoFlushCheck();
}

void TVaultDataManager::FlushBuffers() {
    Locked lock(mutex_);
    impl_->Flush();
}

// Turning auto flush on checks at once, so a log that grew meanwhile is written without waiting
// for the next change.
void TVaultDataManager::SetAutoFlush(bool on) {
    Locked lock(mutex_);
    impl_->autoFlush = on;
    if (on && impl_->open) impl_->AutoFlushCheck();
}

}  // namespace vault
