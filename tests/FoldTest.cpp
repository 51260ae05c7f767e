// SPDX-License-Identifier: Apache-2.0
// Multichannel fold to a stereo downmix and unfold back onto 5.1 / 7.1 frames.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "SoundNormalizerUtil.h"
#include "dsp/bodies/ChannelFold.h"

namespace {

using android::SoundNormalizerUtil;

// Each weight set is its rule: side 0.5 in Q(shift), centre = side / sqrt(2) truncated.
TEST(FoldWeights, EachSetFollowsItsRule) {
    // The expected numbers are literals, separate from the weight sets under test, so a change to
    // a weight or a shift fails here before it shows up as shifted samples in the fold tests
    // below.
    struct Case {
        const char* name;
        mav::fold::FoldWeights w;
        int32_t side, centre;
        int shift;
    };
    // The shift is bounded by the 32-bit sum. A 7.1 side adds three side weights and two centre
    // weights: in Q6 that is 3 x 32 + 2 x 22 = 140, and 140 x 2^23 = 1174405120 fits. In Q7 it
    // would be 3 x 64 + 2 x 45 = 282, and 282 x 2^23 exceeds 2^31 - 1. 5.1 has one side channel
    // fewer per ear (2 x 64 + 2 x 45 = 218), so it can keep Q7.
    const Case kCases[] = {
        {"16-bit", mav::fold::kFold16, 4096, 2896, 13},
        {"24-bit 5.1", mav::fold::kFold24From6, 64, 45, 7},
        {"24-bit 7.1", mav::fold::kFold24From8, 32, 22, 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.w.shift, c.shift);
        EXPECT_EQ(c.w.side, c.side);
        EXPECT_EQ(c.w.centre, c.centre);
        // Dividing by a power of two is exact in double, so this holds to the last bit.
        EXPECT_DOUBLE_EQ(std::ldexp(c.w.side, -c.shift), 0.5);
        // Truncation matters for the 7.1 set: 32 / sqrt(2) = 22.6 gives 22, where rounding to
        // nearest would give 23. The other two, 2896.3 and 45.3, come out the same either way.
        EXPECT_EQ(c.w.centre, static_cast<int32_t>(std::floor(c.w.side / std::sqrt(2.0))));
    }
}

// One frame through each fold; frames hold up to 8 channels (5.1 reads the first 6).
struct FoldCase {
    const char* name;
    // Rows for 5.1 list six values; aggregate initialisation sets the last two to 0.
    std::array<int32_t, 8> frame;
    // Expected stereo pair after weighting, rounding down and clamping to the sample range.
    int32_t left, right;
};

// Folds one frame in place and returns the pair left at the front of the buffer. A channel count
// other than 6 takes the 7.1 path. The argument order differs between the two calls: the 5.1 fold
// takes the frame count first and a single buffer, the 7.1 fold takes input, output and then the
// count.
std::array<int32_t, 2> fold16(int channels, const std::array<int32_t, 8>& f) {
    std::array<int16_t, 8> buf{};
    // The narrowing loses nothing as long as the frame values lie in the 16-bit range, which
    // callers must ensure.
    for (int c = 0; c < 8; ++c) buf[c] = static_cast<int16_t>(f[c]);
    if (channels == 6) {
        SoundNormalizerUtil::native_Downmix_foldFrom5Point1(1, buf.data());
    } else {
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1(buf.data(), buf.data(), 1);
    }
    return {buf[0], buf[1]};
}

std::array<int32_t, 2> fold24(int channels, const std::array<int32_t, 8>& f) {
    // The fold overwrites its input, so it works on a copy and the caller's frame stays usable.
    std::array<int32_t, 8> buf = f;
    if (channels == 6) {
        SoundNormalizerUtil::native_Downmix_foldFrom5Point1_24(1, buf.data());
    } else {
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(buf.data(), buf.data(), 1);
    }
    return {buf[0], buf[1]};
}

constexpr int32_t kMax16 = 32767, kMin16 = -32768;
// 24-bit samples sit sign-extended in the low bits of an int32_t, so full scale is 2^23 - 1 and
// not the limit of the type. A fold that clamped to 32 bits would miss these values.
constexpr int32_t kMax24 = 8388607, kMin24 = -8388608;

// Channels 0, 4 and 6 feed the left side, 1, 5 and 7 the right, and 2 and 3 both. With every
// channel at full scale the gain is (3 x 4096 + 2 x 2896) / 8192 = 2.2, so the sum has to clamp. A
// lone front channel gives 32767 / 2 = 16383.5, expected as 16383; a lone centre gives 32767 x
// 2896 / 8192 = 11583.6, expected as 11583.
TEST(Fold16, SevenPointOne) {
    const FoldCase kCases[] = {
        {"all channels full scale",
         {kMax16, kMax16, kMax16, kMax16, kMax16, kMax16, kMax16, kMax16},
         kMax16,
         kMax16},
        {"all channels negative full scale",
         {kMin16, kMin16, kMin16, kMin16, kMin16, kMin16, kMin16, kMin16},
         kMin16,
         kMin16},
        {"front left alone", {kMax16, 0, 0, 0, 0, 0, 0, 0}, 16383, 0},
        {"front centre alone", {0, 0, kMax16, 0, 0, 0, 0, 0}, 11583, 11583},
        {"LFE alone", {0, 0, 0, kMax16, 0, 0, 0, 0}, 11583, 11583},
        {"front left -1 rounds down", {-1, 0, 0, 0, 0, 0, 0, 0}, -1, 0},
        {"side right alone", {0, 0, 0, 0, 0, 0, 0, kMax16}, 0, 16383},
        {"left side full scale, right side silent",
         {kMax16, 0, 0, 0, kMax16, 0, kMax16, 0},
         kMax16,
         0},
    };
    for (const FoldCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto lr = fold16(8, c.frame);
        EXPECT_EQ(lr[0], c.left);
        EXPECT_EQ(lr[1], c.right);
    }
}

// For 1000 on front left and centre, the left sum is 1000 x (4096 + 2896) = 6992000, and / 8192 =
// 853.5 becomes 853; the right gets the centre part alone, 353.5, as 353. For -1 the exact result
// is -0.5 and must become -1: a division that truncates toward zero would give 0.
TEST(Fold16, FivePointOne) {
    const FoldCase kCases[] = {
        {"all channels full scale",
         {kMax16, kMax16, kMax16, kMax16, kMax16, kMax16},
         kMax16,
         kMax16},
        {"all channels negative full scale",
         {kMin16, kMin16, kMin16, kMin16, kMin16, kMin16},
         kMin16,
         kMin16},
        {"front left and centre 1000", {1000, 0, 1000, 0, 0, 0}, 853, 353},
        {"front left -1 rounds down", {-1, 0, 0, 0, 0, 0}, -1, 0},
        {"surround right alone", {0, 0, 0, 0, 0, kMax16}, 0, 16383},
        // Channels 6 and 7 are not part of a 5.1 frame.
        {"front pair only", {kMax16, kMin16, 0, 0, 0, 0}, 16383, -16384},
    };
    for (const FoldCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto lr = fold16(6, c.frame);
        EXPECT_EQ(lr[0], c.left);
        EXPECT_EQ(lr[1], c.right);
    }
}

// The centre row tells the two 24-bit weight sets apart: 1000000 x 22 / 64 = 343750 here, against
// 1000000 x 45 / 128 = 351562.5 for 5.1. Using the wrong set for a layout therefore fails on this
// row.
TEST(Fold24, SevenPointOne) {
    const FoldCase kCases[] = {
        {"all channels full scale",
         {kMax24, kMax24, kMax24, kMax24, kMax24, kMax24, kMax24, kMax24},
         kMax24,
         kMax24},
        {"all channels negative full scale",
         {kMin24, kMin24, kMin24, kMin24, kMin24, kMin24, kMin24, kMin24},
         kMin24,
         kMin24},
        {"front centre 1000000 alone (weight 22)", {0, 0, 1000000, 0, 0, 0, 0, 0}, 343750, 343750},
        {"front left alone", {kMax24, 0, 0, 0, 0, 0, 0, 0}, 4194303, 0},
        {"front left -1 rounds down", {-1, 0, 0, 0, 0, 0, 0, 0}, -1, 0},
        {"side left alone", {0, 0, 0, 0, 0, 0, kMin24, 0}, -4194304, 0},
    };
    for (const FoldCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto lr = fold24(8, c.frame);
        EXPECT_EQ(lr[0], c.left);
        EXPECT_EQ(lr[1], c.right);
    }
}

// Centre and LFE together at negative full scale give -8388608 x 90 / 128 = -5898240 exactly,
// which stays inside the range, so this row checks the plain sum without clamping.
TEST(Fold24, FivePointOne) {
    const FoldCase kCases[] = {
        {"all channels full scale",
         {kMax24, kMax24, kMax24, kMax24, kMax24, kMax24},
         kMax24,
         kMax24},
        // The largest sum magnitude of the folds, 1828716544, still fits 32 bits.
        {"all channels negative full scale",
         {kMin24, kMin24, kMin24, kMin24, kMin24, kMin24},
         kMin24,
         kMin24},
        {"front centre 1000000 alone (weight 45)", {0, 0, 1000000, 0, 0, 0}, 351562, 351562},
        {"front left alone", {kMax24, 0, 0, 0, 0, 0}, 4194303, 0},
        {"surround right -1 rounds down", {0, 0, 0, 0, 0, -1}, 0, -1},
        {"centre and LFE negative full scale", {0, 0, kMin24, kMin24, 0, 0}, -5898240, -5898240},
    };
    for (const FoldCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto lr = fold24(6, c.frame);
        EXPECT_EQ(lr[0], c.left);
        EXPECT_EQ(lr[1], c.right);
    }
}

// A deterministic full-range test signal.
template <typename Sample>
std::vector<Sample> noise(size_t n, uint32_t seed, int bits) {
    // The seed is taken by value, so equal arguments give equal signals and a failure can be
    // repeated.
    std::vector<Sample> v(n);
    for (auto& s : v) {
        // Unsigned arithmetic wraps modulo 2^32, which is the modulus of this linear congruential
        // generator; with a signed seed the overflow would be undefined.
        seed = seed * 1664525u + 1013904223u;
        // Keeps the top bits, which vary better than the low ones in such a generator. The signed
        // shift extends the sign: 16 bits shift by 16 and cover -32768 to 32767, 24 bits shift by
        // 8 and cover kMin24 to kMax24.
        s = static_cast<Sample>(static_cast<int32_t>(seed) >> (32 - bits));
    }
    return v;
}

// In place, frame i is read from 8i to 8i + 7 and written to 2i and 2i + 1. Frame 0 overwrites its
// own front pair, so both sums must be complete before either store, and the frames must run
// forward: writing frame 1 first would destroy samples 2 and 3 of frame 0.
TEST(Fold, SevenPointOneInPlaceEqualsSeparateBuffers) {
    constexpr int kFrames = 64;
    {
        auto in = noise<int16_t>(8 * kFrames, 1u, 16);
        std::vector<int16_t> out(2 * kFrames, 0x5A5A);
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1(in.data(), out.data(), kFrames);
        auto inPlace = in;
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1(inPlace.data(), inPlace.data(),
                                                            kFrames);
        // Compares the stereo part alone; the rest of the in-place buffer has no counterpart in
        // the separate output.
        EXPECT_EQ(std::vector<int16_t>(inPlace.begin(), inPlace.begin() + 2 * kFrames), out);
    }
    {
        auto in = noise<int32_t>(8 * kFrames, 2u, 24);
        std::vector<int32_t> out(2 * kFrames, 0x5A5A5A);
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(in.data(), out.data(), kFrames);
        auto inPlace = in;
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(inPlace.data(), inPlace.data(),
                                                               kFrames);
        EXPECT_EQ(std::vector<int32_t>(inPlace.begin(), inPlace.begin() + 2 * kFrames), out);
    }
}

// The in-place folds of a whole block give each frame the result of folding it alone, and
// leave the samples behind the folded block as they were.
TEST(Fold, BlockInPlaceMatchesFrameByFrame) {
    constexpr int kFrames = 32;
    const auto in16 = noise<int16_t>(6 * kFrames, 3u, 16);
    auto block16 = in16;
    SoundNormalizerUtil::native_Downmix_foldFrom5Point1(kFrames, block16.data());
    const auto in24 = noise<int32_t>(8 * kFrames, 4u, 24);
    auto block24 = in24;
    SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(block24.data(), block24.data(), kFrames);
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        // Fresh zeroed frames on each pass keep channels 6 and 7 of the 5.1 frame at 0.
        std::array<int32_t, 8> f16{}, f24{};
        for (int c = 0; c < 6; ++c) f16[c] = in16[6 * i + c];
        for (int c = 0; c < 8; ++c) f24[c] = in24[8 * i + c];
        const auto lr16 = fold16(6, f16);
        const auto lr24 = fold24(8, f24);
        EXPECT_EQ(block16[2 * i], lr16[0]);
        EXPECT_EQ(block16[2 * i + 1], lr16[1]);
        EXPECT_EQ(block24[2 * i], lr24[0]);
        EXPECT_EQ(block24[2 * i + 1], lr24[1]);
    }
    // The stereo block ends at sample 64, while the input runs to 192 for 5.1 and 256 for 7.1; the
    // tail must still hold the original input.
    for (size_t k = 2 * kFrames; k < in16.size(); ++k) EXPECT_EQ(block16[k], in16[k]);
    for (size_t k = 2 * kFrames; k < in24.size(); ++k) EXPECT_EQ(block24[k], in24[k]);
}

