// pic.cpp: ACE 2.0 PIC mode (7): row-by-row image prediction with context models and Golomb-Rice codes.
#include "pic.h"

#include <bit>
#include <cstdlib>

namespace unace {
namespace {

constexpr int kContexts = 365;
// A Golomb-Rice unary part longer than this cannot come from 8-bit samples.
constexpr unsigned kMaxUnary = 1024;

int SignificantBits(unsigned v) { return static_cast<int>(std::bit_width(v)); }

// GR(k); false on an over-long unary part or a read past the data.
bool ReadRice(BitReader &bits, unsigned k, uint32_t &value) {
    value = bits.Read(k);
    unsigned ones = 0;
    while (bits.ReadBit()) {
        if (++ones > kMaxUnary || bits.Overrun()) return false;
        value += 1u << k;
    }
    return !bits.Overrun();
}

int Quantise(int delta) {
    const int m = std::abs(delta);
    const int q = m == 0 ? 0 : m <= 2 ? 1 : m <= 6 ? 2 : m <= 20 ? 3 : 4;
    return delta < 0 ? -q : q;
}

int ZBits(int delta) {
    const int s = static_cast<int8_t>(static_cast<uint8_t>(delta & 0xFF));
    return SignificantBits(static_cast<unsigned>(s >= 0 ? 2 * s : -2 * s - 1));
}

int Predictor(int q, int a, int b, int c) {
    switch (q) {
        case 0:
            return a;
        case 1:
            return b;
        case 2:
            return (a + b) >> 1;
        default:
            return (a + b - c) & 0xFF;
    }
}

}  // namespace

Status PicDecoder::Start(BitReader &bits) {
    uint32_t width, planes;
    if (!ReadRice(bits, 12, width) || !ReadRice(bits, 2, planes)) return ACE_ERROR_CORRUPT;
    if (width == 0 || planes == 0 || width > kMaxWidth || planes > kMaxWidth) return ACE_ERROR_CORRUPT;
    width_ = width;
    planes_ = planes;
    model_a_.assign(kContexts, Context{});
    model_b_.assign(kContexts, Context{});
    prev_.assign(width_ + planes_, 0);
    row_.assign(width_ + planes_, 0);
    return ACE_OK;
}

Status PicDecoder::DecodeRow(BitReader &bits) {
    std::fill(row_.begin(), row_.end(), 0);
    const unsigned width = width_, planes = planes_;
    for (unsigned p = 0; p < planes; ++p) {  // a plane without columns still sends its coder
        unsigned kind = 0;
        std::vector<Context> &model = p == 0 ? model_a_ : model_b_;
        if (p != 0) {
            kind = bits.Read(2);
            if (kind == 3) return ACE_ERROR_CORRUPT;
        }
        // The pixel coders: D maps the row above into the coded domain, Out maps back.
        auto D = [kind](int t, int r) -> int {
            if (kind == 0) return t;
            if (kind == 1) return (128 + t - r) & 0xFF;
            return (128 + t - ((11 * r) >> 4)) & 0xFF;
        };
        auto Out = [kind](int x, int r) -> int {
            if (kind == 0) return x;
            if (kind == 1) return (x + r - 128) & 0xFF;
            return (x + ((11 * r) >> 4) - 128) & 0xFF;
        };
        const int start = kind == 0 ? 0 : 128;
        int a = start, b = start, c = start, x = start;
        int d = D(prev_[p], p > 0 ? prev_[p - 1] : 0);
        for (unsigned col = p; col < width; col += planes) {
            c = a;
            a = d;
            b = x;
            d = D(prev_[col + planes], prev_[col + planes - 1]);
            const int ctx_index = std::abs(81 * Quantise(d - a) + 9 * Quantise(a - c) + Quantise(c - b));
            Context &ctx = model[static_cast<size_t>(ctx_index)];
            ctx.used += 1;
            const int k = SignificantBits(static_cast<unsigned>(ctx.avg / ctx.used));
            uint32_t value;
            if (k > 16 || !ReadRice(bits, static_cast<unsigned>(k), value)) return ACE_ERROR_CORRUPT;
            const int eps = (value & 1) ? -static_cast<int>(value >> 1) - 1 : static_cast<int>(value >> 1);
            x = (Predictor(ctx.pred, a, b, c) + eps) & 0xFF;
            ctx.avg += std::abs(eps);
            if (ctx.used == 128) {
                ctx.used = 64;
                ctx.avg >>= 1;
            }
            bool halve = false;
            for (int q = 0; q < 4; ++q) {
                ctx.err[q] += ZBits(x - Predictor(q, a, b, c));
                if (ctx.err[q] > 127) halve = true;
            }
            int best = 0;
            for (int q = 1; q < 4; ++q)
                if (ctx.err[q] < ctx.err[best]) best = q;
            ctx.pred = best;
            if (halve)
                for (int &e : ctx.err) e >>= 1;
            row_[col] = static_cast<uint8_t>(Out(x, col > 0 ? row_[col - 1] : 0));
        }
    }
    prev_.swap(row_);
    return ACE_OK;
}

Status PicDecoder::Decode(BitReader &bits, History &history, size_t soft, uint64_t remaining, size_t &produced,
                          bool &mode_switch) {
    produced = 0;
    mode_switch = false;
    while (produced < soft && produced < remaining) {
        const bool row_follows = bits.ReadBit();
        if (bits.Overrun()) return ACE_ERROR_TRUNCATED;
        if (!row_follows) {
            mode_switch = true;
            return ACE_OK;
        }
        UNACE_TRY(DecodeRow(bits));
        const uint64_t left = remaining - produced;
        const size_t take = left < width_ ? static_cast<size_t>(left) : width_;
        history.Append(prev_.data(), take);
        produced += take;
    }
    return ACE_OK;
}

}  // namespace unace
