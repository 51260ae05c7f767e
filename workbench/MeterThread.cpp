// SPDX-License-Identifier: Apache-2.0
#include "MeterThread.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace sn {

// A thread that applies one measuring function to every chunk, in order.
class MeterThread::Worker {
public:
    explicit Worker(std::function<Status(const Chunk&)> measure) : mMeasure(std::move(measure)) {}
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // first.
    ~Worker() { stop(); }

    // Without a thread, push() measures on the caller's thread.
    Status start(bool threaded) {
        if (!threaded) return Status::ok();
        // std::thread reports by exception that no thread could be made; callers here expect a
        // Status.
        try {
            mThread = std::thread(&Worker::run, this);
        } catch (const std::system_error& e) {
            return Status::failure(std::string("cannot start a measuring thread: ") + e.what());
        }
        return Status::ok();
    }

    void push(std::shared_ptr<const Chunk> chunk) {
        if (!mThread.joinable()) {
            if (mStatus.isOk()) mStatus = mMeasure(*chunk);
            return;
        }
        std::unique_lock lock(mMutex);
        // Blocks the caller while the queue is full, which bounds the memory held when measuring
        // is slower than the input.
        mChanged.wait(lock, [this] { return mQueue.size() < kQueueChunks; });
        mQueue.push_back(std::move(chunk));
        // The same condition variable serves a caller waiting for room and a worker waiting for a
        // chunk, so all are woken and each checks its own condition.
        mChanged.notify_all();
    }

    // Waits until every chunk is measured and the thread has ended; the first failure.
    Status stop() {
        // After a join the thread is no longer joinable, so a repeated stop() just returns the
        // status. Reading mStatus needs no lock once the thread has ended.
        if (mThread.joinable()) {
            {
                std::lock_guard lock(mMutex);
                mClosed = true;
                mChanged.notify_all();
            }
            mThread.join();
        }
        return mStatus;
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<const Chunk> chunk;
            {
                std::unique_lock lock(mMutex);
                mChanged.wait(lock, [this] { return !mQueue.empty() || mClosed; });
                // Closing does not drop what is queued: the thread leaves only when the queue is
                // empty as well.
                if (mQueue.empty()) return;
                chunk = std::move(mQueue.front());
                mQueue.pop_front();
                mChanged.notify_all();
            }
            // Runs outside the lock, so chunks can be queued meanwhile. After a failure chunks are
            // still taken off but not measured; otherwise push() could wait forever on a full
            // queue.
            if (mStatus.isOk()) mStatus = mMeasure(*chunk);  // only this thread writes it
        }
    }

    std::function<Status(const Chunk&)> mMeasure;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::shared_ptr<const Chunk>> mQueue;
    bool mClosed = false;
    Status mStatus;
    std::thread mThread;
};

MeterThread::MeterThread() = default;

// The workers' functions use this object's meters, so the threads must have ended before any
// member is destroyed.
MeterThread::~MeterThread() { stop(); }

Status MeterThread::start(int channels, int samplerate, int fullScaleBits, bool floats,
                          int truePeakThreads) {
    const bool threaded = truePeakThreads > 0;
    mChannels = channels;
    mFloats = floats;
    // The true peak is switched off here because the workers below measure it.
    Status status = mMeter.init(channels, samplerate, fullScaleBits, false);
    if (!status.isOk()) return status;
    mLoudness = std::make_unique<Worker>([this](const Chunk& chunk) {
        // The lead-in repeats the end of the chunk before, so the loudness skips it; otherwise
        // those frames would count twice.
        const auto at = static_cast<size_t>(chunk.leadInFrames) * static_cast<size_t>(mChannels);
        return mFloats ? mMeter.add(chunk.floats.data() + at, chunk.frames)
                       : mMeter.add(chunk.ints.data() + at, chunk.frames);
    });
    // With 0 threads there is still one true-peak worker, which measures on the caller's thread.
    const int threads = std::max(truePeakThreads, 1);
    // Sized once before the loop, as each worker keeps a pointer to its element and growing the
    // vector later would leave it dangling.
    mPeaks.resize(static_cast<size_t>(threads));
    for (auto& meters : mPeaks) {
        for (int c = 0; c < channels; ++c) {
            // Each worker has a meter for each channel: a meter holds filter state and must not be
            // shared between threads.
            meters.push_back(std::make_unique<TruePeakMeter>());
            status = meters.back()->init(samplerate);
            if (!status.isOk()) return status;
        }
        auto* own = &meters;
        mTruePeak.push_back(std::make_unique<Worker>([this, own](const Chunk& chunk) {
            const auto at =
                static_cast<size_t>(chunk.leadInFrames) * static_cast<size_t>(mChannels);
            for (int c = 0; c < mChannels; ++c) {
                TruePeakMeter& meter = *(*own)[static_cast<size_t>(c)];
                const Status s =
                    mFloats ? meter.add(chunk.floats.data(), chunk.leadInFrames,
                                        chunk.floats.data() + at, chunk.frames, mChannels, c)
                            : meter.add(chunk.ints.data(), chunk.leadInFrames,
                                        chunk.ints.data() + at, chunk.frames, mChannels, c);
                if (!s.isOk()) return s;
            }
            return Status::ok();
        }));
    }
    status = mLoudness->start(threaded);
    for (auto& worker : mTruePeak) {
        if (status.isOk()) status = worker->start(threaded);
    }
    mFilling = std::make_shared<Chunk>();
    return status;
}

