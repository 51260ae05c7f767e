// SPDX-License-Identifier: Apache-2.0
// The chunks of the frame loops (internal header): how many frames one holds, and when a
// call must take them one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace android::frame {

// Frames per chunk of a frame loop: the side chain of a chunk is computed first (levels into
// a stack array), then the chunk is scaled.
inline constexpr int kChunkFrames = 256;

// True when two buffers of `bytes` bytes overlap without being the same buffer. The chunked
// loops then fall back to one frame per chunk, which reproduces the frame-by-frame order of
// reads and writes exactly.
inline bool overlapsPartly(const void* a, const void* b, size_t bytes) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x != y && x < y + bytes && y < x + bytes;
}

}  // namespace android::frame
