// PPMd variant G, written by hand: no maintained library carries this
// variant (the PPMd found in archivers is the later variant H, whose bytes
// differ). Records written and read back by an independent variant G coder
// decode here, and the same data codes to the same bytes (the tests hold
// them), including blocks whose model runs out of memory and restarts.
//
// The model:
// - Start and every restart: the root holds the symbols 0 to 255 in order,
//   frequency 1 each, SummFreq 257. Above it a chain of contexts of orders 1
//   to MaxOrder-1, each the successor of the symbol-0 state below it and
//   holding that one state (symbol 0, frequency 1); the order-MaxOrder
//   successor is a placeholder. Coding starts in the order MaxOrder-1
//   context with OrderFall 1 and PrevSuccess 0; the binary and SEE tables
//   get their start values and the masks are cleared.
// - Binary contexts: a 128 x 16 table, row = frequency - 1, column =
//   PrevSuccess + 2 * (class of the suffix's symbol count: 1, 2, .. 6,
//   7-50, 51-256), start value 16384 - E[column] / (row + 2).
// - SEE: 43 x 8 cells. Row from n, the number of unmasked symbols (one n
//   per row up to 4, two up to 12, four up to 44, eight above); column
//   1 * (n < suffix's count - this count) + 2 * (SummFreq < 11 * count) +
//   4 * (masked > n). Start Summ (4 * row + 10) * 8, Shift 3, Count 3;
//   escape frequency = (Summ >> Shift) & 1023, 0 read as 1.
// - UpdateModel gives the symbol +2 in the suffix while its frequency is
//   below 108.
// - There is no text area. A successor not built yet is a placeholder: a
//   one-unit context marked by NumStats 0 whose state slot holds the symbol
//   that followed and a link onwards. MaxContext is the placeholder of the
//   current position (a real context at full order), MedContext where
//   coding started, MinContext where the symbol was found. UpdateModel
//   lowers OrderFall and, while it stays above 0, takes a new placeholder;
//   fills MaxContext when it is a placeholder; adds the symbol from
//   MedContext down to MinContext; then builds the found state's successor
//   (a found state without one takes the new placeholder, OrderFall goes
//   back up and MinContext stays). At full order the placeholder's own unit
//   becomes the new context; below it new units are taken.
// - Memory: 12-byte units. The first 16 384 units are a reserve; contexts
//   come from the top downwards, multi-unit blocks upwards from above the
//   reserve. The first allocation that finds neither a free block of its
//   class nor room in the gap releases the reserve as 128 blocks of 128
//   units; after that larger free blocks are split, and free blocks are
//   never glued. A failed allocation restarts the model.
// - The coder is the carry-less range coder (top 2^24, bottom 2^15). A block
//   ends with an escape below the root, one normalisation and a 4-byte flush.
//
// Every link inside the model is a 32-bit offset from the heap base, so the
// moment the model runs out of memory is the same on every platform.
#include "container/compress/ppmd.h"

#include <cstring>
#include <new>

namespace vault::ppmd {
namespace {

constexpr unsigned kUnitSize = 12;
constexpr unsigned kNumIndexes = 4 + 4 + 4 + 26;
constexpr unsigned kReserveUnits = 16384;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntBits;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr unsigned kSeeRows = 43;
constexpr unsigned kSuffixBoost = 108;  // the suffix's symbol grows by 2 below this

constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// A symbol of a context: the byte, its frequency and the context that
// follows it (a placeholder until that context is built; 0 for none yet).
struct __attribute__((packed)) State {
    uint8_t Symbol;
    uint8_t Freq;
    uint32_t Successor;
};
static_assert(sizeof(State) == 6);

// One unit. A context with a single symbol keeps that symbol's state in
// place of SummFreq and Stats (bytes 2 to 7). NumStats 0 marks a
// placeholder: its state holds the next symbol and the link onwards.
struct __attribute__((packed)) Context {
    uint16_t NumStats;
    uint16_t SummFreq;
    uint32_t Stats;
    uint32_t Suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// Secondary escape estimation for contexts whose symbols were partly masked.
struct See {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
};

struct Tables {
    uint8_t Indx2Units[kNumIndexes];
    uint8_t Units2Indx[128];
    uint8_t NS2Indx[257];    // unmasked symbols -> SEE row
    uint8_t NS2BSIndx[257];  // suffix's symbol count -> binary column offset

