// A LoudnessMeter on a thread of its own, so that measuring (the true peak's oversampling
// dominates it) runs beside decoding, processing and encoding. Blocks are copied into
// chunks of kChunkFrames and handed over a short queue; the producer waits only when the
// meter falls kQueueChunks chunks behind.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Loudness.h"
#include "Status.h"

namespace sn {

class MeterThread {
public:
    MeterThread() = default;
    ~MeterThread();  // stops the thread if finish() was not called
    MeterThread(const MeterThread&) = delete;
    MeterThread& operator=(const MeterThread&) = delete;

    Status start(int channels, int samplerate, int fullScaleBits, bool floats);
    // Interleaved samples as for LoudnessMeter::add; one kind per meter, as started.
    void add(const int32_t* samples, int64_t frames);
    void add(const double* samples, int64_t frames);
    // Measures what is left, stops the thread and gives the result.
    Status finish(LoudnessResult& result);

    static constexpr int64_t kChunkFrames = 16384;
    static constexpr size_t kQueueChunks = 4;

private:
    struct Chunk {
        std::vector<int32_t> ints;
        std::vector<double> floats;
        int64_t frames = 0;
    };
    void handOver();
    void run();
    void stop();

    LoudnessMeter mMeter;
    int mChannels = 0;
    bool mFloats = false;
    Chunk mFilling;

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Chunk> mQueue;
    std::vector<Chunk> mSpare;  // chunks measured already, for reuse
    bool mClosed = false;
    Status mStatus;  // the meter's first failure
    std::thread mThread;
};

}  // namespace sn
