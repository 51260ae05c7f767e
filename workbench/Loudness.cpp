// SPDX-License-Identifier: Apache-2.0
#include "Loudness.h"

#include <cmath>

namespace sn {
namespace {

// Measures PCM through libebur128 and turns the library's error codes into Status. LoudnessMeter
// takes a whole interleaved stream: init(), then add() for each block in order, then result(),
// with sums and counts of its own kept beside the library's state. TruePeakMeter takes one channel
// out of interleaved frames and keeps the largest peak of the stretches it is given. Each meter
// owns its library state and frees it when destroyed.
constexpr int kMode =
    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;

// Channel weights of ITU-R BS.1770-4 for the WAV channel orders of 5.1 and 7.1.
constexpr int kMap51[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                          EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
// The back pair comes before the side pair, so 135 degrees stands ahead of 90.
constexpr int kMap71[] = {EBUR128_LEFT,  EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                          EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,  EBUR128_Mm090};

// 1.0 gives 0 dB and 0.5 about -6.02 dB; zero gives minus infinity without a call to log10.
double toDb(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

Status meterError(int code) {
    return Status::failure("loudness measurement failed (libebur128 error " + std::to_string(code) +
                           ")");
}

}  // namespace

LoudnessMeter::~LoudnessMeter() {
    // The state is null if init() was not called or failed, and ebur128_destroy reads through the
    // pointer it gets.
    if (mState != nullptr) ebur128_destroy(&mState);
}

// To be called once for each meter, before add(): it neither frees an earlier state nor clears the
// frame and full-scale counts.
Status LoudnessMeter::init(int channels, int samplerate, int fullScaleBits, bool truePeak) {
    mChannels = channels;
    mTruePeak = truePeak;
    mSums.assign(static_cast<size_t>(channels), 0.0);
    // The largest left-justified value of a fullScaleBits-bit sample.
    const int bits = fullScaleBits < 8 ? 8 : fullScaleBits > 32 ? 32 : fullScaleBits;
    // For 16 bits, 0x7FFFFFFF goes right by 16 to 0x7FFF and back to 0x7FFF0000. For 32 bits
    // nothing is shifted and the limit is INT32_MAX.
    mPositiveFullScale = static_cast<int32_t>((uint32_t{0x7FFFFFFF} >> (32 - bits)) << (32 - bits));
    mState = ebur128_init(
        static_cast<unsigned>(channels), static_cast<unsigned long>(samplerate),
        truePeak ? kMode : kMode & ~(EBUR128_MODE_TRUE_PEAK & ~EBUR128_MODE_SAMPLE_PEAK));
    if (mState == nullptr) return Status::failure("cannot start the loudness measurement");
    // Other channel counts keep the library's default map.
    const int* map = channels == 6 ? kMap51 : channels == 8 ? kMap71 : nullptr;
    for (int c = 0; map != nullptr && c < channels; ++c) {
        const int err = ebur128_set_channel(mState, static_cast<unsigned>(c), map[c]);
        if (err != EBUR128_SUCCESS) return meterError(err);
    }
    return Status::ok();
}

Status LoudnessMeter::add(const int32_t* samples, int64_t frames) {
    const auto channels = static_cast<size_t>(mChannels);
    const size_t n = static_cast<size_t>(frames) * channels;
    for (size_t c = 0; c < channels; ++c) {
        int64_t sum = 0;  // at most 2^31 * 2^20 per block: no overflow
        for (size_t i = c; i < n; i += channels) sum += samples[i];
        // Scaling by 2^31 brings the sums to full scale 1.0, as for doubles.
        mSums[c] += static_cast<double>(sum) / 2147483648.0;
    }
    for (size_t i = 0; i < n; ++i) {
        // The lowest left-justified sample is INT32_MIN at every bit depth, while the highest
        // depends on it. At 16 bits, 0x7FFF0000 counts and 0x7FFE0000 does not.
        mFullScale += samples[i] >= mPositiveFullScale || samples[i] == INT32_MIN;
    }
    mFrames += frames;
    const int err = ebur128_add_frames_int(mState, samples, static_cast<size_t>(frames));
    return err == EBUR128_SUCCESS ? Status::ok() : meterError(err);
}

Status LoudnessMeter::add(const double* samples, int64_t frames) {
    const auto channels = static_cast<size_t>(mChannels);
    const size_t n = static_cast<size_t>(frames) * channels;
    for (size_t i = 0; i < n; ++i) {
        mSums[i % channels] += samples[i];
        // Doubles may pass full scale and have no bit depth, so both signs count from 1.0 on and
        // mPositiveFullScale plays no part.
        mFullScale += std::fabs(samples[i]) >= 1.0;
    }
    mFrames += frames;
    const int err = ebur128_add_frames_double(mState, samples, static_cast<size_t>(frames));
    return err == EBUR128_SUCCESS ? Status::ok() : meterError(err);
}

// Only reads the state, so it can be called between blocks for the figures so far. On an error,
// out may be partly filled.
Status LoudnessMeter::result(LoudnessResult& out) const {
    int err = ebur128_loudness_global(mState, &out.integratedLufs);
    if (err != EBUR128_SUCCESS) return meterError(err);
    err = ebur128_relative_threshold(mState, &out.gatingThresholdLufs);
    if (err != EBUR128_SUCCESS) return meterError(err);
    // Without a block above the absolute gate there is no relative gate either.
    if (!std::isfinite(out.integratedLufs)) out.gatingThresholdLufs = -HUGE_VAL;
    err = ebur128_loudness_range(mState, &out.rangeLu);
    if (err != EBUR128_SUCCESS) return meterError(err);
    double samplePeak = 0.0;
    double truePeak = 0.0;
    for (int c = 0; c < mChannels; ++c) {
        double value = 0.0;
        err = ebur128_sample_peak(mState, static_cast<unsigned>(c), &value);
        if (err != EBUR128_SUCCESS) return meterError(err);
        // The loop takes in the LFE too: marking a channel unused keeps it out of the loudness,
        // not out of the peaks.
        samplePeak = std::fmax(samplePeak, value);
        // The library returns an error for a true peak its state was not set up to measure.
        if (!mTruePeak) continue;
        err = ebur128_true_peak(mState, static_cast<unsigned>(c), &value);
        if (err != EBUR128_SUCCESS) return meterError(err);
        truePeak = std::fmax(truePeak, value);
    }
    out.samplePeakDbfs = toDb(samplePeak);
    if (mTruePeak) out.truePeakDbtp = toDb(truePeak);
    out.dcOffset.assign(mSums.size(), 0.0);
    // Without frames the offsets stay 0.0 and nothing is divided by zero.
    for (size_t c = 0; c < mSums.size() && mFrames > 0; ++c) {
        out.dcOffset[c] = mSums[c] / static_cast<double>(mFrames);
    }
    out.fullScaleSamples = mFullScale;
    return Status::ok();
}

TruePeakMeter::~TruePeakMeter() {
    if (mState != nullptr) ebur128_destroy(&mState);
}

Status TruePeakMeter::init(int samplerate) {
    // One channel only, as addStretch() picks its channel out before feeding the state.
    mState = ebur128_init(1, static_cast<unsigned long>(samplerate), EBUR128_MODE_TRUE_PEAK);
    if (mState == nullptr) return Status::failure("cannot start the loudness measurement");
    return Status::ok();
}

namespace {

// Overloads on the sample type, so that addStretch() can be written once for both.
int addFrames(ebur128_state* state, const int32_t* samples, size_t frames) {
    return ebur128_add_frames_int(state, samples, frames);
}
int addFrames(ebur128_state* state, const double* samples, size_t frames) {
    return ebur128_add_frames_double(state, samples, frames);
}

}  // namespace

template <typename T>
Status TruePeakMeter::addStretch(std::vector<T>& buffer, const T* leadIn, int64_t leadInFrames,
                                 const T* samples, int64_t frames, int channels, int channel) {
    const auto step = static_cast<size_t>(channels);
    const auto c = static_cast<size_t>(channel);
    int err = EBUR128_SUCCESS;
    if (leadInFrames > 0) {
        // The filter of a state that measured other stretches before starts over from
        // these frames alone; the peaks of this call are not the stretch's.
        buffer.resize(static_cast<size_t>(leadInFrames));
        // Every step-th sample from c on: channel 1 of stereo takes samples 1, 3, 5 and so on.
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = leadIn[i * step + c];
        err = addFrames(mState, buffer.data(), buffer.size());
        if (err != EBUR128_SUCCESS) return meterError(err);
    } else if (mStarted) {
        return Status::failure("a true-peak stretch after the start needs its lead-in");
    }
    mStarted = true;
    buffer.resize(static_cast<size_t>(frames));
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = samples[i * step + c];
    err = addFrames(mState, buffer.data(), buffer.size());
    if (err != EBUR128_SUCCESS) return meterError(err);
    double peak = 0.0;
    // Gives the peak of the last add call only, which is why the lead-in is fed in a call of its
    // own: its peaks belong to the stretch before.
    err = ebur128_prev_true_peak(mState, 0, &peak);
    if (err != EBUR128_SUCCESS) return meterError(err);
    mPeak = std::fmax(mPeak, peak);
    return Status::ok();
}

Status TruePeakMeter::add(const int32_t* leadIn, int64_t leadInFrames, const int32_t* samples,
                          int64_t frames, int channels, int channel) {
    // Each sample type has its own buffer, kept as a member so that its memory is reused from call
    // to call.
    return addStretch(mInts, leadIn, leadInFrames, samples, frames, channels, channel);
}

Status TruePeakMeter::add(const double* leadIn, int64_t leadInFrames, const double* samples,
                          int64_t frames, int channels, int channel) {
    return addStretch(mFloats, leadIn, leadInFrames, samples, frames, channels, channel);
}

}  // namespace sn