    Tables() {
        unsigned i = 0, k = 1;
        for (; i < 4; i++, k += 1) Indx2Units[i] = uint8_t(k);
        for (k++; i < 8; i++, k += 2) Indx2Units[i] = uint8_t(k);
        for (k++; i < 12; i++, k += 3) Indx2Units[i] = uint8_t(k);
        for (k++; i < kNumIndexes; i++, k += 4) Indx2Units[i] = uint8_t(k);
        for (k = 0, i = 0; k < 128; k++) {
            i += (Indx2Units[i] < k + 1);
            Units2Indx[k] = uint8_t(i);
        }
        NS2Indx[0] = 0;
        NS2BSIndx[0] = 0;
        for (unsigned n = 1; n <= 256; n++) {
            unsigned row;
            if (n <= 4) {
                row = n - 1;
            } else if (n <= 12) {
                row = 4 + (n - 5) / 2;
            } else if (n <= 44) {
                row = 8 + (n - 13) / 4;
            } else {
                row = 16 + (n - 45) / 8;
            }
            NS2Indx[n] = uint8_t(row);
            NS2BSIndx[n] = uint8_t(n <= 6 ? 2 * (n - 1) : (n <= 50 ? 12 : 14));
        }
    }
};

const Tables& T() {
    static const Tables tables;
    return tables;
}

inline unsigned GetMean(unsigned summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

class RangeEncoder {
public:
    RangeEncoder(uint8_t* out, size_t capacity) : out_(out), cap_(capacity) {}

    void Encode(uint32_t lo, uint32_t size, uint32_t total) {
        range_ /= total;
        low_ += lo * range_;
        range_ *= size;
        if (range_ == 0) failed_ = true;
    }
    void EncodeShift(uint32_t lo, uint32_t size, unsigned shift) {
        range_ >>= shift;
        low_ += lo * range_;
        range_ *= size;
    }
    void Normalize() {
        while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBot && ((range_ = (0u - low_) & (kBot - 1)), true))) {
            Put(uint8_t(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    void Flush() {
        for (int i = 0; i < 4; i++) {
            Put(uint8_t(low_ >> 24));
            low_ <<= 8;
        }
    }
    bool Full() const { return full_; }
    bool Failed() const { return failed_; }
    void Fail() { failed_ = true; }
    size_t Written() const { return pos_; }

private:
    void Put(uint8_t b) {
        if (pos_ < cap_) {
            out_[pos_++] = b;
        } else {
            full_ = true;
        }
    }
    uint8_t* out_;
    size_t cap_;
    size_t pos_ = 0;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    bool full_ = false;
    bool failed_ = false;
};

class RangeDecoder {
public:
    RangeDecoder(const uint8_t* in, size_t n) : in_(in), n_(n) {
        for (int i = 0; i < 4; i++) code_ = (code_ << 8) | Get();
    }
    // The count within [0, total) that the coded data points at; total
    // or more when the data cannot come from the encoder.
    uint32_t GetThreshold(uint32_t total) {
        range_ /= total;
        if (range_ == 0) return total;
        return (code_ - low_) / range_;
    }
    uint32_t GetShiftThreshold(unsigned shift) {
        range_ >>= shift;
        return (code_ - low_) / range_;
    }
    void Decode(uint32_t lo, uint32_t size) {
        low_ += range_ * lo;
        range_ *= size;
    }
    void Normalize() {
        while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBot && ((range_ = (0u - low_) & (kBot - 1)), true))) {
            code_ = (code_ << 8) | Get();
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    // True once the coder has needed a byte beyond its data.
    bool Overrun() const { return overrun_; }

private:
    uint8_t Get() {
        if (pos_ < n_) return in_[pos_++];
        overrun_ = true;
        return 0;
    }
    const uint8_t* in_;
    size_t n_;
    size_t pos_ = 0;
    uint32_t low_ = 0;
    uint32_t code_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    bool overrun_ = false;
};

class Model {
public:
    Model() : tb_(T()) {}
    ~Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    bool Allocate(uint32_t size, ModelMemory& memory) {
        const uint32_t units = size / kUnitSize;
        if (units < kReserveUnits + 256) return false;
        // One unit in front of the area, so that no unit has the offset 0.
        heap_ = memory.Get(size_t(units + 1) * kUnitSize);
        if (!heap_) return false;
        unitsStart_ = heap_ + kUnitSize;
        unitsEnd_ = unitsStart_ + size_t(units) * kUnitSize;
        return true;
    }

    void Start(unsigned maxOrder) {
        maxOrder_ = maxOrder;
        dummySee_.Shift = kPeriodBits;
        dummySee_.Summ = 0;
        dummySee_.Count = 64;
        Restart();
    }

    // False when the model met a state it cannot be in (never for a sound model).
    bool Sound() const { return sound_; }

    void EncodeSymbol(RangeEncoder& rc, int symbol);
    int DecodeSymbol(RangeDecoder& rc);  // -1 end of data, -2 damaged

private:
    // ---- memory ----
    uint32_t Ref(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - heap_); }
    Context* Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(heap_ + ref); }
    State* StatsOf(const Context* c) const { return reinterpret_cast<State*>(heap_ + c->Stats); }
    static State* OneState(Context* c) { return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(c) + 2); }
    Context* SuffixOf(const Context* c) const { return Ctx(c->Suffix); }
    unsigned I2U(unsigned indx) const { return tb_.Indx2Units[indx]; }
    unsigned U2I(unsigned nu) const { return tb_.Units2Indx[nu - 1]; }

    void InsertNode(void* node, unsigned indx) {
        std::memcpy(node, &freeList_[indx], 4);
        freeList_[indx] = Ref(node);
    }
    void* RemoveNode(unsigned indx) {
        uint8_t* node = heap_ + freeList_[indx];
        std::memcpy(&freeList_[indx], node, 4);
        return node;
    }
    void SplitBlock(void* ptr, unsigned oldIndx, unsigned newIndx) {
        unsigned nu = I2U(oldIndx) - I2U(newIndx);
        uint8_t* p = static_cast<uint8_t*>(ptr) + I2U(newIndx) * kUnitSize;
        unsigned i = U2I(nu);
        if (I2U(i) != nu) {
            unsigned k = I2U(--i);
            InsertNode(p + k * kUnitSize, nu - k - 1);
        }
        InsertNode(p, i);
    }
    void* AllocUnitsRare(unsigned indx);
    void* AllocUnits(unsigned indx) {
        if (freeList_[indx] != 0) return RemoveNode(indx);
        const size_t numBytes = I2U(indx) * kUnitSize;
        if (numBytes <= size_t(hiUnit_ - loUnit_)) {
            void* r = loUnit_;
            loUnit_ += numBytes;
            return r;
        }
        return AllocUnitsRare(indx);
    }
    Context* AllocContext() {
        if (hiUnit_ != loUnit_) return reinterpret_cast<Context*>(hiUnit_ -= kUnitSize);
        if (freeList_[0] != 0) return static_cast<Context*>(RemoveNode(0));
        return static_cast<Context*>(AllocUnitsRare(0));
    }
    void* ShrinkUnits(void* oldPtr, unsigned oldNU, unsigned newNU) {
        unsigned i0 = U2I(oldNU), i1 = U2I(newNU);
        if (i0 == i1) return oldPtr;
        if (freeList_[i1] != 0) {
            void* ptr = RemoveNode(i1);
            std::memcpy(ptr, oldPtr, size_t(newNU) * kUnitSize);
            InsertNode(oldPtr, i0);
            return ptr;
        }
        SplitBlock(oldPtr, i0, i1);
        return oldPtr;
    }

    // ---- model ----
    void Restart();
    Context* CreateSuccessors(bool atFullOrder, bool convertTop);
    void UpdateModel();
    void Rescale();
    bool IsPlaceholder(uint32_t ref) const { return Ctx(ref)->NumStats == 0; }
    void NextContext() {
        const uint32_t succ = foundState_->Successor;
        if (orderFall_ == 0 && succ != 0 && !IsPlaceholder(succ)) {
            minContext_ = medContext_ = maxContext_ = Ctx(succ);
        } else {
            UpdateModel();
        }
    }
    void Update1() {
        State* s = foundState_;
        s->Freq += 4;
        minContext_->SummFreq += 4;
        if (s[0].Freq > s[-1].Freq) {
            State t = s[0];
            s[0] = s[-1];
            s[-1] = t;
            foundState_ = --s;
            if (s->Freq > kMaxFreq) Rescale();
        }
        NextContext();
    }
    void Update1First() {
        prevSuccess_ = (2u * foundState_->Freq > minContext_->SummFreq);
        minContext_->SummFreq += 4;
        if ((foundState_->Freq += 4) > kMaxFreq) Rescale();
        NextContext();
    }
    void Update2() {
        minContext_->SummFreq += 4;
        if ((foundState_->Freq += 4) > kMaxFreq) Rescale();
        UpdateModel();
    }
    void UpdateBin() {
        foundState_->Freq = uint8_t(foundState_->Freq + (foundState_->Freq < 128 ? 1 : 0));
        prevSuccess_ = 1;
        NextContext();
    }
    uint16_t* BinSumm() {
        State* s = OneState(minContext_);
        return &binSumm_[s->Freq - 1][prevSuccess_ + tb_.NS2BSIndx[SuffixOf(minContext_)->NumStats]];
    }
    See* MakeEscFreq(unsigned numMasked, uint32_t* escFreq) {
        Context* mc = minContext_;
        const unsigned numStats = mc->NumStats;
        if (numStats != 256) {
            const int nonMasked = int(numStats - numMasked);
            const int suffixStats = mc->Suffix ? int(SuffixOf(mc)->NumStats) : 256;
            See* see = see_[tb_.NS2Indx[nonMasked]] + (nonMasked < suffixStats - int(numStats)) +
                       2 * unsigned(mc->SummFreq < 11 * numStats) + 4 * unsigned(int(numMasked) > nonMasked);
            const unsigned m = see->Summ >> see->Shift;
            see->Summ = uint16_t(see->Summ - m);
            const unsigned esc = m & 1023;
            *escFreq = esc ? esc : 1;
            return see;
        }
        *escFreq = 1;
        return &dummySee_;
    }
    static void SeeUpdate(See* see) {
        if (see->Shift < kPeriodBits && --see->Count == 0) {
            see->Summ = uint16_t(see->Summ << 1);
            see->Count = uint8_t(3 << see->Shift++);
        }
    }
    // Masks live for one symbol: a new symbol's first escape takes a fresh mark.
    void NewMask() {
        if (++escCount_ == 0) {
            std::memset(charMask_, 0, sizeof(charMask_));
            escCount_ = 1;
        }
    }
    bool Masked(uint8_t sym) const { return charMask_[sym] == escCount_; }
    void Mask(uint8_t sym) { charMask_[sym] = escCount_; }
    // The context below an escape from mc with numMasked symbols masked, or
    // null below the root.
    Context* NextBelow(Context* mc, unsigned numMasked) {
        do {
            orderFall_++;
            if (!mc->Suffix) return nullptr;
            mc = SuffixOf(mc);
        } while (mc->NumStats == numMasked);
        if (mc->NumStats < numMasked) sound_ = false;
        return mc;
    }

    const Tables& tb_;
    uint8_t* heap_ = nullptr;
    uint8_t* unitsStart_ = nullptr;
    uint8_t* unitsEnd_ = nullptr;
    uint8_t* loUnit_ = nullptr;
    uint8_t* hiUnit_ = nullptr;
    uint32_t freeList_[kNumIndexes] = {};
    bool reserveHeld_ = true;

    Context* minContext_ = nullptr;
    Context* medContext_ = nullptr;
    Context* maxContext_ = nullptr;
    State* foundState_ = nullptr;
    unsigned orderFall_ = 0;
    unsigned initEsc_ = 0;
    unsigned prevSuccess_ = 0;
    unsigned maxOrder_ = 0;
    bool sound_ = true;

    uint8_t charMask_[256] = {};
    uint8_t escCount_ = 1;
    See dummySee_{};
    See see_[kSeeRows][8];
    uint16_t binSumm_[128][16];
};

void* Model::AllocUnitsRare(unsigned indx) {
    if (reserveHeld_) {
        reserveHeld_ = false;
        for (unsigned k = 0; k < kReserveUnits / 128; k++) {
            InsertNode(unitsStart_ + size_t(k) * 128 * kUnitSize, kNumIndexes - 1);
        }
        if (freeList_[indx] != 0) return RemoveNode(indx);
    }
    unsigned i = indx;
    do {
        if (++i == kNumIndexes) return nullptr;
    } while (freeList_[i] == 0);
    void* r = RemoveNode(i);
    SplitBlock(r, i, indx);
    return r;
}

void Model::Restart() {
    std::memset(freeList_, 0, sizeof(freeList_));
    reserveHeld_ = true;
    loUnit_ = unitsStart_ + size_t(kReserveUnits) * kUnitSize;
    hiUnit_ = unitsEnd_;

    Context* root = AllocContext();
    root->Suffix = 0;
    root->NumStats = 256;
    root->SummFreq = 256 + 1;
    State* stats = reinterpret_cast<State*>(loUnit_);
    loUnit_ += (256 / 2) * kUnitSize;
    root->Stats = Ref(stats);
    for (unsigned i = 0; i < 256; i++) {
        stats[i].Symbol = uint8_t(i);
        stats[i].Freq = 1;
        stats[i].Successor = 0;
    }
    // The chain of symbol-0 contexts up to the placeholder of full order.
    State* up = &stats[0];
    Context* below = root;
    for (unsigned order = 1; order < maxOrder_; order++) {
        Context* c = AllocContext();
        c->NumStats = 1;
        c->Suffix = Ref(below);
        State* s = OneState(c);
        s->Symbol = 0;
        s->Freq = 1;
        s->Successor = 0;
        up->Successor = Ref(c);
        up = s;
        below = c;
    }
    Context* top = AllocContext();
    std::memset(top, 0, sizeof(Context));
    up->Successor = Ref(top);

    maxContext_ = top;
    minContext_ = medContext_ = below;
    foundState_ = up;
    orderFall_ = 1;
    prevSuccess_ = 0;

    for (unsigned i = 0; i < 128; i++) {
        for (unsigned k = 0; k < 16; k++) binSumm_[i][k] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
    }
    for (unsigned i = 0; i < kSeeRows; i++) {
        for (unsigned k = 0; k < 8; k++) {
            See& s = see_[i][k];
            s.Shift = kPeriodBits - 4;
            s.Summ = uint16_t((4 * i + 10) << s.Shift);
            s.Count = 3;
        }
    }
    std::memset(charMask_, 0, sizeof(charMask_));
    escCount_ = 1;
}

// Builds the successor of the found state, whose successor is a
// placeholder. atFullOrder: the found state is in a context of full order,
// so the new context is its suffix's successor and the search for the
// existing suffix starts two orders below. convertTop: the new top context
// is of full order and takes the placeholder's own unit.
Context* Model::CreateSuccessors(bool atFullOrder, bool convertTop) {
    Context* c = minContext_;
    const uint32_t upBranch = foundState_->Successor;
    const uint8_t fSymbol = foundState_->Symbol;
    State* ps[kMaxOrder + 1];
    unsigned numPs = 0;
    if (atFullOrder) {
        if (!c->Suffix) {
            sound_ = false;
            return nullptr;
        }
        c = SuffixOf(c);
    } else {
        ps[numPs++] = foundState_;
    }

    while (c->Suffix) {
        c = SuffixOf(c);
        State* s;
        if (c->NumStats != 1) {
            s = StatsOf(c);
            State* const end = s + c->NumStats;
            while (s != end && s->Symbol != fSymbol) s++;
            if (s == end) {
                sound_ = false;
                return nullptr;
            }
        } else {
            s = OneState(c);
        }
        if (s->Successor != upBranch) {
            if (s->Successor == 0 || IsPlaceholder(s->Successor)) {
                sound_ = false;
                return nullptr;
            }
            c = Ctx(s->Successor);
            break;
        }
        if (numPs > kMaxOrder) {
            sound_ = false;
            return nullptr;
        }
        ps[numPs++] = s;
    }

    Context* const placeholder = Ctx(upBranch);
    State* const pState = OneState(placeholder);
    State upState;
    upState.Symbol = pState->Symbol;
    upState.Successor = pState->Successor;
    if (c->NumStats == 1) {
        upState.Freq = OneState(c)->Freq;
    } else {
        State* s = StatsOf(c);
        State* const end = s + c->NumStats;
        while (s != end && s->Symbol != upState.Symbol) s++;
        if (s == end) {
            sound_ = false;
            return nullptr;
        }
        const uint32_t cf = s->Freq - 1u;
        const uint32_t s0 = c->SummFreq - c->NumStats - cf;
        uint32_t f;
        if (2 * cf <= s0) {
            f = (5 * cf > s0);
        } else {
            f = s0 ? (2 * cf + 3 * s0 - 1) / (2 * s0) : 0;
        }
        upState.Freq = uint8_t(1 + f);
    }
    pState->Freq = upState.Freq;

    // New units from the lowest order up. At full order the top context is
    // the placeholder's own unit, which the found state already links to
    // (ps[0] when the found state is below full order, not in ps otherwise).
    const bool topInPlace = atFullOrder || convertTop;
    const unsigned keep = (topInPlace && !atFullOrder) ? 1 : 0;
    while (numPs > keep) {
        Context* c1 = AllocContext();
        if (!c1) return nullptr;
        c1->NumStats = 1;
        *OneState(c1) = upState;
        c1->Suffix = Ref(c);
        ps[--numPs]->Successor = Ref(c1);
        c = c1;
    }
    if (topInPlace) {
        placeholder->NumStats = 1;
        placeholder->Suffix = Ref(c);
        c = placeholder;
    }
    return c;
}

void Model::UpdateModel() {
    State* const fs = foundState_;
    const uint8_t fSymbol = fs->Symbol;
    const unsigned fFreq = fs->Freq;

    if (fFreq < kMaxFreq / 4 && minContext_->Suffix != 0) {
        Context* c = SuffixOf(minContext_);
        if (c->NumStats == 1) {
            State* s = OneState(c);
            if (s->Freq < 32) s->Freq++;
        } else {
            State* s = StatsOf(c);
            if (s->Symbol != fSymbol) {
                State* const end = s + c->NumStats;
                do {
                    s++;
                } while (s != end && s->Symbol != fSymbol);
                if (s == end) {
                    sound_ = false;
                    return;
                }
                if (s[0].Freq >= s[-1].Freq) {
                    State t = s[0];
                    s[0] = s[-1];
                    s[-1] = t;
                    s--;
                }
            }
            if (s->Freq < kSuffixBoost) {
                s->Freq += 2;
                c->SummFreq += 2;
            }
        }
    }

    if (orderFall_ == 0) {
        Context* c = CreateSuccessors(true, true);
        if (!c) {
            if (sound_) Restart();
            return;
        }
        fs->Successor = Ref(c);
        minContext_ = medContext_ = maxContext_ = c;
        return;
    }

    uint32_t fSuccessor = fs->Successor;
    Context* fresh = nullptr;
    uint32_t successor;
    if (--orderFall_ != 0) {
        fresh = AllocContext();
        if (!fresh) {
            Restart();
            return;
        }
        std::memset(fresh, 0, sizeof(Context));
        successor = Ref(fresh);
    } else {
        successor = fSuccessor;
    }
    if (maxContext_->NumStats == 0) {
        State* p = OneState(maxContext_);
        p->Symbol = fSymbol;
        p->Successor = successor;
    }

    const unsigned ns = minContext_->NumStats;
    const unsigned s0 = minContext_->SummFreq - ns - (fFreq - 1);
    for (Context* c = medContext_; c != minContext_; c = SuffixOf(c)) {
        const unsigned ns1 = c->NumStats;
        if (ns1 != 1) {
            if ((ns1 & 1) == 0) {
                const unsigned oldNU = ns1 >> 1;
                const unsigned i = U2I(oldNU);
                if (i != U2I(oldNU + 1)) {
                    void* ptr = AllocUnits(i + 1);
                    if (!ptr) {
                        Restart();
                        return;
                    }
                    void* oldPtr = StatsOf(c);
                    std::memcpy(ptr, oldPtr, size_t(oldNU) * kUnitSize);
                    InsertNode(oldPtr, i);
                    c->Stats = Ref(ptr);
                }
            }
            c->SummFreq = uint16_t(c->SummFreq + (2 * ns1 < ns) +
                                   2 * unsigned((4 * ns1 <= ns) & (c->SummFreq <= 8 * ns1)));
        } else {
            State* s = static_cast<State*>(AllocUnits(0));
            if (!s) {
                Restart();
                return;
            }
            *s = *OneState(c);
            c->Stats = Ref(s);
            if (s->Freq < kMaxFreq / 4 - 1) {
                s->Freq = uint8_t(s->Freq << 1);
            } else {
                s->Freq = kMaxFreq - 4;
            }
            c->SummFreq = uint16_t(s->Freq + initEsc_ + (ns > 3));
        }
        uint32_t cf = 2 * fFreq * (c->SummFreq + 6u);
        const uint32_t sf = s0 + c->SummFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->SummFreq += 3;
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            c->SummFreq = uint16_t(c->SummFreq + cf);
        }
        State* s = StatsOf(c) + ns1;
        s->Successor = successor;
        s->Symbol = fSymbol;
        s->Freq = uint8_t(cf);
        c->NumStats = uint16_t(ns1 + 1);
        if (!c->Suffix) {
            sound_ = false;
            return;
        }
    }

