// The free-space manager: which pages of the page file are free, kept in
// bitmaps on PFS, GAM and SGAM pages that another program reads as well.
//
// Managed pages start at page 1 (managed index = page - 1); extent k covers
// the managed indexes k*E .. k*E + E - 1. With D = PageSize - 32 and
// B = D * 8 bits per page:
//   PFS  one bit per managed page, 1 = free. P = B - B mod E; a PFS page
//        covers X = (P rounded down to a multiple of 8) div E extents with a
//        bitmap of P div 8 bytes. PFS page k is page 1 + k*X*E.
//   GAM  one bit per extent, 1 = extent wholly free.
//   SGAM one bit per extent, 1 = mixed extent that still has free pages.
//        A GAM page covers G extents, G the largest multiple of both X and 8
//        not above B (so that a GAM boundary always falls on a PFS boundary;
//        for the page sizes of the three file modes this is B - B mod X).
//        GAM and SGAM bitmaps are G div 8 bytes. GAM page k is page
//        2 + k*G*E, its SGAM page the page right after it.
// Bit i of a bitmap is bit (i mod 8) of byte i div 8, least significant first.
//
// Pages 1, 2 and 3 are thus the first PFS, GAM and SGAM pages: the first
// allocation in a new container creates extent 0 holding them.
#pragma once

#include "container/store/page_file.h"

#include <cstdint>
#include <vector>

namespace vault {

class TFreeSpaceManager {
public:
    // Loads the maps of an existing page file (nothing to load for a new one).
    explicit TFreeSpaceManager(TPageFileManager& pages);

    // n page numbers, or false with the page file's error set to -17 (no room).
    bool GetPages(int32_t count, int32_t hintPage, bool uniform, std::vector<int32_t>* out);
    void FreePages(std::vector<int32_t> pages);

    int32_t ExtentsPerPfs() const { return x_; }
    int32_t ExtentsPerGam() const { return g_; }
    int32_t ExtentCount() const { return extentCount_; }
    int32_t FreeExtentCount() const { return freeExtents_; }
    int32_t MixedExtentCount() const { return mixedExtents_; }
    bool PageIsFree(int32_t page) const;
    bool ExtentGam(int32_t extent) const { return Bit(gam_[extent / g_], extent % g_); }
    bool ExtentSgam(int32_t extent) const { return Bit(sgam_[extent / g_], extent % g_); }
    const std::vector<int32_t>& PfsPages() const { return pfsPages_; }
    const std::vector<int32_t>& GamPages() const { return gamPages_; }

private:
    static bool Bit(const std::vector<uint8_t>& map, int64_t i) { return (map[i >> 3] >> (i & 7)) & 1; }
    static void SetBit(std::vector<uint8_t>& map, int64_t i, bool on) {
        if (on) map[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
        else map[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
    }
    bool Pfs(int64_t managed) const { return Bit(pfs_[managed / perPfs_], managed % perPfs_); }
    void SetPfs(int64_t managed, bool on);
    void SetGam(int32_t extent, bool on);
    void SetSgam(int32_t extent, bool on);

    void Load();
    void TakeFromExtent(int32_t extent, int32_t count, bool uniform, std::vector<int32_t>* out);
    int32_t AddExtents(int32_t missing, bool uniform);  // returns the extents added
    void SaveDirty();
    int32_t HighestUsedPage() const;

    TPageFileManager& pages_;
    int32_t e_;        // extent size in pages
    int32_t x_;        // extents per PFS page
    int32_t g_;        // extents per GAM page
    int64_t perPfs_;   // managed pages per PFS page (X * E)
    int32_t pfsBytes_;
    int32_t gamBytes_;
    int32_t extentCount_ = 0;
    int32_t freeExtents_ = 0;
    int32_t mixedExtents_ = 0;
    std::vector<std::vector<uint8_t>> pfs_, gam_, sgam_;
    std::vector<int32_t> pfsPages_, gamPages_;
    std::vector<bool> pfsDirty_, gamDirty_;
};

}  // namespace vault
