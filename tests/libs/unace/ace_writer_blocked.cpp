// ace_writer_blocked.cpp: the test writer's ACE 2.0 method: LZ77 with mode switches into
// SOUND and PIC segments, each coded as the format description gives it.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "ace_writer.h"
#include "ace_writer_bits.h"

namespace acetest {

using namespace detail;

namespace {

constexpr unsigned kModeSwitchLz = 283;
constexpr unsigned kModeSwitchSound = 288;

int S8(int x) { return static_cast<int8_t>(static_cast<uint8_t>(x & 0xFF)); }
int SignificantBits(unsigned v) { return static_cast<int>(std::bit_width(v)); }
int BitsOf(int x) { return SignificantBits(static_cast<unsigned>(std::abs(S8(x)))); }

// The SOUND predictor of one channel, as the format describes it.
struct Predictor {
    int last = 0, coef[4] = {}, d[4] = {}, err[9] = {}, pc[2] = {}, pc_old[2] = {}, count = 0;
    int Lpc() const {
        return ((8 * last + coef[0] * d[0] + coef[1] * d[1] + coef[2] * d[2] + coef[3] * d[3]) >> 3) & 0xFF;
    }
    int Predict() const { return pc[0] > pc[1] ? last : Lpc(); }
    void Update(int x) {
        ++count;
        const int e = S8(Lpc() - x) * 8;
        for (int k = 0; k < 4; ++k) {
            err[2 * k] += std::abs(e - d[k]);
            err[2 * k + 1] += std::abs(e + d[k]);
        }
        err[8] += std::abs(e);
        const int delta = S8(x - last);
        pc[0] += BitsOf(e >> 3);
        pc[1] += BitsOf(last - x);
        last = x;
        if (count % 32 == 0) {
            int j = 0;
            for (int i = 1; i < 9; ++i)
                if (err[i] < err[j]) j = i;
            std::fill(std::begin(err), std::end(err), 0);
            if (j != 8) {
                int &c = coef[j >> 1];
                if (j % 2 == 0 && c >= -16) --c;
                if (j % 2 == 1 && c <= 16) ++c;
            }
            if (count % 256 == 0)
                for (int k = 0; k < 2; ++k) {
                    pc[k] -= pc_old[k];
                    pc_old[k] = pc[k];
                }
        }
        d[3] = d[2];
        d[2] = d[1];
        d[1] = delta - d[0];
        d[0] = delta;
    }
};

struct ModelSymbol {
    unsigned model, symbol;
};

// A SOUND segment's symbols, ending with the mode switch when `switch_after` is set.
// Runs of zero residuals are used where another value of the channel follows them.
std::vector<ModelSymbol> SoundSymbols(const Segment &segment, bool switch_after) {
    static const uint8_t kChannelOf[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {1, 0, 2, 0}};
    const uint8_t *channel_of = kChannelOf[segment.mode - 3];
    const Bytes &data = segment.data;
    std::vector<int> codes(data.size());
    Predictor predictors[3];
    for (size_t i = 0; i < data.size(); ++i) {
        Predictor &p = predictors[channel_of[i % 4]];
        const int r = (data[i] - p.Predict()) & 0xFF;
        codes[i] = r <= 127 ? 2 * r : 2 * (255 - r) + 1;
        p.Update(S8(data[i]));
    }
    struct State {
        int state = 0, run = 0, cnt = 0, adapt = 0;
    } states[3];
    std::vector<ModelSymbol> out;
    for (size_t i = 0; i < data.size(); ++i) {
        const unsigned c = channel_of[i % 4];
        State &s = states[c];
        if (s.state == 2) {  // the decoder reads nothing here
            if (s.run == 0)
                s.state = 1;
            else
                --s.run;
            continue;
        }
        if (s.state == 1) {  // the value after a run, as it is
            out.push_back({3 * c + 2, static_cast<unsigned>(codes[i])});
            s.state = 0;
            continue;
        }
        const unsigned model = 3 * c + static_cast<unsigned>(s.adapt);
        if (codes[i] == 0) {
            // Zeros of this channel from here on, and whether a value of it follows them.
            std::vector<size_t> mine;
            for (size_t k = i; k < data.size() && mine.size() < 34; ++k)
                if (channel_of[k % 4] == c) mine.push_back(k);
            size_t zeros = 0;
            while (zeros < mine.size() && zeros < 32 && codes[mine[zeros]] == 0) ++zeros;
            if (zeros < mine.size()) {  // a value follows within the segment
                const unsigned run = static_cast<unsigned>(zeros - 1);
                out.push_back({model, run});
                if (run == 0)
                    s.state = 1;
                else {
                    s.state = 2;
                    s.run = static_cast<int>(run) - 1;
                }
                continue;
            }
        }
        out.push_back({model, static_cast<unsigned>(codes[i]) + 32});
        s.cnt = ((s.cnt * 7) >> 3) + codes[i];
        s.adapt = s.cnt > 40 ? 1 : 0;
    }
    if (switch_after) {
        const State &s = states[channel_of[0]];
        out.push_back({3 * channel_of[0] + (s.state == 1 ? 2u : static_cast<unsigned>(s.adapt)), kModeSwitchSound});
    }
    return out;
}

void PutSound(BitWriter &out, const Segment &segment, bool switch_after) {
    const unsigned channels = segment.mode == 3 ? 1 : segment.mode == 4 ? 2 : 3;
    const std::vector<ModelSymbol> symbols = SoundSymbols(segment, switch_after);
    std::vector<std::vector<Code>> codes(3 * channels);
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (i % 32767 == 0) {
            const size_t end = std::min(symbols.size(), i + 32767);
            for (unsigned m = 0; m < 3 * channels; ++m) {
                std::vector<uint64_t> counts(289, 0);
                for (size_t k = i; k < end; ++k)
                    if (symbols[k].model == m) ++counts[symbols[k].symbol];
                codes[m] = PutTable(out, CodeWidths(counts, 10), 10);
            }
            out.Put(static_cast<uint32_t>(end - i), 15);
        }
        PutCode(out, codes[symbols[i].model][symbols[i].symbol]);
    }
}

void PutRice(BitWriter &out, unsigned k, uint32_t value) {
    out.Put(value & ((1u << k) - 1), k);
    for (uint32_t q = value >> k; q > 0; --q) out.Put(1, 1);
    out.Put(0, 1);
}

int Quantise(int delta) {
    const int m = std::abs(delta);
    const int q = m == 0 ? 0 : m <= 2 ? 1 : m <= 6 ? 2 : m <= 20 ? 3 : 4;
    return delta < 0 ? -q : q;
}

int PicPredictor(int q, int a, int b, int c) {
    return q == 0 ? a : q == 1 ? b : q == 2 ? (a + b) >> 1 : (a + b - c) & 0xFF;
}

// A PIC segment: rows of `pic_width` bytes; plane p > 0 uses pixel coder p % 3.
void PutPic(BitWriter &out, const Segment &segment, bool switch_after) {
    struct Context {
        int used = 0, pred = 0, avg = 4, err[4] = {};
    };
    const unsigned width = segment.pic_width, planes = segment.pic_planes;
    PutRice(out, 12, width);
    PutRice(out, 2, planes);
    std::vector<Context> model_a(365), model_b(365);
    std::vector<int> prev(width + planes, 0);
    for (size_t row_start = 0; row_start < segment.data.size(); row_start += width) {
        out.Put(1, 1);
        std::vector<int> row(width + planes, 0);
        for (unsigned col = 0; col < width; ++col)
            row[col] = row_start + col < segment.data.size() ? segment.data[row_start + col] : 0;
        for (unsigned p = 0; p < planes; ++p) {
            const unsigned kind = p == 0 ? 0 : p % 3;
            if (p != 0) out.Put(kind, 2);
            std::vector<Context> &model = p == 0 ? model_a : model_b;
            auto D = [&](int t, int r) {
                return kind == 0 ? t : kind == 1 ? (128 + t - r) & 0xFF : (128 + t - ((11 * r) >> 4)) & 0xFF;
            };
            auto In = [&](int pixel, int r) {  // the inverse of the decoder's OUT
                return kind == 0   ? pixel
                       : kind == 1 ? (pixel - r + 128) & 0xFF
                                   : (pixel - ((11 * r) >> 4) + 128) & 0xFF;
            };
            const int start = kind == 0 ? 0 : 128;
            int a = start, b = start, c = start, x = start;
            int d = D(prev[p], p > 0 ? prev[p - 1] : 0);
            for (unsigned col = p; col < width; col += planes) {
                c = a;
                a = d;
                b = x;
                d = D(prev[col + planes], prev[col + planes - 1]);
                Context &ctx =
                    model[static_cast<size_t>(std::abs(81 * Quantise(d - a) + 9 * Quantise(a - c) + Quantise(c - b)))];
                ctx.used += 1;
                const unsigned k = static_cast<unsigned>(SignificantBits(static_cast<unsigned>(ctx.avg / ctx.used)));
                x = In(row[col], col > 0 ? row[col - 1] : 0);
                const int eps = ((x - PicPredictor(ctx.pred, a, b, c) + 128) & 0xFF) - 128;
                PutRice(out, k, eps >= 0 ? static_cast<uint32_t>(2 * eps) : static_cast<uint32_t>(-2 * eps - 1));
                ctx.avg += std::abs(eps);
                if (ctx.used == 128) {
                    ctx.used = 64;
                    ctx.avg >>= 1;
                }
                int best = 0;
                bool halve = false;
                for (int q = 0; q < 4; ++q) {
                    const int s = S8(x - PicPredictor(q, a, b, c));
                    ctx.err[q] += SignificantBits(static_cast<unsigned>(s >= 0 ? 2 * s : -2 * s - 1));
                    halve |= ctx.err[q] > 127;
                }
                for (int q = 1; q < 4; ++q)
                    if (ctx.err[q] < ctx.err[best]) best = q;
                ctx.pred = best;
                if (halve)
                    for (int &e : ctx.err) e >>= 1;
            }
        }
        prev = row;
    }
    if (switch_after) out.Put(0, 1);
}

}  // namespace

