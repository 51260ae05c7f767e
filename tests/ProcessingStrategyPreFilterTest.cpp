// SPDX-License-Identifier: Apache-2.0
// Strategies' pre-filter stage and bias tests: which filter routine serves which path,
// the bias windows, and clearing the filter memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "FilterIir2_24DRC.h"
#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"

namespace {

using android::ProcessingStrategyMono_24DRC;
using android::ProcessingStrategyStereo_24DRC;

// The two ends of int32. The lower one also serves as a frame count, where negating it or doubling
// it would overflow, so a guard has to compare the count instead of computing with it first.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// A single field left non-zero is enough to fail, so a partial reset cannot pass as a cleared
// memory.
bool isClear(const FilterIir2_24DRC::FiltIir2History& h) {
    return h.x1 == 0 && h.x2 == 0 && h.y1 == 0 && h.y2 == 0;
}

// Exact equality without a tolerance: two filters that took the same samples by equivalent
// routines must end in the identical state, or their next block would drift apart.
bool sameHistory(const FilterIir2_24DRC::FiltIir2History& a,
                 const FilterIir2_24DRC::FiltIir2History& b) {
    return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2;
}

// All five coefficients have to agree, which is how the tests tell the rate-specific default sets
// from each other.
bool sameCoeff(const FilterIir2_24DRC::FiltIir2Coeff& a, const FilterIir2_24DRC::FiltIir2Coeff& b) {
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

// A tone with an offset, so that the high-pass visibly changes it.
int32_t tone(int n, int32_t amplitude, int32_t offset, double w) {
    // The cast drops the fraction of the sine part before the offset is added, so results stay
    // within offset - amplitude to offset + amplitude; at n = 0 the value is the offset itself.
    return offset + static_cast<int32_t>(amplitude * std::sin(n * w));
}

// Interleaved, left at even and right at odd indices. The channels differ in level, offset and
// frequency, so swapped channels or a shared filter memory cannot give the expected samples. The
// left one stays within -4000 to 20000 and the right one within -15000 to 3000, so the casts to
// short lose nothing.
std::vector<short> stereo16(int frames) {
    std::vector<short> v(2 * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        v[2 * n] = static_cast<short>(tone(n, 12000, 8000, 0.05));
        v[2 * n + 1] = static_cast<short>(tone(n, 9000, -6000, 0.13));
    }
    return v;
}

// The same layout on the 24-bit scale: left peaks at 5000000 and right at -4000000, both inside
// -8388608 to 8388607.
std::vector<int> stereo24(int frames) {
    std::vector<int> v(2 * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        v[2 * n] = tone(n, 3000000, 2000000, 0.05);
        v[2 * n + 1] = tone(n, 2500000, -1500000, 0.13);
    }
    return v;
}

// --- 16-bit pre-filter --------------------------------------------------------------------

// Left samples run through the left filter, right samples through the right one, each as
// a continuous signal from block to block; in is not written.
TEST(ProcessingStrategyPreFilterTest, StereoSixteenBitFiltersEachChannel) {
    constexpr int kFrames = 300;
    ProcessingStrategyStereo_24DRC s(44100);
    FilterIir2_24DRC refL;
    FilterIir2_24DRC refR;
    const std::vector<short> in = stereo16(kFrames);
    std::vector<short> expected(in.size());
    // The expectation comes from two independent filters stepped one sample at a time in a single
    // pass, so it knows nothing of blocks.
    for (int n = 0; n < kFrames; ++n) {
        expected[2 * n] = refL.process(in[2 * n]);
        expected[2 * n + 1] = refR.process(in[2 * n + 1]);
    }
    // The call gets a writable copy, and comparing that copy with in afterwards reveals any write
    // to the source buffer.
    std::vector<short> inCopy = in;
    std::vector<short> out(in.size(), 0);
    // Uneven blocks of 100 and 200 frames. The second starts at sample 200 because a frame is two
    // samples, and its output matches the one-pass reference only if both filter memories carry
    // over.
    s.preFiltering(inCopy.data(), out.data(), 100);
    s.preFiltering(inCopy.data() + 200, out.data() + 200, kFrames - 100);
    EXPECT_EQ(inCopy, in);
    EXPECT_EQ(out, expected);
    // Equal output does not prove equal state, so the memories are compared too; a later block
    // continues from them.
    EXPECT_TRUE(sameHistory(s.getPreFilterL().getHistory(), refL.getHistory()));
    EXPECT_TRUE(sameHistory(s.getPreFilterR().getHistory(), refR.getHistory()));
    // The 16-bit path must leave the separate 24-bit filter alone.
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(0)));