    if (fSuccessor == 0) {
        if (!fresh) {
            sound_ = false;
            return;
        }
        fs->Successor = successor;
        orderFall_++;
        medContext_ = minContext_;
        maxContext_ = fresh;
        return;
    }
    if (IsPlaceholder(fSuccessor)) {
        Context* cs = CreateSuccessors(false, orderFall_ == 0);
        if (!cs) {
            if (sound_) Restart();
            return;
        }
        fSuccessor = Ref(cs);
    }
    minContext_ = medContext_ = Ctx(fSuccessor);
    maxContext_ = fresh ? fresh : minContext_;
}

void Model::Rescale() {
    Context* mc = minContext_;
    State* stats = StatsOf(mc);
    State* s = foundState_;
    {
        State t = *s;
        for (; s != stats; s--) s[0] = s[-1];
        *s = t;
    }
    unsigned escFreq = mc->SummFreq - s->Freq;
    s->Freq += 4;
    const unsigned adder = (orderFall_ != 0);
    s->Freq = uint8_t((s->Freq + adder) >> 1);
    unsigned sumFreq = s->Freq;

    unsigned i = mc->NumStats - 1;
    do {
        escFreq -= (++s)->Freq;
        s->Freq = uint8_t((s->Freq + adder) >> 1);
        sumFreq += s->Freq;
        if (s[0].Freq > s[-1].Freq) {
            State* s1 = s;
            State t = *s1;
            do {
                s1[0] = s1[-1];
            } while (--s1 != stats && t.Freq > s1[-1].Freq);
            *s1 = t;
        }
    } while (--i);

    if (s->Freq == 0) {
        const unsigned numStats = mc->NumStats;
        do {
            i++;
        } while ((--s)->Freq == 0);
        escFreq += i;
        mc->NumStats = uint16_t(mc->NumStats - i);
        if (mc->NumStats == 1) {
            State t = *stats;
            do {
                t.Freq = uint8_t(t.Freq - (t.Freq >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            InsertNode(stats, U2I((numStats + 1) >> 1));
            *(foundState_ = OneState(mc)) = t;
            return;
        }
        const unsigned n0 = (numStats + 1) >> 1, n1 = (mc->NumStats + 1) >> 1;
        if (n0 != n1) mc->Stats = Ref(ShrinkUnits(stats, n0, n1));
    }
    mc->SummFreq = uint16_t(sumFreq + escFreq - (escFreq >> 1));
    foundState_ = StatsOf(mc);
}

void Model::EncodeSymbol(RangeEncoder& rc, int symbol) {
    Context* mc = minContext_;
    if (mc->NumStats != 1) {
        State* s = StatsOf(mc);
        const uint32_t summ = mc->SummFreq;
        if (s->Symbol == symbol) {
            rc.Encode(0, s->Freq, summ);
            foundState_ = s;
            Update1First();
            return;
        }
        prevSuccess_ = 0;
        uint32_t sum = s->Freq;
        unsigned i = mc->NumStats - 1;
        do {
            if ((++s)->Symbol == symbol) {
                rc.Encode(sum, s->Freq, summ);
                foundState_ = s;
                Update1();
                return;
            }
            sum += s->Freq;
        } while (--i);
        NewMask();
        Mask(s->Symbol);
        i = mc->NumStats - 1;
        do {
            Mask((--s)->Symbol);
        } while (--i);
        rc.Encode(sum, summ - sum, summ);
    } else {
        uint16_t* prob = BinSumm();
        State* s = OneState(mc);
        if (s->Symbol == symbol) {
            rc.EncodeShift(0, *prob, kTotBits);
            *prob = uint16_t(*prob + kInterval - GetMean(*prob));
            foundState_ = s;
            UpdateBin();
            return;
        }
        rc.EncodeShift(*prob, kBinScale - *prob, kTotBits);
        *prob = uint16_t(*prob - GetMean(*prob));
        initEsc_ = kExpEscape[*prob >> 10];
        NewMask();
        Mask(s->Symbol);
        prevSuccess_ = 0;
    }
    for (;;) {
        const unsigned numMasked = mc->NumStats;
        mc = NextBelow(mc, numMasked);
        if (!mc) return;  // escaped below the root: end of data
        rc.Normalize();
        if (!sound_) {
            rc.Fail();
            return;
        }
        minContext_ = mc;

        uint32_t escFreq;
        See* see = MakeEscFreq(numMasked, &escFreq);
        State* s = StatsOf(mc) - 1;
        unsigned i = mc->NumStats - numMasked;
        uint32_t hiCnt = 0;
        do {
            do {
                s++;
            } while (Masked(s->Symbol));
            hiCnt += s->Freq;
            if (s->Symbol == symbol) {
                const uint32_t lo = hiCnt - s->Freq;
                State* s1 = s;
                while (--i) {
                    do {
                        s1++;
                    } while (Masked(s1->Symbol));
                    hiCnt += s1->Freq;
                }
                rc.Encode(lo, s->Freq, hiCnt + escFreq);
                SeeUpdate(see);
                foundState_ = s;
                Update2();
                return;
            }
            Mask(s->Symbol);
        } while (--i);
        rc.Encode(hiCnt, escFreq, hiCnt + escFreq);
        see->Summ = uint16_t(see->Summ + hiCnt + escFreq);
    }
}

int Model::DecodeSymbol(RangeDecoder& rc) {
    Context* mc = minContext_;
    if (mc->NumStats != 1) {
        State* s = StatsOf(mc);
        const uint32_t summ = mc->SummFreq;
        const uint32_t count = rc.GetThreshold(summ);
        if (count >= summ) return -2;
        uint32_t hiCnt = s->Freq;
        if (count < hiCnt) {
            rc.Decode(0, s->Freq);
            foundState_ = s;
            const int sym = s->Symbol;
            Update1First();
            return sym;
        }
        prevSuccess_ = 0;
        unsigned i = mc->NumStats - 1;
        do {
            if ((hiCnt += (++s)->Freq) > count) {
                rc.Decode(hiCnt - s->Freq, s->Freq);
                foundState_ = s;
                const int sym = s->Symbol;
                Update1();
                return sym;
            }
        } while (--i);
        rc.Decode(hiCnt, summ - hiCnt);
        NewMask();
        Mask(s->Symbol);
        i = mc->NumStats - 1;
        do {
            Mask((--s)->Symbol);
        } while (--i);
    } else {
        uint16_t* prob = BinSumm();
        State* s = OneState(mc);
        const uint32_t count = rc.GetShiftThreshold(kTotBits);
        if (count < *prob) {
            rc.Decode(0, *prob);
            *prob = uint16_t(*prob + kInterval - GetMean(*prob));
            foundState_ = s;
            const int sym = s->Symbol;
            UpdateBin();
            return sym;
        }
        if (count >= kBinScale) return -2;
        rc.Decode(*prob, kBinScale - *prob);
        *prob = uint16_t(*prob - GetMean(*prob));
        initEsc_ = kExpEscape[*prob >> 10];
        NewMask();
        Mask(s->Symbol);
        prevSuccess_ = 0;
    }
    State* ps[256];
    for (;;) {
        const unsigned numMasked = mc->NumStats;
        mc = NextBelow(mc, numMasked);
        if (!mc) return -1;  // the escape below the root: end of data
        if (!sound_) return -2;
        rc.Normalize();
        minContext_ = mc;

        uint32_t escFreq;
        See* see = MakeEscFreq(numMasked, &escFreq);
        State* s = StatsOf(mc) - 1;
        const unsigned num = mc->NumStats - numMasked;
        uint32_t hiCnt = 0;
        for (unsigned k = 0; k < num; k++) {
            do {
                s++;
            } while (Masked(s->Symbol));
            hiCnt += s->Freq;
            ps[k] = s;
        }
        const uint32_t freqSum = hiCnt + escFreq;
        const uint32_t count = rc.GetThreshold(freqSum);
        if (count >= freqSum) return -2;
        if (count < hiCnt) {
            State** pps = ps;
            uint32_t cum = 0;
            while ((cum += (*pps)->Freq) <= count) pps++;
            s = *pps;
            rc.Decode(cum - s->Freq, s->Freq);
            SeeUpdate(see);
            foundState_ = s;
            const int sym = s->Symbol;
            Update2();
            return sym;
        }
        rc.Decode(hiCnt, escFreq);
        see->Summ = uint16_t(see->Summ + freqSum);
        for (unsigned k = 0; k < num; k++) Mask(ps[k]->Symbol);
    }
}

bool ValidParameters(int order, uint32_t memoryBytes) {
    return order >= kMinOrder && order <= kMaxOrder && memoryBytes >= (1u << 20) && memoryBytes <= (256u << 20);
}

}  // namespace

uint8_t* ModelMemory::Get(size_t bytes) {
    if (size_ < bytes) {
        delete[] data_;
        size_ = 0;
        data_ = new (std::nothrow) uint8_t[bytes];
        if (data_) size_ = bytes;
    }
    return data_;
}

Status EncodeBlock(const uint8_t* in, size_t n, int order, uint32_t memoryBytes, uint8_t* out, size_t capacity,
                   size_t* written, ModelMemory* memory) {
    *written = 0;
    if (!ValidParameters(order, memoryBytes)) return Status::BadParameters;
    ModelMemory own;
    Model model;
    if (!model.Allocate(memoryBytes, memory ? *memory : own)) return Status::NoMemory;
    model.Start(unsigned(order));
    RangeEncoder rc(out, capacity);
    for (size_t i = 0; i < n; i++) {
        model.EncodeSymbol(rc, in[i]);
        rc.Normalize();
        if (rc.Full()) return Status::OutputFull;
        if (!model.Sound()) return Status::Damaged;
    }
    model.EncodeSymbol(rc, -1);
    rc.Normalize();
    rc.Flush();
    if (rc.Full()) return Status::OutputFull;
    if (rc.Failed() || !model.Sound()) return Status::Damaged;
    *written = rc.Written();
    return Status::Ok;
}

Status DecodeBlock(const uint8_t* in, size_t n, int order, uint32_t memoryBytes, uint8_t* out, size_t capacity,
                   size_t* produced, ModelMemory* memory) {
    *produced = 0;
    if (!ValidParameters(order, memoryBytes)) return Status::BadParameters;
    ModelMemory own;
    Model model;
    if (!model.Allocate(memoryBytes, memory ? *memory : own)) return Status::NoMemory;
    model.Start(unsigned(order));
    RangeDecoder rc(in, n);
    size_t pos = 0;
    for (;;) {
        if (rc.Overrun()) return Status::Damaged;
        const int sym = model.DecodeSymbol(rc);
        if (sym == -2 || !model.Sound()) return Status::Damaged;
        if (sym < 0) break;
        if (pos >= capacity) return Status::OutputFull;
        out[pos++] = uint8_t(sym);
        rc.Normalize();
    }
    // The end of data came out of the bytes read so far; what follows it
    // (the rest of the encoder's flush) is not looked at.
    if (rc.Overrun()) return Status::Damaged;
    *produced = pos;
    return Status::Ok;
}

}  // namespace vault::ppmd