// The frame count is signed, so negative values must end at once as zero does; a loop that counted
// down to exactly 0 or converted the count to unsigned would run far past the buffer.
TEST(Fold, NoFramesTouchesNothing) {
    for (int frames : {0, -1, -1000}) {
        SCOPED_TRACE(frames);
        std::array<int16_t, 8> b16;
        // A constant non-zero fill exposes a stray frame: a 5.1 fold would turn 1234 into 2106,
        // and an unfold would write zeros into the centre.
        b16.fill(1234);
        std::array<int32_t, 8> b24;
        b24.fill(123456);
        const auto ref16 = b16;
        const auto ref24 = b24;
        SoundNormalizerUtil::native_Downmix_foldFrom5Point1(frames, b16.data());
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1(b16.data(), b16.data(), frames);
        SoundNormalizerUtil::unFoldStereoTo6(frames, b16.data());
        SoundNormalizerUtil::unFoldStereoTo8(frames, b16.data());
        SoundNormalizerUtil::native_Downmix_foldFrom5Point1_24(frames, b24.data());
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(b24.data(), b24.data(), frames);
        SoundNormalizerUtil::unFoldStereoTo6_24(frames, b24.data());
        SoundNormalizerUtil::unFoldStereoTo8_24(frames, b24.data());
        EXPECT_EQ(b16, ref16);
        EXPECT_EQ(b24, ref24);
    }
}

