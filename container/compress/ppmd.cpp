// PPMd variant G, written by hand: no maintained library carries this
// variant (the PPMd found in archivers is a later one whose bytes differ).
//
// The model lives in one heap of the size the block names. Inside it every
// link is a 32-bit offset from the heap base, so the memory layout (12-byte
// units, 6-byte symbol states) and with it the moment the model runs out of
// memory and restarts are the same on every platform.
//
// Not yet checked against records written by the database product's own
// engine (none were at hand): the binary-context index with its high-bit
// flags, the SEE table shape and start values, the frequency inheritance in
// UpdateModel/CreateSuccessors, the allocator's gluing order, and the end of
// data as an escape below the root followed by a normalise and a 4-byte
// flush. When a real record decodes wrongly, look there first.
#include "container/compress/ppmd.h"

#include <cstring>
#include <new>

namespace vault::ppmd {
namespace {

constexpr unsigned kUnitSize = 12;
constexpr unsigned kNumIndexes = 4 + 4 + 4 + 26;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntBits;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// A symbol of a context: the byte, its frequency and the context that
// follows it (or, before that context exists, a position in the text area).
struct __attribute__((packed)) State {
    uint8_t Symbol;
    uint8_t Freq;
    uint32_t Successor;
};
static_assert(sizeof(State) == 6);

// One unit. A context with a single symbol keeps that symbol's state in
// place of SummFreq and Stats (bytes 2 to 7).
struct __attribute__((packed)) Context {
    uint16_t NumStats;
    uint16_t SummFreq;
    uint32_t Stats;
    uint32_t Suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// Header of a free block while free blocks are glued together.
struct __attribute__((packed)) FreeBlock {
    uint16_t Stamp;
    uint16_t NU;
    uint32_t Next;
    uint32_t Prev;
};
static_assert(sizeof(FreeBlock) == kUnitSize);

// Secondary escape estimation for contexts whose symbols were partly masked.
struct See {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
};

struct Tables {
    uint8_t Indx2Units[kNumIndexes];
    uint8_t Units2Indx[128];
    uint8_t NS2Indx[256];
    uint8_t NS2BSIndx[256];
    uint8_t HB2Flag[256];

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
        NS2BSIndx[0] = 2 * 0;
        NS2BSIndx[1] = 2 * 1;
        std::memset(NS2BSIndx + 2, 2 * 2, 9);
        std::memset(NS2BSIndx + 11, 2 * 3, 256 - 11);
        for (i = 0; i < 3; i++) NS2Indx[i] = uint8_t(i);
        unsigned m = i, step = 1;
        for (k = 1; i < 256; i++) {
            NS2Indx[i] = uint8_t(m);
            if (--k == 0) {
                k = ++step;
                m++;
            }
        }
        std::memset(HB2Flag, 0, 0x40);
        std::memset(HB2Flag + 0x40, 0x08, 0x100 - 0x40);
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
    bool Overrun() const { return overrun_; }
    // The encoder's output is exactly what its decoder reads.
    bool ConsumedAll() const { return pos_ == n_ && !overrun_; }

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
        alignOffset_ = 4 - (size & 3);
        // One unit more than the model uses: the list head while gluing.
        heap_ = memory.Get(size_t(alignOffset_) + size + kUnitSize);
        if (!heap_) return false;
        size_ = size;
        return true;
    }

    void Start(unsigned maxOrder) {
        maxOrder_ = maxOrder;
        dummySee_.Shift = kPeriodBits;
        dummySee_.Summ = 0;
        dummySee_.Count = 64;
        std::memset(charMask_, 0, sizeof(charMask_));
        escCount_ = 1;
        Restart();
    }

