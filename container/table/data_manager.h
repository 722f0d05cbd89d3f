// TVaultDataManager: the storage manager of one container table, shared by
// every dataset that has the table open. It owns the table's inner files
// NAME.dat, NAME.idx, NAME.bif and NAME.bdf in the root of a file store.
//
// (The ".dat" layout is written at the top of data_manager.cpp; records in
// container/index/record_layout.h; indexes in container/index/index_set.h;
// BLOBs in container/table/blob_store.h.)
#pragma once

#include "container/index/index_set.h"
#include "container/index/record_layout.h"
#include "container/table/blob_store.h"
#include "db/variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vault {

class TAbstractPlainFileSystem;
class TAbstractFile;

// A field as given to CreateTable: the declared size for strings, wide
// strings and bytes; ignored otherwise.
struct TVaultFieldDef {
    std::string name;
    TVaultFieldType type = vftString;
    int32_t size = 0;
    bool required = false;
};

// An index as given to CreateTable; name lists separated by ";".
struct TVaultIndexDefInput {
    std::string name;
    std::string fields;
    std::string caseInsensitiveFields;
    std::string descendingFields;
    uint8_t options = 0;  // TVaultIndexOption bits
};

struct TVaultCreateOptions {
    bool autoIndexes = false;     // "@" and "@@" indexes for every field that can have them
    int32_t blobBlockSize = 512;
    int compressionMode = 0;      // BLOB compression (0 to 3)
    std::string tablePassword;    // non-empty: records and BLOBs encrypted
};

// How a dataset connects.
struct TVaultConnectOptions {
    std::string tablePassword;
    int cacheSetting = 1000;  // records; -1 gives 1000 per page
    bool readOnly = false;
    bool exclusive = false;   // the table's files refuse every other open while it is open
    bool inMemory = false;
    bool temporary = false;
    bool smallCache = false;
    bool repair = false;      // a BLOB index that cannot be loaded is reset
};

// Open result codes (a signed byte to the dataset layer).
enum : int {
    kOpenOk = 0,
    kOpenDatMissing = -1,
    kOpenPasswordCancelled = -2,
    kOpenWrongPassword = -3,
    kOpenFilesFailed = -4,
    kOpenBlobIndexFailed = -5,
};

// Values as the dataset layer sees them: date-times as day numbers since
// 30 December 1899 (db::Variant::FromDateTime), dates without a time,
// times as the fraction of a day, strings as Windows-1252 bytes, wide
// strings as UTF-8, bytes as a string of the raw bytes, booleans, integers
// and floats; BCD fields hold an i64 count of ten-thousandths (read and
// written as a float). A null field gives a null Variant; a date whose day
// number is 0 or less, or a date-time whose day part is 0, reads as null.
// Field -1 is the record ID. BLOB fields are read and written through the
// manager; here only their null bit can be set.
db::Variant GetFieldValue(const TRecordLayout& layout, const uint8_t* record, int field);
// Writes a value into a record buffer and clears the field's null bit; a null
// Variant sets the null bit and zeroes the field. Strings are cut to the
// declared size. Raises EVaultError for a value that does not fit the type.
void SetFieldValue(const TRecordLayout& layout, uint8_t* record, int field, const db::Variant& value);

// The process-wide session lock: two tables share one container file, which
// has no lock of its own, so every store call of a storage manager and every
// dataset operation runs under it (re-entrant).
std::recursive_mutex& VaultSessionLock();

// Shows the message of a failure that does not stop the operation (a table
// whose changes cannot be written when it closes). Without a handler the
// message goes to standard error; the user interface may show a message box.
void SetVaultMessageHandler(std::function<void(const std::string&)> handler);

class TVaultDataManager {
public:
    // The manager of a table in a store, from the process-wide list (table
    // names compared without case), made when there is none yet. Datasets
    // hold it through the shared pointer; it leaves the list with the last.
    static std::shared_ptr<TVaultDataManager> Get(TAbstractPlainFileSystem* store, const std::string& tableName);

