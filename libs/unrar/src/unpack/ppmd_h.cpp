// ppmd_h.cpp: PPMd variant H (Dmitry Shkarin's model, as RAR 3 uses it) and RAR's
// carry-less range decoder. Every rule here — the sub-allocator's units and free lists,
// the model's update, rescaling and restart, the SEE contexts — is the format's own: the
// encoder runs the same model, so one step done otherwise decodes garbage from there on.
// The facts were read from the descriptions and sources of the readers that implement the
// format (unar's and 7-Zip's PPMd H, libarchive's RAR reader); nothing is copied.
#include "ppmd_h.h"

#include <new>

namespace unrar {

namespace {
constexpr int kN1 = 4, kN2 = 4, kN3 = 4, kN4 = (128 + 3 - 1 * kN1 - 2 * kN2 - 3 * kN3) / 4;
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kIntBits = 7, kPeriodBits = 7, kTotBits = kIntBits + kPeriodBits;
constexpr uint32_t kInterval = 1u << kIntBits, kBinScale = 1u << kTotBits;
constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint32_t kStateSize = 6;
}  // namespace

// ---- the sub-allocator ----

bool PpmdH::StartAllocator(uint32_t megabytes) {
    const uint32_t size = megabytes << 20;
    if (allocator_size_ == size && heap_) return true;
    heap_.reset();
    allocator_size_ = 0;
    heap_size_ = 0;
    // One unit more for the reads just past the last unit, one for the list head.
    const size_t alloc = size_t(size) / kUnit * kUnit + 2 * kUnit;
    uint8_t *p = static_cast<uint8_t *>(std::calloc(kHeapStart + alloc, 1));
    if (!p) return false;
    heap_.reset(p);
    heap_size_ = kHeapStart + alloc;
    heap_end_ = uint32_t(kHeapStart + alloc - kUnit);
    allocator_size_ = size;
    return true;
}

void PpmdH::InitAllocator() {
    std::memset(free_list_, 0, sizeof free_list_);
    text_ = kHeapStart;
    const uint32_t size2 = kUnit * (allocator_size_ / 8 / kUnit * 7);
    const uint32_t size1 = allocator_size_ - size2;
    units_start_ = lo_unit_ = fake_units_start_ = kHeapStart + size1;
    hi_unit_ = lo_unit_ + size2;
    int i = 0, k = 1;
    for (; i < kN1; ++i, k += 1) indx2units_[i] = uint8_t(k);
    for (k++; i < kN1 + kN2; ++i, k += 2) indx2units_[i] = uint8_t(k);
    for (k++; i < kN1 + kN2 + kN3; ++i, k += 3) indx2units_[i] = uint8_t(k);
    for (k++; i < kIndexes; ++i, k += 4) indx2units_[i] = uint8_t(k);
    glue_count_ = 0;
    for (i = 0, k = 0; k < 128; ++k) {
        i += indx2units_[i] < k + 1;
        units2indx_[k] = uint8_t(i);
    }
}

void PpmdH::InsertNode(uint32_t p, int index) {
    Set32(p, free_list_[index]);
    free_list_[index] = p;
}

uint32_t PpmdH::RemoveNode(int index) {
    uint32_t p = free_list_[index];
    free_list_[index] = U32(p);
    return p;
}

void PpmdH::SplitBlock(uint32_t p, int old_index, int new_index) {
    int diff = indx2units_[old_index] - indx2units_[new_index];
    p += kUnit * indx2units_[new_index];
    int i = units2indx_[diff - 1];
    if (indx2units_[i] != diff) {
        InsertNode(p, --i);
        p += kUnit * indx2units_[i];
        diff -= indx2units_[i];
    }
    InsertNode(p, units2indx_[diff - 1]);
}

// Free blocks, as a doubly linked list through unit 0 (the head): stamp u16 @0, units u16
// @2, next u32 @4, previous u32 @8.
void PpmdH::GlueFreeBlocks() {
    auto next = [&](uint32_t b) { return U32(b + 4); };
    auto prev = [&](uint32_t b) { return U32(b + 8); };
    auto remove = [&](uint32_t b) {
        Set32(prev(b) + 4, next(b));
        Set32(next(b) + 8, prev(b));
    };
    Set32(4, 0);
    Set32(8, 0);
    if (lo_unit_ != hi_unit_) heap_[lo_unit_] = 0;
    for (int i = 0; i < kIndexes; ++i) {
        while (free_list_[i]) {
            uint32_t p = RemoveNode(i);
            // Insert after the head.
            Set32(p + 8, 0);
            Set32(p + 4, next(0));
            Set32(next(0) + 8, p);
            Set32(4, p);
            Set16(p, 0xffff);
            Set16(p + 2, indx2units_[i]);
        }
    }
    for (uint32_t p = next(0); p != 0; p = next(p)) {
        for (;;) {
            uint32_t p1 = p + kUnit * U16(p + 2);
            if (U16(p1) != 0xffff || uint32_t(U16(p + 2)) + U16(p1 + 2) >= 0x10000) break;
            remove(p1);
            Set16(p + 2, U16(p + 2) + U16(p1 + 2));
        }
    }
    for (uint32_t p; (p = next(0)) != 0;) {
        remove(p);
        int size = U16(p + 2);
        for (; size > 128; size -= 128, p += 128 * kUnit) InsertNode(p, kIndexes - 1);
        int i = units2indx_[size - 1];
        if (indx2units_[i] != size) {
            int k = size - indx2units_[--i];
            InsertNode(p + kUnit * (size - k), k - 1);
        }
        InsertNode(p, i);
    }
}

uint32_t PpmdH::AllocUnitsRare(int index) {
    if (glue_count_ == 0) {
        glue_count_ = 255;
        GlueFreeBlocks();
        if (free_list_[index]) return RemoveNode(index);
    }
    int i = index;
    do {
        if (++i == kIndexes) {
            glue_count_--;
            const uint32_t bytes = kUnit * indx2units_[index];
            if (int64_t(fake_units_start_) - int64_t(text_) > int64_t(bytes)) {
                fake_units_start_ -= bytes;
                units_start_ -= bytes;
                return units_start_;
            }
            return 0;
        }
    } while (!free_list_[i]);
    uint32_t p = RemoveNode(i);
    SplitBlock(p, i, index);
    return p;
}

uint32_t PpmdH::AllocUnits(int units) {
    int index = units2indx_[units - 1];
    if (free_list_[index]) return RemoveNode(index);
    uint32_t p = lo_unit_;
    lo_unit_ += kUnit * indx2units_[index];
    if (lo_unit_ <= hi_unit_) return p;
    lo_unit_ -= kUnit * indx2units_[index];
    return AllocUnitsRare(index);
}

uint32_t PpmdH::AllocContext() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnit;
    if (free_list_[0]) return RemoveNode(0);
    return AllocUnitsRare(0);
}

