// SPDX-License-Identifier: Apache-2.0
// Conversions between the caller's 24-bit sample formats and the 24-bit working form
// (internal header).
//
// Working form: a signed 24-bit value right-justified and sign-extended in an int32
// (-8388608 ... 8388607). Caller forms:
//   upper-justified: the 24-bit value in bits 31..8 of an int32 (bits 7..0 carry nothing);
//   packed:          3 bytes per sample, least significant byte first, two's complement.
//
// Every loop walks samples in ascending order and reads sample k before writing it, so the
// word-to-word conversions and the repacking may run in place; unpacking grows 3 bytes into
// 4 and needs disjoint buffers. Counts are size_t so that channels x frames never overflows.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mav::conv {

// Upper-justified word -> working value: arithmetic shift right by 8, sign from bit 31.
constexpr int32_t upperToWorking(int32_t word) { return word >> 8; }

// Working value -> upper-justified word: shift left by 8 modulo 2^32, so bits 31..24 of the
// working value are lost (a value outside the 24-bit range does not survive) and bits 7..0
// of the result are 0.
constexpr int32_t workingToUpper(int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) << 8);
}

// Three packed bytes (LSB first) -> working value, sign-extended from bit 23: the bytes go
// to bits 8..31 of a word that is then shifted right arithmetically by 8.
constexpr int32_t unpackSample(const unsigned char* bytes) {
    const uint32_t upper = (static_cast<uint32_t>(bytes[0]) << 8) |
                           (static_cast<uint32_t>(bytes[1]) << 16) |
                           (static_cast<uint32_t>(bytes[2]) << 24);
    return static_cast<int32_t>(upper) >> 8;
}

// Working value -> three packed bytes: bits 0..23, LSB first. Bits 24..31 are dropped,
// without saturation.
constexpr void repackSample(int32_t value, unsigned char* bytes) {
    const auto bits = static_cast<uint32_t>(value);
    bytes[0] = static_cast<unsigned char>(bits);
    bytes[1] = static_cast<unsigned char>(bits >> 8);
    bytes[2] = static_cast<unsigned char>(bits >> 16);
}

inline void upperToWorking(const int32_t* in, int32_t* out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = upperToWorking(in[k]);
}

inline void workingToUpper(const int32_t* in, int32_t* out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = workingToUpper(in[k]);
}

// Sample k of a packed buffer through one 4-byte load, for a sample that is not the last
// of its buffer (the fourth byte belongs to the next sample and is shifted out). Little-
// endian hosts only; elsewhere the byte form.
inline int32_t unpackSampleWide(const unsigned char* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        return static_cast<int32_t>(word << 8) >> 8;
    } else {
        return unpackSample(bytes);
    }
}

// Writes value's bits 0..23 to bytes[0..2] through one 4-byte store, which also writes
// bytes[3] (bits 24..31): only where the next sample is stored afterwards.
inline void repackSampleWide(int32_t value, unsigned char* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &value, sizeof value);
    } else {
        repackSample(value, bytes);
    }
}

// 3n packed bytes -> n working words. in and out must not overlap. Four samples (twelve
// bytes) per turn through four 4-byte loads that stay within those twelve bytes: bytes 0..3
// and 6..9 hold samples 0 and 2 in their low 24 bits, bytes 2..5 and 8..11 samples 1 and 3
// in their high 24 bits. Little-endian hosts; elsewhere, and for the rest, byte by byte.
inline void unpack(const unsigned char* in, int32_t* out, size_t n) {
    size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        auto load = [](const unsigned char* p) {
            uint32_t w = 0;
            std::memcpy(&w, p, sizeof w);
            return w;
        };
        for (; k + 4 <= n; k += 4) {
            const unsigned char* p = in + 3 * k;
            out[k] = static_cast<int32_t>(load(p) << 8) >> 8;
            out[k + 1] = static_cast<int32_t>(load(p + 2)) >> 8;
            out[k + 2] = static_cast<int32_t>(load(p + 6) << 8) >> 8;
            out[k + 3] = static_cast<int32_t>(load(p + 8)) >> 8;
        }
    }
    for (; k < n; ++k) out[k] = unpackSample(in + 3 * k);
}

// n working words -> 3n packed bytes, in ascending order: four samples per turn through
// 4-byte stores, each of whose fourth byte the next store overwrites; the last four samples
// (and any rest) byte by byte, so that nothing is written past the block.
inline void repack(const int32_t* in, unsigned char* out, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 4) {
        unsigned char* p = out + 3 * k;
        repackSampleWide(in[k], p);
        repackSampleWide(in[k + 1], p + 3);
        repackSampleWide(in[k + 2], p + 6);
        repackSampleWide(in[k + 3], p + 9);
    }
    for (; k < n; ++k) repackSample(in[k], out + 3 * k);
}

// Byte-buffer forms: the words need no alignment (word k is bytes 4k ... 4k + 3, in the
// host's byte order), so they are moved with memcpy.
inline void unpackToBytes(const unsigned char* in, unsigned char* out, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const int32_t value = unpackSample(in + 3 * k);
        std::memcpy(out + 4 * k, &value, sizeof value);
    }
}

// In place is safe: word k (bytes 4k ... 4k + 3) is read whole before bytes 3k ... 3k + 2,
// which lie at or below it, are written.
inline void repackFromBytes(const unsigned char* in, unsigned char* out, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        int32_t value = 0;
        std::memcpy(&value, in + 4 * k, sizeof value);
        repackSample(value, out + 3 * k);
    }
}

static_assert(upperToWorking(static_cast<int32_t>(0x80000000u)) == -8388608);
static_assert(upperToWorking(0x7FFFFFFF) == 8388607);
static_assert(workingToUpper(8388607) == 0x7FFFFF00);
static_assert(workingToUpper(-8388608) == static_cast<int32_t>(0x80000000u));
static_assert(workingToUpper(1 << 24) == 0);

}  // namespace mav::conv
