// SPDX-License-Identifier: Apache-2.0
// Conversions between the 24-bit caller formats (upper-justified words, packed 3-byte
// samples) and the working form (24-bit value right-justified in an int32).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SoundNormalizer_24DRC.h"
#include "dsp/bodies/SampleConversion.h"
#include "utils/RefBase.h"

namespace {

using android::SoundNormalizer_24DRC;

// Keeps the 32 bits and changes only their type, so the tables can give negative words in hex:
// word(0xFFFFFF00u) is -256.
constexpr int32_t word(uint32_t bits) { return static_cast<int32_t>(bits); }

class SampleConversion : public ::testing::Test {
protected:
    // googletest builds a new fixture for each TEST_F, so every test gets its own converter; the
    // strong pointer releases it with the fixture.
    android::sp<SoundNormalizer_24DRC> n = new SoundNormalizer_24DRC();
};

TEST_F(SampleConversion, ShiftToLowEdges) {
    struct Case {
        uint32_t in;
        int32_t out;
    };
    // The shift is arithmetic and drops the low byte without rounding: 0x000001FF gives 1, not 2,
    // and 0x800000FF keeps its sign and gives -8388608.
    constexpr Case kCases[] = {
        {0x80000000u, -8388608},  // only bit 31
        {0x7FFFFF00u, 8388607},  {0x7FFFFFFFu, 8388607},  {0x7FFFFF5Au, 8388607},
        {0xFFFFFFFFu, -1},       {0xFFFFFF00u, -1},       {0x000001FFu, 1},
        {0x000000FFu, 0},        {0x800000FFu, -8388608}, {0x12345678u, 0x123456},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        int32_t in = word(c.in), out = 0;
        n->shiftToLow(&in, &out, 1);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(SampleConversion, ShiftToHighEdges) {
    struct Case {
        int32_t in;
        uint32_t out;
    };
    // Nothing is clamped: bits 24..31 fall off the top, so the positive input 0x7FFFFFFF comes out
    // as 0xFFFFFF00, which is negative.
    constexpr Case kCases[] = {
        {8388607, 0x7FFFFF00u},
        {-8388608, 0x80000000u},
        {1 << 24, 0u},  // bit 24 is lost
        {-1, 0xFFFFFF00u},
        {1, 0x00000100u},
        {0x7FFFFFFF, 0xFFFFFF00u},
        {0, 0u},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        int32_t in = c.in, out = 0;
        n->shiftToHigh(&in, &out, 1);
        EXPECT_EQ(out, word(c.out));
    }
}

// Every length converts exactly n words, disjoint or in place, and nothing beyond them;
// lengths of 0 or less leave the destination untouched.
TEST_F(SampleConversion, ShiftsConvertExactlyNWords) {
    // Must stay above the largest length below. With 32 of 40 words converted, eight are left to
    // reveal a write past the end.
    constexpr int kCap = 40;
    constexpr int32_t kSentinel = 0x5A5A5A5A;
    std::array<int32_t, kCap> src{};
    // The product is taken in uint32_t, where wrapping is defined. It gives words of both signs
    // with non-zero low bytes: k = 0 yields 0x9E3779B9 (negative), k = 1 yields 0x3C6EF372
    // (positive).
    for (int k = 0; k < kCap; ++k) src[k] = word(0x9E3779B9u * static_cast<uint32_t>(k + 1));
    // The lengths fall on and beside multiples of 4 and 16, so a loop that works in groups also
    // has to handle its leftovers.
    for (int len : {-8, -1, 0, 1, 3, 4, 5, 7, 8, 12, 16, 17, 32}) {
        SCOPED_TRACE(len);
        std::array<int32_t, kCap> low, high, lowInPlace = src, highInPlace = src;
        low.fill(kSentinel);
        high.fill(kSentinel);
        n->shiftToLow(src.data(), low.data(), len);
        n->shiftToHigh(src.data(), high.data(), len);
        n->shiftToLow(lowInPlace.data(), lowInPlace.data(), len);
        n->shiftToHigh(highInPlace.data(), highInPlace.data(), len);
        for (int k = 0; k < kCap; ++k) {
            // False for every k when len is 0 or negative, so those lengths expect all four
            // buffers unchanged.
            const bool done = k < len;
            EXPECT_EQ(low[k], done ? src[k] >> 8 : kSentinel) << k;
            // Shifted as unsigned because a left shift of a negative int32_t is undefined before
            // C++20.
            EXPECT_EQ(high[k], done ? word(static_cast<uint32_t>(src[k]) << 8) : kSentinel) << k;
            EXPECT_EQ(lowInPlace[k], done ? src[k] >> 8 : src[k]) << k;
            // high[k] was compared with the formula just above, so it can serve as the expected
            // value here.
            EXPECT_EQ(highInPlace[k], done ? high[k] : src[k]) << k;
        }
    }
}

// shiftToHigh after shiftToLow restores every word whose bits 0..7 are clear.
TEST_F(SampleConversion, ShiftRoundTripOverAll24BitValues) {
    constexpr int kChunk = 4096;
    std::vector<int32_t> words(kChunk), low(kChunk), back(kChunk);
    for (uint32_t base = 0; base < (1u << 24); base += kChunk) {
        // base + k never exceeds 0xFFFFFF, so the shift by 8 loses no bits and leaves bits 0..7
        // clear, as the round trip requires.
        for (int k = 0; k < kChunk; ++k) words[k] = word((base + static_cast<uint32_t>(k)) << 8);
        n->shiftToLow(words.data(), low.data(), kChunk);
        n->shiftToHigh(low.data(), back.data(), kChunk);
        ASSERT_EQ(back, words) << "chunk at " << base;
    }
}

TEST_F(SampleConversion, UnpackEdges) {
    struct Case {
        std::array<unsigned char, 3> bytes;
        int32_t value;
    };
    // Bytes are listed lowest first and bit 7 of the third is the sign: 56 34 12 is 0x123456,
    // while 00 00 80 is 0x800000 - 0x1000000 = -8388608.
    constexpr Case kCases[] = {
        {{0x01, 0x00, 0x00}, 1},   {{0x00, 0x00, 0x80}, -8388608}, {{0xFF, 0xFF, 0x7F}, 8388607},
        {{0xFF, 0xFF, 0xFF}, -1},  {{0x00, 0x00, 0x00}, 0},        {{0x56, 0x34, 0x12}, 0x123456},
        {{0x00, 0x01, 0x00}, 256}, {{0xFE, 0xFF, 0xFF}, -2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        // The destination word is unaligned and its old bytes do not matter.
        std::array<char, 3> in;
        std::memcpy(in.data(), c.bytes.data(), 3);
        // One guard byte followed by the four bytes of the word, which puts the word at an odd
        // offset from the start of the array.
        std::array<char, 5> out;
        out.fill(static_cast<char>(0xA5));
        n->unPack(in.data(), out.data() + 1, 1);
        int32_t value = 0;
        // Copied rather than read through an int32_t pointer, which would need an aligned address.
        std::memcpy(&value, out.data() + 1, 4);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(out[0], static_cast<char>(0xA5));

        std::array<char, 3> packed{};
        n->rePack(out.data() + 1, packed.data(), 1);
        EXPECT_EQ(packed, in);
    }
}

// Bits 24..31 are dropped without saturation.
TEST_F(SampleConversion, RepackDropsTheTopByte) {
    // The low three bytes are 01 00 00 in every word. Saturation would turn 0x7F000001 into FF FF
    // 7F instead.
    for (uint32_t bits : {0x00000001u, 0xFF000001u, 0x7F000001u, 0x80000001u}) {
        SCOPED_TRACE(bits);
        const int32_t w = word(bits);
        std::array<char, 4> in;
        std::memcpy(in.data(), &w, 4);
        std::array<char, 3> out{};
        n->rePack(in.data(), out.data(), 1);
        // The outer parentheses keep the commas of the braced list from splitting the macro
        // arguments.
        EXPECT_EQ(out, (std::array<char, 3>{1, 0, 0}));
    }
}

TEST_F(SampleConversion, PackingConvertsExactlyNSamples) {
    constexpr int kCap = 12;
    constexpr char kSentinel = 0x3C;
    std::array<unsigned char, 3 * kCap> packed;
    // The values wrap modulo 256 and give samples of both signs: sample 2 is 69 7A 8B, that is
    // 0x8B7A69, or -7636375 after sign extension.
    for (size_t k = 0; k < packed.size(); ++k) packed[k] = static_cast<unsigned char>(17 * k + 3);
    for (int len : {-3, 0, 1, 5, 8, 12}) {
        SCOPED_TRACE(len);
        std::array<char, 4 * kCap> words;
        words.fill(kSentinel);
        n->unPack(reinterpret_cast<char*>(packed.data()), words.data(), len);
        std::array<char, 3 * kCap> repacked;
        repacked.fill(kSentinel);
        n->rePack(words.data(), repacked.data(), len);
        for (int k = 0; k < kCap; ++k) {
            SCOPED_TRACE(k);
            if (k < len) {
                int32_t v = 0;
                std::memcpy(&v, words.data() + 4 * k, 4);
                // The unsigned bytes promote to non-negative ints, so raw lies in 0..0xFFFFFF and
                // the next check can extend the sign by subtracting 0x1000000.
                const int32_t raw =
                    packed[3 * k] | packed[3 * k + 1] << 8 | packed[3 * k + 2] << 16;
                EXPECT_EQ(v, raw >= 0x800000 ? raw - 0x1000000 : raw);
                for (int b = 0; b < 3; ++b) {
                    // Plain char may be signed, in which case 0x8B would compare as -117 against
                    // 139 without the cast.
                    EXPECT_EQ(static_cast<unsigned char>(repacked[3 * k + b]), packed[3 * k + b]);
                }
            } else {
                for (int b = 0; b < 4; ++b) EXPECT_EQ(words[4 * k + b], kSentinel);
                for (int b = 0; b < 3; ++b) EXPECT_EQ(repacked[3 * k + b], kSentinel);
            }
        }
    }
}

// The block conversions of process() (wide loads and stores, four samples per turn) give the
// sample-by-sample results for every length and remainder, and touch nothing past n.
TEST_F(SampleConversion, BlockPackingMatchesSampleBySample) {
    // Lengths 0..14 cover every remainder modulo 4, with up to three full groups of four before
    // it.
    constexpr size_t kCap = 14;
    constexpr unsigned char kSentinel = 0xA5;
    std::array<unsigned char, 3 * kCap> packed;
    for (size_t k = 0; k < packed.size(); ++k) packed[k] = static_cast<unsigned char>(29 * k + 7);
    for (size_t len = 0; len <= kCap; ++len) {
        SCOPED_TRACE(len);
        std::array<int32_t, kCap> words;
        words.fill(-1234567);
        mav::conv::unpack(packed.data(), words.data(), len);
        std::array<unsigned char, 3 * kCap> repacked;
        repacked.fill(kSentinel);
        mav::conv::repack(words.data(), repacked.data(), len);
        for (size_t k = 0; k < kCap; ++k) {
            SCOPED_TRACE(k);
            if (k < len) {
                // unpackSample is the reference here, so this line proves agreement between the
                // two routines; the byte comparison below ties the result back to the input.
                EXPECT_EQ(words[k], mav::conv::unpackSample(&packed[3 * k]));
                for (size_t b = 0; b < 3; ++b) EXPECT_EQ(repacked[3 * k + b], packed[3 * k + b]);
            } else {
                EXPECT_EQ(words[k], -1234567);
                for (size_t b = 0; b < 3; ++b) EXPECT_EQ(repacked[3 * k + b], kSentinel);
            }
        }
    }
}

// rePack with one buffer as source and destination packs the words to the front.
TEST_F(SampleConversion, RepackInPlace) {
    constexpr int kCount = 9;
    std::array<int32_t, kCount> values{};
    // Runs from -4000012 to 4000012, inside the signed 24-bit range, so dropping the top byte
    // loses nothing and the values can be restored exactly.
    for (int k = 0; k < kCount; ++k) values[k] = (k - 4) * 1000003;
    std::array<char, 4 * kCount> buf;
    std::memcpy(buf.data(), values.data(), sizeof values);
    // Sample k goes to bytes 3k..3k+2 and the next unread word starts at 4k+4, so packing from the
    // front never overwrites pending input. From the back, word 8 would land on bytes 24..26 and
    // destroy word 6.
    n->rePack(buf.data(), buf.data(), kCount);
    // Unpacking needs its own buffer: in place from the front, the first word would cover byte 3,
    // where sample 1 begins.
    std::array<char, 4 * kCount> unpacked;
    n->unPack(buf.data(), unpacked.data(), kCount);
    EXPECT_EQ(std::memcmp(unpacked.data(), values.data(), sizeof values), 0);
}

// rePack after unPack restores every 3-byte pattern; the word is its sign extension.
TEST_F(SampleConversion, PackedRoundTripOverAllPatterns) {
    constexpr int kChunk = 4096;
    std::vector<char> packed(3 * kChunk), words(4 * kChunk), back(3 * kChunk);
    for (uint32_t base = 0; base < (1u << 24); base += kChunk) {
        for (int k = 0; k < kChunk; ++k) {
            const uint32_t v = base + static_cast<uint32_t>(k);
            packed[3 * k] = static_cast<char>(v);
            packed[3 * k + 1] = static_cast<char>(v >> 8);
            packed[3 * k + 2] = static_cast<char>(v >> 16);
        }
        n->unPack(packed.data(), words.data(), kChunk);
        n->rePack(words.data(), back.data(), kChunk);
        ASSERT_EQ(back, packed) << "chunk at " << base;
        // Counting keeps this to one assertion per chunk instead of one for each of the 16,777,216
        // patterns.
        int mismatches = 0;
        for (int k = 0; k < kChunk; ++k) {
            int32_t w = 0;
            std::memcpy(&w, words.data() + 4 * k, 4);
            // The right shift binds tighter than the comparison. Moving bit 23 up to bit 31 and
            // shifting back extends the sign: 0x800000 becomes 0x80000000, then -8388608.
            mismatches += w != word((base + static_cast<uint32_t>(k)) << 8) >> 8;
        }
        ASSERT_EQ(mismatches, 0) << "chunk at " << base;
    }
}

}  // namespace