// Unfold in place: the pair of frame i lands on the front channels (5.1: also on the
// surround pair) and every other channel is 0 whatever it held.
template <typename Sample>
void checkUnfold(int channels, void (*unfold)(int, Sample*), int bits) {
    // The stereo pairs lie packed at the start of a buffer that already has room for the wide
    // frames. Unfolding has to protect pairs not yet read: for 5.1, writing frame 0 first would
    // cover samples 0 to 5, which hold the pairs of frames 0 to 2. The noise behind the pairs
    // makes sure the silent channels are really cleared.
    constexpr int kFrames = 16;
    auto buf = noise<Sample>(static_cast<size_t>(channels) * kFrames, 5u, bits);
    // Saved before the call, since the unfold overwrites the packed pairs.
    const auto stereo = std::vector<Sample>(buf.begin(), buf.begin() + 2 * kFrames);
    unfold(kFrames, buf.data());
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const Sample* f = buf.data() + channels * i;
        EXPECT_EQ(f[0], stereo[2 * i]);
        EXPECT_EQ(f[1], stereo[2 * i + 1]);
        for (int c = 2; c < channels; ++c) {
            const bool surround = channels == 6 && (c == 4 || c == 5);
            // Channel 4 repeats channel 0 and channel 5 repeats channel 1, both checked against
            // the saved pair just above.
            EXPECT_EQ(f[c], surround ? f[c - 4] : Sample{0}) << "channel " << c;
        }
    }
}

