/*
 * Feeds interleaved samples to a libebur128 state and turns its figures into the text and JSON
 * reports. A meter is used in the order init, add as often as needed, then result; the add calls
 * and result work on the state that init creates, and the destructor frees it. Levels that cannot
 * be expressed in dB travel as infinities through LoudnessResult, and only the two report
 * functions decide how they look: "-inf" in text, null in JSON. An error code from the library
 * becomes a failed Status that holds the code.
 */
#include "Loudness.h"

#include <cmath>
#include <cstdio>

namespace sn {
namespace {

// The modes must be chosen when the state is created: libebur128 returns an error for a figure
// whose mode was not requested, so a new figure in result() needs its flag here.
constexpr int kMode =
    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;

// Channel weights of ITU-R BS.1770-4 for the WAV channel orders of 5.1 and 7.1.
constexpr int kMap51[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                          EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
// The position in the array is the channel's index in the interleaved frame. The back pair, at 135
// degrees, comes before the side pair at 90; swapping them would give the +1.5 dB weight to the
// wrong pair.
constexpr int kMap71[] = {EBUR128_LEFT,  EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                          EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,  EBUR128_Mm090};

// For amplitudes, with 1.0 as full scale: 1.0 gives 0 dB and 0.5 gives about -6.02 dB. Zero is
// caught first and gives minus infinity.
double toDb(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

std::string fixed(double value, int decimals) {
    // Infinities get a fixed spelling here, so the text does not depend on how the C library
    // prints them.
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[48];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

std::string jsonNumber(double value) {
    // JSON has no notation for infinity or NaN, so silence is written as null, which readers of
    // the report must accept for a measure.
    if (!std::isfinite(value)) return "null";
    return fixed(value, 4);
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonMeasures(const LoudnessResult& r) {
    return "{\"integrated_lufs\": " + jsonNumber(r.integratedLufs) +
           ", \"loudness_range_lu\": " + jsonNumber(r.rangeLu) +
           ", \"sample_peak_dbfs\": " + jsonNumber(r.samplePeakDbfs) +
           ", \"true_peak_dbtp\": " + jsonNumber(r.truePeakDbtp) + "}";
}

Status meterError(int code) {
    return Status::failure("loudness measurement failed (libebur128 error " + std::to_string(code) +
                           ")");
}

}  // namespace

// A meter that was never initialised has a null state and nothing to free. After a failed channel
// assignment in init the state still exists and is freed here.
LoudnessMeter::~LoudnessMeter() {
    if (mState != nullptr) ebur128_destroy(&mState);
}

// Call it once per meter: a second call would overwrite mState without freeing the first state.
Status LoudnessMeter::init(int channels, int samplerate) {
    mChannels = channels;
    mState = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(samplerate),
                          kMode);
    if (mState == nullptr) return Status::failure("cannot start the loudness measurement");
    // Only 6 and 8 channels get a map of their own; other counts keep the assignment that
    // ebur128_init makes.
    const int* map = channels == 6 ? kMap51 : channels == 8 ? kMap71 : nullptr;
    for (int c = 0; map != nullptr && c < channels; ++c) {
        const int err = ebur128_set_channel(mState, static_cast<unsigned>(c), map[c]);
        if (err != EBUR128_SUCCESS) return meterError(err);
    }
    return Status::ok();
}

Status LoudnessMeter::add(const int32_t* samples, int64_t frames) {
    const int err = ebur128_add_frames_int(mState, samples, static_cast<size_t>(frames));
    return err == EBUR128_SUCCESS ? Status::ok() : meterError(err);
}

Status LoudnessMeter::add(const double* samples, int64_t frames) {
    const int err = ebur128_add_frames_double(mState, samples, static_cast<size_t>(frames));
    return err == EBUR128_SUCCESS ? Status::ok() : meterError(err);
}

// Reads the figures without resetting the state. On an error, out may be partly filled and must
// not be used.
Status LoudnessMeter::result(LoudnessResult& out) const {
    int err = ebur128_loudness_global(mState, &out.integratedLufs);
    if (err != EBUR128_SUCCESS) return meterError(err);
    err = ebur128_loudness_range(mState, &out.rangeLu);
    if (err != EBUR128_SUCCESS) return meterError(err);
    double samplePeak = 0.0;
    double truePeak = 0.0;
    // Peaks are kept per channel by the library, so the file's peak is the largest of them. The
    // loop includes the LFE: it has no part in the loudness, but a peak there still counts.
    for (int c = 0; c < mChannels; ++c) {
        double value = 0.0;
        err = ebur128_sample_peak(mState, static_cast<unsigned>(c), &value);
        if (err != EBUR128_SUCCESS) return meterError(err);
        samplePeak = std::fmax(samplePeak, value);
        err = ebur128_true_peak(mState, static_cast<unsigned>(c), &value);
        if (err != EBUR128_SUCCESS) return meterError(err);
        truePeak = std::fmax(truePeak, value);
    }
    // The maximum is taken on linear values and converted once; channels at 0.2 and 0.5 give about
    // -6.02 dB.
    out.samplePeakDbfs = toDb(samplePeak);
    out.truePeakDbtp = toDb(truePeak);
    return Status::ok();
}

std::string textReport(const ReportInfo& info, const LoudnessResult& in,
                       const LoudnessResult& out) {
    // A rate of 0 would divide by zero, so the duration is then shown as 0. With 96000 frames at
    // 48000 Hz it is 2.00 s.
    const double seconds =
        info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0.0;
    char line[256];
    // The paths are joined as strings because they can be longer than the line buffer, where
    // snprintf would cut them.
    std::string text = info.input + " -> " + info.output + "\n";
    std::snprintf(line, sizeof(line), "  %d Hz, %d channel%s, %.2f s; %s -> %s\n", info.samplerate,
                  info.channels, info.channels == 1 ? "" : "s", seconds, info.inputFormat.c_str(),
                  info.outputFormat.c_str());
    text += line;
    std::snprintf(line, sizeof(line), "  PCM type %d (%s), %d frames per block, tuning %s\n",
                  info.pcmType, info.pcmTypeName.c_str(), info.block, info.tuning.c_str());
    text += line;
    if (!info.normalizerActive) {
        text += "  normalizer disabled by the tuning (field 2): audio copied unchanged\n";
    }
    text += "\n                      input       output\n";
    // Each fixed() result is a temporary that lives until the end of the snprintf statement, so
    // its c_str() stays valid for the call.
    auto row = [&](const char* label, double a, double b, const char* unit) {
        std::snprintf(line, sizeof(line), "  %-16s %7s %-4s %7s %s\n", label, fixed(a, 1).c_str(),
                      unit, fixed(b, 1).c_str(), unit);
        text += line;
    };
    row("integrated", in.integratedLufs, out.integratedLufs, "LUFS");
    row("loudness range", in.rangeLu, out.rangeLu, "LU");
    row("sample peak", in.samplePeakDbfs, out.samplePeakDbfs, "dBFS");
    row("true peak", in.truePeakDbtp, out.truePeakDbtp, "dBTP");
    // Two silent streams give -inf minus -inf, which is NaN, and one silent stream gives an
    // infinity. Both fail the isfinite test and get the sentence instead of a number.
    const double change = out.integratedLufs - in.integratedLufs;
    if (std::isfinite(change)) {
        std::snprintf(line, sizeof(line), "\n  change in integrated loudness: %+.1f LU\n", change);
        text += line;
    } else {
        text += "\n  change in integrated loudness: not measurable (silence or under 0.4 s)\n";
    }
    return text;
}

std::string jsonReport(const ReportInfo& info, const LoudnessResult& in,
                       const LoudnessResult& out) {
    const double change = out.integratedLufs - in.integratedLufs;
    std::string json = "{";
    json += "\"input\": " + jsonString(info.input);
    json += ", \"output\": " + jsonString(info.output);
    json += ", \"input_format\": " + jsonString(info.inputFormat);
    json += ", \"output_format\": " + jsonString(info.outputFormat);
    json += ", \"sample_rate\": " + std::to_string(info.samplerate);
    json += ", \"channels\": " + std::to_string(info.channels);
    json += ", \"frames\": " + std::to_string(info.frames);
    json += ", \"pcm_type\": " + std::to_string(info.pcmType);
    json += ", \"block\": " + std::to_string(info.block);
    json += ", \"tuning\": " + jsonString(info.tuning);
    // The std::string around the first literal is needed: two character pointers cannot be added.
    json += std::string(", \"normalizer_active\": ") + (info.normalizerActive ? "true" : "false");
    json += ", \"input_loudness\": " + jsonMeasures(in);
    json += ", \"output_loudness\": " + jsonMeasures(out);
    json += ", \"integrated_change_lu\": " + jsonNumber(change);
    // Control characters are escaped, so a report is a single line and its only newline is this
    // last one.
    return json + "}\n";
}

}  // namespace sn
