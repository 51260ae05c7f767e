// SPDX-License-Identifier: Apache-2.0
// Bit-exactness of the x86 vector kernels at every level, and the choice of the level.
//
// Each kernel of the SSE4.1 and the AVX2 table is held to the portable body it replaces
// (the lane rule for the envelope, frame::scale24Lane, mav::conv, mav::fold, the 16-bit walk
// of FilterIir2_24DRC) on random and edge inputs: the 24-bit, int16 and int32 extremes, full
// scale, silence, alternating signs, levels at and beyond the gain table, every block length
// around the vector widths, in place and between distinct buffers, with guard words around
// every output to catch a store past the block. A level the CPU lacks is skipped; off x86 the whole
// suite is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FilterIir2_24DRC.h"
#include "dsp/X86Dispatch.h"
#include "dsp/bodies/ChannelFold.h"
#include "dsp/bodies/FrameGain.h"
#include "dsp/bodies/SampleConversion.h"

namespace {

using mav::x86::Choice;
using mav::x86::Level;

// --- The choice of the level -------------------------------------------------------------

TEST(X86LevelTest, RequestMeetsCpu) {
    struct Case {
        const char* request;  // MAV_SN_X86_LEVEL, null: unset
        Level cpu;
        Level level;
        // requested: the text named a known level and was heeded. clamped: that level was above
        // the CPU's and was lowered to it. unknown: the text matched no name, so the CPU's own
        // level is used.
        bool requested, clamped, unknown;
    };
    // Names are matched in lower case only, so AVX2 counts as unknown, while null counts as no
    // request at all. avx2 on an SSE4.1 CPU gives kSse41 with requested and clamped both set.
    constexpr Case kCases[] = {
        {nullptr, Level::kAvx2, Level::kAvx2, false, false, false},
        {nullptr, Level::kSse2, Level::kSse2, false, false, false},
        {"sse2", Level::kAvx2, Level::kSse2, true, false, false},
        {"sse41", Level::kAvx2, Level::kSse41, true, false, false},
        {"avx2", Level::kAvx2, Level::kAvx2, true, false, false},
        {"avx2", Level::kSse41, Level::kSse41, true, true, false},
        {"sse41", Level::kSse2, Level::kSse2, true, true, false},
        {"AVX2", Level::kAvx2, Level::kAvx2, false, false, true},
        {"", Level::kSse41, Level::kSse41, false, false, true},
        {"avx512", Level::kAvx2, Level::kAvx2, false, false, true},
        {"sse2", Level::kNone, Level::kNone, false, false, false},  // not x86: nothing to force
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.request ? c.request : "(unset)") << " on "
                                        << mav::x86::levelName(c.cpu));
        const Choice got = mav::x86::choose(c.request, c.cpu);
        EXPECT_EQ(got.level, c.level);
        EXPECT_EQ(got.cpu, c.cpu);
        EXPECT_EQ(got.requested, c.requested);
        EXPECT_EQ(got.clamped, c.clamped);
        EXPECT_EQ(got.unknown, c.unknown);
    }
}

TEST(X86LevelTest, ActiveLevelIsTheEnvironmentsWithinTheCpu) {
    // Built from the same two inputs as the level in use, so the test holds whatever the
    // environment and the CPU are.
    const Choice expected = mav::x86::choose(std::getenv("MAV_SN_X86_LEVEL"), mav::x86::cpuLevel());
    EXPECT_EQ(mav::x86::activeLevel(), expected.level);
    // Compares addresses: the table in use has to be the very object that kernelsFor returns for
    // that level, not an equal copy.
    EXPECT_EQ(&mav::x86::kernels(), &mav::x86::kernelsFor(expected.level));
    std::printf("[ x86      ] level in use: %s (CPU: %s)\n",
                mav::x86::levelName(mav::x86::activeLevel()),
                mav::x86::levelName(mav::x86::cpuLevel()));
}

// --- Inputs ------------------------------------------------------------------------------

constexpr int32_t kMax24 = mav::fx::kMax24;
constexpr int32_t kMin24 = mav::fx::kMin24;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kGuard = 0x5A5A5A5A;  // fills every word a kernel must not write

// Values on both sides of the points where a narrower width overflows: 32767 and 32768 for int16,
// 65535 and 65536 for unsigned 16 bits, kMax24 and kMax24 + 1 for 24 bits, and the ends of int32,
// whose smallest value has no positive counterpart.
const std::vector<int32_t>& edgeWords() {
    static const std::vector<int32_t> values = {
        0,       1,          -1,      2,       -2,          999,        -1000,    16383,
        16384,   -16384,     32767,   -32768,  32768,       -32769,     65535,    65536,
        4194303, -4194304,   kMax24,  kMin24,  kMax24 + 1,  kMin24 - 1, 16777215, -16777216,
        1 << 30, -(1 << 30), kIntMax, kIntMin, kIntMax - 1, kIntMin + 1};
    return values;
}