    // In place gives the same samples.
    ProcessingStrategyStereo_24DRC t(44100);
    // A new strategy is used here because the memory of s already holds the end of the signal.
    std::vector<short> buf = in;
    t.preFiltering(buf.data(), buf.data(), kFrames);
    EXPECT_EQ(buf, expected);

    // Buffers that overlap partly are walked as the two filters walk them, the left one over
    // the whole block first, whichever walk the level uses for one buffer or two.
    for (const int shift : {-3, -2, 1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "out at in + " << shift << " samples");
        constexpr int kOffset = 8;
        // The margin of 8 samples on either side keeps shifts from -3 to 5 inside the vector:
        // writing starts at index 5 at the earliest and ends before index 8 + 5 + 600 = 613 of
        // 616.
        std::vector<short> want(in.size() + 2 * kOffset, 0);
        std::copy(in.begin(), in.end(), want.begin() + kOffset);
        // Copied before the reference filters run, so both vectors start out equal, margins
        // included. Comparing them whole later also shows that nothing outside the output range
        // was touched.
        std::vector<short> got = want;
        FilterIir2_24DRC left;
        FilterIir2_24DRC right;
        short* const w = want.data() + kOffset;
        // The order matters once the buffers overlap. With a shift of 1 the left results land on
        // w[1], w[3] and so on, which are the right channel's inputs, so the right filter then
        // reads left output. With a shift of 2 the left filter overwrites its own next input.
        // Walking frame by frame would give other samples.
        left.processFrameInterleaved(w, w + shift, 2 * kFrames);
        right.processFrameInterleaved(w + 1, w + shift + 1, 2 * kFrames);
        ProcessingStrategyStereo_24DRC u(44100);
        u.preFiltering(got.data() + kOffset, got.data() + kOffset + shift, kFrames);
        EXPECT_EQ(got, want);
        EXPECT_TRUE(sameHistory(u.getPreFilterL().getHistory(), left.getHistory()));
        EXPECT_TRUE(sameHistory(u.getPreFilterR().getHistory(), right.getHistory()));
    }

    // Fewer than one frame: nothing is written, the memory stays.
    for (int frames : {0, -1, kIntMin}) {
        // The value 77 is a marker that any write would disturb. The strategy still carries the
        // memory from the 300 frames above, so an unwanted clear would show as well.
        std::vector<short> untouched(4, 77);
        s.preFiltering(inCopy.data(), untouched.data(), frames);
        EXPECT_EQ(untouched, std::vector<short>(4, 77));
        EXPECT_TRUE(sameHistory(s.getPreFilterL().getHistory(), refL.getHistory()));
    }
}

// One filter takes the samples in sequence, so offsets count single samples: the second block
// starts at 120, not 240. The reference runs through in one pass, which makes the split a test of
// the carried memory.
TEST(ProcessingStrategyPreFilterTest, MonoSixteenBitFiltersConsecutiveSamples) {
    constexpr int kFrames = 300;
    ProcessingStrategyMono_24DRC s(44100);
    FilterIir2_24DRC ref;
    std::vector<short> in(kFrames);
    // The values lie between -6000 and 24000, so the cast to short is lossless.
    for (int n = 0; n < kFrames; ++n) in[n] = static_cast<short>(tone(n, 15000, 9000, 0.07));
    std::vector<short> expected(in.size());
    for (int n = 0; n < kFrames; ++n) expected[n] = ref.process(in[n]);
    const std::vector<short> inCopy = in;
    std::vector<short> out(in.size());
    s.preFiltering(in.data(), out.data(), 120);
    s.preFiltering(in.data() + 120, out.data() + 120, kFrames - 120);
    EXPECT_EQ(in, inCopy);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(0)));
}

// --- 24-bit pre-filter inside process24 -----------------------------------------------------