TEST(Unfold, FrontPairAndSilence) {
    {
        SCOPED_TRACE("unFoldStereoTo6");
        checkUnfold<int16_t>(6, &SoundNormalizerUtil::unFoldStereoTo6, 16);
    }
    {
        SCOPED_TRACE("unFoldStereoTo8");
        checkUnfold<int16_t>(8, &SoundNormalizerUtil::unFoldStereoTo8, 16);
    }
    {
        SCOPED_TRACE("unFoldStereoTo6_24");
        checkUnfold<int32_t>(6, &SoundNormalizerUtil::unFoldStereoTo6_24, 24);
    }
    {
        SCOPED_TRACE("unFoldStereoTo8_24");
        checkUnfold<int32_t>(8, &SoundNormalizerUtil::unFoldStereoTo8_24, 24);
    }
}

// Fold then unfold gives the stereo downmix on the front pair, not the input.
TEST(Unfold, AfterFoldGivesTheDownmix) {
    // Two 5.1 frames: the second starts at index 6 and has 2000 on its front right. The fold packs
    // the pairs as 853, 353, 0, 1000, and the unfold spreads them again, so the second pair must
    // travel from indices 2 and 3 back to 6 and 7. The centre's 1000 does not return to its
    // channel; it survives as part of the pair.
    std::array<int16_t, 12> b51 = {1000, 0, 1000, 0, 0, 0, 0, 2000, 0, 0, 0, 0};
    SoundNormalizerUtil::native_Downmix_foldFrom5Point1(2, b51.data());
    SoundNormalizerUtil::unFoldStereoTo6(2, b51.data());
    EXPECT_EQ(b51, (std::array<int16_t, 12>{853, 353, 0, 0, 853, 353, 0, 1000, 0, 0, 0, 1000}));

    // In 7.1 the pair is not copied to other channels, so the centre sample at index 2 ends as 0.
    std::array<int32_t, 8> b71 = {0, 0, 1000000, 0, 0, 0, 0, 0};
    SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(b71.data(), b71.data(), 1);
    SoundNormalizerUtil::unFoldStereoTo8_24(1, b71.data());
    EXPECT_EQ(b71, (std::array<int32_t, 8>{343750, 343750, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