    TVaultDataManager(TAbstractPlainFileSystem* store, std::string tableName);
    ~TVaultDataManager();
    TVaultDataManager(const TVaultDataManager&) = delete;
    TVaultDataManager& operator=(const TVaultDataManager&) = delete;

    // Every operation takes this lock (re-entrant); callers that run several
    // operations as one take it too.
    std::recursive_mutex& Mutex() { return mutex_; }

    // The first dataset opens the table; returns an open result code.
    // Later datasets must give the same password to an encrypted table
    // (else "TVaultDataManager.ConnectDataset - Inavlid password for table ...").
    int ConnectDataset(const void* dataset, const TVaultConnectOptions& options);
    // The last dataset closes the table.
    void DisconnectDataset(const void* dataset);
    bool IsOpen() const;
    int DatasetCount() const;

    // Creates the four files (replacing old ones), writes headers, indexes
    // and the BLOB index, and leaves the table closed.
    void CreateTable(const std::vector<TVaultFieldDef>& fields, const std::vector<TVaultIndexDefInput>& indexes,
                     const TVaultCreateOptions& options);
    void DeleteTable();
    void RenameTable(const std::string& newName);

    // Metadata of the open table.
    const std::string& TableName() const { return tableName_; }
    const TRecordLayout& Layout() const;
    int32_t RecordCount() const;
    int32_t FieldCount() const;
    int32_t LastRecordNumber() const;
    int32_t ChangeCounter() const;
    double Version() const;
    bool ReadOnly() const;
    bool Encrypted() const;
    int CompressionMode() const;
    // Field position by name without regard to case; -1 for the record-ID
    // field, -2 for an unknown name, or the "field ... not found!" error when
    // raiseError is set.
    int FieldNo(const std::string& name, bool raiseError = false) const;

    // The plain record buffer of record r (R bytes); good until the next call
    // into the manager.
    const uint8_t* GetRecord(int32_t r);
    // The record operations; each returns the record's position in
    // currentIndex (-1 when currentIndex < 0).
    int32_t AddRecord(const uint8_t* buffer, int currentIndex);
    int32_t UpdateRecord(const uint8_t* buffer, int32_t r, int currentIndex);
    int32_t DeleteRecord(int currentIndex, int32_t r);

    TVaultIndexSet& Indexes();
    // AddIndex / DeleteIndex with the ".idx" saved afterwards.
    int AddIndex(const std::string& name, const std::string& fieldNames, const std::string& caseInsensitiveNames,
                 const std::string& descendingNames, uint8_t options);
    std::string AddTemporaryIndex(const std::string& fieldNames, const std::string& caseInsensitiveNames,
                                  const std::string& descendingNames);
    void DeleteIndex(const std::string& name);
    // Every index list built again from the records and the ".idx" written
    // (the definitions as the open table has them); a writable table only.
    void RebuildIndexes();
    // Called with 0 to 100 while index lists are built (at open, by a change
    // that builds the unbuilt ones, AddIndex, RebuildIndexes); returns the
    // handler it replaces.
    std::function<void(int percent)> SetProgressHandler(std::function<void(int percent)> handler);

    // BLOB values (field = position among all fields).
    void AddBLOBRecord();
    void DeleteBLOBRecord(int32_t r);
    std::vector<uint8_t> ReadBLOBValue(int field, int32_t r);
    // Returns false when the value is now empty (set the field's null bit).
    bool WriteBLOBValue(int field, int32_t r, const uint8_t* data, size_t size);
    void DeleteBLOBValue(int field, int32_t r);

    void FlushBuffers();
    void SetAutoFlush(bool on);

private:
    struct Impl;
    std::recursive_mutex mutex_;
    TAbstractPlainFileSystem* store_;
    std::string tableName_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vault
