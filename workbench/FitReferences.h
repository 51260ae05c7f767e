// SPDX-License-Identifier: Apache-2.0
// Reference content generated from fixed seeds, for the fit's tests and benchmark:
// speech-like (filtered noise in syllables and pauses) and music-like (partials with a
// slow swell and some noise), each at a level and with dynamics of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace sn {

enum class ReferenceKind { Speech, Music };

// Interleaved left-justified 16-bit samples (s * 2^16) of `seconds` seconds.
std::vector<int32_t> referenceSignal(ReferenceKind kind, uint64_t seed, double seconds,
                                     int samplerate, int channels);

}  // namespace sn
