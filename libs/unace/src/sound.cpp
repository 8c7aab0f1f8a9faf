// sound.cpp: ACE 2.0 SOUND modes (3..6): per-channel adaptive prediction, Huffman-coded residuals.
#include "sound.h"

#include <bit>
#include <cstdlib>

namespace unace {
namespace {

constexpr uint8_t kChannelsOf[4][4] = {
    {0, 0, 0, 0},  // SOUND_8
    {0, 1, 0, 1},  // SOUND_16
    {0, 1, 0, 2},  // SOUND_32A
    {1, 0, 2, 0},  // SOUND_32B
};
constexpr unsigned kChannelCount[4] = {1, 2, 3, 3};

int S8(int x) { return static_cast<int8_t>(static_cast<uint8_t>(x & 0xFF)); }

// Significant bits of |s8(x)|: bits(0) = 0, bits(-128) = 8.
int Bits(int x) { return static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(S8(x))))); }

}  // namespace

void SoundDecoder::Start(unsigned mode) {
    channels_ = kChannelCount[mode - 3];
    channel_of_ = kChannelsOf[mode - 3];
    position_ = 0;
    for (Channel &c : channel_) c = Channel{};
    symbols_left_ = 0;
}

int SoundDecoder::Channel::Lpc() const {
    const int sum = 8 * last + coef[0] * d[0] + coef[1] * d[1] + coef[2] * d[2] + coef[3] * d[3];
    return (sum >> 3) & 0xFF;  // floor shift, then mod 256
}

void SoundDecoder::Channel::Update(int x) {
    ++count;
    const int e = S8(Lpc() - x) * 8;
    err[0] += std::abs(e - d[0]);
    err[1] += std::abs(e + d[0]);
    err[2] += std::abs(e - d[1]);
    err[3] += std::abs(e + d[1]);
    err[4] += std::abs(e - d[2]);
    err[5] += std::abs(e + d[2]);
    err[6] += std::abs(e - d[3]);
    err[7] += std::abs(e + d[3]);
    err[8] += std::abs(e);
    const int delta = S8(x - last);
    pc[0] += Bits(e >> 3);
    pc[1] += Bits(last - x);
    last = x;
    if (count % 32 == 0) {
        int j = 0;
        for (int i = 1; i < 9; ++i)
            if (err[i] < err[j]) j = i;
        for (int &v : err) v = 0;
        if (j != 8) {
            const int k = j >> 1;
            if ((j & 1) == 0) {
                if (coef[k] >= -16) --coef[k];
            } else {
                if (coef[k] <= 16) ++coef[k];
            }
        }
        if (count % 256 == 0) {
            for (int k = 0; k < 2; ++k) {
                pc[k] -= pc_old[k];
                pc_old[k] = pc[k];
            }
        }
    }
    d[3] = d[2];
    d[2] = d[1];
    d[1] = delta - d[0];
    d[0] = delta;
}

Status SoundDecoder::ReadBlock(BitReader &bits) {
    for (unsigned m = 0; m < 3 * channels_; ++m) UNACE_TRY(models_[m].Read(bits, 10, 288));
    symbols_left_ = bits.Read(15);
    if (bits.Overrun()) return ACE_ERROR_TRUNCATED;
    return symbols_left_ == 0 ? ACE_ERROR_CORRUPT : ACE_OK;
}

int SoundDecoder::NextCode(BitReader &bits, unsigned index) {
    Channel &c = channel_[index];
    if (c.state == 2) {  // inside a run: no symbol is read
        if (c.run == 0)
            c.state = 1;
        else
            --c.run;
        return 0;
    }
    if (symbols_left_ == 0 && ReadBlock(bits) != ACE_OK) return -2;
    --symbols_left_;
    const unsigned model = 3 * index + (c.state == 0 ? static_cast<unsigned>(c.adapt) : 2u);
    const int s = models_[model].Decode(bits);
    if (s < 0 || bits.Overrun()) return -2;
    if (s == static_cast<int>(kModeSwitch)) return -1;
    if (c.state == 1) {  // the value after a run is taken as it is
        c.state = 0;
        return s;
    }
    if (s >= 32) {
        const int v = s - 32;
        c.cnt = ((c.cnt * 7) >> 3) + v;
        c.adapt = c.cnt > 40 ? 1 : 0;
        return v;
    }
    c.run = s;  // s + 1 zeros in a row
    if (c.run == 0) {
        c.state = 1;
    } else {
        c.state = 2;
        --c.run;
    }
    return 0;
}

Status SoundDecoder::Decode(BitReader &bits, History &history, size_t soft, uint64_t remaining, size_t &produced,
                            bool &mode_switch) {
    produced = 0;
    mode_switch = false;
    while (produced < soft && produced < remaining) {
        for (unsigned j = 0; j < 4; ++j) {
            const unsigned index = channel_of_[position_ & 3];
            const int v = NextCode(bits, index);
            if (v == -1) {
                if (j != 0) return ACE_ERROR_CORRUPT;
                mode_switch = true;
                return ACE_OK;
            }
            if (v < 0) return bits.Overrun() ? ACE_ERROR_TRUNCATED : ACE_ERROR_CORRUPT;
            if (j == 0 && remaining - produced < 4) return ACE_ERROR_CORRUPT;
            const int r = (v & 1) ? 255 - (v >> 1) : (v >> 1);
            Channel &c = channel_[index];
            const uint8_t sample = static_cast<uint8_t>(r + c.Predict());
            c.Update(S8(sample));
            history.Put(sample);
            ++produced;
            ++position_;
        }
    }
    return ACE_OK;
}

}  // namespace unace