Bytes SegmentData(const std::vector<Segment> &segments) {
    Bytes all;
    for (const Segment &s : segments) all.insert(all.end(), s.data.begin(), s.data.end());
    return all;
}

Bytes EncodeBlocked(const std::vector<Segment> &segments, unsigned dictionary_bits) {
    // The LZ77 symbols of the whole entry first (the blocks' tables count them all),
    // with the mode-switch symbol where an LZ77 stretch hands over to another mode.
    struct Step {
        size_t first_symbol, symbol_count;  // LZ77 symbols of this segment (switch included)
    };
    std::vector<LzSymbol> symbols;
    std::vector<Step> steps;
    Bytes history;
    uint32_t recent[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment &s = segments[i];
        const size_t first = symbols.size();
        if (s.mode == 0) {
            const std::vector<LzSymbol> more = Lz77Symbols(history, s.data, dictionary_bits, recent);
            symbols.insert(symbols.end(), more.begin(), more.end());
        } else if (i == 0 || segments[i - 1].mode == 0) {
            symbols.push_back(LzSymbol{static_cast<uint16_t>(kModeSwitchLz)});
        }
        steps.push_back({first, symbols.size() - first});
        history.insert(history.end(), s.data.begin(), s.data.end());
    }
    BitWriter out;
    LzBlockWriter lz(out, symbols, 284);
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment &s = segments[i];
        for (size_t k = 0; k < steps[i].symbol_count; ++k) lz.PutSymbol(symbols[steps[i].first_symbol + k]);
        if (s.mode == 0) continue;
        out.Put(s.mode, 8);  // the mode record after the LZ77 switch symbol
        const bool more = i + 1 < segments.size();
        if (s.mode == 7)
            PutPic(out, s, more);
        else
            PutSound(out, s, more);
        // Into LZ77 again: its record now. Into another SOUND or PIC mode: that segment
        // puts its own record, next round.
        if (more && segments[i + 1].mode == 0) out.Put(0, 8);
    }
    return out.Finish();
}

}  // namespace acetest