// Stereo: the two-lane block form replaces the whole block of in before the frame loop;
// the loop then analyses and scales the filtered values.
TEST(ProcessingStrategyPreFilterTest, StereoTwentyFourBitBlockForm) {
    constexpr int kFrames = 400;
    ProcessingStrategyStereo_24DRC s(44100);
    FilterIir2_24DRC ref;
    const std::vector<int> raw = stereo24(kFrames);
    std::vector<int> filtered = raw;
    // The reference uses the same split as the strategy calls below, 150 and then 250 frames; 150
    // frames take up 300 ints, hence the offset.
    ref.processFilter_long_LR_NEON_LOOP_InnerTAP(150, filtered.data());
    ref.processFilter_long_LR_NEON_LOOP_InnerTAP(kFrames - 150, filtered.data() + 300);

    // The same frame loop without the pre-filter, on the filtered values.
    ProcessingStrategyStereo_24DRC plain(44100);
    // A separate copy goes in so that filtered stays intact as the expectation for the input
    // buffer further down.
    std::vector<int> filteredCopy = filtered;
    std::vector<int> expected(raw.size());
    plain.process24(filteredCopy.data(), expected.data(), kFrames, false);

    std::vector<int> in = raw;
    std::vector<int> out(raw.size());
    s.process24(in.data(), out.data(), 150, true);
    s.process24(in.data() + 300, out.data() + 300, kFrames - 150, true);
    // With the pre-filter on, in is an output as well: a caller finds the filtered samples there
    // afterwards.
    EXPECT_EQ(in, filtered);
    EXPECT_EQ(out, expected);
    // Guards against a filter that passes everything through, for which the two checks above would
    // hold without proving anything.
    EXPECT_NE(in, raw);
    EXPECT_TRUE(sameHistory(s.getPreFilter24().getHistory24(0), ref.getHistory24(0)));
    EXPECT_TRUE(sameHistory(s.getPreFilter24().getHistory24(1), ref.getHistory24(1)));
    EXPECT_TRUE(isClear(s.getPreFilterL().getHistory()));

    // Fewer than one frame: the block still goes to the filter, which leaves its memory;
    // the frame loop does not run.
    for (int frames : {0, -1, kIntMin}) {
        SCOPED_TRACE(frames);
        // One full frame of real storage stands behind the non-positive counts, with large values
        // that filtering would change.
        int block[2] = {5000000, -5000000};
        int untouched[2] = {1, 2};
        s.process24(block, untouched, frames, true);
        EXPECT_EQ(block[0], 5000000);
        EXPECT_EQ(block[1], -5000000);
        EXPECT_EQ(untouched[0], 1);
        EXPECT_EQ(untouched[1], 2);
        EXPECT_TRUE(sameHistory(s.getPreFilter24().getHistory24(0), ref.getHistory24(0)));
        // The count stays at the 400 frames processed before, so an empty block does not move the
        // ramp's timing either.
        EXPECT_EQ(s.getFrameCount24(), static_cast<uint32_t>(kFrames));
    }
}

// Mono: each sample goes through the fine-history single-sample step inside the loop.
TEST(ProcessingStrategyPreFilterTest, MonoTwentyFourBitPerSample) {
    constexpr int kFrames = 400;
    ProcessingStrategyMono_24DRC s(44100);
    FilterIir2_24DRC ref;
    std::vector<int> raw(kFrames);
    for (int n = 0; n < kFrames; ++n) raw[n] = tone(n, 3500000, 2500000, 0.09);
    std::vector<int> filtered(raw.size());
    // The reference is stepped per sample, so it matches whatever block sizes the strategy is
    // given, here 250 and 150.
    for (int n = 0; n < kFrames; ++n) filtered[n] = ref.processFilter_long(raw[n]);

    ProcessingStrategyMono_24DRC plain(44100);
    std::vector<int> filteredCopy = filtered;
    std::vector<int> expected(raw.size());
    plain.process24(filteredCopy.data(), expected.data(), kFrames, false);

    std::vector<int> in = raw;
    std::vector<int> out(raw.size());
    s.process24(in.data(), out.data(), 250, true);
    s.process24(in.data() + 250, out.data() + 250, kFrames - 250, true);
    EXPECT_EQ(in, filtered);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(sameHistory(s.getPreFilter24().getHistory24(0), ref.getHistory24(0)));
    // Mono works in lane 0 alone; lane 1 must still be as constructed.
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(1)));

    // Without the pre-filter in is only read and the filter memory stays.
    std::vector<int> again = raw;
    // out is reused as scratch space here, since only the input and the filter memory are
    // examined.
    s.process24(again.data(), out.data(), kFrames, false);
    EXPECT_EQ(again, raw);
    EXPECT_TRUE(sameHistory(s.getPreFilter24().getHistory24(0), ref.getHistory24(0)));
}

// --- Bias tests -------------------------------------------------------------------------------

struct BiasCase {
    const char* what;
    // Held as int so that one struct serves both sample widths; the 16-bit tests narrow the
    // values, which all fit.
    std::vector<int> block;
    // Given apart from the block's size, because some cases pass fewer frames than the block
    // holds, or none.
    int frames;
    bool biased;
};