// n words: runs of full scale, minus full scale, silence and alternating full scale, the edge
// words, then random words, a quarter of them any int32 and the rest 24-bit when `wide`
// (only 24-bit otherwise).
std::vector<int32_t> words(size_t n, uint32_t seed, bool wide) {
    std::vector<int32_t> v;
    std::mt19937 rng(seed);
    for (size_t i = 0; v.size() < n; ++i) {
        const size_t part = i / 64;
        if (part == 0) {
            // Alternates by word, so in a stereo block the first lane holds kMax24 and the second
            // kMin24 for 32 frames on end.
            v.push_back(i % 2 ? kMin24 : kMax24);
        } else if (part == 1) {
            v.push_back(0);
        } else if (part == 2) {
            const auto& e = edgeWords();
            const int32_t w = e[i % e.size()];
            v.push_back(wide ? w : mav::fx::sat24(w));
        } else {
            const auto r = static_cast<int32_t>(rng());
            // The shift keeps the sign and leaves 24 bits: 0x7FFFFFFF becomes 8388607, and the
            // smallest int32 becomes -8388608. With wide set, index 3 of each four keeps all 32
            // bits.
            v.push_back(wide && i % 4 == 3 ? r : r >> 8);
        }
    }
    return v;
}

std::vector<int16_t> samples16(size_t n, uint32_t seed) {
    std::vector<int16_t> v(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) {
        // Three fixed runs of 96 samples, 288 in all, come before the random ones, so a short
        // block taken from the start sees only extremes.
        const size_t part = i / 96;
        if (part == 0) {
            v[i] = 32767;
        } else if (part == 1) {
            v[i] = -32768;
        } else if (part == 2) {
            v[i] = i % 2 ? 32767 : -32768;
        } else {
            v[i] = static_cast<int16_t>(rng());
        }
    }
    return v;
}

std::vector<unsigned char> packedBytes(size_t n, uint32_t seed) {
    std::vector<unsigned char> v(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) {
        // Runs of 0x00, 0xFF, 0x80, 0x7F bytes first (silence, -1, the 24-bit extremes).
        const unsigned char fixed[] = {0x00, 0xFF, 0x80, 0x7F};
        // 48 bytes are 16 packed samples of one repeated byte. The random bytes start at 192,
        // which also keeps the index i / 48 within 0 to 3.
        v[i] = i < 4 * 48 ? fixed[i / 48] : static_cast<unsigned char>(rng());
    }
    return v;
}

// Lengths around every vector width and unroll of the kernels, and a long one.
const std::vector<size_t>& lengths() {
    // Length 0 checks that an empty block is accepted and writes nothing. Several tests below size
    // their inputs for 1000 frames, so a longer entry here needs longer inputs there, or they
    // would read past them.
    static const std::vector<size_t> v = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                          12, 13, 15, 16, 17, 23, 24, 25, 31, 33, 64, 1000};
    return v;
}

// --- Per level ---------------------------------------------------------------------------

class X86KernelsTest : public testing::TestWithParam<Level> {
protected:
    // Runs before each test body. A skip here keeps the body from running, so k is not used while
    // it is null.
    void SetUp() override {
        if (!MAV_SN_X86_KERNELS) GTEST_SKIP() << "not an x86 build: no x86 kernels";
        // Levels are compared by their integer values, so the enumerators have to stay in rising
        // order of capability.
        if (static_cast<int>(GetParam()) > static_cast<int>(mav::x86::cpuLevel())) {
            GTEST_SKIP() << "this CPU has no " << mav::x86::levelName(GetParam());
        }
        k = &mav::x86::kernelsFor(GetParam());
    }
    const mav::x86::Kernels* k = nullptr;
};

// Envelope step of one lane: y = low32(env >> 23); e = max(|x| - y, 0) in 32 bits;
// env = y * complement + e * attack; level = low32(env >> 23).
int32_t refPeakLane(int64_t& envelope, int32_t x, int32_t complement, int32_t attack) {
    // Taken from the envelope before this sample: the sample is measured against the old level,
    // and the new one is read only after the update.
    const int32_t level = mav::fx::low32(envelope >> 23);
    // Negated as unsigned, because the smallest int32 has no positive counterpart. Its magnitude
    // is 2147483648; against a level of 0 the difference, read back as signed, is negative, and
    // the rise becomes 0. A kernel has to give the same.
    const auto magnitude = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    const int32_t diff = static_cast<int32_t>(magnitude - static_cast<uint32_t>(level));
    const int32_t rise = diff > 0 ? diff : 0;
    // Added as unsigned so that a sum beyond 64 bits wraps instead of being undefined. From an
    // envelope of 0, with x = 8388607 and an attack of 165732, the level returned is 8388607 *
    // 165732 >> 23 = 165731.
    envelope = static_cast<int64_t>(static_cast<uint64_t>(mav::fx::mul32x32(level, complement)) +
                                    static_cast<uint64_t>(mav::fx::mul32x32(rise, attack)));
    return mav::fx::low32(envelope >> 23);
}

