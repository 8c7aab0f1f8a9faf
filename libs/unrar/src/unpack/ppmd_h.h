// ppmd_h.h: the PPMd variant H model with the range decoder RAR 3 pairs it with.
// The model's memory is one byte heap addressed by 32-bit offsets, laid out as the
// original 32-bit program lays it out (12-byte units, 6-byte states): the model restarts
// when that memory is full, so the decoder must run out of memory exactly where the
// encoder did, which only the same layout guarantees.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace unrar {

// Where the range decoder takes its bytes from.
class PpmByteInput {
public:
    virtual ~PpmByteInput() = default;
    virtual uint8_t NextByte() = 0;
};

class PpmdH {
public:
    // Reads the model's parameters from the start of a PPMd block (the flags byte, then the
    // memory size and escape byte where the flags say so) and starts the range decoder.
    // `escape` is the stream's escape symbol, changed when the block gives a new one.
    // false: the block is invalid (a model to continue that does not exist, order 1,
    // memory that cannot be had).
    bool Start(PpmByteInput &in, int &escape);
    // The next symbol (0..255), or -1 when the data cannot be a PPMd stream.
    int DecodeChar();
    // Drops the model; the next block must start a new one.
    void Reset();
    size_t MemorySize() const { return heap_size_; }

private:
    // The heap: offset 0 is the null reference; the allocator's own list head lives in the
    // first unit, the model's memory starts after it.
    static constexpr uint32_t kUnit = 12;
    static constexpr uint32_t kHeapStart = kUnit;
    static constexpr int kIndexes = 38;
    static constexpr int kMaxO = 64;

