// SPDX-License-Identifier: Apache-2.0
// The gain over time of one file: a TraceObserver_24DRC that the frame loops report to,
// written as CSV. One row per channel every `step` frames and at every block start, with
// the values at that frame (level, curve gain, start-up ramp, makeup, region) and the input
// and output peaks of the frames up to the next row. A summary (largest gain reduction,
// time in each curve region, output samples at full scale) covers every frame.
//
// Columns: frame, time_s, channel, block_start, path, level, level_dbfs, gain_q14,
// gain_db, ramp_q14, ramp_db, makeup_q12, total_gain_db, in_peak_dbfs, out_peak_dbfs,
// out_full_scale, region (below, compressor, limiter), compressor_dbfs, limiter_dbfs.
#pragma once

#include <TraceObserver_24DRC.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sn {

enum class CurveRegion { Below = 0, Compressor = 1, Limiter = 2 };
const char* regionName(CurveRegion region);
// The branch the curve takes for a level (the curve's own tests, in order).
CurveRegion regionOf(int32_t level, int32_t compressorThreshold, int32_t limiterThreshold);

class TraceWriter final : public TraceObserver_24DRC {
public:
    // Receives the CSV text, a row or more at a time; false when it could not be written.
    using Sink = std::function<bool(std::string_view text)>;

    // step 0 means 1 ms of frames.
    TraceWriter(Sink sink, int step);

    // Before the first block: the stream's rate (for the times and the default step).
    void begin(int samplerate);
    // Before each process() call: its first frame starts a block.
    void startBlock() { mBlockStartPending = true; }
    void onChunk(const Chunk& chunk) override;
    // Writes the last rows. False when any write to the sink failed.
    bool finish();
    // Rows are written only for the frames keep(frame) accepts (every row without a
    // filter); the others are dropped before they are formatted, and counted.
    void setRowFilter(std::function<bool(int64_t frame)> keep) { mKeep = std::move(keep); }
    // Rows of the whole trace so far, written or dropped.
    int64_t rowCount() const { return mRowCount; }

    struct ChannelSummary {
        int16_t minGainQ14 = 16384;     // the curve's lowest gain
        double maxReductionDb() const;  // its cut, positive dB (0 without any)
        std::array<int64_t, 3> regionFrames{};
        int64_t fullScaleOutputs = 0;  // output samples at the path's limits
    };
    const std::vector<ChannelSummary>& summary() const { return mSummary; }
    std::vector<std::string> summaryLines() const;
    int samplerate() const { return mSamplerate; }
    int path() const { return mPath; }
    double compressorDbfs() const { return mCompressorDbfs; }
    double limiterDbfs() const { return mLimiterDbfs; }

private:
    struct Row {
        bool open = false;
        int64_t frame = 0;
        bool blockStart = false;
        int32_t level = 0;
        int16_t gainQ14 = 0;
        int32_t rampQ14 = 0;
        int16_t makeupQ12 = 0;
        CurveRegion region = CurveRegion::Below;
        int32_t inPeak = 0;
        int32_t outPeak = 0;
        int64_t fullScale = 0;
    };
    void writeRow(int channel, const Row& row);

    Sink mSink;
    std::function<bool(int64_t frame)> mKeep;
    int64_t mRowCount = 0;
    int mStepOption;
    int mStep = 1;
    bool mBlockStartPending = false;
    int mSamplerate = 0;
    int mPath = 0;
    int mChannels = 0;
    int64_t mFrame = 0;  // frames reported so far
    double mFullScale = 32768.0;
    double mCompressorDbfs = 0.0;
    double mLimiterDbfs = 0.0;
    std::vector<Row> mRows;
    std::vector<ChannelSummary> mSummary;
    bool mFailed = false;
};

}  // namespace sn
