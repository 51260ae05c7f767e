// SPDX-License-Identifier: Apache-2.0
// Run-time choice of the x86 vector kernels (internal header).
//
// The library is built for baseline x86-64 (SSE2). Kernels for SSE4.1 and AVX2 sit beside
// the portable bodies, each function compiled for its level with a target attribute (never
// for the build machine), and one level is chosen the first time the table is asked for
// (the normalizer and the stereo strategy keep a pointer to it from their construction, so
// that a block reads its entries with no call): the highest the CPU reports (CPUID through
// __builtin_cpu_supports), or a lower one named by the environment variable
// MAV_SN_X86_LEVEL (sse2, sse41 or avx2). A level above what the CPU has is clamped to the
// CPU's, with one note on stderr. The choice is made once (a function-local static,
// thread-safe) and is the only state; every level gives the same bits as the portable
// bodies, which the SSE2 level runs (a null entry in a table below).
//
// Off x86 (and with MAV_SN_NO_X86 defined) MAV_SN_X86_KERNELS is 0: no tables, and the
// level reads kNone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FilterIir2_24DRC.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(MAV_SN_NO_X86)
#define MAV_SN_X86_KERNELS 1
#else
#define MAV_SN_X86_KERNELS 0
#endif

namespace mav::x86 {

// Values as the C interface reports them (MAV_SN_X86_*).
enum class Level : int { kNone = 0, kSse2 = 1, kSse41 = 2, kAvx2 = 3 };

// "sse2", "sse41" or "avx2" to its level; kNone for anything else (null included).
Level parseLevel(const char* text);
// "none", "sse2", "sse41", "avx2".
const char* levelName(Level level);

// How a request meets the CPU: the level to use and why.
struct Choice {
    Level level;     // in use
    Level cpu;       // the highest the CPU has
    bool requested;  // MAV_SN_X86_LEVEL named a level
    bool clamped;    // ... above the CPU's, so the CPU's is used
    bool unknown;    // MAV_SN_X86_LEVEL was set to something else (ignored)
};
// The choice for the environment value `request` (null: unset) on a CPU with level `cpu`.
// Pure, for tests; activeLevel() applies it to the real environment and CPU.
Choice choose(const char* request, Level cpu);

// The highest level this CPU has (kNone off x86).
Level cpuLevel();
// The choice made once for this process.
const Choice& activeChoice();
inline Level activeLevel() { return activeChoice().level; }

// Kernels of one level. A null entry means: run the portable body (which the SSE2 level
// always does). Each kernel's contract is that of the portable body it replaces, named
// beside it; the frame counts and sizes are those of the caller's block.
struct Kernels {
    // PeakEstimator_24DRC::process24_LR_NEON_Block: two-lane envelope step per frame, Q23.
    void (*peakEnvelope24x2Block)(int64_t* envelopeQ23, const int32_t* in, int frames,
                                  int32_t releaseComplementQ23, int32_t attackQ23, int32_t* levels);
    // The settled-ramp 24-bit scaling of a stereo chunk with gains from a GainTable_24DRC
    // bucket table (gain = buckets[level >> 8], exact for levels 0 ... 2^23): out[k] =
    // frame::scale24Lane(x[k], gain(levels[k]), makeup, escalation) for k < 2 x frames.
    // Stops before the first vector of frames holding a level outside 0 ... 2^23 and
    // returns the frames done (a multiple of the vector width; the caller does the rest).
    // x and out are the same buffer or disjoint.
    int (*scale24TableBlock)(const int32_t* x, int32_t* out, const int32_t* levels, int frames,
                             const int16_t* bucketsQ14, int32_t makeupQ12, int32_t escalationQ14);
    // The 16-bit stereo gains of a chunk from a GainTable_24DRC's 16-bit table, interleaved
    // like the frames: gains[2i] = table[levelL[i]], gains[2i + 1] = table[levelR[i]], for the
    // levels 0 ... 32767 the 16-bit estimator yields. Returns the frames done (a multiple of
    // the vector width; the caller does the rest).
    int (*gains16x2)(const int16_t* levelL, const int16_t* levelR, int frames,
                     const int16_t* tableQ14, int16_t* gains);
    // mav::conv: upper-justified <-> working words, packed 3-byte <-> working words, for
    // n samples; the word forms may run in place, unpack needs disjoint buffers, repack
    // may run in place (source words at or above their bytes).
    void (*upperToWorking)(const int32_t* in, int32_t* out, size_t n);
    void (*workingToUpper)(const int32_t* in, int32_t* out, size_t n);
    void (*unpack)(const unsigned char* in, int32_t* out, size_t n);
    void (*repack)(const int32_t* in, unsigned char* out, size_t n);
    // mav::fold::foldToStereo for the 16-bit working form (weights kFold16), 6 or 8
    // channels, out may equal in; and the unfold of 16-bit pairs, in place, walking back.
    void (*fold16From6)(const int16_t* in, int16_t* out, size_t frames);
    void (*fold16From8)(const int16_t* in, int16_t* out, size_t frames);
    void (*unfold16To6)(int16_t* buf, size_t frames);
    void (*unfold16To8)(int16_t* buf, size_t frames);
    // Packed 3-byte frames of 6 or 8 channels unpacked and folded (weights kFold24From6 or
    // kFold24From8) to working pairs; and working pairs spread back to packed frames (the
    // pair on the front channels, for 6 channels also on the surround pair, silence
    // elsewhere). The byte and word buffers are disjoint.
    void (*unpackFold24From6)(const unsigned char* in, int32_t* pairs, size_t frames);
    void (*unpackFold24From8)(const unsigned char* in, int32_t* pairs, size_t frames);
    void (*unfoldRepack24To6)(const int32_t* pairs, unsigned char* out, size_t frames);
    void (*unfoldRepack24To8)(const int32_t* pairs, unsigned char* out, size_t frames);
    // Two FilterIir2_24DRC 16-bit filters over stereo frames: the left samples in[2i] through
    // (left, historyL), the right ones in[2i + 1] through (right, historyR), to out at the
    // same places, each channel as processFrameInterleaved walks it; the histories are
    // updated. in and out are the same buffer or disjoint.
    FilterIir2_24DRC::WalkLR iir2x16Block;
};

// The kernels of a level (all null for kSse2 and kNone). Tests call every level's directly.
const Kernels& kernelsFor(Level level);
// The kernels of the active level.
const Kernels& kernels();

}  // namespace mav::x86