    // Field access. A context: NumStats u16 @0, SummFreq u16 @2 (or OneState: Symbol @2,
    // Freq @3, Successor u32 @4), Stats u32 @4, Suffix u32 @8. A state: Symbol @0, Freq @1,
    // Successor u32 @2.
    static_assert(std::endian::native == std::endian::little, "the heap's fields are read in place");
    uint8_t *P(uint32_t at) { return heap_.get() + at; }
    uint16_t U16(uint32_t at) const {
        uint16_t v;
        std::memcpy(&v, heap_.get() + at, 2);
        return v;
    }
    uint32_t U32(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, heap_.get() + at, 4);
        return v;
    }
    void Set16(uint32_t at, uint32_t v) {
        uint16_t w = uint16_t(v);
        std::memcpy(heap_.get() + at, &w, 2);
    }
    void Set32(uint32_t at, uint32_t v) { std::memcpy(heap_.get() + at, &v, 4); }
    uint32_t NumStats(uint32_t c) const { return U16(c); }
    void SetNumStats(uint32_t c, uint32_t v) { Set16(c, v); }
    uint32_t SummFreq(uint32_t c) const { return U16(c + 2); }
    void SetSummFreq(uint32_t c, uint32_t v) { Set16(c + 2, v); }
    uint32_t Stats(uint32_t c) const { return U32(c + 4); }
    void SetStats(uint32_t c, uint32_t v) { Set32(c + 4, v); }
    uint32_t Suffix(uint32_t c) const { return U32(c + 8); }
    void SetSuffix(uint32_t c, uint32_t v) { Set32(c + 8, v); }
    static uint32_t OneState(uint32_t c) { return c + 2; }
    uint8_t Symbol(uint32_t s) const { return heap_[s]; }
    uint32_t Freq(uint32_t s) const { return heap_[s + 1]; }
    void SetFreq(uint32_t s, uint32_t v) { heap_[s + 1] = uint8_t(v); }
    uint32_t Successor(uint32_t s) const { return U32(s + 2); }
    void SetSuccessor(uint32_t s, uint32_t v) { Set32(s + 2, v); }
    struct State {
        uint8_t symbol = 0, freq = 0;
        uint32_t successor = 0;
    };
    State GetState(uint32_t s) const { return {heap_[s], heap_[s + 1], U32(s + 2)}; }
    void PutState(uint32_t s, const State &v) {
        heap_[s] = v.symbol;
        heap_[s + 1] = v.freq;
        Set32(s + 2, v.successor);
    }
    void SwapStates(uint32_t a, uint32_t b) {
        State t = GetState(a);
        PutState(a, GetState(b));
        PutState(b, t);
    }

    // The sub-allocator.
    bool StartAllocator(uint32_t megabytes);
    void InitAllocator();
    void InsertNode(uint32_t p, int index);
    uint32_t RemoveNode(int index);
    void SplitBlock(uint32_t p, int old_index, int new_index);
    void GlueFreeBlocks();
    uint32_t AllocUnitsRare(int index);
    uint32_t AllocUnits(int units);
    uint32_t AllocContext();
    uint32_t ExpandUnits(uint32_t old, int old_units);
    uint32_t ShrinkUnits(uint32_t old, int old_units, int new_units);
    void FreeUnits(uint32_t p, int units);

    // The model.
    void RestartModel();
    void StartModel(int max_order);
    void Rescale(uint32_t context);
    uint32_t CreateSuccessors(bool skip, uint32_t p1);
    void UpdateModel();
    bool DecodeSymbol1(uint32_t context);
    void DecodeBinSymbol(uint32_t context);
    bool DecodeSymbol2(uint32_t context);
    void Update1(uint32_t context, uint32_t p);
    void Update2(uint32_t context, uint32_t p);
    uint32_t CreateChild(uint32_t context, uint32_t stats_ref, const State &first);
    void ClearMask();

    // The range decoder.
    void Normalize();
    // false when the scale leaves no range (damaged data).
    bool GetCurrentCount(uint32_t &count) {
        if (scale_ == 0 || (range_ /= scale_) == 0) return false;
        count = (code_ - low_) / range_;
        return true;
    }
    uint32_t GetCurrentShiftCount(unsigned shift) { return (code_ - low_) / (range_ >>= shift); }
    void DecodeRange() {
        if (high_count_ <= low_count_) broken_ = true;
        low_ += range_ * low_count_;
        range_ *= high_count_ - low_count_;
    }
    uint32_t FindSymbol(uint32_t context, uint8_t symbol);

    struct See2 {
        uint16_t summ = 0;
        uint8_t shift = 0, count = 0;
        void Init(int value) {
            shift = 7 - 4;
            summ = uint16_t(value << shift);
            count = 4;
        }
        uint32_t Mean() {
            uint32_t v = uint32_t(summ >> shift);
            summ = uint16_t(summ - v);
            return v + (v == 0);
        }
        void Update() {
            if (shift < 7 && --count == 0) {
                summ = uint16_t(summ + summ);
                count = uint8_t(3 << shift++);
            }
        }
    };
    See2 *MakeEscFreq2(uint32_t context, int diff);

    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> heap_;  // calloc: pages the model never reaches cost nothing
    size_t heap_size_ = 0;
    bool broken_ = false;          // an invariant of the model failed: the data is damaged
    uint32_t allocator_size_ = 0;  // the model's memory as the stream asks for it
    uint32_t heap_end_ = 0;
    uint32_t text_ = 0, units_start_ = 0, lo_unit_ = 0, hi_unit_ = 0, fake_units_start_ = 0;
    uint32_t free_list_[kIndexes] = {};
    uint8_t indx2units_[kIndexes] = {};
    uint8_t units2indx_[128] = {};
    int glue_count_ = 0;

    uint32_t min_context_ = 0, max_context_ = 0, found_state_ = 0;
    int num_masked_ = 0, init_esc_ = 0, order_fall_ = 0, max_order_ = 0, run_length_ = 0, init_rl_ = 0;
    int prev_success_ = 0, hi_bits_flag_ = 0;
    uint8_t esc_count_ = 0;
    uint8_t char_mask_[256] = {};
    uint8_t ns2indx_[256] = {}, ns2bs_indx_[256] = {}, hb2flag_[256] = {};
    See2 see2_[25][16], dummy_see2_;
    uint16_t bin_summ_[128][64] = {};

    PpmByteInput *in_ = nullptr;
    uint32_t low_ = 0, code_ = 0, range_ = 0;
    uint32_t low_count_ = 0, high_count_ = 0, scale_ = 0;
};

}  // namespace unrar
