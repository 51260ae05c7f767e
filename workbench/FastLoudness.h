// SPDX-License-Identifier: Apache-2.0
// The figures of LoudnessMeter without the true peak (integrated loudness, its gating
// threshold, loudness range, sample peak, DC offset, full-scale count), bit for bit the
// ones libebur128 gives, several times faster: the channels' K-weighting filters run side
// by side in packed doubles, each sample is squared once, and the sums of the 400 ms and
// 3 s blocks advance together, one 100 ms segment at a time, each in the very order
// libebur128 adds its ring buffer (which is not always the order of time).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Loudness.h"
#include "Status.h"

namespace sn {

class FastLoudnessMeter {
public:
    FastLoudnessMeter() = default;
    FastLoudnessMeter(const FastLoudnessMeter&) = delete;
    FastLoudnessMeter& operator=(const FastLoudnessMeter&) = delete;

    // True where this class computes the figures itself: on x86-64, where libebur128's
    // filter runs in SSE2 doubles with flush-to-zero, as this one does; and in WebAssembly
    // (with SIMD), where it keeps subnormals and flushes its state below DBL_MIN to 0 at
    // the end of each call (its manual flush), as this one does. Elsewhere (x87 or FMA
    // contraction possible in the library build) it forwards to LoudnessMeter.
#if (defined(__x86_64__) && defined(__SSE2_MATH__)) || \
    (defined(__EMSCRIPTEN__) && defined(__wasm_simd128__))
    static constexpr bool exact() { return true; }
#else
    static constexpr bool exact() { return false; }
#endif

    // As LoudnessMeter::init with truePeak false: result() leaves truePeakDbtp alone.
    Status init(int channels, int samplerate, int fullScaleBits);
    // Interleaved left-justified samples (full scale 2^31).
    Status add(const int32_t* samples, int64_t frames);
    Status result(LoudnessResult& out) const;

    // The energies (mean squares, weighted) of every gating block (400 ms, every 100 ms)
    // and short-term block (3 s, every second) so far, in order, before any gate: the
    // values whose loudness ebur128_loudness_momentary and _shortterm give at the end of
    // each. Empty where exact() is false.
    void energies(std::vector<double>& blocks, std::vector<double>& shortTerms) const;

private:
    // The measured channels: at most 7 of 7.1 (libebur128's default map measures 5 of
    // any other count), padded to an even count.
    static constexpr int kMaxLanes = 8;

    // The running sum of one gating block (400 ms) or short-term block (3 s) over its
    // 100 ms segments, in libebur128's order: ascending ring index, so that in a block that
    // wraps around the ring the newer segments come first.
    struct Job {
        int64_t first = 0;  // the block's oldest segment (count from the start)
        int length = 0;     // segments in the block
        int oldest = 0;     // segments from `first` up to the end of the ring
        int step = 0;       // segments summed so far
        double acc[kMaxLanes] = {};
        int64_t segmentAt(int k) const {
            if (oldest >= length) return first + k;
            const int newer = length - oldest;
            return k < newer ? first + oldest + k : first + (k - newer);
        }
    };

    // 1 or 2 for a mono or stereo stream, all of whose channels are measured (the filter's
    // loop reads the frames directly and does the whole work), else 0.
    int direct() const { return mChannels <= 2 && mUsedLanes == mChannels ? mChannels : 0; }
    template <int kDirect>
    bool fusedChunk(const int32_t* samples, int64_t frames, double* out, void* stats);
    // Filters the frames of one add() call, 100 ms segment by segment; `stats` gathers the
    // integer figures of a mono or stereo stream on the way.
    void filterCall(const int32_t* samples, int64_t frames, void* stats);
    void filterChunk(const int32_t* samples, int64_t frames, void* stats);
    void startSegment();
    void endSegment();
    void sumRange(int64_t frames);
    double* slot(int64_t segment);
    double blockEnergy(const Job& job) const;
    void completeJob(Job& job, int64_t from) const;
    const double* segmentData(int64_t segment) const;
    void startJob(std::deque<Job>& jobs, int length);

    LoudnessMeter mFallback;

    int mChannels = 0;
    int32_t mPositiveFullScale = INT32_MAX;
    int64_t mSegmentFrames = 0;  // samples in 100 ms, as libebur128 rounds them
    int64_t mRingSegments = 0;   // libebur128's ring buffer of 3 s, in segments
    bool mShortTermBlocks = true;
    int64_t mStoreSegments = 0;  // segments kept here (more than the ring: late sums)
    int mLanes = 0;              // the measured channels, padded to an even count
    int mLaneChannel[kMaxLanes] = {};
    double mLaneWeight[kMaxLanes] = {};
    int mUsedLanes = 0;
    double mB[5] = {};
    double mA[5] = {};
    alignas(16) double mV[4][kMaxLanes] = {};  // filter state v1..v4 of each lane
    std::vector<double> mStore;                // squares of the filtered samples
    std::vector<uint8_t> mSubnormalSquares;    // per segment of the store
    int64_t mSegments = 0;                     // complete segments so far
    int64_t mSegmentPos = 0;                   // frames in the current segment
    std::deque<Job> mGating;
    std::deque<Job> mShortTerm;
    std::vector<double> mBlocks;      // the energies of the gating blocks summed
    std::vector<double> mShortTerms;  // and of the short-term blocks
    // The blocks that add a segment along with the one being written: first the mLive
    // that sum that very segment, then those that sum an older one, frame by frame with it.
    struct Reader {
        Job* job;
        int64_t segment;
    };
    std::vector<Reader> mReaders;
    size_t mLive = 0;
    std::vector<double> mSums;  // per channel, full scale 1.0
    int64_t mFrames = 0;
    int64_t mFullScale = 0;
    int64_t mPeak = 0;  // the largest magnitude of a sample
};

}  // namespace sn
