/*
 * Rebuilds every index file of a table from one pass over its data file. The definition is held
 * exclusively throughout. Free records are found by scanning the data file for the free marker,
 * and the table info counters are carried over from the old leaf file of index 0 when it can still
 * be read. New index files are built under a temporary base name by inserting every non-free
 * record. Once all of them are closed, they replace the old files one by one, and the free records
 * are then rechained in ascending order. TempFiles deletes the temporary files on any exception
 * raised before that point.
 */
#include "flattable/rebuild.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "flattable/errors.h"
#include "flattable/fields.h"
#include "flattable/index.h"
#include "flattable/recmgr.h"
#include "platform/env.h"
#include "platform/file.h"

namespace flattable {

namespace {

// The five words of the old table info node, when the old leaf file of
// index 0 still has them.
bool ReadOldInfo(platform::Env* env, const std::string& leafName, int versionCode, int32_t words[kIdxTableInfoWords]) {
    platform::Status st;
    auto f = env->OpenFile(leafName, platform::Access::Read, platform::ShareMode::DenyNone,
                           platform::Disposition::OpenExisting, &st);
    if (!f) return false;
    // The node size depends on the format version; the info words start at node kIdxTableInfoNode.
    const int64_t node = IndexFormatV2(versionCode) ? kIdxV2NodeSize : kIdxV1NodeSize;
    uint8_t raw[4 * kIdxTableInfoWords];
    // A missing or short old file returns false, and info keeps its initial values.
    if (f->ReadAt(node * kIdxTableInfoNode, raw, sizeof raw) != static_cast<int64_t>(sizeof raw)) return false;
    for (int i = 0; i < kIdxTableInfoWords; ++i) {
        const uint8_t* p = raw + 4 * i;
        // The words are little-endian and are assembled as unsigned values before the cast.
        words[i] = static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    return true;
}

// The temporary index files, removed unless they took the old ones' place.
class TempFiles {
public:
    explicit TempFiles(platform::Env* env) : env_(env) {}
    // Deletion statuses are ignored; a name that no longer exists simply fails to delete.
    ~TempFiles() {
        for (const std::string& n : names_) env_->DeleteFile(n);
    }
    void Add(const std::string& name) { names_.push_back(name); }
    void Keep() { names_.clear(); }

private:
    platform::Env* env_;
    std::vector<std::string> names_;
};

}  // namespace

TIndexRebuild RebuildIndexFiles(platform::Env* env, const std::string& tableName) {
    platform::Status st;
    auto defFile = env->OpenFile(tableName, platform::Access::ReadWrite, platform::ShareMode::Exclusive,
                                 platform::Disposition::OpenExisting, &st);
    // defFile lives until the function returns, so the exclusive hold lasts for the whole rebuild.
    if (!defFile) throw EMiniTbDBError(tableName + " cannot be opened for exclusive use. " + st.message);
    const TTableDef def = ReadDefinition(*defFile);
    if (def.indexes.empty()) throw EMiniTbDBError(tableName + ": the definition names no index");
    const std::string base = TableBaseName(defFile->Path());

    TmtbRecMgr records;
    // The data file must be writable, because WriteFreeChain rewrites the free links at the end.
    if (!records.OpenDataFile(env, base + ".MTD", true, def.recordLength, true))
        throw EMiniTbDBError("Unable to open " + base + ".MTD");
    records.ScanFreeRecords();
    // The insertion loop below skips free records with a single forward cursor, which needs
    // ascending order.
    records.SortFreeList();
    const std::vector<int32_t>& free = records.FreeList();

    TIndexRebuild result;
    TTableInfo info;
    int32_t old[kIdxTableInfoWords];
    if (ReadOldInfo(env, IndexLeafFileName(base, 0), def.versionCode, old)) {
        // A negative stored value is raised to 0.
        info.autoInc = std::max(old[2], 0);
        info.changeCounter = old[3];
        info.reserved = old[4];
    }
    // One up, wrapping as the engine's counter does (no signed overflow on a damaged node).
    info.changeCounter = static_cast<int32_t>(static_cast<uint32_t>(info.changeCounter) + 1u);
    info.freeCount = static_cast<int32_t>(free.size());
    // The chain starts at the lowest free record, or is -1 when there is none.
    info.firstFree = free.empty() ? -1 : free.front();

    // Fresh, empty index files under a name of their own, filled record by record.
    const std::string tempBase = base + "~rebuild";
    // The names are registered before the files are created, so a failure inside
    // CreateEmptyIndexFiles also cleans up.
    TempFiles temps(env);
    for (std::size_t j = 0; j < def.indexes.size(); ++j) {
        temps.Add(IndexLeafFileName(tempBase, static_cast<int>(j)));
        temps.Add(IndexDirectoryFileName(tempBase, static_cast<int>(j)));
    }
    CreateEmptyIndexFiles(env, tempBase, def);
    {
        // The inner scope destroys the index object, with its files closed, before the renames
        // below.
        TMiniTableIndex indexes(def, &records, env);
        indexes.Open(tempBase, true, platform::ShareMode::Exclusive);
        std::vector<uint8_t> rec(static_cast<std::size_t>(def.recordLength));
        std::size_t nextFree = 0;
        for (int32_t n = 0; n < records.RecordsInFile(); ++n) {
            // For example, with free = {2, 5} and 7 records, records 0, 1, 3, 4 and 6 are
            // inserted, so 5 are counted, and nextFree ends at 2.
            if (nextFree < free.size() && free[nextFree] == n) {
                ++nextFree;
                continue;
            }
            records.ReadRecord(n, rec.data());
            // An exception here, such as a duplicate key, leaves the old index files untouched,
            // since nothing has been renamed yet.
            indexes.InsertRecord(n, rec.data());
            if (def.autoIncField >= 0) {
                int32_t v = 0;
                const int k = def.autoIncField;
                if (GetInt32Value(rec.data(), def.fields[static_cast<std::size_t>(k)], k, &v) && v >= info.autoInc)
                    info.autoInc = v == INT32_MAX ? v : v + 1;
            }
            ++result.records;
        }
        indexes.WriteTableInfo(info);
        indexes.Close(true);
    }
    // The new files take the old ones' place (an old file keeps its spelling).
    for (std::size_t j = 0; j < def.indexes.size(); ++j) {
        const int jj = static_cast<int>(j);
        for (const auto& [from, to] : {std::pair{IndexLeafFileName(tempBase, jj), IndexLeafFileName(base, jj)},
                                       std::pair{IndexDirectoryFileName(tempBase, jj), IndexDirectoryFileName(base, jj)}}) {
            std::string target = to;
            if (env->FileExists(to)) {
                // The existing file's resolved name becomes the rename target, after the old file
                // is deleted.
                target = env->ResolvePath(to);
                const platform::Status removed = env->DeleteFile(target);
                if (!removed.ok()) throw EMiniTbDBError("Cannot replace " + target + ": " + removed.message);
            }
            const platform::Status moved = env->RenameFile(from, target);
            if (!moved.ok()) throw EMiniTbDBError("Cannot write " + target + ": " + moved.message);
        }
    }
    temps.Keep();
    // The free records chained as the new table info says.
    records.WriteFreeChain();
    records.CloseDataFile();
    result.indexes = static_cast<int>(def.indexes.size());
    result.freed = static_cast<int32_t>(free.size());
    return result;
}

}  // namespace flattable