uint32_t PpmdH::ExpandUnits(uint32_t old, int old_units) {
    int i0 = units2indx_[old_units - 1], i1 = units2indx_[old_units];
    if (i0 == i1) return old;
    uint32_t p = AllocUnits(old_units + 1);
    if (p) {
        std::memmove(P(p), P(old), kUnit * old_units);
        InsertNode(old, i0);
    }
    return p;
}

uint32_t PpmdH::ShrinkUnits(uint32_t old, int old_units, int new_units) {
    int i0 = units2indx_[old_units - 1], i1 = units2indx_[new_units - 1];
    if (i0 == i1) return old;
    if (free_list_[i1]) {
        uint32_t p = RemoveNode(i1);
        std::memmove(P(p), P(old), kUnit * new_units);
        InsertNode(old, i0);
        return p;
    }
    SplitBlock(old, i0, i1);
    return old;
}

void PpmdH::FreeUnits(uint32_t p, int units) { InsertNode(p, units2indx_[units - 1]); }

// ---- the model ----

void PpmdH::RestartModel() {
    std::memset(char_mask_, 0, sizeof char_mask_);
    InitAllocator();
    init_rl_ = -(max_order_ < 12 ? max_order_ : 12) - 1;
    min_context_ = max_context_ = AllocContext();
    SetSuffix(min_context_, 0);
    order_fall_ = max_order_;
    SetNumStats(min_context_, 256);
    SetSummFreq(min_context_, 257);
    found_state_ = AllocUnits(256 / 2);
    SetStats(min_context_, found_state_);
    run_length_ = init_rl_;
    prev_success_ = 0;
    for (uint32_t i = 0; i < 256; ++i) PutState(found_state_ + i * kStateSize, State{uint8_t(i), 1, 0});
    static const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
    for (int i = 0; i < 128; ++i)
        for (int k = 0; k < 8; ++k)
            for (int m = 0; m < 64; m += 8) bin_summ_[i][k + m] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
    for (int i = 0; i < 25; ++i)
        for (int k = 0; k < 16; ++k) see2_[i][k].Init(5 * i + 10);
}

