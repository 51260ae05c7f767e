// SPDX-License-Identifier: Apache-2.0
// Conversions between the tool's decoded samples and the buffers of the library's PCM
// types. Decoded samples are held "left-justified": the sample scaled to the full int32
// range (a 16-bit sample s is s * 2^16, a 24-bit sample v is v * 2^8), the form in which
// libsndfile hands out every integer format. Narrowing truncates (drops low bits).
#pragma once

#include <SoundNormalizer_24DRC.h>

#include <cstddef>
#include <cstdint>

namespace sn {

// Bytes of one sample of a PCM type's buffer: 2, 4, 3 or 4.
int pcmBytesPerSample(android::NORMALIZER_PCM_TYPE type);
const char* pcmTypeName(android::NORMALIZER_PCM_TYPE type);

// n left-justified samples into a buffer of the type (n * pcmBytesPerSample bytes):
// type 0 keeps the upper 16 bits, types 1 and 2 the upper 24 bits (right-justified in a
// word, or packed in 3 bytes LSB first), type 3 the word itself.
void toPcm(android::NORMALIZER_PCM_TYPE type, const int32_t* samples, void* buffer, size_t n);
// The inverse: n samples of the type's buffer to left-justified samples.
void fromPcm(android::NORMALIZER_PCM_TYPE type, const void* buffer, int32_t* samples, size_t n);

// A floating-point sample (full scale +-1.0) as a left-justified 24-bit sample: rounded to
// the nearest 24-bit value, saturated to -8388608..8388607, NaN as 0.
int32_t floatToLeftJustified24(double sample);

// Keeps the upper `bits` bits of each sample (bits 8 to 32), the precision of an integer
// output file, so that what is measured is what is written.
void truncateToBits(int32_t* samples, size_t n, int bits);

}  // namespace sn
