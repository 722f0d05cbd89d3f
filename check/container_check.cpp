// The check of a container database: container header, the allocation
// maps (PFS, GAM, SGAM) against the pages in use, the directory pages and
// items, the page maps and data pages of every inner file, and every table
// in it: ".dat" headers and length, record IDs, ".idx" definitions and (when
// current) its lists, ".bif" BLOB rows and block lists against ".bdf", and
// the check string of every BLOB value.
#include "check/report.h"

#include "container/compress/compress.h"
#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"
#include "container/crypto/password.h"
#include "container/index/index_set.h"
#include "container/store/free_space.h"
#include "container/store/memory_file.h"
#include "container/store/page_file.h"
#include "container/store/plain_fs.h"
#include "container/store/vsfs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>

namespace check::detail {

namespace {

using namespace vault;

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Reads an 8-byte double at p in host byte order; p needs no alignment.
double F64(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Reads a length-prefixed string held in a fixed slot. The length byte is clamped to slot - 1, so
// the result never runs past the slot.
std::string ShortString(const uint8_t* p, size_t slot) {
    const size_t n = std::min<size_t>(p[0], slot - 1);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// Gives the byte size that each fixed-size field type must declare. BLOB-like types declare 0. Any
// other type gives -1 and is left to the caller (strings are handled there).
int32_t FixedSize(int type) {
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

// Types that may appear as index key fields: the range from vftString to vftDateTime, plus
// vftWideString and vftLargeint.
bool IndexableType(int type) {
    return (type >= vftString && type <= vftDateTime) || type == vftWideString || type == vftLargeint;
}

// Records of a table as the index set reads them.
class Records final : public TIndexHost {
public:
    // Gives the index set a read-only view of count records of size bytes each, laid out back to
    // back from first. It neither owns nor copies them.
    Records(const uint8_t* first, int32_t count, int32_t size, int32_t counter)
        : first_(first), count_(count), size_(size), counter_(counter) {}
    int32_t RecordCount() override { return count_; }
    const uint8_t* RecordBuffer(int32_t r) override { return first_ + static_cast<int64_t>(r) * size_; }
    int32_t ChangeCounter() override { return counter_; }
    bool ReadOnly() override { return true; }

private:
    const uint8_t* first_;
    int32_t count_, size_, counter_;
};

// The bytes are kept only for files whose names WantContents accepts. complete is set false as
// soon as any map or data page fails.
struct InnerFile {
    int32_t item = -1;
    std::string name;
    std::vector<uint8_t> bytes;
    bool complete = false;  // every data page read and checked
};

// Checks one container in a fixed order. The header and password come first, then the allocation
// map pages, then the directory, then every inner file's pages. Only after all pages are claimed
// are the allocation maps compared with them, and last come the tables. Every page a structure
// uses is claimed in use_, so a page used twice or missing from the maps shows up. The tables are
// checked from the inner file bytes gathered in CheckFiles.
class ContainerCheck {
public:
    ContainerCheck(platform::Env* env, const std::string& path, const std::string& password, Report& report)
        : env_(env), path_(path), password_(password), r_(report) {}

    void Run() {
        try {
            // Opens the file read-only. A failure here ends the check with a single Damage
            // finding.
            pages_ = std::make_unique<TPageFileManager>(env_, path_, -1, 1, kMinPageSize, false, std::string(),
                                                        TPageFileManager::kOpenReadOnly);
        } catch (const std::exception& e) {
            r_.Damage(path_, "open", std::string("The container does not open: ") + e.what());
            return;
        }
        const ContainerHeader& h = pages_->Header();
        // An encrypted container is checked only when the password opens it. The data key it
        // yields decrypts the directory and data pages.
        if (h.encrypted) {
            std::string dataKey;
            if (!crypto::CheckPassword(h.passwordRecord.data(), password_, &dataKey)) {
                r_.Damage(path_, "password",
                          password_.empty()
                              ? "The container is password-protected and no password was given: its contents "
                                "cannot be checked."
                              : "The password given does not open the container: its contents cannot be checked.");
                return;
            }
            key_ = std::make_unique<crypto::Cipher>(dataKey);
        }
        pageSize_ = h.pageSize;
        // d_ is the payload of a page once its header is taken off.
        d_ = pageSize_ - PageHeader::kSize;
        total_ = h.totalPageCount;
        const int64_t logical = pages_->Stream().Size();
        // Counts the pages actually present, rounding a partial last page up. A 10000-byte file
        // with 4096-byte pages has 3.
        physical_ = static_cast<int32_t>(std::min<int64_t>((logical + pageSize_ - 1) / pageSize_, INT32_MAX));
        try {
            space_ = std::make_unique<TFreeSpaceManager>(*pages_);
        } catch (const std::exception& e) {
            r_.Damage(path_, "maps", std::string("The allocation maps cannot be read, so the container does not open: ") +
                                         e.what());
            return;
        }
        // Pages past either the header's count or the file's end get no slot. Claim rejects those
        // pages before it ever indexes use_.
        use_.assign(static_cast<size_t>(std::min(total_, physical_)), std::string());
        if (!use_.empty()) use_[0] = "the container header";
        CheckMapPages();
        // Files and tables cannot be located without a readable directory, so a failure here ends
        // the check. The maps are already checked at this point.
        if (!CheckDirectory()) return;
        CheckFiles();
        CheckAllocation();
        CheckTables();
    }

private:
    // ---- pages ----------------------------------------------------------

    // Claims a page for a use; false (with a finding) when it cannot be.
    bool Claim(int32_t page, const std::string& what) {
        // Page 0 is the header and is never claimable, so it is rejected along with any page at or
        // past the header's page count.
        if (page < 1 || page >= total_) {
            r_.Damage(path_, "page range",
                      "Page " + Num(page) + ", " + what + ", is outside the container's " + Num(total_) + " pages.");
            return false;
        }
        if (page >= physical_) {
            r_.Damage(path_, "page beyond end",
                      "Page " + Num(page) + ", " + what + ", lies beyond the end of the file (" + Num(physical_) +
                          " pages): it cannot be read.");
            return false;
        }
        // The first claim wins and its description is kept. A later claim of the same page is
        // reported together with both uses.
        std::string& u = use_[static_cast<size_t>(page)];
        if (!u.empty()) {
            r_.Damage(path_, "page twice",
                      "Page " + Num(page) + " is used twice: as " + u + " and as " + what + ".");
            return false;
        }
        u = what;
        return true;
    }

    // Passing null data with length 0 reads just the page header, which is how the map pages'
    // types are checked.
    bool Read(int32_t page, PageHeader* header, uint8_t* data, int length, const crypto::Cipher* key) {
        return pages_->ReadPage(page, header, data, length, false, key);
    }

    void CheckMapPages() {
        PageHeader ph;
        for (int32_t p : space_->PfsPages()) {
            if (Claim(p, "a PFS page") && Read(p, &ph, nullptr, 0, nullptr) && ph.type != kPagePfs)
                r_.Damage(path_, "map type", "PFS page " + Num(p) + " carries page type " + Num(ph.type) + ".");
        }
        for (int32_t p : space_->GamPages()) {
            if (Claim(p, "a GAM page") && Read(p, &ph, nullptr, 0, nullptr) && ph.type != kPageGam)
                r_.Damage(path_, "map type", "GAM page " + Num(p) + " carries page type " + Num(ph.type) + ".");
            // Each GAM page is followed by its SGAM page at the next page number.
            if (Claim(p + 1, "an SGAM page") && Read(p + 1, &ph, nullptr, 0, nullptr) && ph.type != kPageSgam)
                r_.Damage(path_, "map type", "SGAM page " + Num(p + 1) + " carries page type " + Num(ph.type) + ".");
        }
    }

    // ---- directory ------------------------------------------------------

    bool CheckDirectory() {
        const ContainerHeader& h = pages_->Header();
        // Directory items are stored whole, with perPage items on each page and none split across
        // a page boundary.
        const int32_t perPage = d_ / TDirItem::kSize;
        // Rejects counts that could never hold the items before any page is read. With 50 items
        // per page, 3 pages hold at most 150 items.
        if (perPage < 1 || static_cast<int64_t>(h.dirPageCount) * perPage < h.itemCount ||
            h.dirPageCount > h.totalPageCount) {
            r_.Damage(path_, "directory",
                      "The header counts " + Num(h.itemCount) + " directory items on " + Num(h.dirPageCount) +
                          " directory pages, which cannot hold them: the container does not open.");
            return false;
        }
        const int bytes = perPage * TDirItem::kSize;
        std::vector<uint8_t> buf(static_cast<size_t>(bytes));
        int32_t page = h.firstDirPage;
        for (int32_t i = 0; i < h.dirPageCount; ++i) {
            PageHeader ph;
            if (!Claim(page, "directory page " + Num(i))) {
                r_.Damage(path_, "directory", "The directory cannot be read, so the container does not open.");
                return false;
            }
            if (!Read(page, &ph, buf.data(), bytes, key_.get())) {
                r_.Damage(path_, "directory",
                          "Directory page " + Num(page) + " cannot be read (" + PageError() +
                              "): the container does not open (\"TDIRManager.Load - can not load page\").");
                return false;
            }
            if (ph.type != kPageDir)
                r_.Damage(path_, "directory", "Directory page " + Num(page) + " carries page type " + Num(ph.type) + ".");
            // Loads slots only until itemCount items are in, so the unused slots on the last page
            // are not read as items.
            for (int32_t s = 0; s < perPage && static_cast<int32_t>(items_.size()) < h.itemCount; ++s) {
                TDirItem item;
                item.Load(buf.data() + s * TDirItem::kSize);
                items_.push_back(item);
            }
            // Directory pages form a chain, and each next page comes from the current page's
            // header.
            page = ph.next;
        }
        // The last page is empty when the items fit in one page fewer. For example, 100 items at
        // 50 per page on 3 pages.
        if (h.dirPageCount > 0 && h.itemCount <= static_cast<int64_t>(h.dirPageCount - 1) * perPage)
            r_.Harmless(path_, "empty dir page", "The last directory page holds no item yet.");

        // Names must be unique within each folder. They are compared after FoldName, so names
        // differing only in case collide.
        std::set<std::pair<int32_t, std::string>> names;
        for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i) {
            const TDirItem& it = items_[static_cast<size_t>(i)];
            if (it.deleted) continue;
            const std::string label = "directory item " + Num(i) + " (" + Quote(it.name) + ")";
            if (it.name.empty()) r_.Damage(path_, "item", "The " + label + " has no name.");
            // A parent of -1 means the top level. Otherwise the parent must name a live item that
            // is a directory.
            if (it.parent < -1 || it.parent >= static_cast<int32_t>(items_.size()) ||
                (it.parent >= 0 && (items_[static_cast<size_t>(it.parent)].deleted ||
                                    !items_[static_cast<size_t>(it.parent)].isDirectory))) {
                r_.Damage(path_, "item parent",
                          "The " + label + " names item " + Num(it.parent) +
                              " as its folder, which is no folder: the file cannot be found by its name.");
            }
            if (!names.insert({it.parent, FoldName(it.name)}).second)
                r_.Damage(path_, "item twice", "Two directory items in one folder are named " + Quote(it.name) + ".");
        }
        return true;
    }

    // Turns the page manager's last error code into words for a finding; unknown codes are
    // reported by number.
    std::string PageError() const {
        switch (pages_->LastError()) {
            case -7:
            case -9: return "it lies beyond the end of the file";
            case -11: return "its check value does not match its contents";
            case -12: return "it cannot be decrypted";
            default: return "read error " + Num(pages_->LastError());
        }
    }

    // ---- inner files ----------------------------------------------------

    void CheckFiles() {
        // m is the number of 4-byte page numbers one map page holds.
        const int64_t m = d_ / 4;
        std::vector<uint8_t> buf(static_cast<size_t>(d_));
        for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i) {
            const TDirItem& it = items_[static_cast<size_t>(i)];
            if (it.deleted || it.isDirectory) continue;
            const std::string label = "inner file " + Quote(it.name);
            InnerFile file;
            file.item = i;
            file.name = it.name;
            if (it.size < 0) {
                r_.Damage(path_, "file size", "The " + label + " has a negative size.");
                files_.push_back(std::move(file));
                continue;
            }
            // Rounds the size up to whole data pages. With d_ 4000, 10000 bytes need 3 pages.
            const int64_t needed = (it.size + d_ - 1) / d_;
            if (needed > total_) {
                r_.Damage(path_, "file size",
                          "The " + label + " claims " + Num(it.size) + " bytes, more than the container holds.");
                files_.push_back(std::move(file));
                continue;
            }
            // With m = 1000, 3 data pages need one map page and 1001 need two.
            const int64_t maps = (needed + m - 1) / m;
            // An empty file must not name a map page. It is complete with no bytes.
            if (needed == 0) {
                if (it.firstMapPageNo != -1)
                    r_.Damage(path_, "file map",
                              "The empty " + label + " still names a page map (page " + Num(it.firstMapPageNo) +
                                  "): writing to it goes wrong.");
                file.complete = true;
                files_.push_back(std::move(file));
                continue;
            }
            if (it.firstMapPageNo == -1) {
                r_.Damage(path_, "file map",
                          "The " + label + " holds " + Num(it.size) + " bytes but has no page map: it cannot be read.");
                files_.push_back(std::move(file));
                continue;
            }
            std::vector<int32_t> data;
            int32_t p = it.firstMapPageNo;
            bool ok = true;
            for (int64_t k = 0; k < maps && ok; ++k) {
                PageHeader ph;
                if (!Claim(p, "map page " + Num(k) + " of the " + label)) {
                    ok = false;
                    break;
                }
                if (!Read(p, &ph, buf.data(), d_, nullptr)) {
                    r_.Damage(path_, "map page",
                              "Map page " + Num(p) + " of the " + label + " cannot be read (" + PageError() + ").");
                    ok = false;
                    break;
                }
                if (ph.type != kPageMap)
                    r_.Damage(path_, "map page",
                              "Map page " + Num(p) + " of the " + label + " carries page type " + Num(ph.type) + ".");
                for (int64_t e = 0; e < m && static_cast<int64_t>(data.size()) < needed; ++e)
                    data.push_back(I32(buf.data() + 4 * e));
                p = ph.next;
            }
            if (!ok) {
                files_.push_back(std::move(file));
                continue;
            }
            // Only table files (".dat", ".idx", ".bif", ".bdf") are held in memory for the table
            // checks.
            const bool keep = WantContents(it.name);
            if (keep) file.bytes.reserve(static_cast<size_t>(it.size));
            // A file with its own password is read raw and is not decrypted with the container
            // key. Its pages are still claimed, but its contents are not used as plain data.
            const crypto::Cipher* key = it.ownPassword ? nullptr : key_.get();
            bool readable = true;
            for (size_t k = 0; k < data.size(); ++k) {
                PageHeader ph;
                if (!Claim(data[k], "data page " + Num(static_cast<int64_t>(k)) + " of the " + label)) {
                    readable = false;
                    continue;
                }
                const bool raw = it.ownPassword;
                if (!pages_->ReadPage(data[k], &ph, buf.data(), d_, raw, key)) {
                    r_.Damage(path_, "data page",
                              "Data page " + Num(data[k]) + " of the " + label + " cannot be read (" + PageError() +
                                  ").");
                    readable = false;
                    continue;
                }
                if (ph.type != kPageData)
                    r_.Damage(path_, "data page",
                              "Data page " + Num(data[k]) + " of the " + label + " carries page type " +
                                  Num(ph.type) + ".");
                // Bytes are appended only while every earlier page was readable, so file.bytes is
                // always a prefix of the file. The last page adds just the bytes still missing
                // from the size.
                if (keep && readable) {
                    const int64_t left = it.size - static_cast<int64_t>(file.bytes.size());
                    file.bytes.insert(file.bytes.end(), buf.begin(), buf.begin() + std::min<int64_t>(left, d_));
                }
            }
            file.complete = readable;
            if (it.ownPassword)
                r_.Harmless(path_, "own password",
                            "The " + label + " has a password of its own; its contents were not checked.");
            files_.push_back(std::move(file));
        }
    }

    // Compares the folded name against upper-case extensions, and a bare extension with nothing
    // before it does not match.
    static bool WantContents(const std::string& name) {
        const std::string n = FoldName(name);
        for (const char* ext : {".DAT", ".IDX", ".BIF", ".BDF"}) {
            const size_t l = std::strlen(ext);
            if (n.size() > l && n.compare(n.size() - l, l, ext) == 0) return true;
        }
        return false;
    }

    // ---- allocation maps against the pages in use -----------------------

    void CheckAllocation() {
        // The maps cover ExtentCount extents of e pages each, starting at page 1. So page p falls
        // in extent (p - 1) / e.
        const int32_t e = pages_->ExtentSize();
        const int64_t managed = static_cast<int64_t>(space_->ExtentCount()) * e;
        int64_t stray = 0;
        for (int32_t p = 1; p < static_cast<int32_t>(use_.size()); ++p) {
            const std::string& u = use_[static_cast<size_t>(p)];
            // A claimed page beyond the mapped range is Damage; an unclaimed one there is passed
            // over.
            if (p - 1 >= managed) {
                if (!u.empty())
                    r_.Damage(path_, "unmapped page",
                              "Page " + Num(p) + ", " + u + ", lies past the pages the allocation maps cover.");
                continue;
            }
            const bool isFree = space_->PageIsFree(p);
            if (!u.empty() && isFree)
                r_.Damage(path_, "used page free",
                          "Page " + Num(p) + " holds " + u +
                              ", but the allocation map marks it free: a later allocation overwrites it.");
            // A page that is marked used but that nothing claimed counts as stray, which is only
            // lost room.
            if (u.empty() && !isFree) ++stray;
        }
        // Pages past the end of the file that the maps still mark used.
        for (int64_t p = static_cast<int64_t>(use_.size()); p <= managed && p < total_; ++p) {
            // Pages that the maps cover but that lie beyond the file's end were never claimed.
            // Each one still marked used counts as stray.
            if (p >= 1 && !space_->PageIsFree(static_cast<int32_t>(p))) ++stray;
        }
        if (stray > 0)
            r_.Harmless(path_, "stray pages",
                        Num(stray) + " pages are neither used nor free; their room is lost to the container.");
        int32_t wronglyFree = 0, lost = 0, falseMixed = 0;
        for (int32_t x = 0; x < space_->ExtentCount(); ++x) {
            bool allFree = true, anyFree = false;
            for (int32_t k = 0; k < e; ++k) {
                // Page numbering here starts at 1, so extent x spans pages x*e+1 to x*e+e.
                const bool f = space_->PageIsFree(x * e + k + 1);
                allFree = allFree && f;
                anyFree = anyFree || f;
            }
            const bool gam = space_->ExtentGam(x), sgam = space_->ExtentSgam(x);
            // Each extent is judged by its GAM and SGAM bits against its pages. A GAM bit on an
            // extent with a page in use is Damage. A wholly free extent with neither bit set is
            // lost room. An SGAM bit on an extent with no free page, or together with the GAM bit,
            // is a false mark. Only the first kPerTopic Damage extents are reported, and the count
            // keeps going past them.
            if (gam && !allFree) {
                ++wronglyFree;
                if (wronglyFree <= Report::kPerTopic)
                    r_.Damage(path_, "extent free",
                              "Extent " + Num(x) + " (pages " + Num(int64_t{x} * e + 1) + " to " +
                                  Num(int64_t{x} * e + e) +
                                  ") is marked wholly free but holds pages in use: a later allocation overwrites them.");
            } else if (!gam && allFree && !sgam) {
                // Only the totals of the lost and false-mixed extents are reported.
                ++lost;
            } else if (sgam && (!anyFree || gam)) {
                // An SGAM bit set together with the GAM bit also counts here.
                ++falseMixed;
            }
        }
        if (lost > 0)
            r_.Harmless(path_, "lost extents",
                        Num(lost) + " extents are wholly free but not marked so; new files do not use their room.");
        if (falseMixed > 0)
            r_.Harmless(path_, "mixed extents",
                        Num(falseMixed) + " extents are marked as having free pages that they do not have.");
    }

    // ---- tables ---------------------------------------------------------

    const InnerFile* Find(const std::string& name) const {
        const std::string folded = FoldName(name);
        for (const InnerFile& f : files_) {
            const TDirItem& it = items_[static_cast<size_t>(f.item)];
            // Only top-level items are tables' files, and names are matched case-insensitively. If
            // two files fold to the same name, the first in directory order is returned.
            if (it.parent == -1 && FoldName(f.name) == folded) return &f;
        }
        return nullptr;
    }

    void CheckTables() {
        for (const InnerFile& f : files_) {
            const TDirItem& it = items_[static_cast<size_t>(f.item)];
            const std::string n = FoldName(f.name);
            // Each top-level ".dat" file is one table, named by its inner file name without the
            // last four characters.
            if (it.parent == -1 && n.size() > 4 && n.compare(n.size() - 4, 4, ".DAT") == 0)
                CheckTable(f.name.substr(0, f.name.size() - 4), f);
        }
    }

    void CheckTable(const std::string& table, const InnerFile& dat) {
        const std::string where = path_;
        const std::string label = "table " + Quote(table);
        // Only the .dat bytes are used for this check, so an incomplete .dat stops the table's
        // whole check, including its indexes and BLOBs.
        if (!dat.complete) {
            r_.Damage(where, "table", "The " + label + " cannot be checked: its \".dat\" file cannot be read whole.");
            return;
        }
        const std::vector<uint8_t>& d = dat.bytes;
        const int64_t size = static_cast<int64_t>(d.size());
        auto damaged = [&](const std::string& text) {
            r_.Damage(where, "dat", "The " + label + " does not open: " + text + ".");
        };
        // damaged reports the finding and ends the check of this table.
        if (size < 48) return damaged("its \".dat\" file is too short for a table header");
        const double a = F64(d.data() + 40);
        double version = 2.1;
        bool oldLayout = true;
        // The version is guessed from the header bytes. A double at offset 40 between 1.11 and
        // 4.501 means the old layout with that version. Otherwise a double near 4.5 at offset 268
        // means the new layout. Failing both, the table is read as the old layout with version
        // 2.1.
        if (a > 1.11 && a < 4.501) {
            version = a;
        } else if (size > 272) {
            const double c = F64(d.data() + 268);
            if (c > 4.499 && c < 4.501) {
                version = c;
                oldLayout = false;
            }
        }
        // The old layout has a 56-byte fixed header with 32-byte field headers. The new one has a
        // 284-byte header with 267-byte field headers, where names get 256-byte slots.
        const int64_t fixed = oldLayout ? 56 : 284;
        const int64_t fieldHeader = oldLayout ? 32 : 267;
        if (size < fixed) return damaged("its \".dat\" file is too short for a table header");
        const uint8_t* h = d.data();
        TRecordLayout layout;
        int32_t lastRecNo, n, count, counter;
        int compression;
        bool encrypted;
        if (oldLayout) {
            lastRecNo = I32(h);
            layout.recordIdName = ShortString(h + 4, 24);
            n = I32(h + 28);
            count = I32(h + 32);
            compression = h[49];
            encrypted = h[50] == 1;
            counter = I32(h + 52);
        } else {
            lastRecNo = I32(h);
            layout.recordIdName = ShortString(h + 4, 256);
            n = I32(h + 260);
            count = I32(h + 264);
            compression = h[277];
            encrypted = h[278] == 1;
            counter = I32(h + 280);
        }
        layout.version = version;
        // Checks that the field headers fit before any is read. With the old layout, 3 fields need
        // 56 + 3*32 = 152 bytes.
        if (n < 0 || fixed + static_cast<int64_t>(n) * fieldHeader > size)
            return damaged("its field count " + Num(n) + " does not fit the file");
        if (count < 0) return damaged("its record count " + Num(count) + " is negative");
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* fh = h + fixed + static_cast<int64_t>(i) * fieldHeader;
            TVaultFieldHeader f;
            f.name = oldLayout ? ShortString(fh, 21) : ShortString(fh, 256);
            f.type = oldLayout ? fh[21] : fh[256];
            f.size = oldLayout ? I32(fh + 24) : I32(fh + 259);
            const int32_t want = FixedSize(f.type);
            // String and byte fields need a size of at least 1 and wide strings at least 2. Every
            // other type must declare exactly its FixedSize, so unknown types always fail. Sizes
            // above 16 MiB are rejected too.
            const bool ok = f.type == vftString || f.type == vftBytes ? f.size >= 1
                            : f.type == vftWideString                 ? f.size >= 2
                                                                      : want >= 0 && f.size == want;
            if (!ok || f.size > (1 << 24))
                return damaged("field header " + Num(i) + " (type " + Num(f.type) + ", size " + Num(f.size) +
                               ") is not valid");
            layout.fields.push_back(f);
        }
        layout.Compute();
        const int64_t headerSize = fixed + static_cast<int64_t>(n) * fieldHeader;
        const int64_t recordSize = layout.recordSize;
        // A .dat file must hold exactly its header and count whole records. For example, a
        // 152-byte header with 10 records of 40 bytes needs 552 bytes. A shorter file is Damage
        // and a longer one has a Harmless tail.
        const int64_t want = headerSize + static_cast<int64_t>(count) * recordSize;
        if (size < want)
            return damaged("the header counts " + Num(count) + " records, the \".dat\" file holds " +
                           Num((size - headerSize) / recordSize));
        if (size > want)
            r_.Harmless(where, "dat tail",
                        "The \".dat\" file of the " + label + " has " + Num(size - want) +
                            " bytes after its last record; they are cut when the table is next opened.");
        if (compression < 0 || compression > 3)
            r_.Damage(where, "compression",
                      "The " + label + " names compression mode " + Num(compression) + ": its texts cannot be read.");
        const uint8_t* records = d.data() + headerSize;
        // rec(r) points to record r, indexed from 0.
        auto rec = [&](int32_t r) { return records + static_cast<int64_t>(r) * recordSize; };

        // Record IDs: unique, none above the last given.
        std::set<int32_t> ids;
        for (int32_t r = 0; r < count; ++r) {
            // Duplicates and IDs above lastRecNo are each reported on their own. A record can give
            // both findings.
            const int32_t id = layout.RecordId(rec(r));
            if (!ids.insert(id).second)
                r_.Damage(where, "record id", "Two records of the " + label + " carry the record ID " + Num(id) + ".");
            if (id > lastRecNo)
                r_.Damage(where, "record id",
                          "Record " + Num(r) + " of the " + label + " carries the ID " + Num(id) +
                              ", above the last ID given (" + Num(lastRecNo) + "): a new record would repeat it.");
        }
        if (encrypted)
            r_.Harmless(where, "table password",
                        "The " + label + " is encrypted with a table password; its field values were not checked.");

        CheckIndexes(table, label, layout, counter, count, records);
        if (layout.BlobFieldCount() > 0) CheckBlobs(table, label, layout, count, records, compression, encrypted);
    }

    void CheckIndexes(const std::string& table, const std::string& label, const TRecordLayout& layout,
                      int32_t counter, int32_t count, const uint8_t* records) {
        const std::string& where = path_;
        const InnerFile* idx = Find(table + ".idx");
        if (!idx) {
            r_.Harmless(where, "idx", "The " + label + " has no \".idx\" file; its indexes are built when it is next opened.");
            return;
        }
        if (!idx->complete) {
            r_.Damage(where, "idx", "The \".idx\" file of the " + label + " cannot be read whole.");
            return;
        }
        const std::vector<uint8_t>& b = idx->bytes;
        const int64_t size = static_cast<int64_t>(b.size());
        // Version 4.499 and below use 21-byte name slots and later versions 256-byte ones. Only
        // versions above 2.199 add the extra option byte counted in rest.
        const bool oldSlot = layout.version <= 4.499;
        const int64_t slot = oldSlot ? 21 : 256;
        const bool hasOptions = layout.version > 2.199;
        // Caps the key count at (fields + 1)^2 * 10. A table of 4 fields allows up to 250 keys.
        const int64_t maxKey = (static_cast<int64_t>(layout.FieldCount()) + 1) * (layout.FieldCount() + 1) * 10;
        auto unusable = [&](const std::string& why) {
            r_.Damage(where, "idx",
                      "The \".idx\" file of the " + label + " cannot be used (" + why +
                          "): its index definitions are lost and only the automatic indexes come back.");
        };
        // unusable reports Damage and ends the index check, because none of the definitions can be
        // trusted.
        if (size < 16) return unusable("it is too short");
        const int32_t fileCounter = I32(b.data());
        const int32_t defs = I32(b.data() + 4);
        if (defs <= 0) return unusable("it holds no index");
        int64_t at = 16;
        std::set<std::string> names;
        for (int32_t k = 0; k < defs; ++k) {
            if (at + slot > size || b[static_cast<size_t>(at)] == 0 || b[static_cast<size_t>(at)] > slot - 1)
                return unusable("definition " + Num(k) + " is cut off or has no name");
            const std::string name = ShortString(b.data() + at, static_cast<size_t>(slot));
            if (!names.insert(FoldName(name)).second) return unusable("two indexes are named " + Quote(name));
            at += slot;
            if (at + 4 > size) return unusable("definition " + Num(k) + " is cut off");
            const int32_t keys = I32(b.data() + at);
            at += 4;
            if (keys <= 0 || keys > maxKey) return unusable("definition " + Num(k) + " has " + Num(keys) + " key fields");
            // Each definition is followed by its key field numbers, then 2 bytes per started group
            // of eight keys, then 2 or 3 more bytes. With options, 3 keys take 12 + 2 + 3 = 17
            // bytes.
            const int64_t rest = int64_t{keys} * 4 + 2 * ((keys + 7) / 8) + (hasOptions ? 3 : 2);
            if (at + rest > size) return unusable("definition " + Num(k) + " is cut off");
            for (int32_t i = 0; i < keys; ++i) {
                const int32_t f = I32(b.data() + at + 4 * i);
                // Field -1 is accepted as a key entry. Any other field must exist and have an
                // indexable type.
                if (f < -1 || f >= layout.FieldCount() ||
                    (f >= 0 && !IndexableType(layout.fields[static_cast<size_t>(f)].type)))
                    return unusable("definition " + Num(k) + " names field " + Num(f));
            }
            at += rest;
        }
        // The file's counter matches the table's when the lists are current. It equals the counter
        // with its top bit flipped when the lists are deliberately kept stale. Any other value
        // means the lists are not checked at all.
        const int32_t stale = static_cast<int32_t>(static_cast<uint32_t>(counter) ^ 0x80000000u);
        if (fileCounter != counter && fileCounter != stale) {
            r_.Harmless(where, "idx stale",
                        "The \".idx\" file of the " + label +
                            " is out of date; its lists are built again when the table is next opened.");
            return;
        }
        // A deliberately stale file still has its lists checked, but any fault found in them is
        // only Harmless (see ListFinding).
        const bool current = fileCounter == counter;
        if (!current)
            r_.Harmless(where, "idx kept stale",
                        "The \".idx\" file of the " + label +
                            " is marked out of date on purpose (its keys hold text); every program builds its lists "
                            "again.");
        if (count == 0) return;
        // Each definition is followed by one list of count 4-byte record numbers, so defs * count
        // * 4 bytes must remain.
        if ((size - at) / (int64_t{count} * 4) < defs) {
            r_.Harmless(where, "idx lists",
                        "The index lists of the " + label + " are cut off; they are built again when it is next opened.");
            return;
        }
        if (size > at + int64_t{defs} * count * 4)
            r_.Harmless(where, "idx tail",
                        "The \".idx\" file of the " + label + " has bytes after its last list; they are cut when it "
                        "is next saved.");

        // The lists: each a permutation of the records, in key order.
        Records host(records, count, layout.recordSize, counter);
        // The index set compares the records through host. It is loaded from an in-memory copy of
        // the .idx bytes.
        TVaultIndexSet set(layout, host);
        auto data = std::make_shared<MemoryFile>(table + ".idx");
        data->bytes() = b;
        TMemoryFile file(table + ".idx", data, true);
        try {
            set.Load(file);
        } catch (const std::exception& e) {
            r_.Damage(where, "idx", "The \".idx\" file of the " + label + " cannot be read: " + e.what());
            return;
        }
        // When the loaded set disagrees with the definitions counted above, the lists are not
        // compared.
        if (set.Count() != defs) return;
        std::vector<bool> seen(static_cast<size_t>(count));
        for (int32_t k = 0; k < defs; ++k) {
            const uint8_t* list = b.data() + at + static_cast<int64_t>(k) * count * 4;
            std::fill(seen.begin(), seen.end(), false);
            const std::string ix = "index " + Quote(set.Def(k).name) + " of the " + label;
            bool ok = true;
            for (int32_t i = 0; i < count && ok; ++i) {
                const int32_t r = I32(list + 4 * i);
                if (r < 0 || r >= count || seen[static_cast<size_t>(r)]) {
                    ListFinding(current, "idx list",
                           "The list of " + ix + " names record " + Num(r) + " wrongly (outside the table or twice).");
                    ok = false;
                    break;
                }
                seen[static_cast<size_t>(r)] = true;
                // Each entry is compared with the one before it under index k. A result above 0
                // means the list is out of order, and only the first fault in each list is
                // reported.
                if (i > 0 && set.Compare(host.RecordBuffer(I32(list + 4 * (i - 1))), host.RecordBuffer(r), k) > 0) {
                    ListFinding(current, "idx order",
                           "The list of " + ix + " is out of order at position " + Num(i) + ".");
                    ok = false;
                }
            }
        }
    }

    // A fault in lists that our engine checks before use and that the other
    // program builds again (a file kept stale) costs nothing.
    void ListFinding(bool current, const std::string& topic, const std::string& text) {
        if (current) r_.Damage(path_, topic, text + " Programs that trust it find wrong entries.");
        else r_.Harmless(path_, topic, text + " The file is out of date, so it is built again before use.");
    }

    void CheckBlobs(const std::string& table, const std::string& label, const TRecordLayout& layout, int32_t count,
                    const uint8_t* records, int compression, bool encrypted) {
        const std::string& where = path_;
        const InnerFile* bif = Find(table + ".bif");
        const InnerFile* bdf = Find(table + ".bdf");
        // Both BLOB files are required whole, since every value is read from their bytes.
        if (!bif || !bdf || !bif->complete || !bdf->complete) {
            r_.Damage(where, "blob files",
                      "The BLOB files of the " + label + " are missing or cannot be read whole: the table does not open.");
            return;
        }
        // corrupted reports Damage. Every caller returns right after it, so the table's BLOB check
        // stops.
        auto corrupted = [&](const std::string& why) {
            r_.Damage(where, "bif",
                      "The BLOB index of the " + label + " is damaged (" + why +
                          "): the table does not open (\"Table is corrupted - blob headers cannot be decompressed\").");
        };
        std::vector<uint8_t> image;
        const double version = layout.version;
        // BLOB index formats: below 1.249 the .bif is stored plain. From 1.249 up to below 2.199
        // it cannot be read. From 2.199 on it is a 4-byte unpacked length followed by data packed
        // with clFastest.
        if (version >= 1.249 && version < 2.199) {
            r_.Damage(where, "bif", "The " + label + " has a BLOB index format that cannot be read.");
            return;
        }
        if (version < 1.249) {
            image = bif->bytes;
        } else {
            const std::vector<uint8_t>& raw = bif->bytes;
            if (raw.size() < 5) return corrupted("it is too short");
            const int64_t l = I32(raw.data());
            const int64_t packed = static_cast<int64_t>(raw.size()) - 4;
            // Rejects a length below the 24-byte header, or one far larger than the packed bytes
            // could expand to, before anything is decompressed.
            if (l < 24 || l > packed * 1100 + 4096) return corrupted("its length word is " + Num(l));
            bool ok = false;
            try {
                ok = vtDecompressBuffer(raw.data() + 4, static_cast<size_t>(packed), clFastest, static_cast<size_t>(l),
                                        image);
            } catch (const std::exception&) {
                ok = false;
            }
            if (!ok || static_cast<int64_t>(image.size()) != l) return corrupted("it cannot be decompressed");
        }
        const int64_t isz = static_cast<int64_t>(image.size());
        if (isz < 24) return corrupted("it is too short");
        const int32_t s = I32(image.data());
        const int32_t freeCount = I32(image.data() + 4);
        const int32_t k = I32(image.data() + 8);
        const int32_t rows = I32(image.data() + 12);
        const int32_t fields = layout.BlobFieldCount();
        // The header gives the block size s in .bdf, the number of free ranges, the BLOB field
        // count, and the row count.
        if (s < 1 || s > (1 << 24) || freeCount < 0 || rows < 0) return corrupted("its file header is not valid");
        if (rows > 0 && k != fields) return corrupted("it counts " + Num(k) + " BLOB fields, the table has " + Num(fields));
        // The layout is a 24-byte header, then one 32-byte slot for each row and BLOB field, then
        // the block lists, with the free list in the last freeCount*8 bytes. With 2 rows and 1
        // field, headersEnd is 24 + 64 = 88.
        const int64_t headersEnd = 24 + int64_t{rows} * fields * 32;
        const int64_t freeStart = isz - int64_t{freeCount} * 8;
        if (headersEnd > freeStart) return corrupted("its rows and free list do not fit it");
        const int64_t blocks = static_cast<int64_t>(bdf->bytes.size()) / s;
        if (rows < count)
            r_.Damage(where, "blob rows",
                      "The BLOB index of the " + label + " has " + Num(rows) + " rows for " + Num(count) +
                          " records: the texts of " + Num(count - rows) + " entries are lost.");
        else if (rows > count)
            r_.Harmless(where, "blob rows",
                        "The BLOB index of the " + label + " has " + Num(rows - count) +
                            " rows more than records; they are removed when the table is next opened.");

        // 0 unused, 1 free, 2 used
        std::vector<uint8_t> state(static_cast<size_t>(blocks), 0);
        // Marks blocks first..first+n-1 as free (1) or used (2). A range outside the .bdf is
        // refused whole. At the first block already marked, the claim stops, and the blocks before
        // it stay marked.
        auto claimRange = [&](int32_t first, int32_t n, uint8_t as, const std::string& what) {
            if (first < 0 || n < 0 || int64_t{first} + n > blocks) {
                r_.Damage(where, "blob range",
                          what + " of the " + label + " names blocks " + Num(first) + " to " +
                              Num(int64_t{first} + n - 1) + ", outside the " + Num(blocks) + " blocks of \".bdf\".");
                return false;
            }
            for (int64_t x = first; x < int64_t{first} + n; ++x) {
                uint8_t& st = state[static_cast<size_t>(x)];
                if (st != 0) {
                    r_.Damage(where, "blob block twice",
                              "Block " + Num(x) + " of the \".bdf\" file of the " + label + " is " +
                                  (st == 1 ? "in the free list" : "used by a value") + " and also " +
                                  (as == 1 ? "in the free list" : "used by a value") +
                                  ": a later write overwrites a text.");
                    return false;
                }
                st = as;
            }
            return true;
        };
        // Free ranges are claimed first, so a value whose block is also free is reported as the
        // value's conflict.
        for (int32_t i = 0; i < freeCount; ++i) {
            const uint8_t* e = image.data() + freeStart + static_cast<int64_t>(i) * 8;
            claimRange(I32(e), I32(e + 4), 1, "A free range");
        }
        // Maps each BLOB column c to its field number in the record layout.
        std::vector<int> blobFields;
        for (int f = 0; f < layout.FieldCount(); ++f)
            if (IsBlobType(layout.fields[static_cast<size_t>(f)].type)) blobFields.push_back(f);
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < fields; ++c) {
                const uint8_t* hd = image.data() + 24 + (static_cast<int64_t>(r) * fields + c) * 32;
                const int32_t parts = I32(hd);
                const int32_t listOffset = I32(hd + 4);
                const int32_t stored = I32(hd + 8);
                const int32_t valueSize = I32(hd + 12);
                const int field = blobFields[static_cast<size_t>(c)];
                const std::string what = "The " + Quote(layout.fields[static_cast<size_t>(field)].name) +
                                         " value of record " + Num(r);
                if (parts < 0) {
                    corrupted("a row has a negative part count");
                    return;
                }
                // A value with parts but a null flag, or with no parts but no null flag, is only
                // Harmless, and only when it stores bytes. Rows beyond the records are not
                // compared this way.
                const bool isNull = r < count && layout.IsNull(records + static_cast<int64_t>(r) * layout.recordSize, field);
                if (r < count && (parts > 0) == isNull && stored > 0)
                    r_.Harmless(where, "blob null",
                                what + " of the " + label + " and its null flag disagree.");
                if (parts == 0) continue;
                // A block list must lie between the row slots and the free list.
                if (listOffset < headersEnd || listOffset + int64_t{parts} * 8 > freeStart) {
                    corrupted("a block list lies outside the index");
                    return;
                }
                std::vector<std::pair<int32_t, int32_t>> ranges;
                int64_t nblocks = 0;
                bool ok = true;
                for (int32_t p = 0; p < parts; ++p) {
                    const uint8_t* e = image.data() + listOffset + static_cast<int64_t>(p) * 8;
                    ranges.push_back({I32(e), I32(e + 4)});
                    if (!claimRange(I32(e), I32(e + 4), 2, what)) ok = false;
                    nblocks += I32(e + 4);
                }
                // Extra rows and lists with a bad range still have their blocks claimed, but their
                // values are not read.
                if (!ok || r >= count) continue;
                // The stored size must end in the last block of the list. With s = 512 and 2
                // blocks, that means 513 to 1024 bytes.
                if (stored <= 0 || valueSize < 0 || stored > nblocks * s || stored <= (nblocks - 1) * s) {
                    r_.Damage(where, "blob size",
                              what + " of the " + label + " has " + Num(nblocks) + " blocks for " + Num(stored) +
                                  " stored bytes: it cannot be read.");
                    continue;
                }
                // Encrypted values are not read.
                if (encrypted) continue;
                std::vector<uint8_t> bytes;
                bytes.reserve(static_cast<size_t>(nblocks) * static_cast<size_t>(s));
                for (const auto& [first, n] : ranges)
                    bytes.insert(bytes.end(), bdf->bytes.begin() + static_cast<int64_t>(first) * s,
                                 bdf->bytes.begin() + (static_cast<int64_t>(first) + n) * s);
                // The blocks are joined in list order and then cut to the stored size.
                bytes.resize(static_cast<size_t>(stored));
                std::vector<uint8_t> value;
                // Mode 0 stores values as they are. With compression and a valueSize of 0, the
                // value stays empty and only its check string is compared.
                if (compression == 0) {
                    value = std::move(bytes);
                } else if (valueSize > 0) {
                    bool done = false;
                    try {
                        done = vtDecompressBuffer(bytes.data(), bytes.size(), compression,
                                                  static_cast<size_t>(valueSize), value);
                    } catch (const std::exception&) {
                        done = false;
                    }
                    if (!done) {
                        r_.Damage(where, "blob value",
                                  what + " of the " + label + " cannot be decompressed: reading it fails.");
                        continue;
                    }
                }
                // The slot holds a length byte and at most 15 characters. It must match the check
                // string computed from the value and be at least as long.
                const std::string check = crypto::RecordCheckString(value.data(), value.size());
                const size_t slotLen = std::min<size_t>(hd[16], 15);
                const std::string slot(reinterpret_cast<const char*>(hd + 17), slotLen);
                if (slot.compare(0, std::string::npos, check, 0, slot.size()) != 0 || slot.size() < check.size())
                    r_.Damage(where, "blob check",
                              what + " of the " + label +
                                  " does not match its check string: reading it fails (\"crc error\").");
            }
        }
        int64_t stray = 0;
        // Blocks that no range claimed are lost room.
        for (uint8_t st : state) stray += st == 0;
        if (stray > 0)
            r_.Harmless(where, "blob stray",
                        Num(stray) + " blocks of the \".bdf\" file of the " + label +
                            " are neither used nor free; their room is lost to the table.");
    }

