// SPDX-License-Identifier: Apache-2.0
#include "PluginNormalizer.h"

#include <ProcessingStrategyMono_24DRC.h>
#include <ProcessingStrategyStereo_24DRC.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "SampleQuantize.h"

namespace mav::plugin {

// Bridges a host's float channel buffers to the integer normalizer, turning controls into setter
// calls on the way in and curve gains into meter values on the way out. Each run() builds an
// Applied from the raw controls, calls the setters for what differs from mApplied, pushes the
// block through in chunks and then reads the gains. The constructor calls activate() and throws if
// it fails, so run() has a normalizer to work on. mApplied.path ties the steps together: it
// selects the PCM type, the working buffer and the curves the meters read.
int16_t thresholdLevel(float dbfs) {
    // std::clamp would pass NaN through and lround has no defined result for it, so NaN is settled
    // first. Infinities need no such step: they end at one of the bounds.
    if (std::isnan(dbfs)) return kMinThresholdLevel;
    const double level = 32768.0 * std::pow(10.0, static_cast<double>(dbfs) / 20.0);
    const double held = std::clamp(level, static_cast<double>(kMinThresholdLevel),
                                   static_cast<double>(kMaxThresholdLevel));
    // Rounded, not truncated: -6 dBFS is level 16422.9 and becomes 16423 where the bounds admit
    // it.
    return static_cast<int16_t>(std::lround(held));
}

// Inverse of thresholdLevel() up to its rounding: 16384 gives -6.02 dBFS. The level must be above
// 0 for a finite result.
double thresholdDbfs(int level) { return 20.0 * std::log10(static_cast<double>(level) / 32768.0); }

namespace {

float held(const float* controls, Control c) {
    const ControlInfo& info = kControls[c];
    const float v = controls[c];
    // NaN compares false with both bounds, so std::clamp would return it unchanged.
    if (std::isnan(v)) return info.def;
    return std::clamp(v, info.min, info.max);
}

int rateOf(double rate) {
    // The library takes whole hertz; values outside int pass as 0, which it ignores.
    if (!(rate >= 1.0) || rate > static_cast<double>(std::numeric_limits<int>::max())) return 0;
    return static_cast<int>(std::lround(rate));
}

// Takes a linear gain with 16384 as unity and returns the reduction as a positive number: 8192
// gives 6.02 dB.
float reductionDb(int16_t gainQ14) {
    constexpr float kFloor = 96.0f;
    // Zero has no finite logarithm, so it reads as the floor; the smallest positive gain, 1, gives
    // 84.3 dB.
    if (gainQ14 <= 0) return kFloor;
    const float db = -20.0f * std::log10(static_cast<float>(gainQ14) / 16384.0f);
    // A gain above unity would come out negative and is shown as 0.
    return std::clamp(db, 0.0f, kFloor);
}

// Host floats to the path's samples and back: 16-bit for PCM type 0, 24-bit in 32 for type 1.
int16_t toPathSample(float x, int16_t) { return toSample16(x); }
// The second argument carries no value: its type alone picks the overload.
int32_t toPathSample(float x, int32_t) { return toSample24(x); }
float fromPathSample(int16_t s) { return fromSample16(s); }
float fromPathSample(int32_t s) { return fromSample24(s); }

// Frames offset ... offset + frames - 1 of the host's channel buffers interleaved into
// buffer, processed there in place, and de-interleaved into out.
template <typename Sample>
void processInterleaved(android::SoundNormalizer_24DRC& n, std::vector<Sample>& buffer,
                        size_t channels, const float* const* in, float* const* out, uint32_t offset,
                        uint32_t frames) {
    // Every channel is read before any output is written, so in and out may share buffers. In
    // stereo, frame 3 of channel 1 lands at index 7.
    for (size_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < frames; ++i) {
            buffer[i * channels + c] = toPathSample(in[c][offset + i], Sample{});
        }
    }
    n.process(buffer.data(), buffer.data(), static_cast<int>(frames));
    for (size_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < frames; ++i) {
            out[c][offset + i] = fromPathSample(buffer[i * channels + c]);
        }
    }
}

}  // namespace

// mChannels is declared before the buffers, so their sizes already use the corrected count: 4096 *
// 6 = 24576 samples for 5.1.
PluginNormalizer::PluginNormalizer(int channels, double rate)
    : mChannels(channels == 1 || channels == 6 || channels == 8 ? channels : 2),
      mRate(rateOf(rate)),
      mBuffer16(static_cast<size_t>(kMaxChunkFrames) * static_cast<size_t>(mChannels)),
      mBuffer24(static_cast<size_t>(kMaxChunkFrames) * static_cast<size_t>(mChannels)) {
    if (!activate()) throw std::bad_alloc();
}

