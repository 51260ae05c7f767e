/*
 * Moves samples from a producer thread to a meter that runs on a second thread. The add calls fill
 * mFilling, which only the producer touches; full chunks pass through mQueue under mMutex, and
 * measured chunks return through mSpare to be filled again. One condition variable serves both
 * directions: room in the queue for the producer, work or closing for the meter. The order is
 * start, add, finish, and the meter is read only after the thread has been joined.
 */
#include "MeterThread.h"

#include <algorithm>
#include <system_error>

namespace sn {

MeterThread::~MeterThread() { stop(); }

Status MeterThread::start(int channels, int samplerate, int fullScaleBits, bool floats) {
    Status status = mMeter.init(channels, samplerate, fullScaleBits);
    if (!status.isOk()) return status;
    mChannels = channels;
    mFloats = floats;
    try {
        mThread = std::thread(&MeterThread::run, this);
    } catch (const std::system_error& e) {
        return Status::failure(std::string("cannot start a measuring thread: ") + e.what());
    }
    return Status::ok();
}

// An empty chunk is not queued, so finish() may call this when the last add ended exactly on a
// chunk border.
void MeterThread::handOver() {
    if (mFilling.frames == 0) return;
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [this] { return mQueue.size() < kQueueChunks; });
    mQueue.push_back(std::move(mFilling));
    mFilling = Chunk{};
    // A used chunk keeps the capacity of its vectors, so refilling it normally needs no
    // allocation. Only its frame count is reset; add() resizes the samples.
    if (!mSpare.empty()) {
        mFilling = std::move(mSpare.back());
        mSpare.pop_back();
        mFilling.frames = 0;
    }
    mChanged.notify_all();
}

void MeterThread::add(const int32_t* samples, int64_t frames) {
    const auto channels = static_cast<size_t>(mChannels);
    while (frames > 0) {
        // Takes what still fits in the chunk. With an empty chunk, 20000 frames become one full
        // chunk of 16384 and 3616 frames that wait for the next call.
        const int64_t n = std::min(frames, kChunkFrames - mFilling.frames);
        mFilling.ints.resize(static_cast<size_t>(mFilling.frames + n) * channels);
        std::copy_n(samples, static_cast<size_t>(n) * channels,
                    mFilling.ints.begin() + static_cast<long>(mFilling.frames * mChannels));
        mFilling.frames += n;
        samples += static_cast<size_t>(n) * channels;
        frames -= n;
        if (mFilling.frames == kChunkFrames) handOver();
    }
}

void MeterThread::add(const double* samples, int64_t frames) {
    const auto channels = static_cast<size_t>(mChannels);
    while (frames > 0) {
        const int64_t n = std::min(frames, kChunkFrames - mFilling.frames);
        mFilling.floats.resize(static_cast<size_t>(mFilling.frames + n) * channels);
        std::copy_n(samples, static_cast<size_t>(n) * channels,
                    mFilling.floats.begin() + static_cast<long>(mFilling.frames * mChannels));
        mFilling.frames += n;
        samples += static_cast<size_t>(n) * channels;
        frames -= n;
        if (mFilling.frames == kChunkFrames) handOver();
    }
}

void MeterThread::run() {
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock lock(mMutex);
            mChanged.wait(lock, [this] { return !mQueue.empty() || mClosed; });
            // Being closed is not enough to leave: the queue is emptied first, so chunks handed
            // over before stop() are still measured.
            if (mQueue.empty()) return;
            chunk = std::move(mQueue.front());
            mQueue.pop_front();
            mChanged.notify_all();
        }
        // The meter runs outside the lock, so the producer can queue more meanwhile.
        Status status = mFloats ? mMeter.add(chunk.floats.data(), chunk.frames)
                                : mMeter.add(chunk.ints.data(), chunk.frames);
        std::lock_guard lock(mMutex);
        // After a failure the loop goes on taking chunks; if it stopped, the producer could wait
        // forever on a full queue.
        if (!status.isOk() && mStatus.isOk()) mStatus = status;
        if (mSpare.size() < kQueueChunks) mSpare.push_back(std::move(chunk));
    }
}

void MeterThread::stop() {
    if (!mThread.joinable()) return;
    {
        std::lock_guard lock(mMutex);
        mClosed = true;
        mChanged.notify_all();
    }
    mThread.join();
}

Status MeterThread::finish(LoudnessResult& result) {
    handOver();
    stop();
    // The join in stop() makes the thread's writes visible, so mStatus and mMeter need no lock
    // here.
    if (!mStatus.isOk()) return mStatus;
    return mMeter.result(result);
}

}  // namespace sn