TEST_P(X86KernelsTest, PeakEnvelopeMatchesLaneRule) {
    ASSERT_NE(k->peakEnvelope24x2Block, nullptr);
    struct Case {
        int32_t complement, attack;  // Q23
    };
    // In Q23, 8388608 is 1.0. With {0, 8388608} the new level is just the rise over the old one;
    // with {8388608, 0} an envelope of 0 never leaves 0; the kIntMax pair is almost 256.0 for both
    // factors and makes the products large.
    constexpr Case kCases[] = {{8386147, 165732}, {8386347, 152389},  {0, 8388608},
                               {8388608, 0},      {4194304, 4194304}, {kIntMax, kIntMax}};
    const std::vector<int32_t> in = words(2 * 30000, 1, true);
    const int totalFrames = static_cast<int>(in.size() / 2);
    // The lengths are cycled, 833 frames a round, so the envelopes are carried across odd, even,
    // empty and long blocks. A block of 0 must leave them as they were.
    constexpr int kBlocks[] = {1, 256, 0, 3, 7, 64, 2, 500};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "complement " << c.complement << " attack " << c.attack);
        int64_t envelope[2] = {0, 0};
        // Kept apart from the kernel's pair and never set from it, so a wrong step stays visible
        // in the blocks that follow.
        int64_t ref[2] = {0, 0};
        std::vector<int32_t> levels(in.size() + 2, kGuard);
        int mismatches = 0;
        for (int b = 0, done = 0; done < totalFrames; ++b) {
            const int len = std::min(kBlocks[b % std::size(kBlocks)], totalFrames - done);
            k->peakEnvelope24x2Block(envelope, in.data() + 2 * done, len, c.complement, c.attack,
                                     levels.data() + 2 * done);
            for (int i = 0; i < 2 * len; ++i) {
                const int32_t expected =
                    refPeakLane(ref[i % 2], in[2 * done + i], c.complement, c.attack);
                // All differences are counted but only the first three reported; the count grows
                // only when the two values differ.
                if (levels[2 * done + i] != expected && ++mismatches <= 3) {
                    ADD_FAILURE() << "frame " << done + i / 2 << " lane " << i % 2 << ": "
                                  << levels[2 * done + i] << " != " << expected;
                }
            }
            // Later blocks have not been written yet, so the word just behind this one still has
            // to hold the guard. The two extra words at the end serve the last block.
            if (levels[2 * (done + len)] != kGuard) ADD_FAILURE() << "wrote past " << done + len;
            // The levels show only bits 23 to 54 of the envelope, so both 64-bit states are
            // compared too.
            if ((envelope[0] != ref[0] || envelope[1] != ref[1]) && ++mismatches <= 3) {
                ADD_FAILURE() << "envelopes after frame " << done + len;
            }
            done += len;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_P(X86KernelsTest, TableScalingMatchesScale24Lane) {
    ASSERT_NE(k->scale24TableBlock, nullptr);
    // A bucket table with every int16 value somewhere, the extremes at its two ends.
    std::vector<int16_t> table(32769);
    std::mt19937 rng(5);
    for (int16_t& g : table) g = static_cast<int16_t>(rng());
    table.front() = -32768;
    // Levels below 2^23 index at most 8388607 >> 8 = 32767, so this entry, number 32768, is one
    // that no level taken may pick.
    table.back() = 32767;
    table[1] = 16384;

    const int16_t makeups[] = {-32768, 0, 4096, 9169, 32767};
    const int32_t escalations[] = {16385, 16396, 32767, 32768, 671744, kIntMax, kIntMin, -8192};
    const std::vector<int32_t> x = words(2 * 4000, 6, true);
    // Levels: in the table (0 ... 2^23 - 1, both ends), and now and then 2^23, negative or
    // beyond, which end a vector turn.
    std::vector<int32_t> levels(x.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        const auto r = static_cast<uint32_t>(rng());
        levels[i] = static_cast<int32_t>(r & 0x7FFFFF);
        if (i < 64) levels[i] = i % 2 ? 0 : 0x7FFFFF;
        // These three lines come last, so they also replace levels in the fixed start, at indices
        // 5, 7 and 11. The odd strides place such levels in both lanes.
        if (i % 397 == 5) levels[i] = 1 << 23;
        if (i % 541 == 7) levels[i] = -1;
        if (i % 733 == 11) levels[i] = kIntMax;
    }
    int mismatches = 0;
    for (int16_t m : makeups) {
        for (int32_t e : escalations) {
            for (size_t frames : lengths()) {
                for (bool inPlace : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "makeup " << m << " escalation " << e << " frames " << frames
                                 << (inPlace ? " in place" : ""));
                    // Always even, so the lanes stay aligned: 1000 frames start at word 2000 of
                    // 8000, which leaves room for 3000 frames.
                    const size_t offset = frames * 2 % x.size();  // vary the data
                    const size_t n = std::min(frames, (x.size() - offset) / 2);
                    std::vector<int32_t> src(x.begin() + static_cast<ptrdiff_t>(offset),
                                             x.begin() + static_cast<ptrdiff_t>(offset + 2 * n));
                    std::vector<int32_t> lv(
                        levels.begin() + static_cast<ptrdiff_t>(offset),
                        levels.begin() + static_cast<ptrdiff_t>(offset + 2 * n));
                    std::vector<int32_t> out(2 * n + 1, kGuard);
                    if (inPlace) std::copy(src.begin(), src.end(), out.begin());
                    const int32_t* in = inPlace ? out.data() : src.data();
                    size_t done = 0;
                    // The kernel returns how many frames it finished, which may be fewer than
                    // asked for: it stops before a level outside the table and may leave a
                    // remainder. The loop then steps over one frame, as a caller would, and calls
                    // it again.
                    while (done < n) {
                        const int got = k->scale24TableBlock(
                            in + 2 * done, out.data() + 2 * done, lv.data() + 2 * done,
                            static_cast<int>(n - done), table.data(), m, e);
                        ASSERT_GE(got, 0);
                        ASSERT_LE(static_cast<size_t>(got), n - done);
                        // Frames after those done are untouched.
                        for (size_t w = 2 * (done + static_cast<size_t>(got)); w < 2 * n; ++w) {
                            // In place the untouched words are still the input; otherwise they are
                            // still the guard.
                            const int32_t before = inPlace ? src[w] : kGuard;
                            ASSERT_EQ(out[w], before)
                                << "word " << w << " written past the frames done";
                        }
                        for (size_t w = 2 * done; w < 2 * (done + static_cast<size_t>(got)); ++w) {
                            // Asserted before the lookup that follows, since a level outside this
                            // range would index past the gains of the table.
                            ASSERT_TRUE(lv[w] >= 0 && lv[w] < (1 << 23))
                                << "level " << lv[w] << " taken";
                            // Computed from src, because in place the input has been overwritten
                            // by now.
                            const int32_t expected = android::frame::scale24Lane(
                                src[w], table[static_cast<size_t>(lv[w]) >> 8], m, e);
                            if (out[w] != expected && ++mismatches <= 3) {
                                ADD_FAILURE() << "x " << src[w] << " level " << lv[w] << ": "
                                              << out[w] << " != " << expected;
                            }
                        }
                        done += static_cast<size_t>(got);
                        if (done < n) {  // the caller's frame: copy the input as if scaled
                            out[2 * done] = src[2 * done];
                            out[2 * done + 1] = src[2 * done + 1];
                            // Grows by one even when the kernel returned 0, so the loop always
                            // ends.
                            ++done;
                        }
                    }
                    EXPECT_EQ(out[2 * n], kGuard);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every vector turn whose levels all lie in the table is taken: a chunk of in-table levels
// is done whole but for less than one vector.
TEST_P(X86KernelsTest, TableScalingTakesEveryInTableTurn) {
    std::vector<int16_t> table(32769, 16384);
    std::vector<int32_t> x(2 * 256, 1000), levels(2 * 256, 0x7FFFFF), out(2 * 256, 0);
    // 256 frames divide evenly into turns of two or four frames, so nothing may be left over.
    const int got =
        k->scale24TableBlock(x.data(), out.data(), levels.data(), 256, table.data(), 4096, 16384);
    EXPECT_EQ(got, 256);
    // 255 frames: all but the last one to three, by the vector width.
    const int most =
        k->scale24TableBlock(x.data(), out.data(), levels.data(), 255, table.data(), 4096, 16384);
    // 255 is odd, so the last frame never fills a vector and has to be left to the caller: two
    // frames a turn give 254, four give 252.
    EXPECT_GE(most, 252);
    EXPECT_LT(most, 255);
}

TEST_P(X86KernelsTest, GainLookups16MatchTheTable) {
    if (k->gains16x2 == nullptr) GTEST_SKIP() << "this level keeps the portable lookups";
    std::vector<int16_t> table(32769);
    std::mt19937 rng(13);
    for (int16_t& g : table) g = static_cast<int16_t>(rng());
    table[0] = -32768;
    table[32767] = 32767;
    table[32768] = 0x5A5A;  // read by the gather, never a gain
    std::vector<int16_t> levelL(1000), levelR(1000);
    for (size_t i = 0; i < levelL.size(); ++i) {
        // The first 16 frames put opposite ends of the table in the two channels, so swapped
        // channels show up at once. The mask keeps the random levels within 0 to 32767.
        levelL[i] = static_cast<int16_t>(i < 16 ? (i % 2 ? 32767 : 0) : rng() & 0x7FFF);
        levelR[i] = static_cast<int16_t>(i < 16 ? (i % 2 ? 0 : 32767) : rng() & 0x7FFF);
    }
    for (size_t frames : lengths()) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        // The fill marks gains not written: frames that the kernel leaves must still hold it, as
        // must the extra element at the end.
        std::vector<int16_t> gains(2 * frames + 1, 0x2A2A);
        const int done = k->gains16x2(levelL.data(), levelR.data(), static_cast<int>(frames),
                                      table.data(), gains.data());
        ASSERT_GE(done, 0);
        ASSERT_LE(static_cast<size_t>(done), frames);
        // The kernel may leave a remainder to its caller, but never eight frames or more.
        EXPECT_LT(frames - static_cast<size_t>(done), 8u) << "a whole turn left undone";
        for (size_t i = 0; i < frames; ++i) {
            const bool taken = i < static_cast<size_t>(done);
            EXPECT_EQ(gains[2 * i], taken ? table[static_cast<size_t>(levelL[i])] : 0x2A2A) << i;
            EXPECT_EQ(gains[2 * i + 1], taken ? table[static_cast<size_t>(levelR[i])] : 0x2A2A)
                << i;
        }
        EXPECT_EQ(gains.back(), 0x2A2A);
    }
}

// The two-channel 16-bit biquad against the two walks it replaces (each channel through its
// own FilterIir2_24DRC::processFrameInterleaved), block after block from the same state:
// outputs, the histories after every block, and nothing written past the block. The records
// reach the vector's exact path (the built-in sets), its scalar finish (outputs beyond the
// 16-bit range, histories saturated to int32), and sums that wrap 64 bits; a primed pair
// starts from the int32 histories that the filter's word walk leaves.
TEST_P(X86KernelsTest, Iir2x16MatchesTwoInterleavedWalks) {
    ASSERT_NE(k->iir2x16Block, nullptr);
    using Coeff = FilterIir2_24DRC::FiltIir2Coeff;
    using History = FilterIir2_24DRC::FiltIir2History;
    const Coeff k44 = FilterIir2_24DRC::DefaultFiltCoeff16_44k;
    const Coeff k96 = FilterIir2_24DRC::DefaultFiltCoeff16_96k;
    struct Case {
        const char* name;
        Coeff left, right;  // Q14 (the priming walk reads them as Q30)
        bool primed;
    };
    // In Q14, 1 << 20 is 64.0: a sample of 32767 times 64 is 2097088, far outside int16, so the
    // output has to saturate. Likewise 16384 is 1.0 and -32768 is -2.0.
    const Case kCases[] = {
        {"built-in 44.1 kHz sets", k44, k44, false},
        {"built-in 96 kHz left, 44.1 kHz right", k96, k44, false},
        {"built-in sets from word-walk histories", k44, k96, true},
        {"gains of 64 and -64 (outputs saturate)",
         {1 << 20, 0, 0, 0, 0},
         {-(1 << 20), 0, 0, 0, 0},
         false},
        {"feedback beyond stability (histories saturate)",
         {16384, 0, 0, -32768, 16384},
         {16384, 0, 0, 32767, -16384},
         false},
        {"int32 extremes (sums wrap)",
         {kIntMin, kIntMax, kIntMin, kIntMax, kIntMin},
         {kIntMax, kIntMin, kIntMax, kIntMin, kIntMax},
         true},
        {"silent left, built-in right", {0, 0, 0, 0, 0}, k44, true},
    };
    size_t totalFrames = 0;
    for (size_t n : lengths()) totalFrames += n;
    // One run of input serves all lengths, which add up to 1339 frames: the blocks follow each
    // other, so the data moves on together with the filter state.
    const std::vector<int16_t> input = samples16(2 * totalFrames, 17);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FilterIir2_24DRC left, right;
        left.setFiltCoeff(c.left);
        right.setFiltCoeff(c.right);
        if (c.primed) {
            int words[4] = {kIntMax, kIntMin, 123456789, -987654321};
            int scratch[4];
            left.processFrameMono(words, scratch, 4);
            // Reversed for the right channel, so that the two filters are primed with different
            // words and swapped histories would show.
            std::reverse(std::begin(words), std::end(words));
            right.processFrameMono(words, scratch, 4);
        }
        const Coeff coeffL = left.getFiltCoeff();
        const Coeff coeffR = right.getFiltCoeff();
        // Taken after the priming, as copies that only the kernel advances from here on; the
        // filter objects advance their own.
        History historyL = left.getHistory();
        History historyR = right.getHistory();
        size_t done = 0;
        int block = 0;
        for (size_t frames : lengths()) {
            const bool inPlace = block++ % 2 == 0;
            SCOPED_TRACE(testing::Message()
                         << frames << " frames at frame " << done << (inPlace ? " in place" : ""));
            const auto first = input.begin() + static_cast<ptrdiff_t>(2 * done);
            const std::vector<int16_t> src(first, first + static_cast<ptrdiff_t>(2 * frames));
            std::vector<int16_t> expected = src;
            expected.push_back(0x5A5A);
            const int n = static_cast<int>(frames);
            // Left works on samples 0, 2, 4 and right on 1, 3, 5 of one buffer. Each call also
            // moves on that filter's history, so it is made exactly once a block, in step with the
            // kernel.
            left.processFrameInterleaved(expected.data(), expected.data(), 2 * n);
            right.processFrameInterleaved(expected.data() + 1, expected.data() + 1, 2 * n);
            std::vector<int16_t> got = src;
            got.push_back(0x5A5A);
            // In place, got has to keep the input; otherwise it is filled, so that a sample the
            // kernel fails to store is seen. The guard at the end stays in both cases.
            if (!inPlace) std::fill(got.begin(), got.end() - 1, int16_t{0x2A2A});
            k->iir2x16Block(coeffL, coeffR, historyL, historyR, inPlace ? got.data() : src.data(),
                            got.data(), n);
            int mismatches = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                if (got[i] != expected[i] && ++mismatches <= 3) {
                    ADD_FAILURE() << "sample " << i << ": " << got[i] << " != " << expected[i];
                }
            }
            const History refL = left.getHistory();
            const History refR = right.getHistory();
            for (const auto& [h, ref] : {std::pair{historyL, refL}, std::pair{historyR, refR}}) {
                EXPECT_EQ(h.x1, ref.x1);
                EXPECT_EQ(h.x2, ref.x2);
                EXPECT_EQ(h.y1, ref.y1);
                EXPECT_EQ(h.y2, ref.y2);
            }
            done += frames;
            // A wrong block may leave wrong histories, and the later blocks would then only repeat
            // the failure. The next case starts afresh with new filters.
            if (mismatches > 0) break;
        }
    }
}

// Checks a word or byte converter against its portable form for every length, in place
// where allowed, with a guard after the output.
template <typename In, typename Out>
void compareConversion(void (*kernel)(const In*, Out*, size_t),
                       void (*portable)(const In*, Out*, size_t), const std::vector<In>& input,
                       size_t inPerSample, size_t outPerSample, bool inPlace) {
    // n counts samples; inPerSample and outPerSample turn it into elements, such as 3 bytes to 1
    // word for unpack. A failed ASSERT here returns from this function alone, and the calling test
    // goes on.
    for (size_t n : lengths()) {
        SCOPED_TRACE(testing::Message() << "n " << n << (inPlace ? " in place" : ""));
        const size_t inCount = n * inPerSample;
        ASSERT_LE(inCount, input.size());
        // Exactly the block's input, so that AddressSanitizer sees any read beyond it.
        const std::vector<In> exact(input.begin(), input.begin() + static_cast<ptrdiff_t>(inCount));
        // Eight elements behind the output hold the same fill in both vectors, so with distinct
        // buffers the comparison of the whole vectors also catches a store past the block.
        std::vector<Out> expected(n * outPerSample + 8, Out(0x5A));
        std::vector<Out> got(expected.size(), Out(0x5A));
        portable(exact.data(), expected.data(), n);
        if (inPlace) {
            // One buffer: the input at its start, the output over it.
            std::vector<unsigned char> buf(
                std::max(inCount * sizeof(In), got.size() * sizeof(Out)) + 8, 0x5A);
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for 0 bytes.
            if (inCount > 0) std::memcpy(buf.data(), exact.data(), inCount * sizeof(In));
            kernel(reinterpret_cast<const In*>(buf.data()), reinterpret_cast<Out*>(buf.data()), n);
            std::memcpy(got.data(), buf.data(), n * outPerSample * sizeof(Out));
        } else {
            kernel(exact.data(), got.data(), n);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    }
}

TEST_P(X86KernelsTest, ConversionsMatchPortableForms) {
    const std::vector<int32_t> w = words(4000, 7, true);
    const std::vector<unsigned char> b = packedBytes(3 * 4000, 8);
    // This entry and the next may be null at a level, and their checks are then passed over;
    // unpack and repack are required at both levels.
    if (k->upperToWorking != nullptr) {
        SCOPED_TRACE("upperToWorking");
        compareConversion<int32_t, int32_t>(k->upperToWorking, mav::conv::upperToWorking, w, 1, 1,
                                            false);
        compareConversion<int32_t, int32_t>(k->upperToWorking, mav::conv::upperToWorking, w, 1, 1,
                                            true);
    }
    if (k->workingToUpper != nullptr) {
        SCOPED_TRACE("workingToUpper");
        compareConversion<int32_t, int32_t>(k->workingToUpper, mav::conv::workingToUpper, w, 1, 1,
                                            false);
        compareConversion<int32_t, int32_t>(k->workingToUpper, mav::conv::workingToUpper, w, 1, 1,
                                            true);
    }
    ASSERT_NE(k->unpack, nullptr);
    ASSERT_NE(k->repack, nullptr);
    {
        SCOPED_TRACE("unpack");
        // Only between distinct buffers: 3 bytes grow to 4, so the output would run over input not
        // yet read. Repack shrinks 4 bytes to 3 and is tried in place as well.
        compareConversion<unsigned char, int32_t>(k->unpack, mav::conv::unpack, b, 3, 1, false);
    }
    {
        SCOPED_TRACE("repack");
        compareConversion<int32_t, unsigned char>(k->repack, mav::conv::repack, w, 1, 3, false);
        compareConversion<int32_t, unsigned char>(k->repack, mav::conv::repack, w, 1, 3, true);
    }
}

// 16-bit folds of 6 and 8 channels, in place and into a distinct buffer; the samples behind
// the pairs keep what they held.
TEST_P(X86KernelsTest, Fold16MatchesFoldToStereo) {
    struct Case {
        int channels;
        void (*kernel)(const int16_t*, int16_t*, size_t);
    };
    const Case kCases[] = {{6, k->fold16From6}, {8, k->fold16From8}};
    const std::vector<int16_t> input = samples16(8 * 1000, 9);
    for (const Case& c : kCases) {
        ASSERT_NE(c.kernel, nullptr);
        for (size_t frames : lengths()) {
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.channels << " channels, " << frames
                                                << " frames" << (inPlace ? " in place" : ""));
                const size_t total = frames * static_cast<size_t>(c.channels);
                std::vector<int16_t> expected(input.begin(),
                                              input.begin() + static_cast<ptrdiff_t>(total));
                expected.push_back(0x5A5A);
                std::vector<int16_t> got = expected;
                const std::vector<int16_t> src(expected.begin(), expected.end() - 1);  // exact
                // The channel count is a template argument of the portable fold, so it cannot be
                // passed on at run time; each count has its own branch.
                if (c.channels == 6) {
                    mav::fold::foldToStereo<int16_t, 6>(expected.data(), expected.data(),
                                                        static_cast<int>(frames),
                                                        mav::fold::kFold16);
                } else {
                    mav::fold::foldToStereo<int16_t, 8>(expected.data(), expected.data(),
                                                        static_cast<int>(frames),
                                                        mav::fold::kFold16);
                }
                if (inPlace) {
                    c.kernel(got.data(), got.data(), frames);
                } else {
                    c.kernel(src.data(), got.data(), frames);  // got holds the input behind
                }
                // Covers the whole buffer: with 8 channels and 3 frames the pairs fill samples 0
                // to 5, and samples 6 to 23 and the guard must be unchanged.
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
            }
        }
    }
}

TEST_P(X86KernelsTest, Unfold16MatchesUnfoldFromStereo) {
    struct Case {
        int channels;
        void (*kernel)(int16_t*, size_t);
    };
    const Case kCases[] = {{6, k->unfold16To6}, {8, k->unfold16To8}};
    // One sample more than the largest block, because the sample behind each block is copied along
    // and serves as the guard.
    const std::vector<int16_t> input = samples16(8 * 1000 + 1, 10);
    for (const Case& c : kCases) {
        ASSERT_NE(c.kernel, nullptr);
        for (size_t frames : lengths()) {
            SCOPED_TRACE(testing::Message() << c.channels << " channels, " << frames << " frames");
            const size_t total = frames * static_cast<size_t>(c.channels);
            std::vector<int16_t> expected(input.begin(),
                                          input.begin() + static_cast<ptrdiff_t>(total + 1));
            std::vector<int16_t> got = expected;
            if (c.channels == 6) {
                mav::fold::unfoldFromStereo<int16_t, 6>(expected.data(), static_cast<int>(frames));
            } else {
                mav::fold::unfoldFromStereo<int16_t, 8>(expected.data(), static_cast<int>(frames));
            }
            // In place only, and the block grows: with 6 channels frame 1 is written from sample 6
            // on, where pair 3 lay, so a kernel must not write over pairs it has yet to read.
            c.kernel(got.data(), frames);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
        }
    }
}

// Packed frames to folded pairs: the same as unpacking the block and folding the words.
TEST_P(X86KernelsTest, UnpackFold24MatchesUnpackThenFold) {
    struct Case {
        int channels;
        void (*kernel)(const unsigned char*, int32_t*, size_t);
    };
    const Case kCases[] = {{6, k->unpackFold24From6}, {8, k->unpackFold24From8}};
    const std::vector<unsigned char> input = packedBytes(3 * 8 * 1000, 11);
    for (const Case& c : kCases) {
        ASSERT_NE(c.kernel, nullptr);
        for (size_t frames : lengths()) {
            SCOPED_TRACE(testing::Message() << c.channels << " channels, " << frames << " frames");
            const size_t total = frames * static_cast<size_t>(c.channels);
            // Sized for all channels, because the reference first unpacks the whole block and then
            // folds it in place; its pairs end up in the first 2 * frames words.
            std::vector<int32_t> expected(total + 1, kGuard);
            mav::conv::unpack(input.data(), expected.data(), total);
            if (c.channels == 6) {
                mav::fold::foldToStereo<int32_t, 6>(expected.data(), expected.data(),
                                                    static_cast<int>(frames),
                                                    mav::fold::kFold24From6);
            } else {
                mav::fold::foldToStereo<int32_t, 8>(expected.data(), expected.data(),
                                                    static_cast<int>(frames),
                                                    mav::fold::kFold24From8);
            }
            // The kernel writes only the pairs, so its buffer is far smaller: 64 frames of 8
            // channels are 1536 bytes in and 128 words out, with the guard behind them.
            std::vector<int32_t> got(2 * frames + 1, kGuard);
            const std::vector<unsigned char> exact(
                input.begin(), input.begin() + static_cast<ptrdiff_t>(3 * total));
            c.kernel(exact.data(), got.data(), frames);
            EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, expected.begin()));
            EXPECT_EQ(got.back(), kGuard);
        }
    }
}

