/*
 * Tracks which pages of the page file are free, using bitmaps held in memory and stored on PFS
 * pages (one bit per page), GAM pages (one bit per wholly free extent) and SGAM pages (one bit per
 * mixed extent). The constructor derives the bitmap geometry from the container header and loads
 * every map page. GetPages takes pages from the hint's extent, then from free or mixed extents,
 * and finally by appending extents and growing the file. FreePages sets bits back and may cut the
 * file's tail. Both clear the dirty flags first and end with SaveDirty, which writes only the map
 * pages they touched.
 */
#include "container/store/free_space.h"

#include "container/store/store_error.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace vault {

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pages) : pages_(pages) {
    ContainerHeader& h = pages_.Header();
    e_ = h.extentSize;
    // b is the number of bits in one page's data area.
    const int64_t b = static_cast<int64_t>(h.pageSize - PageHeader::kSize) * 8;
    const int64_t p = b - b % e_;
    // Example: with 8160 data bytes per page and 8-page extents, b = p = 65280, so x_ = 8160
    // extents per PFS page and pfsBytes_ = 8160; lcm(8160, 8) = 8160 gives g = 65280 and gamBytes_
    // = 8160.
    x_ = static_cast<int32_t>((p - p % 8) / e_);
    if (x_ < 1) throw EVSFSError("TPageFileManager.Create - extent page count is too large for the page size.");
    pfsBytes_ = static_cast<int32_t>(p / 8);
    const int64_t l = std::lcm<int64_t>(x_, 8);
    int64_t g = b - b % l;
    // When the least common multiple exceeds b, g falls back to b rounded down to a multiple of x_
    // and then to a multiple of 8.
    if (g <= 0) g = (b - b % x_) / 8 * 8;
    g_ = static_cast<int32_t>(g);
    gamBytes_ = static_cast<int32_t>(g / 8);
    perPfs_ = static_cast<int64_t>(x_) * e_;
    // Page 0 is not managed, so only the pages after it form extents: 17 pages with 8-page extents
    // give (17 - 1) / 8 = 2 extents.
    extentCount_ = (h.totalPageCount - 1) / e_;
    // Map page counts must cover every extent and may exceed the need by at most one. With x_ =
    // 8160 and 2 extents, only pfsPageCount = 1 passes, because 2 > 2 / 8160 + 1. A new container
    // passes with zero extents and zero map pages.
    if (static_cast<int64_t>(h.pfsPageCount) * x_ < extentCount_ ||
        h.pfsPageCount > extentCount_ / x_ + 1)
        throw EVSFSError("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
    if (static_cast<int64_t>(h.gamPageCount) * g_ < extentCount_ || h.gamPageCount > extentCount_ / g_ + 1)
        throw EVSFSError("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
    Load();
}

void TFreeSpaceManager::Load() {
    ContainerHeader& h = pages_.Header();
    // PFS page k is the first page of its range, 1 + k * perPfs_; in the example above these are
    // pages 1, 65281 and so on.
    for (int32_t k = 0; k < h.pfsPageCount; ++k) {
        const int32_t pageNo = static_cast<int32_t>(1 + k * perPfs_);
        std::vector<uint8_t> map(static_cast<size_t>(pfsBytes_));
        if (!pages_.ReadPage(pageNo, nullptr, map.data(), pfsBytes_, true, nullptr))
            throw EVSFSError("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(pageNo));
        pfs_.push_back(std::move(map));
        pfsPages_.push_back(pageNo);
    }
    for (int32_t k = 0; k < h.gamPageCount; ++k) {
        // GAM page k is 2 + k * g_ * e_, and its SGAM page is the next one, so pages 2 and 3 for k
        // = 0.
        const int32_t pageNo = static_cast<int32_t>(2 + static_cast<int64_t>(k) * g_ * e_);
        std::vector<uint8_t> gam(static_cast<size_t>(gamBytes_)), sgam(static_cast<size_t>(gamBytes_));
        if (!pages_.ReadPage(pageNo, nullptr, gam.data(), gamBytes_, true, nullptr))
            throw EVSFSError("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(pageNo));
        if (!pages_.ReadPage(pageNo + 1, nullptr, sgam.data(), gamBytes_, true, nullptr))
            throw EVSFSError("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " +
                             std::to_string(pageNo));
        gam_.push_back(std::move(gam));
        sgam_.push_back(std::move(sgam));
        gamPages_.push_back(pageNo);
    }
    pfsDirty_.assign(pfs_.size(), false);
    gamDirty_.assign(gam_.size(), false);
    // The counters are rebuilt by adding to them, so this relies on their starting at zero as the
    // class sets them.
    for (int32_t ext = 0; ext < extentCount_; ++ext) {
        if (ExtentGam(ext)) ++freeExtents_;
        if (ExtentSgam(ext)) ++mixedExtents_;
    }
}

// Page 0 and pages past the last managed extent report as not free, even where a fresh PFS bitmap
// filled with ones has their bits set.
bool TFreeSpaceManager::PageIsFree(int32_t page) const {
    const int64_t m = static_cast<int64_t>(page) - 1;
    if (m < 0 || m >= static_cast<int64_t>(extentCount_) * e_) return false;
    return Pfs(m);
}

void TFreeSpaceManager::SetPfs(int64_t managed, bool on) {
    // Example: managed index 70000 with perPfs_ 65280 is bit 4720 of PFS bitmap 1, and that PFS
    // page is flagged for SaveDirty.
    const size_t k = static_cast<size_t>(managed / perPfs_);
    SetBit(pfs_[k], managed % perPfs_, on);
    pfsDirty_[k] = true;
}

// The counts of wholly free and mixed extents follow the bits of the
// counted extents exactly.
void TFreeSpaceManager::SetGam(int32_t extent, bool on) {
    auto& map = gam_[extent / g_];
    if (Bit(map, extent % g_) != on && extent < extentCount_) freeExtents_ += on ? 1 : -1;
    SetBit(map, extent % g_, on);
    // A GAM page and its SGAM page share one dirty flag, so SaveDirty writes them together.
    gamDirty_[extent / g_] = true;
}

void TFreeSpaceManager::SetSgam(int32_t extent, bool on) {
    auto& map = sgam_[extent / g_];
    if (Bit(map, extent % g_) != on && extent < extentCount_) mixedExtents_ += on ? 1 : -1;
    SetBit(map, extent % g_, on);
    gamDirty_[extent / g_] = true;
}

// Takes free pages of one extent in ascending order until out holds count pages in total,
// including pages added by earlier calls. Each page number is its managed index + 1.
void TFreeSpaceManager::TakeFromExtent(int32_t extent, int32_t count, bool uniform, std::vector<int32_t>* out) {
    const int64_t first = static_cast<int64_t>(extent) * e_;
    const int64_t last = first + e_ - 1;
    for (int64_t s = first; s <= last && static_cast<int32_t>(out->size()) < count; ++s) {
        if (!Pfs(s)) continue;
        SetPfs(s, false);
        out->push_back(static_cast<int32_t>(s + 1));
        // Taking the first page ends the wholly free state, and a non-uniform request marks the
        // extent mixed. Taking the last page leaves nothing free, so both bits clear. Pages in
        // between change neither bit.
        if (s == first) {
            SetGam(extent, false);
            SetSgam(extent, !uniform);
        }
        if (s == last) {
            SetGam(extent, false);
            SetSgam(extent, false);
        }
    }
}

// Appends extents until the pages they add reach missing. It creates a PFS page, or GAM and SGAM
// pages, whenever the next extent starts a range that no map page covers yet.
int32_t TFreeSpaceManager::AddExtents(int32_t missing, bool uniform) {
    ContainerHeader& h = pages_.Header();
    const int32_t start = extentCount_;
    int32_t e = extentCount_;
    int64_t gained = 0;
    while (gained < missing) {
        // e is at a boundary when the existing map pages cover exactly e extents. In a new
        // container (e = 0, no map pages) both tests hold, so extent 0 receives pages 1, 2 and 3.
        const bool pfsBoundary = static_cast<int64_t>(e) == static_cast<int64_t>(x_) * h.pfsPageCount;
        const bool gamBoundary = static_cast<int64_t>(e) == static_cast<int64_t>(g_) * h.gamPageCount;
        std::vector<int> system;  // offsets of system pages from the extent's first page
        if (pfsBoundary) {
            ++h.pfsPageCount;
            pfs_.emplace_back(static_cast<size_t>(pfsBytes_), 0xFF);
            pfsPages_.push_back(static_cast<int32_t>(1 + static_cast<int64_t>(e) * e_));
            pfsDirty_.push_back(true);
            system.push_back(0);
        }
        if (gamBoundary) {
            ++h.gamPageCount;
            gam_.emplace_back(static_cast<size_t>(gamBytes_), 0xFF);
            sgam_.emplace_back(static_cast<size_t>(gamBytes_), 0x00);
            gamPages_.push_back(static_cast<int32_t>(2 + static_cast<int64_t>(e) * e_));
            gamDirty_.push_back(true);
            system.push_back(1);
            system.push_back(2);
        }
        // span is the number of extents needed to hold the system pages, ceil((last offset + 1) /
        // e_). Offsets 0, 1 and 2 need 1 extent when extents are 8 pages, 2 when they are 2 pages,
        // and 3 when they are 1 page.
        const int span = system.empty() ? 1 : (system.back() + 1 + e_ - 1) / e_;
        for (int k = 0; k < span; ++k) {
            const int32_t ext = e + k;
            // Make the new extent plainly free, then count it in.
            for (int64_t s = static_cast<int64_t>(ext) * e_; s < static_cast<int64_t>(ext + 1) * e_; ++s) SetPfs(s, true);
            // SetBit leaves the counters alone; raising extentCount_ afterwards makes the SetGam
            // and SetSgam calls below count this extent.
            SetBit(gam_[ext / g_], ext % g_, false);
            SetBit(sgam_[ext / g_], ext % g_, false);
            extentCount_ = ext + 1;
        }
        // System pages are used from the start, so their free bits are cleared before the extents
        // are classified.
        for (int off : system) SetPfs(static_cast<int64_t>(e) * e_ + off, false);
        for (int k = 0; k < span; ++k) {
            const int32_t ext = e + k;
            int freePages = 0;
            for (int64_t s = static_cast<int64_t>(ext) * e_; s < static_cast<int64_t>(ext + 1) * e_; ++s)
                freePages += Pfs(s) ? 1 : 0;
            // Example: an 8-page extent holding the PFS, GAM and SGAM pages has 5 free pages. It
            // becomes mixed, and it adds 5 only to a non-uniform request, since uniform requests
            // take wholly free extents only.
            if (freePages == e_) {
                SetGam(ext, true);
                SetSgam(ext, false);
                gained += e_;
            } else {
                SetGam(ext, false);
                SetSgam(ext, freePages > 0);
                if (!uniform) gained += freePages;
            }
        }
        e += span;
    }
    extentCount_ = e;
    // The caller turns the returned extent count into pages to append to the file.
    return e - start;
}

// Writes each flagged GAM page with its SGAM page, then each flagged PFS page. A failed write
// throws and leaves the flags of unwritten pages set.
void TFreeSpaceManager::SaveDirty() {
    for (size_t k = 0; k < gam_.size(); ++k) {
        if (!gamDirty_[k]) continue;
        PageHeader gh;
        gh.type = kPageGam;
        if (!pages_.WritePage(gamPages_[k], gh, gam_[k].data(), gamBytes_, nullptr))
            throw EVSFSError("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + std::to_string(gamPages_[k]));
        PageHeader sh;
        sh.type = kPageSgam;
        if (!pages_.WritePage(gamPages_[k] + 1, sh, sgam_[k].data(), gamBytes_, nullptr))
            throw EVSFSError("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " +
                             std::to_string(gamPages_[k]));
        gamDirty_[k] = false;
    }
    for (size_t k = 0; k < pfs_.size(); ++k) {
        if (!pfsDirty_[k]) continue;
        PageHeader ph;
        ph.type = kPagePfs;
        if (!pages_.WritePage(pfsPages_[k], ph, pfs_[k].data(), pfsBytes_, nullptr))
            throw EVSFSError("TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(pfsPages_[k]));
        pfsDirty_[k] = false;
    }
}

bool TFreeSpaceManager::GetPages(int32_t count, int32_t hintPage, bool uniform, std::vector<int32_t>* out) {
    out->clear();
    // A zero or negative count succeeds with an empty out and touches no map.
    if (count <= 0) return true;
    if (pages_.ReadOnly()) {
        pages_.SetLastError(kVsfsNoRoom);
        return false;
    }
    // Clearing the flags makes SaveDirty write only the map pages this call changes.
    std::fill(pfsDirty_.begin(), pfsDirty_.end(), false);
    std::fill(gamDirty_.begin(), gamDirty_.end(), false);

    // Undo the in-memory maps when the page file cannot grow.
    ContainerHeader& h = pages_.Header();
    // Copies are taken up front because AddExtents changes maps, page lists, counters and header
    // counts before the file grows.
    const auto savedPfs = pfs_, savedGam = gam_, savedSgam = sgam_;
    const auto savedPfsPages = pfsPages_, savedGamPages = gamPages_;
    const int32_t savedExtents = extentCount_, savedFree = freeExtents_, savedMixed = mixedExtents_;
    const int32_t savedPfsCount = h.pfsPageCount, savedGamCount = h.gamPageCount, savedTotal = h.totalPageCount;
    auto rollback = [&] {
        pfs_ = savedPfs;
        gam_ = savedGam;
        sgam_ = savedSgam;
        pfsPages_ = savedPfsPages;
        gamPages_ = savedGamPages;
        pfsDirty_.assign(pfs_.size(), false);
        gamDirty_.assign(gam_.size(), false);
        extentCount_ = savedExtents;
        freeExtents_ = savedFree;
        mixedExtents_ = savedMixed;
        h.pfsPageCount = savedPfsCount;
        h.gamPageCount = savedGamCount;
        h.totalPageCount = savedTotal;
        out->clear();
        pages_.SetLastError(kVsfsNoRoom);
    };

    // The hint's extent is tried first: hint page 10 with 8-page extents is extent 1, and a hint
    // below 1 means extent 0. Its free pages are taken whatever its GAM and SGAM bits say.
    const int32_t j = hintPage >= 1 ? (hintPage - 1) / e_ : 0;
    if (j < extentCount_) TakeFromExtent(j, count, uniform, out);

    auto scan = [&](int32_t from) {
        for (int32_t ext = from; ext < extentCount_ && static_cast<int32_t>(out->size()) < count; ++ext) {
            if (ExtentGam(ext) || (!uniform && ExtentSgam(ext))) TakeFromExtent(ext, count, uniform, out);
        }
    };
    // The counters skip the scan when no extent can qualify; the scan starts at extent 0, so it
    // may revisit the hint's extent.
    if (static_cast<int32_t>(out->size()) < count &&
        ((uniform && freeExtents_ > 0) || (!uniform && (freeExtents_ > 0 || mixedExtents_ > 0))))
        scan(0);

    if (static_cast<int32_t>(out->size()) < count) {
        const int32_t from = extentCount_;
        const int32_t added = AddExtents(count - static_cast<int32_t>(out->size()), uniform);
        if (added <= 0) throw EVSFSError("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
        try {
            // The file grows by whole extents; if it cannot, every in-memory change is undone and
            // the call fails.
            pages_.AppendPages(added * e_);
        } catch (const EVSFSError&) {
            rollback();
            return false;
        }
        scan(from);
        if (static_cast<int32_t>(out->size()) < count)
            throw EVSFSError("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
    }
    // out cannot be empty here, because count > 0 and any shortfall has already thrown.
    const int32_t highest = *std::max_element(out->begin(), out->end());
    // The file must reach the highest page handed out: with totalPageCount 17 and page 20
    // returned, 20 + 1 - 17 = 4 pages are appended.
    if (highest >= h.totalPageCount) {
        try {
            pages_.AppendPages(highest + 1 - h.totalPageCount);
        } catch (const EVSFSError&) {
            rollback();
            return false;
        }
    }
    // Maps are written only after the file has grown, since new map pages may lie in the appended
    // extents.
    SaveDirty();
    return true;
}

// Walks PFS bits downward from the highest managed page and returns the first used page's number,
// or 0 when every managed page is free.
int32_t TFreeSpaceManager::HighestUsedPage() const {
    const int64_t managedCount = static_cast<int64_t>(extentCount_) * e_;
    for (int64_t k = static_cast<int64_t>(pfs_.size()) - 1; k >= 0; --k) {
        const int64_t base = k * perPfs_;
        // limit ignores free bits past the managed pages; a bitmap lying wholly beyond them gets
        // limit <= 0 and is skipped.
        const int64_t limit = std::min(perPfs_, managedCount - base);
        for (int64_t i = limit - 1; i >= 0; --i) {
            // A 0xFF byte means eight free pages, so it is skipped whole: i = 15 moves to 8, and
            // the loop's decrement then makes it 7.
            if ((i & 7) == 7 && pfs_[k][i >> 3] == 0xFF) {
                i -= 7;
                continue;
            }
            if (!Bit(pfs_[k], i)) return static_cast<int32_t>(base + i + 1);
        }
    }
    return 0;
}

void TFreeSpaceManager::FreePages(std::vector<int32_t> list) {
    if (list.empty()) return;
    std::fill(pfsDirty_.begin(), pfsDirty_.end(), false);
    std::fill(gamDirty_.begin(), gamDirty_.end(), false);
    const int32_t a = HighestUsedPage();
    // Descending order lets b, the new last used page, drop step by step. With a = 20, freeing
    // pages 20 and 19 gives b = 19, then 18, while freeing only 15 leaves b = 20.
    std::sort(list.begin(), list.end(), std::greater<int32_t>());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // The page numbers of all PFS, GAM and SGAM pages are collected so that the list cannot mark
    // them free.
    std::set<int32_t> system(pfsPages_.begin(), pfsPages_.end());
    for (int32_t gp : gamPages_) {
        system.insert(gp);
        system.insert(gp + 1);
    }
    const int64_t managedCount = static_cast<int64_t>(extentCount_) * e_;
    int32_t b = a;
    std::set<int32_t> marked;
    for (int32_t p : list) {
        // Only pages that are freed here lower the end: a damaged page map
        // may name a PFS, GAM or SGAM page (which stays), or pages past the end.
        if (p < 1 || p >= pages_.TotalPageCount() || p - 1 >= managedCount || system.count(p)) continue;
        if (p >= b) b = p - 1;
        SetPfs(p - 1, true);
        marked.insert(static_cast<int32_t>((p - 1) / e_));
    }
    // Never below a page that is still in use (a map may name pages that
    // were free already, leaving a used one beneath them).
    b = std::max(b, HighestUsedPage());
    // An extent whose every page is now free becomes wholly free again; extents freed only in part
    // keep their GAM and SGAM bits.
    for (int32_t ext : marked) {
        bool allFree = true;
        for (int64_t s = static_cast<int64_t>(ext) * e_; s < static_cast<int64_t>(ext + 1) * e_ && allFree; ++s)
            allFree = Pfs(s);
        if (!allFree) continue;
        SetSgam(ext, false);
        SetGam(ext, true);
    }
    SaveDirty();
    // The stream is cut only if the used end dropped and the file is writable. b = 18 keeps pages
    // 0 to 18 and drops everything from page 19's offset on. The stream is only ever shortened,
    // never grown.
    if (b < a && !pages_.ReadOnly()) {
        const int64_t cut = pages_.PageOffset(b + 1);
        if (cut < pages_.Stream().Size()) pages_.Stream().SetSize(cut);
    }
}

}  // namespace vault
