// SPDX-License-Identifier: Apache-2.0
// The built-in example: about ten seconds of 48 kHz stereo with quiet and loud passages,
// a sharp transient and a section with a DC offset, written as 16-bit WAV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Status.h"

namespace sn {

inline constexpr int kDemoRate = 48000;
inline constexpr int kDemoChannels = 2;
inline constexpr int kDemoSeconds = 10;

// Interleaved stereo 16-bit samples, the same on every run.
std::vector<int16_t> synthesizeDemo();

// Creates dir and every missing directory above it.
Status createDirectories(const std::string& dir);

// Writes the demo signal to path (atomically) as 16-bit WAV.
Status writeDemoInput(const std::string& path);

}  // namespace sn