bool PluginNormalizer::activate() {
    // Configured as the tool configures its normalizer: type, sample size, channels, rate,
    // then the tuning setters (at the first run, from the controls of that block).
    android::sp<android::SoundNormalizer_24DRC> fresh;
    try {
        fresh = android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    } catch (const std::bad_alloc&) {
        return false;  // no exception reaches the host's C call
    }
    fresh->SetPCMtype(android::NORMALIZER_PCM_16_BIT);
    fresh->setNumSampleLenPerCh(2);
    fresh->setNumChannels(mChannels);
    fresh->setSamplerate(mRate);
    // Swapped in only once configured, so a failed allocation above leaves the running normalizer
    // untouched.
    mNormalizer = fresh;
    // mApplied still holds the previous normalizer's settings; comparing with it would skip
    // setters the new one needs, so the next run() calls them all.
    mFresh = true;
    mGainReductionDb = {};
    return true;
}

PluginNormalizer::Applied PluginNormalizer::fromControls(const float* controls) {
    Applied a;
    a.makeupGain = held(controls, kMakeupGain);
    a.compressorThreshold = thresholdLevel(held(controls, kCompressorThreshold));
    a.compressorSlope = held(controls, kCompressorSlope);
    a.limiterThreshold = thresholdLevel(held(controls, kLimiterThreshold));
    a.limiterSlope = held(controls, kLimiterSlope);
    // Switches are read at their midpoint: 0.5 is off, 0.51 is on.
    a.preFilter = held(controls, kPreFilter) > 0.5f;
    a.gainBias24 = held(controls, kGainBias24);
    a.path = held(controls, kPath) > 0.5f ? 1 : 0;
    return a;
}

void PluginNormalizer::apply(const Applied& want, bool all) {
    android::SoundNormalizer_24DRC& n = *mNormalizer;
    const Applied& had = mApplied;
    // The PCM type and the bytes per sample change together, as both describe the same buffer.
    if (all || want.path != had.path) {
        n.SetPCMtype(want.path == 1 ? android::NORMALIZER_PCM_24_BIT_IN_32
                                    : android::NORMALIZER_PCM_16_BIT);
        n.setNumSampleLenPerCh(want.path == 1 ? 4 : 2);
    }
    // The order of the tuning reader: the bias before the makeup gain (the 24-bit path
    // gets their sum when the makeup gain is set), then the pre-filter and the curve.
    if (all || want.gainBias24 != had.gainBias24 || want.makeupGain != had.makeupGain) {
        n.setMakeupGainBias24(want.gainBias24);
        n.setMakeupGain(want.makeupGain);
    }
    if (all || want.preFilter != had.preFilter) n.setFeaturePreFilter(want.preFilter);
    if (all || want.limiterThreshold != had.limiterThreshold) {
        n.setLimiterThreshold(want.limiterThreshold);
    }
    if (all || want.limiterSlope != had.limiterSlope) n.setLimiterSlope(want.limiterSlope);
    if (all || want.compressorThreshold != had.compressorThreshold) {
        n.setCompressorThreshold(want.compressorThreshold);
    }
    if (all || want.compressorSlope != had.compressorSlope) {
        n.setCompressorSlope(want.compressorSlope);
    }
    // Stored last, because had refers to mApplied and the comparisons above need the old values.
    mApplied = want;
}

void PluginNormalizer::run(const float* controls, const float* const* in, float* const* out,
                           uint32_t frames) {
    // Done for an empty block too, so a run of 0 frames still applies the controls and clears
    // mFresh.
    apply(fromControls(controls), mFresh);
    mFresh = false;
    // A block of 10000 frames is processed as 4096, 4096 and 1808; the working buffers hold no
    // more than one chunk.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMaxChunkFrames);
        processChunk(in, out, done, n);
        done += n;
    }
    if (frames > 0) updateMeters();
}

void PluginNormalizer::processChunk(const float* const* in, float* const* out, uint32_t offset,
                                    uint32_t frames) {
    const auto channels = static_cast<size_t>(mChannels);
    // The buffer's element type selects the sample conversions, so it must match the PCM type that
    // apply() set.
    if (mApplied.path == 0) {
        processInterleaved(*mNormalizer, mBuffer16, channels, in, out, offset, frames);
    } else {
        processInterleaved(*mNormalizer, mBuffer24, channels, in, out, offset, frames);
    }
}

// Reads the gain of the path that just ran. Mono fills only entry 0; entry 1 keeps the 0 from
// activate().
void PluginNormalizer::updateMeters() {
    const bool path24 = mApplied.path == 1;
    if (mChannels == 1) {
        const auto& curve = path24 ? mNormalizer->getMonoStrategy()->getCompressorLimiter24()
                                   : mNormalizer->getMonoStrategy()->getCompressorLimiter();
        mGainReductionDb[0] = reductionDb(path24 ? curve.getGain24() : curve.getGain());
        return;
    }
    const auto* stereo = mNormalizer->getStereoStrategy();
    if (path24) {
        mGainReductionDb[0] = reductionDb(stereo->getCompressorLimiterL24().getGain24());
        mGainReductionDb[1] = reductionDb(stereo->getCompressorLimiterR24().getGain24());
    } else {
        mGainReductionDb[0] = reductionDb(stereo->getCompressorLimiterL().getGain());
        mGainReductionDb[1] = reductionDb(stereo->getCompressorLimiterR().getGain());
    }
}

}  // namespace mav::plugin
