// SPDX-License-Identifier: Apache-2.0
#include "PcmConvert.h"

#include <cmath>
#include <cstring>

namespace sn {

using android::NORMALIZER_PCM_TYPE;

// Converts between int32 samples and raw PCM buffers, one switch case per buffer layout. toPcm and
// fromPcm mirror each other case by case, so a layout changed in one must change in the other and
// in pcmBytesPerSample. The functions keep no state and check no buffer sizes; n counts samples of
// all channels together, not frames. floatToLeftJustified24 and truncateToBits work on the int32
// form alone.
int pcmBytesPerSample(NORMALIZER_PCM_TYPE type) {
    switch (type) {
        case android::NORMALIZER_PCM_16_BIT: return 2;
        case android::NORMALIZER_PCM_24_BIT_PACKED: return 3;
        case android::NORMALIZER_PCM_24_BIT_IN_32:
        case android::NORMALIZER_PCM_24_BIT_IN_UPPER: return 4;
    }
    return 4;
}

const char* pcmTypeName(NORMALIZER_PCM_TYPE type) {
    switch (type) {
        case android::NORMALIZER_PCM_16_BIT: return "16-bit";
        case android::NORMALIZER_PCM_24_BIT_IN_32: return "24-bit in 32-bit words";
        case android::NORMALIZER_PCM_24_BIT_PACKED: return "packed 24-bit";
        case android::NORMALIZER_PCM_24_BIT_IN_UPPER: return "24-bit in the upper bits of 32";
    }
    return "unknown";
}

void toPcm(NORMALIZER_PCM_TYPE type, const int32_t* samples, void* buffer, size_t n) {
    switch (type) {
        case android::NORMALIZER_PCM_16_BIT: {
            auto* out = static_cast<int16_t*>(buffer);
            // The shift keeps the sign and rounds toward minus infinity: 0x12345678 gives 0x1234,
            // and -1 stays -1 instead of becoming 0.
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(samples[i] >> 16);
            break;
        }
        case android::NORMALIZER_PCM_24_BIT_IN_32: {
            auto* out = static_cast<int32_t*>(buffer);
            for (size_t i = 0; i < n; ++i) out[i] = samples[i] >> 8;
            break;
        }
        case android::NORMALIZER_PCM_24_BIT_PACKED: {
            auto* out = static_cast<uint8_t*>(buffer);
            for (size_t i = 0; i < n; ++i) {
                // Shifting an unsigned word fixes the byte order whatever the host's own order is:
                // 0x12345678 is stored as 56 34 12, and the lowest byte is dropped.
                const auto word = static_cast<uint32_t>(samples[i]);
                out[3 * i] = static_cast<uint8_t>(word >> 8);
                out[3 * i + 1] = static_cast<uint8_t>(word >> 16);
                out[3 * i + 2] = static_cast<uint8_t>(word >> 24);
            }
            break;
        }
        case android::NORMALIZER_PCM_24_BIT_IN_UPPER:
            std::memcpy(buffer, samples, n * sizeof(int32_t));
            break;
    }
}

void fromPcm(NORMALIZER_PCM_TYPE type, const void* buffer, int32_t* samples, size_t n) {
    switch (type) {
        case android::NORMALIZER_PCM_16_BIT: {
            const auto* in = static_cast<const int16_t*>(buffer);
            // A multiplication, since shifting a negative value left is undefined before C++20.
            // -32768 * 65536 is exactly the lowest int32, so nothing overflows.
            for (size_t i = 0; i < n; ++i) samples[i] = int32_t{in[i]} * 65536;
            break;
        }
        case android::NORMALIZER_PCM_24_BIT_IN_32: {
            // The library saturates its results to the 24-bit range; the shift keeps the
            // low 24 bits of anything else rather than overflowing.
            const auto* in = static_cast<const int32_t*>(buffer);
            for (size_t i = 0; i < n; ++i) {
                samples[i] = static_cast<int32_t>(static_cast<uint32_t>(in[i]) << 8);
            }
            break;
        }
        case android::NORMALIZER_PCM_24_BIT_PACKED: {
            const auto* in = static_cast<const uint8_t*>(buffer);
            for (size_t i = 0; i < n; ++i) {
                // The third byte lands in the top bits and brings the sign with it, so no sign
                // extension is needed: FF FF FF gives 0xFFFFFF00, which is -256, or -1 * 256.
                const uint32_t word = uint32_t{in[3 * i]} << 8 | uint32_t{in[3 * i + 1]} << 16 |
                                      uint32_t{in[3 * i + 2]} << 24;
                samples[i] = static_cast<int32_t>(word);
            }
            break;
        }
        case android::NORMALIZER_PCM_24_BIT_IN_UPPER:
            std::memcpy(samples, buffer, n * sizeof(int32_t));
            break;
    }
}

int32_t floatToLeftJustified24(double sample) {
    if (std::isnan(sample)) return 0;
    double scaled = sample * 8388608.0;
    // The limits come before the cast, because converting a double outside the int32 range is
    // undefined. +1.0 scales to 8388608 and is held at 8388607; infinities end at the limits too.
    if (scaled > 8388607.0) scaled = 8388607.0;
    if (scaled < -8388608.0) scaled = -8388608.0;
    return static_cast<int32_t>(std::nearbyint(scaled)) * 256;
}

void truncateToBits(int32_t* samples, size_t n, int bits) {
    // With 32 bits there is nothing to clear, and 0 bits would shift a 32-bit value by 32, which
    // is undefined.
    if (bits >= 32 || bits <= 0) return;
    // For 24 bits this is ~0xFF, or 0xFFFFFF00. Clearing low bits rounds down, so -1 becomes -256.
    const auto mask = static_cast<int32_t>(~((uint32_t{1} << (32 - bits)) - 1));
    for (size_t i = 0; i < n; ++i) samples[i] &= mask;
}

}  // namespace sn