void PpmdH::StartModel(int max_order) {
    esc_count_ = 1;
    max_order_ = max_order;
    RestartModel();
    ns2bs_indx_[0] = 2 * 0;
    ns2bs_indx_[1] = 2 * 1;
    std::memset(ns2bs_indx_ + 2, 2 * 2, 9);
    std::memset(ns2bs_indx_ + 11, 2 * 3, 256 - 11);
    int i = 0;
    for (; i < 3; ++i) ns2indx_[i] = uint8_t(i);
    for (int m = i, k = 1, step = 1; i < 256; ++i) {
        ns2indx_[i] = uint8_t(m);
        if (!--k) {
            k = ++step;
            m++;
        }
    }
    std::memset(hb2flag_, 0, 0x40);
    std::memset(hb2flag_ + 0x40, 0x08, 0x100 - 0x40);
    dummy_see2_.shift = kPeriodBits;
}

uint32_t PpmdH::FindSymbol(uint32_t context, uint8_t symbol) {
    uint32_t p = Stats(context);
    for (uint32_t n = NumStats(context); n > 0; --n, p += kStateSize)
        if (Symbol(p) == symbol) return p;
    broken_ = true;
    return 0;
}

void PpmdH::Rescale(uint32_t context) {
    const int old_ns = int(NumStats(context));
    int i = old_ns - 1;
    const uint32_t stats = Stats(context);
    for (uint32_t p = found_state_; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
    SetFreq(stats, Freq(stats) + 4);
    SetSummFreq(context, SummFreq(context) + 4);
    int esc_freq = int(SummFreq(context)) - int(Freq(stats));
    const uint32_t adder = order_fall_ != 0;
    uint32_t p = stats;
    SetFreq(p, (Freq(p) + adder) >> 1);
    uint32_t summ = Freq(p);
    do {
        p += kStateSize;
        esc_freq -= int(Freq(p));
        SetFreq(p, (Freq(p) + adder) >> 1);
        summ += Freq(p);
        if (Freq(p) > Freq(p - kStateSize)) {
            State tmp = GetState(p);
            uint32_t p1 = p;
            do {
                PutState(p1, GetState(p1 - kStateSize));
                p1 -= kStateSize;
            } while (p1 != stats && tmp.freq > Freq(p1 - kStateSize));
            PutState(p1, tmp);
        }
    } while (--i);
    if (Freq(p) == 0) {
        do {
            i++;
            p -= kStateSize;
        } while (Freq(p) == 0);
        esc_freq += i;
        SetNumStats(context, NumStats(context) - i);
        if (NumStats(context) == 1) {
            State tmp = GetState(stats);
            do {
                tmp.freq = uint8_t(tmp.freq - (tmp.freq >> 1));
                esc_freq >>= 1;
            } while (esc_freq > 1);
            FreeUnits(stats, (old_ns + 1) >> 1);
            found_state_ = OneState(context);
            PutState(found_state_, tmp);
            return;
        }
    }
    esc_freq -= esc_freq >> 1;
    SetSummFreq(context, summ + uint32_t(esc_freq));
    const int n0 = (old_ns + 1) >> 1, n1 = (int(NumStats(context)) + 1) >> 1;
    if (n0 != n1) SetStats(context, ShrinkUnits(stats, n0, n1));
    found_state_ = Stats(context);
}

uint32_t PpmdH::CreateChild(uint32_t context, uint32_t stats_ref, const State &first) {
    uint32_t pc = AllocContext();
    if (pc) {
        SetNumStats(pc, 1);
        PutState(OneState(pc), first);
        SetSuffix(pc, context);
        SetSuccessor(stats_ref, pc);
    }
    return pc;
}

uint32_t PpmdH::CreateSuccessors(bool skip, uint32_t p1) {
    uint32_t pc = min_context_;
    const uint32_t up_branch = Successor(found_state_);
    const uint8_t symbol = Symbol(found_state_);
    uint32_t ps[kMaxO];
    int n = 0;
    uint32_t p = 0;
    if (!skip) {
        ps[n++] = found_state_;
        if (!Suffix(pc)) goto no_loop;
    }
    if (p1) {
        p = p1;
        pc = Suffix(pc);
        goto loop_entry;
    }
    do {
        pc = Suffix(pc);
        if (NumStats(pc) != 1) {
            p = FindSymbol(pc, symbol);
            if (!p) return 0;
        } else {
            p = OneState(pc);
        }
    loop_entry:
        if (Successor(p) != up_branch) {
            pc = Successor(p);
            break;
        }
        if (n >= kMaxO) return 0;
        ps[n++] = p;
    } while (Suffix(pc));
no_loop:
    if (n == 0) return pc;
    if (up_branch == 0 || up_branch >= heap_end_) {
        broken_ = true;
        return 0;
    }
    State up;
    up.symbol = heap_[up_branch];
    up.successor = up_branch + 1;
    if (NumStats(pc) != 1) {
        if (pc <= text_) return 0;
        p = FindSymbol(pc, up.symbol);
        if (!p) return 0;
        const uint32_t cf = Freq(p) - 1;
        const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
        up.freq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    } else {
        up.freq = uint8_t(Freq(OneState(pc)));
    }
    do {
        pc = CreateChild(pc, ps[--n], up);
        if (!pc) return 0;
    } while (n);
    return pc;
}

void PpmdH::UpdateModel() {
    State fs = GetState(found_state_);
    uint32_t p = 0, pc, successor;
    if (fs.freq < kMaxFreq / 4 && (pc = Suffix(min_context_)) != 0) {
        if (NumStats(pc) != 1) {
            p = Stats(pc);
            if (Symbol(p) != fs.symbol) {
                p = FindSymbol(pc, fs.symbol);
                if (!p) return;
                if (Freq(p) >= Freq(p - kStateSize)) {
                    SwapStates(p, p - kStateSize);
                    p -= kStateSize;
                }
            }
            if (Freq(p) < kMaxFreq - 9) {
                SetFreq(p, Freq(p) + 2);
                SetSummFreq(pc, SummFreq(pc) + 2);
            }
        } else {
            p = OneState(pc);
            SetFreq(p, Freq(p) + (Freq(p) < 32));
        }
    }
    if (!order_fall_) {
        min_context_ = max_context_ = CreateSuccessors(true, p);
        SetSuccessor(found_state_, min_context_);
        if (!min_context_) goto restart;
        return;
    }
    heap_[text_++] = fs.symbol;
    successor = text_;
    if (text_ >= fake_units_start_) goto restart;
    if (fs.successor) {
        if (fs.successor <= text_ && (fs.successor = CreateSuccessors(false, p)) == 0) goto restart;
        if (!--order_fall_) {
            successor = fs.successor;
            text_ -= max_context_ != min_context_;
        }
    } else {
        SetSuccessor(found_state_, successor);
        fs.successor = min_context_;
    }
    {
        const uint32_t ns = NumStats(min_context_);
        const uint32_t s0 = SummFreq(min_context_) - ns - (fs.freq - 1u);
        for (pc = max_context_; pc != min_context_; pc = Suffix(pc)) {
            uint32_t ns1 = NumStats(pc);
            if (ns1 != 1) {
                if ((ns1 & 1) == 0) {
                    const uint32_t stats = ExpandUnits(Stats(pc), int(ns1 >> 1));
                    SetStats(pc, stats);
                    if (!stats) goto restart;
                }
                SetSummFreq(pc, SummFreq(pc) + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (SummFreq(pc) <= 8 * ns1)));
            } else {
                p = AllocUnits(1);
                if (!p) goto restart;
                PutState(p, GetState(OneState(pc)));
                SetStats(pc, p);
                if (Freq(p) < kMaxFreq / 4 - 1)
                    SetFreq(p, Freq(p) * 2);
                else
                    SetFreq(p, kMaxFreq - 4);
                SetSummFreq(pc, Freq(p) + uint32_t(init_esc_) + (ns > 3));
            }
            uint32_t cf = 2 * fs.freq * (SummFreq(pc) + 6);
            const uint32_t sf = s0 + SummFreq(pc);
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                SetSummFreq(pc, SummFreq(pc) + 3);
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                SetSummFreq(pc, SummFreq(pc) + cf);
            }
            p = Stats(pc) + ns1 * kStateSize;
            PutState(p, State{fs.symbol, uint8_t(cf), successor});
            SetNumStats(pc, ++ns1);
        }
    }
    max_context_ = min_context_ = fs.successor;
    return;