    void EncodeSymbol(RangeEncoder& rc, int symbol);
    int DecodeSymbol(RangeDecoder& rc);  // -1 end of data, -2 damaged

private:
    // ---- memory ----
    uint32_t Ref(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - heap_); }
    Context* Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(heap_ + ref); }
    State* StatsOf(const Context* c) const { return reinterpret_cast<State*>(heap_ + c->Stats); }
    static State* OneState(Context* c) { return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(c) + 2); }
    Context* SuffixOf(const Context* c) const { return Ctx(c->Suffix); }
    FreeBlock* Node(uint32_t ref) const { return reinterpret_cast<FreeBlock*>(heap_ + ref); }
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
    void GlueFreeBlocks();
    void* AllocUnitsRare(unsigned indx);
    void* AllocUnits(unsigned indx) {
        if (freeList_[indx] != 0) return RemoveNode(indx);
        uint32_t numBytes = I2U(indx) * kUnitSize;
        if (numBytes <= uint32_t(hiUnit_ - loUnit_)) {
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
    Context* CreateSuccessors(bool skip);
    void UpdateModel();
    void Rescale();
    void NextContext() {
        uint8_t* c = heap_ + foundState_->Successor;
        if (orderFall_ == 0 && c > text_) {
            minContext_ = maxContext_ = reinterpret_cast<Context*>(c);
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
        runLength_ += int(prevSuccess_);
        minContext_->SummFreq += 4;
        if ((foundState_->Freq += 4) > kMaxFreq) Rescale();
        NextContext();
    }
    void Update2() {
        minContext_->SummFreq += 4;
        if ((foundState_->Freq += 4) > kMaxFreq) Rescale();
        runLength_ = initRL_;
        UpdateModel();
    }
    void UpdateBin() {
        foundState_->Freq = uint8_t(foundState_->Freq + (foundState_->Freq < 128 ? 1 : 0));
        prevSuccess_ = 1;
        runLength_++;
        NextContext();
    }
    uint16_t* BinSumm() {
        State* s = OneState(minContext_);
        hiBitsFlag_ = tb_.HB2Flag[foundState_->Symbol];
        return &binSumm_[s->Freq - 1][prevSuccess_ + tb_.NS2BSIndx[SuffixOf(minContext_)->NumStats - 1] +
                                      hiBitsFlag_ + 2 * tb_.HB2Flag[s->Symbol] + ((runLength_ >> 26) & 0x20)];
    }
    See* MakeEscFreq(unsigned numMasked, uint32_t* escFreq) {
        Context* mc = minContext_;
        unsigned numStats = mc->NumStats;
        if (numStats != 256) {
            unsigned nonMasked = numStats - numMasked;
            See* see = see_[tb_.NS2Indx[nonMasked - 1]] +
                       (nonMasked < unsigned(SuffixOf(mc)->NumStats) - numStats) +
                       2 * unsigned(mc->SummFreq < 11 * numStats) + 4 * unsigned(numMasked > nonMasked) +
                       hiBitsFlag_;
            unsigned r = see->Summ >> see->Shift;
            see->Summ = uint16_t(see->Summ - r);
            *escFreq = r + (r == 0);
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

    const Tables& tb_;
    uint8_t* heap_ = nullptr;
    uint32_t size_ = 0;
    uint32_t alignOffset_ = 0;
    uint8_t* text_ = nullptr;
    uint8_t* unitsStart_ = nullptr;
    uint8_t* loUnit_ = nullptr;
    uint8_t* hiUnit_ = nullptr;
    uint32_t freeList_[kNumIndexes] = {};
    unsigned glueCount_ = 0;

    Context* minContext_ = nullptr;
    Context* maxContext_ = nullptr;
    State* foundState_ = nullptr;
    unsigned orderFall_ = 0;
    unsigned initEsc_ = 0;
    unsigned prevSuccess_ = 0;
    unsigned maxOrder_ = 0;
    unsigned hiBitsFlag_ = 0;
    int runLength_ = 0;
    int initRL_ = 0;

    uint8_t charMask_[256];
    uint8_t escCount_ = 1;
    See dummySee_{};
    See see_[25][16];
    uint16_t binSumm_[128][64];
};

void Model::GlueFreeBlocks() {
    const uint32_t head = alignOffset_ + size_;
    uint32_t n = head;
    glueCount_ = 255;

    // One doubly-linked list of every free block, each stamped 0 with its size.
    for (unsigned i = 0; i < kNumIndexes; i++) {
        const uint16_t nu = uint16_t(I2U(i));
        uint32_t next = freeList_[i];
        freeList_[i] = 0;
        while (next != 0) {
            FreeBlock* node = Node(next);
            uint32_t following;
            std::memcpy(&following, node, 4);
            node->Next = n;
            Node(n)->Prev = next;
            n = next;
            next = following;
            node->Stamp = 0;
            node->NU = nu;
        }
    }
    Node(head)->Stamp = 1;
    Node(head)->Next = n;
    Node(n)->Prev = head;
    if (loUnit_ != hiUnit_) reinterpret_cast<FreeBlock*>(loUnit_)->Stamp = 1;

    // Join each block with the free blocks that follow it in memory.
    while (n != head) {
        FreeBlock* node = Node(n);
        uint32_t nu = node->NU;
        for (;;) {
            FreeBlock* node2 = Node(n + nu * kUnitSize);
            nu += node2->NU;
            if (node2->Stamp != 0 || nu >= 0x10000) break;
            Node(node2->Prev)->Next = node2->Next;
            Node(node2->Next)->Prev = node2->Prev;
            node->NU = uint16_t(nu);
        }
        n = node->Next;
    }

    // Hand the joined blocks back to the size classes.
    for (n = Node(head)->Next; n != head;) {
        FreeBlock* node = Node(n);
        const uint32_t next = node->Next;
        unsigned nu = node->NU;
        uint8_t* p = reinterpret_cast<uint8_t*>(node);
        for (; nu > 128; nu -= 128, p += 128 * kUnitSize) InsertNode(p, kNumIndexes - 1);
        unsigned i = U2I(nu);
        if (I2U(i) != nu) {
            unsigned k = I2U(--i);
            InsertNode(p + k * kUnitSize, nu - k - 1);
        }
        InsertNode(p, i);
        n = next;
    }
}

void* Model::AllocUnitsRare(unsigned indx) {
    if (glueCount_ == 0) {
        GlueFreeBlocks();
        if (freeList_[indx] != 0) return RemoveNode(indx);
    }
    unsigned i = indx;
    do {
        if (++i == kNumIndexes) {
            uint32_t numBytes = I2U(indx) * kUnitSize;
            glueCount_--;
            if (uint32_t(unitsStart_ - text_) > numBytes) return unitsStart_ -= numBytes;
            return nullptr;
        }
    } while (freeList_[i] == 0);
    void* r = RemoveNode(i);
    SplitBlock(r, i, indx);
    return r;
}

void Model::Restart() {
    std::memset(freeList_, 0, sizeof(freeList_));
    text_ = heap_ + alignOffset_;
    hiUnit_ = text_ + size_;
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glueCount_ = 0;

    orderFall_ = maxOrder_;
    runLength_ = initRL_ = -int(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    prevSuccess_ = 0;

    hiUnit_ -= kUnitSize;
    minContext_ = maxContext_ = reinterpret_cast<Context*>(hiUnit_);
    minContext_->Suffix = 0;
    minContext_->NumStats = 256;
    minContext_->SummFreq = 256 + 1;
    foundState_ = reinterpret_cast<State*>(loUnit_);
    loUnit_ += (256 / 2) * kUnitSize;
    minContext_->Stats = Ref(foundState_);
    for (unsigned i = 0; i < 256; i++) {
        State* s = &foundState_[i];
        s->Symbol = uint8_t(i);
        s->Freq = 1;
        s->Successor = 0;
    }
    for (unsigned i = 0; i < 128; i++) {
        for (unsigned k = 0; k < 8; k++) {
            const uint16_t val = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
            for (unsigned m = 0; m < 64; m += 8) binSumm_[i][k + m] = val;
        }
    }
    for (unsigned i = 0; i < 25; i++) {
        for (unsigned k = 0; k < 16; k++) {
            See& s = see_[i][k];
            s.Shift = kPeriodBits - 4;
            s.Summ = uint16_t((5 * i + 10) << s.Shift);
            s.Count = 4;
        }
    }
}

Context* Model::CreateSuccessors(bool skip) {
    Context* c = minContext_;
    const uint32_t upBranch = foundState_->Successor;
    State* ps[64];
    unsigned numPs = 0;
    if (!skip) ps[numPs++] = foundState_;

    while (c->Suffix) {
        c = SuffixOf(c);
        State* s;
        if (c->NumStats != 1) {
            for (s = StatsOf(c); s->Symbol != foundState_->Symbol; s++) {
            }
        } else {
            s = OneState(c);
        }
        if (s->Successor != upBranch) {
            c = Ctx(s->Successor);
            if (numPs == 0) return c;
            break;
        }
        ps[numPs++] = s;
    }

    State upState;
    upState.Symbol = heap_[upBranch];
    upState.Successor = upBranch + 1;
    if (c->NumStats == 1) {
        upState.Freq = OneState(c)->Freq;
    } else {
        State* s;
        for (s = StatsOf(c); s->Symbol != upState.Symbol; s++) {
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

    do {
        Context* c1 = AllocContext();
        if (!c1) return nullptr;
        c1->NumStats = 1;
        *OneState(c1) = upState;
        c1->Suffix = Ref(c);
        ps[--numPs]->Successor = Ref(c1);
        c = c1;
    } while (numPs != 0);
    return c;
}

void Model::UpdateModel() {
    uint32_t fSuccessor = foundState_->Successor;
    const uint8_t fSymbol = foundState_->Symbol;
    const unsigned fFreq = foundState_->Freq;

    if (fFreq < kMaxFreq / 4 && minContext_->Suffix != 0) {
        Context* c = SuffixOf(minContext_);
        if (c->NumStats == 1) {
            State* s = OneState(c);
            if (s->Freq < 32) s->Freq++;
        } else {
            State* s = StatsOf(c);
            if (s->Symbol != fSymbol) {
                do {
                    s++;
                } while (s->Symbol != fSymbol);
                if (s[0].Freq >= s[-1].Freq) {
                    State t = s[0];
                    s[0] = s[-1];
                    s[-1] = t;
                    s--;
                }
            }
            if (s->Freq < kMaxFreq - 9) {
                s->Freq += 2;
                c->SummFreq += 2;
            }
        }
    }

    if (orderFall_ == 0) {
        minContext_ = maxContext_ = CreateSuccessors(true);
        if (!minContext_) {
            Restart();
            return;
        }
        foundState_->Successor = Ref(minContext_);
        return;
    }

    *text_++ = fSymbol;
    uint32_t successor = Ref(text_);
    if (text_ >= unitsStart_) {
        Restart();
        return;
    }

    if (fSuccessor) {
        if (fSuccessor <= successor) {  // still a text position: make the context
            Context* cs = CreateSuccessors(false);
            if (!cs) {
                Restart();
                return;
            }
            fSuccessor = Ref(cs);
        }
        if (--orderFall_ == 0) {
            successor = fSuccessor;
            text_ -= (maxContext_ != minContext_);
        }
    } else {
        foundState_->Successor = successor;
        fSuccessor = Ref(minContext_);
    }

    const unsigned ns = minContext_->NumStats;
    const unsigned s0 = minContext_->SummFreq - ns - (fFreq - 1);

    for (Context* c = maxContext_; c != minContext_; c = SuffixOf(c)) {
        unsigned ns1 = c->NumStats;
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
    }
    maxContext_ = minContext_ = Ctx(fSuccessor);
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
        hiBitsFlag_ = tb_.HB2Flag[foundState_->Symbol];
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
        rc.Normalize();
        const unsigned numMasked = mc->NumStats;
        do {
            orderFall_++;
            if (!mc->Suffix) return;  // escaped below the root: end of data
            mc = SuffixOf(mc);
        } while (mc->NumStats == numMasked);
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
        hiBitsFlag_ = tb_.HB2Flag[foundState_->Symbol];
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
        rc.Normalize();
        const unsigned numMasked = mc->NumStats;
        do {
            orderFall_++;
            if (!mc->Suffix) return -1;
            mc = SuffixOf(mc);
        } while (mc->NumStats == numMasked);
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
    }
    model.EncodeSymbol(rc, -1);
    rc.Normalize();
    rc.Flush();
    if (rc.Full()) return Status::OutputFull;
    if (rc.Failed()) return Status::Damaged;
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
    if (rc.Overrun()) return Status::Damaged;
    size_t pos = 0;
    for (;;) {
        const int sym = model.DecodeSymbol(rc);
        if (sym == -2) return Status::Damaged;
        if (sym < 0) break;
        if (pos >= capacity) return Status::OutputFull;
        out[pos++] = uint8_t(sym);
        rc.Normalize();
        if (rc.Overrun()) return Status::Damaged;
    }
    if (!rc.ConsumedAll()) return Status::Damaged;
    *produced = pos;
    return Status::Ok;
}

}  // namespace vault::ppmd
