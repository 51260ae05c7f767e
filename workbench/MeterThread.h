// SPDX-License-Identifier: Apache-2.0
// The measurement of one stream on threads of its own, beside decoding, processing and
// encoding: one thread for the loudness, the sample peak, the DC offset and the full-scale
// count (LoudnessMeter), and `truePeakThreads` threads for the true peak (TruePeakMeter),
// which dominates the cost and is measured chunk by chunk, the chunks taken in turn.
// Blocks are copied into chunks of kChunkFrames; the producer waits only when a thread
// falls kQueueChunks chunks behind. The result is that of one measurement of the stream.
// With truePeakThreads 0 everything is measured on the caller's thread instead (for runs
// that keep every core busy with files already).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Loudness.h"
#include "Status.h"

namespace sn {

class MeterThread {
public:
    MeterThread();
    ~MeterThread();  // stops the threads if finish() was not called
    MeterThread(const MeterThread&) = delete;
    MeterThread& operator=(const MeterThread&) = delete;

    Status start(int channels, int samplerate, int fullScaleBits, bool floats, int truePeakThreads);
    // Interleaved samples as for LoudnessMeter::add; one kind per meter, as started.
    void add(const int32_t* samples, int64_t frames);
    void add(const double* samples, int64_t frames);
    // Measures what is left, stops the threads and gives the result.
    Status finish(LoudnessResult& result);

    static constexpr int64_t kChunkFrames = 16384;
    static constexpr size_t kQueueChunks = 4;

    struct Chunk {
        std::vector<int32_t> ints;  // the lead-in (the frames before), then the frames
        std::vector<double> floats;
        int64_t leadInFrames = 0;
        int64_t frames = 0;
    };

private:
    class Worker;
    void handOver();
    void stop();

    template <typename T>
    void append(std::vector<T> Chunk::*samples, const T* data, int64_t frames);

    LoudnessMeter mMeter;
    // mPeaks[w][c]: worker w's meter of channel c.
    std::vector<std::vector<std::unique_ptr<TruePeakMeter>>> mPeaks;
    std::unique_ptr<Worker> mLoudness;
    std::vector<std::unique_ptr<Worker>> mTruePeak;
    size_t mNextTruePeak = 0;
    int mChannels = 0;
    bool mFloats = false;
    std::shared_ptr<Chunk> mFilling;
};

}  // namespace sn