restart:
    RestartModel();
    esc_count_ = 0;
}

void PpmdH::DecodeBinSymbol(uint32_t context) {
    const uint32_t rs = OneState(context);
    const uint32_t suffix = Suffix(context);
    const uint32_t freq = Freq(rs);
    if (!suffix || freq == 0 || freq > 128 || !found_state_) {
        broken_ = true;
        return;
    }
    hi_bits_flag_ = hb2flag_[Symbol(found_state_)];
    uint16_t &bs = bin_summ_[freq - 1][prev_success_ + ns2bs_indx_[(NumStats(suffix) - 1) & 255] + hi_bits_flag_ +
                                       2 * hb2flag_[Symbol(rs)] + ((run_length_ >> 26) & 0x20)];
    if (GetCurrentShiftCount(kTotBits) < bs) {
        found_state_ = rs;
        SetFreq(rs, freq + (freq < 128));
        low_count_ = 0;
        high_count_ = bs;
        bs = uint16_t(bs + kInterval - ((bs + (1u << (kPeriodBits - 2))) >> kPeriodBits));
        prev_success_ = 1;
        run_length_++;
    } else {
        low_count_ = bs;
        bs = uint16_t(bs - ((bs + (1u << (kPeriodBits - 2))) >> kPeriodBits));
        high_count_ = kBinScale;
        init_esc_ = kExpEscape[bs >> 10];
        num_masked_ = 1;
        char_mask_[Symbol(rs)] = esc_count_;
        prev_success_ = 0;
        found_state_ = 0;
    }
}

