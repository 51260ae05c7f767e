// SPDX-License-Identifier: Apache-2.0
#include "TraceWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "TuningExplain.h"

namespace sn {

// Turns the normalizer's chunk reports into CSV rows and running totals for each channel. begin()
// fixes the row step and writes the header, startBlock() marks the next chunk's first frame as a
// block start, and onChunk() does the rest. A row stays open until the next one begins, because
// its peaks cover the frames in between; finish() writes the rows still open. A failed write sets
// mFailed and the trace goes on, so the caller learns of it from finish().
const char* regionName(CurveRegion region) {
    switch (region) {
        case CurveRegion::Below: return "below";
        case CurveRegion::Compressor: return "compressor";
        case CurveRegion::Limiter: return "limiter";
    }
    return "below";
}

// A level equal to a threshold belongs to the region above it. With thresholds 4000 and 13500,
// 3999 is Below, 4000 is Compressor and 13500 is Limiter. The compressor test comes first, so it
// also decides if the thresholds are in reverse order.
CurveRegion regionOf(int32_t level, int32_t compressorThreshold, int32_t limiterThreshold) {
    if (compressorThreshold > level) return CurveRegion::Below;
    if (limiterThreshold > level) return CurveRegion::Compressor;
    return CurveRegion::Limiter;
}

TraceWriter::TraceWriter(Sink sink, int step) : mSink(std::move(sink)), mStepOption(step) {}

void TraceWriter::begin(int samplerate) {
    mSamplerate = samplerate;
    // Integer division gives 48 frames at 48000 Hz and 44 at 44100 Hz. The floor of 1 keeps the
    // modulo in onChunk() from dividing by zero at rates under 1000.
    mStep = mStepOption > 0 ? mStepOption : std::max(1, samplerate / 1000);
    if (!mSink("frame,time_s,channel,block_start,path,level,level_dbfs,gain_q14,gain_db,"
               "ramp_q14,ramp_db,makeup_q12,total_gain_db,in_peak_dbfs,out_peak_dbfs,"
               "out_full_scale,region,compressor_dbfs,limiter_dbfs\n")) {
        mFailed = true;
    }
}

void TraceWriter::writeRow(int channel, const Row& row) {
    // Counted before the filter, so rowCount() includes the dropped rows.
    ++mRowCount;
    if (mKeep && !mKeep(row.frame)) return;
    const double rate = mSamplerate > 0 ? mSamplerate : 1;
    // The three gains multiply in the signal path, so their decibels add.
    const double total = q14Db(row.gainQ14) + q14Db(row.rampQ14) + q12Db(row.makeupQ12);
    char text[512];
    const int length = std::snprintf(
        text, sizeof text, "%lld,%.6f,%d,%d,%d,%d,%s,%d,%s,%d,%s,%d,%s,%s,%s,%lld,%s,%s,%s\n",
        static_cast<long long>(row.frame), static_cast<double>(row.frame) / rate, channel,
        row.blockStart ? 1 : 0, mPath, row.level, fixed(dbfsOf(row.level, mFullScale), 3).c_str(),
        row.gainQ14, fixed(q14Db(row.gainQ14), 3).c_str(), row.rampQ14,
        fixed(q14Db(row.rampQ14), 3).c_str(), row.makeupQ12, fixed(total, 3).c_str(),
        fixed(dbfsOf(row.inPeak, mFullScale), 3).c_str(),
        fixed(dbfsOf(row.outPeak, mFullScale), 3).c_str(), static_cast<long long>(row.fullScale),
        regionName(row.region), fixed(mCompressorDbfs, 3).c_str(), fixed(mLimiterDbfs, 3).c_str());
    // snprintf returns the length the full row needs, so a row that does not fit is marked as
    // failed and never reaches the sink.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text ||
        !mSink(std::string_view(text, static_cast<size_t>(length)))) {
        mFailed = true;
    }
}