    platform::Env* env_;
    std::string path_;
    std::string password_;
    Report& r_;
    std::unique_ptr<TPageFileManager> pages_;
    std::unique_ptr<TFreeSpaceManager> space_;
    std::unique_ptr<crypto::Cipher> key_;
    // total_ is the page count in the header, physical_ the number of pages present in the file,
    // and d_ the payload bytes per page.
    int32_t pageSize_ = 0, d_ = 0, total_ = 0, physical_ = 0;
    // One entry per page with a slot, naming the first structure that claimed it. An empty entry
    // means the page is unclaimed.
    std::vector<std::string> use_;
    std::vector<TDirItem> items_;
    std::vector<InnerFile> files_;
};

}  // namespace

void CheckContainer(platform::Env* env, const std::string& path, const std::string& password, Report& report) {
    ContainerCheck(env, path, password, report).Run();
}

// Scans the file 65535 bytes at a time for the eight-byte part marker, at any offset. A file that
// cannot be opened or read counts as no container.
bool LooksLikeContainer(platform::Env* env, const std::string& path) {
    std::unique_ptr<platform::File> f =
        env->OpenFile(path, platform::Access::Read, platform::ShareMode::DenyNone, platform::Disposition::OpenExisting,
                      nullptr);
    if (!f) return false;
    // A container starts with its part header, possibly after other data.
    const int64_t size = f->Size();
    std::vector<uint8_t> block(65535);
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(block.size())) {
        const int64_t n = f->ReadAt(at, block.data(), static_cast<int64_t>(block.size()));
        if (n <= 0) return false;
        for (int64_t i = 0; i + 8 <= n; ++i) {
            if (std::memcmp(block.data() + i, "AAMVHFSS", 8) == 0) return true;
        }
    }
    return false;
}

}  // namespace check::detail