void PpmdH::Update1(uint32_t context, uint32_t p) {
    found_state_ = p;
    SetFreq(p, Freq(p) + 4);
    SetSummFreq(context, SummFreq(context) + 4);
    if (Freq(p) > Freq(p - kStateSize)) {
        SwapStates(p, p - kStateSize);
        found_state_ = p -= kStateSize;
        if (Freq(p) > kMaxFreq) Rescale(context);
    }
}

bool PpmdH::DecodeSymbol1(uint32_t context) {
    scale_ = SummFreq(context);
    uint32_t p = Stats(context);
    uint32_t count;
    if (!GetCurrentCount(count) || count >= scale_) return false;
    uint32_t hi_cnt = Freq(p);
    if (count < hi_cnt) {
        high_count_ = hi_cnt;
        prev_success_ = 2 * hi_cnt > scale_;
        run_length_ += prev_success_;
        found_state_ = p;
        hi_cnt += 4;
        SetFreq(p, hi_cnt);
        SetSummFreq(context, SummFreq(context) + 4);
        if (hi_cnt > kMaxFreq) Rescale(context);
        low_count_ = 0;
        return true;
    }
    if (!found_state_) return false;
    prev_success_ = 0;
    int i = int(NumStats(context)) - 1;
    if (i <= 0) return false;
    while ((hi_cnt += Freq(p += kStateSize)) <= count) {
        if (--i == 0) {
            hi_bits_flag_ = hb2flag_[Symbol(found_state_)];
            low_count_ = hi_cnt;
            char_mask_[Symbol(p)] = esc_count_;
            i = (num_masked_ = int(NumStats(context))) - 1;
            found_state_ = 0;
            do {
                p -= kStateSize;
                char_mask_[Symbol(p)] = esc_count_;
            } while (--i);
            high_count_ = scale_;
            return true;
        }
    }
    high_count_ = hi_cnt;
    low_count_ = hi_cnt - Freq(p);
    Update1(context, p);
    return true;
}

void PpmdH::Update2(uint32_t context, uint32_t p) {
    found_state_ = p;
    SetFreq(p, Freq(p) + 4);
    SetSummFreq(context, SummFreq(context) + 4);
    if (Freq(p) > kMaxFreq) Rescale(context);
    esc_count_++;
    run_length_ = init_rl_;
}

PpmdH::See2 *PpmdH::MakeEscFreq2(uint32_t context, int diff) {
    const int ns = int(NumStats(context));
    if (ns != 256) {
        const int suffix_ns = int(NumStats(Suffix(context)));
        See2 *see =
            &see2_[ns2indx_[(diff - 1) & 255]][(diff < suffix_ns - ns) + 2 * (int(SummFreq(context)) < 11 * ns) +
                                               4 * (num_masked_ > diff) + hi_bits_flag_];
        scale_ = see->Mean();
        return see;
    }
    scale_ = 1;
    return &dummy_see2_;
}