void TraceWriter::onChunk(const Chunk& c) {
    // A channel count of zero stands for no chunk yet. The first chunk fixes the path, the full
    // scale and the size of the per-channel arrays.
    if (mChannels == 0) {
        mPath = c.path;
        mChannels = c.channels;
        mFullScale = c.path == 24 ? 8388608.0 : 32768.0;
        mRows.assign(static_cast<size_t>(c.channels), Row{});
        mSummary.assign(static_cast<size_t>(c.channels), ChannelSummary{});
    }
    mCompressorDbfs = dbfsOf(c.compressorThreshold, mFullScale);
    mLimiterDbfs = dbfsOf(c.limiterThreshold, mFullScale);
    const int32_t maxOut = c.path == 24 ? 8388607 : 32767;
    // mRows and mSummary have mChannels entries, so a later chunk with more channels must not
    // index past them.
    const int channels = std::min(c.channels, mChannels);
    for (int i = 0; i < c.frames; ++i) {
        const int64_t frame = mFrame + i;
        const bool blockStart = i == 0 && mBlockStartPending;
        // Block starts add rows without moving the regular grid: with a step of 48 and a block at
        // frame 100, rows begin at 96, 100 and 144.
        const bool rowStart = blockStart || frame % mStep == 0;
        for (int ch = 0; ch < channels; ++ch) {
            // Samples are interleaved with the chunk's own channel count as the stride: in stereo,
            // frame 3 of channel 1 is at index 7.
            const size_t k =
                static_cast<size_t>(i) * static_cast<size_t>(c.channels) + static_cast<size_t>(ch);
            Row& row = mRows[static_cast<size_t>(ch)];
            const CurveRegion region =
                regionOf(c.level[k], c.compressorThreshold, c.limiterThreshold);
            if (rowStart) {
                // The previous row has its full peaks only now, and must be written before it is
                // reset.
                if (row.open) writeRow(ch, row);
                row = Row{};
                row.open = true;
                row.frame = frame;
                row.blockStart = blockStart;
                row.level = c.level[k];
                row.gainQ14 = c.gainQ14[k];
                // The ramp has one value per frame, shared by the channels, hence the index i and
                // not k.
                row.rampQ14 = c.escalationQ14[i];
                row.makeupQ12 = c.makeupQ12;
                row.region = region;
            }
            const int32_t in = c.input[k] < 0 ? -c.input[k] : c.input[k];
            const int32_t out = c.output[k] < 0 ? -c.output[k] : c.output[k];
            // On the 16-bit path 32767 and -32768 count as full scale, while -32767 does not.
            const bool atLimit = c.output[k] >= maxOut || c.output[k] < -maxOut;
            row.inPeak = std::max(row.inPeak, in);
            row.outPeak = std::max(row.outPeak, out);
            ChannelSummary& s = mSummary[static_cast<size_t>(ch)];
            if (atLimit) {
                ++row.fullScale;
                ++s.fullScaleOutputs;
            }
            ++s.regionFrames[static_cast<size_t>(region)];
            // The minimum starts at 16384, unity in Q14, so a channel that was never turned down
            // reports no reduction.
            s.minGainQ14 = std::min(s.minGainQ14, c.gainQ14[k]);
        }
    }
    mFrame += c.frames;
    // Cleared after the chunk, so when a block arrives in several chunks only the first of them
    // marks a block start.
    mBlockStartPending = false;
}

bool TraceWriter::finish() {
    for (size_t ch = 0; ch < mRows.size(); ++ch) {
        if (mRows[ch].open) writeRow(static_cast<int>(ch), mRows[ch]);
        // Closing the row keeps a second finish() from writing it again.
        mRows[ch].open = false;
    }
    return !mFailed;
}

double TraceWriter::ChannelSummary::maxReductionDb() const {
    // A lowest gain of 8192, half of unity, comes to about 6.02 dB.
    return std::max(0.0, -q14Db(minGainQ14));
}

std::vector<std::string> TraceWriter::summaryLines() const {
    std::vector<std::string> lines;
    const double rate = mSamplerate > 0 ? mSamplerate : 1;
    for (size_t ch = 0; ch < mSummary.size(); ++ch) {
        const ChannelSummary& s = mSummary[ch];
        // regionFrames is indexed by the CurveRegion values, 0 to 2, and dividing by the rate
        // turns its frame counts into seconds.
        std::string line =
            "channel " + std::to_string(ch) + ": max gain reduction " +
            fixed(s.maxReductionDb(), 2) + " dB; time below " +
            fixed(static_cast<double>(s.regionFrames[0]) / rate, 3) + " s, compressor " +
            fixed(static_cast<double>(s.regionFrames[1]) / rate, 3) + " s, limiter " +
            fixed(static_cast<double>(s.regionFrames[2]) / rate, 3) + " s; " +
            std::to_string(s.fullScaleOutputs) + " output samples at full scale";
        lines.push_back(line);
    }
    if (lines.empty()) lines.push_back("no audio went through the normalizer");
    return lines;
}

}  // namespace sn
