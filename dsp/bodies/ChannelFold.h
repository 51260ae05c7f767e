// SPDX-License-Identifier: Apache-2.0
// Fold of 5.1 / 7.1 frames to a stereo downmix and unfold of the processed pair back onto
// the multichannel frame (internal header).
//
// Channel order of a frame: 0 front left, 1 front right, 2 front centre, 3 LFE,
// 4 surround/back left, 5 surround/back right, 6 side left, 7 side right (7.1 only).
// Left sum  = centre x (c2 + c3) + side x (c0 + c4 [+ c6]);
// right sum = centre x (c2 + c3) + side x (c1 + c5 [+ c7]);
// each sum is shifted right arithmetically (truncating toward minus infinity, no rounding)
// and clamped to the sample range. Frame i's pair lands at samples 2i, 2i + 1.
//
// The unfold writes the pair to the front channels (for 5.1 also to the surround pair) and
// silences the rest; it does not restore the discrete channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/FixedPoint.h"

namespace mav::fold {

// Integer fold weights applied before a right shift by `shift`. The side weight is 0.5 in
// Q(shift); the centre weight is the side weight times 1/sqrt(2) (-3 dB), truncated.
struct FoldWeights {
    int32_t side;
    int32_t centre;
    int shift;
};

// floor(sqrt(v)) for the small values used here, at compile time.
constexpr int32_t isqrtFloor(int64_t v) {
    int64_t r = 0;
    while ((r + 1) * (r + 1) <= v) ++r;
    return static_cast<int32_t>(r);
}

// floor(side / sqrt(2)) == floor(sqrt(side^2 / 2)), exact in integers.
constexpr FoldWeights makeFoldWeights(int shift) {
    const int32_t side = int32_t{1} << (shift - 1);
    return {side, isqrtFloor(int64_t{side} * side / 2), shift};
}

inline constexpr FoldWeights kFold16 = makeFoldWeights(13);      // 4096, 2896: 16-bit 5.1 and 7.1
inline constexpr FoldWeights kFold24From6 = makeFoldWeights(7);  // 64, 45: 24-bit 5.1
inline constexpr FoldWeights kFold24From8 = makeFoldWeights(6);  // 32, 22: 24-bit 7.1

static_assert(kFold16.side == 4096 && kFold16.centre == 2896);
static_assert(kFold24From6.side == 64 && kFold24From6.centre == 45);
static_assert(kFold24From8.side == 32 && kFold24From8.centre == 22);

// Sample range of each working form: int16 samples for the 16-bit path, int32 words
// holding 24-bit values for the 24-bit path.
template <typename Sample>
constexpr Sample saturateSample(int64_t v);
template <>
constexpr int16_t saturateSample<int16_t>(int64_t v) {
    return fx::sat16(v);
}
template <>
constexpr int32_t saturateSample<int32_t>(int64_t v) {
    return fx::sat24(v);
}

// Folds one frame of kChannels (6 or 8) samples f to the pair (left, right). The sums are
// formed in 64 bits: for samples within the range of their path they fit 32 bits, and words
// outside it cannot overflow either.
template <typename Sample, int kChannels>
inline void foldFrame(const Sample* f, Sample* pair, FoldWeights w) {
    static_assert(kChannels == 6 || kChannels == 8);
    int64_t sideL = int64_t{f[0]} + f[4];
    int64_t sideR = int64_t{f[1]} + f[5];
    if constexpr (kChannels == 8) {
        sideL += f[6];
        sideR += f[7];
    }
    const int64_t mid = w.centre * (int64_t{f[2]} + f[3]);
    const int64_t left = mid + w.side * sideL;
    const int64_t right = mid + w.side * sideR;
    pair[0] = saturateSample<Sample>(left >> w.shift);
    pair[1] = saturateSample<Sample>(right >> w.shift);
}

// Folds `frames` frames of kChannels (6 or 8) samples to stereo frames at the start of out.
// All samples of a frame are read before its pair is written, and the pair lands below the
// next frame, so out may equal in.
template <typename Sample, int kChannels>
void foldToStereo(const Sample* in, Sample* out, int frames, FoldWeights w) {
    static_assert(kChannels == 6 || kChannels == 8);
    if (frames < 1) return;
    const auto count = static_cast<size_t>(frames);
    for (size_t i = 0; i < count; ++i)
        foldFrame<Sample, kChannels>(in + i * kChannels, out + 2 * i, w);
}

// The sample values that the unfold puts on channel c of a frame, from its pair: the pair on
// the front channels (for 5.1 also on the surround pair), 0 elsewhere.
template <int kChannels>
constexpr int unfoldSource(int c) {
    if (c < 2) return c;
    if (kChannels == 6 && c >= 4) return c - 4;
    return -1;  // silent
}

// Spreads `frames` stereo frames at the start of buf over frames of kChannels (6 or 8)
// samples. Walks backwards: frame i's destination starts at kChannels x i, above the pairs
// of all lower frames, and its own pair is read before it is overwritten.
template <typename Sample, int kChannels>
void unfoldFromStereo(Sample* buf, int frames) {
    static_assert(kChannels == 6 || kChannels == 8);
    if (frames < 1) return;
    for (size_t i = static_cast<size_t>(frames); i-- > 0;) {
        const Sample left = buf[2 * i];
        const Sample right = buf[2 * i + 1];
        Sample* f = buf + i * kChannels;
        f[0] = left;
        f[1] = right;
        for (int c = 2; c < kChannels; ++c) f[c] = 0;
        if constexpr (kChannels == 6) {
            f[4] = left;
            f[5] = right;
        }
    }
}

}  // namespace mav::fold