// The block is biased when at least one channel has no sample within -999 to 999. In the first
// case the right channel contains a 0, but the left one stays at 1200, so the answer is true; it
// takes a near-zero sample in both channels to get false.
TEST(ProcessingStrategyPreFilterTest, StereoSixteenBitBiasWindow) {
    const BiasCase kCases[] = {
        {"left all 1200, right crosses zero", {1200, 5000, 1200, 0, 1200, -5000}, 3, true},
        {"each channel one 999", {30000, -20000, 999, -20000, 30000, 999}, 3, false},
        {"each channel one -999", {-999, 20000, 30000, -999}, 2, false},
        {"1000 and -1000 are not near zero", {1000, 0, -1000, 1}, 2, true},
        {"right biased alone", {0, -1000, 5, -32768}, 2, true},
        {"extremes", {-32768, 32767, 32767, -32768}, 2, true},
        {"samples past frames are not tested", {2000, 2000, 0, 0}, 1, true},
        {"empty block", {0, 0}, 0, true},
        {"negative frames", {0, 0}, -4, true},
        {"INT_MIN frames", {0, 0}, kIntMin, true},
    };
    // One object answers all the cases, so the result must not depend on earlier calls.
    ProcessingStrategyStereo_24DRC s(44100);
    for (const BiasCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<short> block(c.block.begin(), c.block.end());
        const std::vector<short> copy = block;
        EXPECT_EQ(s.checkBiased(block.data(), c.frames), c.biased);
        EXPECT_EQ(block, copy);
    }
}

// With one channel a single sample within -999 to 999 settles it as not biased. Crossing zero is
// not enough: 1000 followed by -1000 changes sign without a sample in the window and still counts
// as biased. An empty block holds no such sample, so it is biased too.
TEST(ProcessingStrategyPreFilterTest, MonoSixteenBitBiasWindow) {
    const BiasCase kCases[] = {
        {"one 999", {5000, 999, 7000}, 3, false},
        {"one -999", {-999, 5000}, 2, false},
        {"1000 and -1000", {1000, -1000, 32767, -32768}, 4, true},
        {"zero past frames", {3000, 0}, 1, true},
        {"empty block", {0}, 0, true},
        {"negative frames", {0}, -1, true},
    };
    ProcessingStrategyMono_24DRC s(44100);
    for (const BiasCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<short> block(c.block.begin(), c.block.end());
        const std::vector<short> copy = block;
        EXPECT_EQ(s.checkBiased(block.data(), c.frames), c.biased);
        EXPECT_EQ(block, copy);
    }
}

// The stereo 24-bit test looks at in[0] ... in[frames - 1]: frames values, both channels
// together, i.e. the first half of the block's frames.
TEST(ProcessingStrategyPreFilterTest, StereoTwentyFourBitBiasWindow) {
    // The count is used as a number of ints, not of pairs. With frames 3 the indices 0 to 2 are
    // tested and the 0 at index 2 gives false; with frames 4 the zeros at indices 4 to 7 are out
    // of reach and the block stays biased.
    const BiasCase kCases[] = {
        {"999999 is near zero", {2000000, 999999, 2000000, 2000000}, 4, false},
        {"-999999 is near zero", {-999999, 2000000}, 2, false},
        {"1000000 and -1000000 are not", {1000000, -1000000, 8388607, -8388608}, 4, true},
        {"frames 4 tests in[0..3] only", {2000000, 2000000, 2000000, 2000000, 0, 0, 0, 0}, 4, true},
        {"a zero within the first frames values", {2000000, 2000000, 0, 2000000, 0, 0}, 3, false},
        {"int32 extremes are far", {kIntMax, kIntMin}, 2, true},
        {"empty block", {0, 0}, 0, true},
        {"negative frames", {0, 0}, -7, true},
    };
    ProcessingStrategyStereo_24DRC s(44100);
    for (const BiasCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<int> block = c.block;
        EXPECT_EQ(s.checkBiased24(block.data(), c.frames), c.biased);
        EXPECT_EQ(block, c.block);
    }
}