// Pairs to packed frames: the same as unfolding into words and repacking the block.
TEST_P(X86KernelsTest, UnfoldRepack24MatchesUnfoldThenRepack) {
    struct Case {
        int channels;
        void (*kernel)(const int32_t*, unsigned char*, size_t);
    };
    const Case kCases[] = {{6, k->unfoldRepack24To6}, {8, k->unfoldRepack24To8}};
    // Some of these words lie outside 24 bits, and the kernel has to treat them just as the
    // portable repack does.
    const std::vector<int32_t> pairs = words(2 * 1000, 12, true);
    for (const Case& c : kCases) {
        ASSERT_NE(c.kernel, nullptr);
        for (size_t frames : lengths()) {
            SCOPED_TRACE(testing::Message() << c.channels << " channels, " << frames << " frames");
            const size_t total = frames * static_cast<size_t>(c.channels);
            std::vector<int32_t> spread(std::max<size_t>(total, 2 * frames));
            // The portable unfold works in place, so the pairs are copied first; the kernel reads
            // them from the shared input, which stays unchanged for the next length.
            std::copy(pairs.begin(), pairs.begin() + static_cast<ptrdiff_t>(2 * frames),
                      spread.begin());
            if (c.channels == 6) {
                mav::fold::unfoldFromStereo<int32_t, 6>(spread.data(), static_cast<int>(frames));
            } else {
                mav::fold::unfoldFromStereo<int32_t, 8>(spread.data(), static_cast<int>(frames));
            }
            std::vector<unsigned char> expected(3 * total + 16, 0xA5);
            mav::conv::repack(spread.data(), expected.data(), total);
            std::vector<unsigned char> got(expected.size(), 0xA5);
            c.kernel(pairs.data(), got.data(), frames);
            // The 16 bytes behind the block are compared too, which catches a vector store that
            // reaches beyond the last sample.
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
        }
    }
}

// kSse2 is not listed, since its table has null entries where these tests require a kernel; the
// test below covers it.
INSTANTIATE_TEST_SUITE_P(Levels, X86KernelsTest, testing::Values(Level::kSse41, Level::kAvx2),
                         [](const testing::TestParamInfo<Level>& param) {
                             // This becomes part of the test's name, for which GoogleTest allows
                             // only letters, digits and underscores, so the level names have to
                             // keep to them.
                             return std::string(mav::x86::levelName(param.param));
                         });

TEST(X86KernelsPortableTest, Sse2LevelRunsThePortableBodies) {
    // A null entry means that the portable body runs instead, so an entry has to be checked before
    // it is called. The ones below are a selection, not the whole table.
    const mav::x86::Kernels& k = mav::x86::kernelsFor(Level::kSse2);
    EXPECT_EQ(k.peakEnvelope24x2Block, nullptr);
    EXPECT_EQ(k.scale24TableBlock, nullptr);
    EXPECT_EQ(k.gains16x2, nullptr);
    EXPECT_EQ(k.unpack, nullptr);
    EXPECT_EQ(k.fold16From6, nullptr);
    EXPECT_EQ(k.unpackFold24From8, nullptr);
}

}  // namespace