void MeterThread::handOver() {
    // A chunk holding only a lead-in has nothing new to measure, as when the input ended exactly
    // at a chunk's end.
    if (mFilling == nullptr || mFilling->frames == 0) return;
    std::shared_ptr<const Chunk> full = std::move(mFilling);
    // Loudness depends on the stream as a whole, so its one worker gets every chunk in order. The
    // true-peak workers take turns: with two, chunks 0, 2, 4 go to the first and 1, 3, 5 to the
    // second.
    mLoudness->push(full);
    mTruePeak[mNextTruePeak]->push(full);
    mNextTruePeak = (mNextTruePeak + 1) % mTruePeak.size();
    // The next chunk starts with the last frames of this one, for the true-peak filter.
    mFilling = std::make_shared<Chunk>();
    const int64_t lead = std::min(full->frames, TruePeakMeter::kLeadInFrames);
    const auto channels = static_cast<size_t>(mChannels);
    // The buffer holds lead-in and frames together. In stereo, a lead-in of 64 and 1000 frames end
    // at 2128, and the next lead-in starts at 2000.
    const auto end = static_cast<size_t>(full->leadInFrames + full->frames) * channels;
    const auto from = end - static_cast<size_t>(lead) * channels;
    if (mFloats) {
        mFilling->floats.assign(full->floats.begin() + static_cast<long>(from),
                                full->floats.begin() + static_cast<long>(end));
    } else {
        mFilling->ints.assign(full->ints.begin() + static_cast<long>(from),
                              full->ints.begin() + static_cast<long>(end));
    }
    // The frames member stays 0, as it counts only new frames and not the lead-in.
    mFilling->leadInFrames = lead;
}

template <typename T>
void MeterThread::append(std::vector<T> Chunk::*samples, const T* data, int64_t frames) {
    const auto channels = static_cast<size_t>(mChannels);
    while (frames > 0) {
        Chunk& chunk = *mFilling;
        const int64_t n = std::min(frames, kChunkFrames - chunk.frames);
        std::vector<T>& buffer = chunk.*samples;
        buffer.insert(buffer.end(), data, data + static_cast<size_t>(n) * channels);
        chunk.frames += n;
        data += static_cast<size_t>(n) * channels;
        frames -= n;
        // This replaces mFilling, so the chunk reference is invalid from here on and is taken anew
        // in the next round.
        if (chunk.frames == kChunkFrames) handOver();
    }
}

// The type must match the floats flag given to start(), since the workers read only the buffer
// which that flag selects.
void MeterThread::add(const int32_t* samples, int64_t frames) {
    append(&Chunk::ints, samples, frames);
}

void MeterThread::add(const double* samples, int64_t frames) {
    append(&Chunk::floats, samples, frames);
}

// Ends the threads without handing over the chunk being filled; finish() does that first.
void MeterThread::stop() {
    if (mLoudness != nullptr) mLoudness->stop();
    for (auto& worker : mTruePeak) worker->stop();
}

Status MeterThread::finish(LoudnessResult& result) {
    handOver();
    Status status = mLoudness->stop();
    // Every worker is stopped even after a failure, so no thread is running when the meters are
    // read; the first failure is the one returned.
    for (auto& worker : mTruePeak) {
        const Status s = worker->stop();
        if (status.isOk()) status = s;
    }
    if (!status.isOk()) return status;
    status = mMeter.result(result);
    if (!status.isOk()) return status;
    double truePeak = 0.0;
    for (const auto& meters : mPeaks) {
        for (const auto& meter : meters) truePeak = std::fmax(truePeak, meter->peak());
    }
    // Set after mMeter.result(), which leaves the true peak alone; digital silence gives minus
    // infinity.
    result.truePeakDbtp = truePeak > 0.0 ? 20.0 * std::log10(truePeak) : -HUGE_VAL;
    return Status::ok();
}

}  // namespace sn