// The mono 24-bit test uses the same window, -999999 ... 999999.
TEST(ProcessingStrategyPreFilterTest, MonoTwentyFourBitBiasWindow) {
    // Here frames and samples are the same thing, so the whole block is tested. A zero just past
    // the count must not be read into the result.
    const BiasCase kCases[] = {
        {"999999", {3000000, 999999}, 2, false},
        {"-999999", {-999999}, 1, false},
        {"offset stream, no sample near zero", {1000000, -1000000, 8388607, -8388608}, 4, true},
        {"zero past frames", {4000000, 0}, 1, true},
        {"empty block", {0}, 0, true},
        {"negative frames", {0}, -1, true},
    };
    ProcessingStrategyMono_24DRC s(44100);
    for (const BiasCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<int> block = c.block;
        EXPECT_EQ(s.checkBiased24(block.data(), c.frames), c.biased);
        EXPECT_EQ(block, c.block);
    }
}

// --- Clearing the filter memory -----------------------------------------------------------------

// flushFilters zeroes every pre-filter memory and keeps the coefficients, so the next
// block is filtered as from silence: the same block gives the same output again.
TEST(ProcessingStrategyPreFilterTest, StereoFlushClearsMemoryOnly) {
    constexpr int kFrames = 200;
    ProcessingStrategyStereo_24DRC s(44100);
    s.setSamplerate(96000);  // non-default sets for both widths
    const std::vector<short> in16 = stereo16(kFrames);
    const std::vector<int> in24 = stereo24(kFrames);

    std::vector<short> src16 = in16;
    std::vector<short> first16(in16.size());
    s.preFiltering(src16.data(), first16.data(), kFrames);
    // This vector goes in as the raw signal and comes back filtered, so after the call it holds
    // the first run's filter output. The scaled samples in scratch are not compared.
    std::vector<int> first24 = in24;
    std::vector<int> scratch(in24.size());
    s.process24(first24.data(), scratch.data(), kFrames, true);
    // Without these preconditions the checks after the flush would also pass if the filters had
    // never run.
    ASSERT_FALSE(isClear(s.getPreFilterL().getHistory()));
    ASSERT_FALSE(isClear(s.getPreFilterR().getHistory()));
    ASSERT_FALSE(isClear(s.getPreFilter24().getHistory24(1)));

    s.flushFilters();
    EXPECT_TRUE(isClear(s.getPreFilterL().getHistory()));
    EXPECT_TRUE(isClear(s.getPreFilterR().getHistory()));
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(0)));
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(1)));
    EXPECT_TRUE(
        sameCoeff(s.getPreFilterL().getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_96k));
    EXPECT_TRUE(
        sameCoeff(s.getPreFilter24().getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_96k));
    EXPECT_EQ(s.getSamplerate(), 96000);

    std::vector<short> second16(in16.size());
    s.preFiltering(src16.data(), second16.data(), kFrames);
    // The first run began with cleared memory after the rate change, so identical output means the
    // flush restored that same starting point.
    EXPECT_EQ(second16, first16);
    std::vector<int> second24 = in24;
    s.process24(second24.data(), scratch.data(), kFrames, true);
    EXPECT_EQ(second24, first24);
}

TEST(ProcessingStrategyPreFilterTest, MonoFlushClearsMemoryOnly) {
    constexpr int kFrames = 200;
    ProcessingStrategyMono_24DRC s(44100);
    std::vector<short> in16(kFrames);
    std::vector<int> in24(kFrames);
    for (int n = 0; n < kFrames; ++n) {
        // Both signals carry an offset and fit their widths: -3000 to 17000 here and -1000000 to
        // 5000000 below.
        in16[n] = static_cast<short>(tone(n, 10000, 7000, 0.04));
        in24[n] = tone(n, 3000000, 2000000, 0.04);
    }
    std::vector<short> first16(in16.size());
    s.preFiltering(in16.data(), first16.data(), kFrames);
    std::vector<int> first24 = in24;
    std::vector<int> scratch(in24.size());
    s.process24(first24.data(), scratch.data(), kFrames, true);
    // Each width has its own filter, so both must hold something before the flush is worth
    // testing.
    ASSERT_FALSE(isClear(s.getPreFilter().getHistory()));
    ASSERT_FALSE(isClear(s.getPreFilter24().getHistory24(0)));

    s.flushFilters();
    EXPECT_TRUE(isClear(s.getPreFilter().getHistory()));
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(0)));
    EXPECT_TRUE(
        sameCoeff(s.getPreFilter().getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_44k));

    std::vector<short> second16(in16.size());
    s.preFiltering(in16.data(), second16.data(), kFrames);
    EXPECT_EQ(second16, first16);
    std::vector<int> second24 = in24;
    s.process24(second24.data(), scratch.data(), kFrames, true);
    EXPECT_EQ(second24, first24);
}

}  // namespace