bool PpmdH::DecodeSymbol2(uint32_t context) {
    int i = int(NumStats(context)) - num_masked_;
    if (i <= 0 || (NumStats(context) != 256 && !Suffix(context))) return false;
    See2 *see = MakeEscFreq2(context, i);
    uint32_t ps[256];
    int n = 0;
    uint32_t p = Stats(context);
    const uint32_t end = p + NumStats(context) * kStateSize;
    uint32_t hi_cnt = 0;
    do {
        for (;; p += kStateSize) {
            if (p >= end) return false;
            if (char_mask_[Symbol(p)] != esc_count_) break;
        }
        hi_cnt += Freq(p);
        if (n >= 256) return false;
        ps[n++] = p;
        p += kStateSize;
    } while (--i);
    scale_ += hi_cnt;
    uint32_t count;
    if (!GetCurrentCount(count) || count >= scale_) return false;
    if (count < hi_cnt) {
        int k = 0;
        p = ps[0];
        hi_cnt = 0;
        while ((hi_cnt += Freq(p)) <= count) {
            if (++k >= n) return false;
            p = ps[k];
        }
        high_count_ = hi_cnt;
        low_count_ = hi_cnt - Freq(p);
        see->Update();
        Update2(context, p);
    } else {
        low_count_ = hi_cnt;
        high_count_ = scale_;
        for (int k = 0; k < n; ++k) char_mask_[Symbol(ps[k])] = esc_count_;
        see->summ = uint16_t(see->summ + scale_);
        num_masked_ = int(NumStats(context));
    }
    return true;
}

void PpmdH::ClearMask() {
    esc_count_ = 1;
    std::memset(char_mask_, 0, sizeof char_mask_);
}

// ---- the range decoder and the symbol loop ----

void PpmdH::Normalize() {
    for (;;) {
        if ((low_ ^ (low_ + range_)) >= kTop) {
            if (range_ >= kBot) return;
            range_ = (0u - low_) & (kBot - 1);
        }
        if (range_ == 0) {
            broken_ = true;
            return;
        }
        code_ = (code_ << 8) | in_->NextByte();
        range_ <<= 8;
        low_ <<= 8;
    }
}

bool PpmdH::Start(PpmByteInput &in, int &escape) {
    in_ = &in;
    const int flags = in.NextByte();
    const bool reset = (flags & 0x20) != 0;
    int max_mb = 0;
    if (reset)
        max_mb = in.NextByte();
    else if (!heap_ || !min_context_)
        return false;
    if (flags & 0x40) escape = in.NextByte();
    low_ = code_ = 0;
    range_ = 0xffffffffu;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in.NextByte();
    if (reset) {
        int max_order = (flags & 0x1f) + 1;
        if (max_order > 16) max_order = 16 + (max_order - 16) * 3;
        if (max_order == 1) {
            Reset();
            return false;
        }
        if (!StartAllocator(uint32_t(max_mb) + 1)) {
            Reset();
            return false;
        }
        broken_ = false;
        StartModel(max_order);
    }
    return min_context_ != 0 && !broken_;
}

void PpmdH::Reset() {
    min_context_ = max_context_ = found_state_ = 0;
    broken_ = false;
}

int PpmdH::DecodeChar() {
    if (broken_ || min_context_ <= text_ || min_context_ > heap_end_) return -1;
    if (NumStats(min_context_) != 1) {
        const uint32_t stats = Stats(min_context_);
        if (stats <= text_ || stats > heap_end_) return -1;
        if (!DecodeSymbol1(min_context_)) return -1;
    } else {
        DecodeBinSymbol(min_context_);
    }
    DecodeRange();
    while (!found_state_) {
        Normalize();
        if (broken_) return -1;
        do {
            order_fall_++;
            min_context_ = Suffix(min_context_);
            if (min_context_ <= text_ || min_context_ > heap_end_) return -1;
        } while (int(NumStats(min_context_)) == num_masked_);
        if (!DecodeSymbol2(min_context_)) return -1;
        DecodeRange();
    }
    const int symbol = Symbol(found_state_);
    if (!order_fall_ && Successor(found_state_) > text_) {
        min_context_ = max_context_ = Successor(found_state_);
    } else {
        UpdateModel();
        if (esc_count_ == 0) ClearMask();
    }
    Normalize();
    return broken_ ? -1 : symbol;
}

}  // namespace unrar
