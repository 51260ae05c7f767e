// SPDX-License-Identifier: Apache-2.0
// One case of the frozen output vectors: a configuration of the normalizer, a signal and a
// block schedule, and how its output is reduced to per-block digests.
//
// Everything here is integer arithmetic (signals from LCGs, integer oscillators), so the
// same case gives the same input bits on every CPU and compiler, and the digests depend on
// the library's output alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace golden {

// The values of each factor of the case matrix; a case holds one index per factor.
inline const std::vector<int> kTypes = {0, 1, 2, 3};
inline const std::vector<int> kChannels = {1, 2, 6, 8};
inline const std::vector<int> kRates = {8000, 40000, 44100, 48000, 80000, 96000, 192000, 768000};
inline const std::vector<std::string> kTunings = {
    "builtin", "slopes-0.7-0.9", "thresholds-30-31", "makeup-30dB", "drc", "bias-24"};
inline const std::vector<std::string> kSignals = {"music", "square", "silence", "sweep"};
inline const std::vector<std::string> kSchedules = {"480", "1", "7", "4096", "random"};

struct Case {
    int type = 0;      // NORMALIZER_PCM_TYPE
    int channels = 2;  // as given to setNumChannels
    int rate = 48000;  // Hz
    bool preFilter = false;
    bool dcOffset = false;  // the signal sits on a DC offset that keeps it away from zero
    std::string tuning = "builtin";
    std::string signal = "music";
    std::string schedule = "480";
    bool direct = false;  // process16 / process24 instead of process (types 0 and 1, 1 or 2 ch)

    std::string describe() const;  // "type=0 ch=2 rate=48000 ..." (parsed back by parse)
};

// The value of the property product.mav.normalizer.param for a case's tuning and pre-filter.
std::string tuningValue(const Case& c);

// Parses describe()'s form; false (with a reason) when a field is missing or unknown.
bool parse(const std::string& text, Case* c, std::string* error);

// Frames of a case: 0.15 s at its rate, long enough for the start-up ramp to end at every
// rate (85 ms at 768 kHz, where the ramp rises by 1 per update).
int caseFrames(const Case& c);

// The block sizes of a case's schedule, summing to caseFrames(c).
std::vector<int> blockSizes(const Case& c);

// The interleaved 24-bit input signal (channels x frames values, -2^23 .. 2^23 - 1); for
// type 0 the upper 16 bits of each value are used.
std::vector<int32_t> makeSignal(const Case& c, int frames);

// Output of a case: per-block output bytes are hashed into at most kMaxSpans digests, each
// covering an equal run of consecutive blocks (one block per digest for up to kMaxSpans
// blocks).
inline constexpr int kMaxSpans = 128;
struct Result {
    int blocks = 0;
    int blocksPerSpan = 1;
    std::vector<uint32_t> digests;
    bool ok = true;  // every process() call returned 1
};
Result run(const Case& c);

// The whole output (caller format, bytes) of the case's input processed with the given
// block sizes, or nothing if a process() call returned 0; used for the block-size
// invariance checks.
std::optional<std::vector<unsigned char>> runWithBlocks(const Case& c,
                                                        const std::vector<int>& sizes);

// Number of values of each factor that the case table crosses pairwise: type x channels
// (one factor), rate, pre-filter, DC, tuning, signal, schedule.
std::vector<size_t> factorSizes();

// A golden line: "<describe()> frames=N blocks=B span=S : d0 d1 ...".
std::string formatLine(const Case& c, const Result& r);

}  // namespace golden
