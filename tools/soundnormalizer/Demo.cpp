// SPDX-License-Identifier: Apache-2.0
#include "Demo.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <system_error>

#include "AtomicOutput.h"
#include "AudioFile.h"

namespace sn {
namespace {

// Builds the demo signal in memory and writes it out as a 16-bit WAV. synthesizeDemo() computes
// one stereo frame at a time from sections whose time ranges do not overlap, shaped by gate(),
// note() and plain formulas, so their levels never add up. writeDemoInput() takes these samples,
// widens them for AudioWriter and commits the file as its last step. runDemo() calls
// createDirectories() before that, so the target directory is there when the file is created.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A raised-cosine gate: 1 inside [start, end), with 10 ms ramps at both edges.
double gate(double t, double start, double end) {
    constexpr double kRamp = 0.010;
    if (t < start || t >= end) return 0.0;
    // Halfway up the ramp, at start + 0.005, the cosine is 0 and the gain 0.5. Neighbouring
    // sections thus meet at gain 0 instead of with a step, as the melody and the chord do at 2.5
    // s.
    if (t < start + kRamp) return 0.5 - 0.5 * std::cos(std::numbers::pi * (t - start) / kRamp);
    if (t > end - kRamp) return 0.5 - 0.5 * std::cos(std::numbers::pi * (end - t) / kRamp);
    return 1.0;
}

// A plucked note with a few harmonics: fast attack, exponential decay.
double note(double t, double start, double frequency) {
    const double age = t - start;
    if (age < 0.0) return 0.0;
    const double envelope = std::fmin(age / 0.005, 1.0) * std::exp(-age * 1.5);
    // The harmonics weigh 1 + 0.5 + 0.25 = 1.75, so the division keeps the note within -1 to 1.
    return envelope *
           (std::sin(kTwoPi * frequency * age) + 0.5 * std::sin(kTwoPi * 2.0 * frequency * age) +
            0.25 * std::sin(kTwoPi * 3.0 * frequency * age)) /
           1.75;
}

}  // namespace

std::vector<int16_t> synthesizeDemo() {
    constexpr int kFrames = kDemoRate * kDemoSeconds;
    constexpr double kMelody[] = {220.0, 277.18, 329.63, 277.18, 246.94, 293.66};
    std::vector<int16_t> samples(static_cast<size_t>(kFrames) * kDemoChannels);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kDemoRate;
        double left = 0.0;
        double right = 0.0;

        // 0-2.5 s and 8-10 s: a quiet melody, peaks about -15 dBFS, panned a little left.
        const double quiet = gate(t, 0.0, 2.5) + gate(t, 8.0, 9.9);
        if (quiet > 0.0) {
            // Each note has a 0.4 s slot counted from the start of the signal. At t = 8.1 the slot
            // is 20, which starts at 8.0 s and plays entry 20 % 6 = 2, 329.63 Hz.
            const double start = std::floor(t / 0.4) * 0.4;
            const auto index = static_cast<size_t>(t / 0.4) % std::size(kMelody);
            const double v = 0.22 * quiet * note(t, start, kMelody[index]);
            left += v;
            right += 0.7 * v;
        }
        // 2.5-5.5 s: a loud chord with a slow tremolo, peaks near -1.5 dBFS.
        const double loud = gate(t, 2.5, 5.5);
        if (loud > 0.0) {
            const double tremolo = 0.8 + 0.2 * std::sin(kTwoPi * 2.0 * t);
            // The four sines reach at most 3.5 and the tremolo at most 1, so the left channel
            // stays within 0.26 * 3.5 = 0.91 and does not clip.
            const double chord = std::sin(kTwoPi * 110.0 * t) + std::sin(kTwoPi * 138.59 * t) +
                                 std::sin(kTwoPi * 164.81 * t) + 0.5 * std::sin(kTwoPi * 440.0 * t);
            left += 0.26 * loud * tremolo * chord;
            right += 0.24 * loud * tremolo * chord;
        }
        // 5.75 s, in a pause: a sharp transient, a 1.2 kHz burst that starts at -1.4 dBFS
        // and dies away within about 20 ms.
        if (t >= 5.75 && t < 5.8) {
            const double age = t - 5.75;
            // The phase of 1.5 starts the sine at 0.997, almost at its crest, which makes the
            // onset abrupt. By the cut at 50 ms the level is about 0.1 of a 16-bit step, so the
            // end leaves no click.
            const double burst =
                0.85 * std::exp(-age / 0.004) * std::sin(kTwoPi * 1200.0 * age + 1.5);
            left += burst;
            right += 0.9 * burst;
        }
        // 6-8 s: a moderate 440 Hz tone riding on a DC offset of +0.25.
        const double dc = gate(t, 6.0, 8.0);
        if (dc > 0.0) {
            const double tone = 0.15 * std::sin(kTwoPi * 440.0 * t);
            left += dc * (0.25 + tone);
            right += dc * (0.25 + 0.8 * tone);
        }

        auto toInt16 = [](double v) {
            // Full scale is 32768, so +1.0 must be limited to 32767. The limits apply before the
            // cast, because converting an out-of-range double to int16_t is undefined.
            const double scaled = std::nearbyint(v * 32768.0);
            return static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, scaled)));
        };
        samples[2 * static_cast<size_t>(i)] = toInt16(left);
        samples[2 * static_cast<size_t>(i) + 1] = toInt16(right);
    }
    return samples;
}

Status createDirectories(const std::string& dir) {
    std::error_code error;
    if (std::filesystem::is_directory(dir, error)) return Status::ok();
    if (std::filesystem::exists(dir, error)) {
        return Status::failure("cannot use " + quoted(dir) + ": it is not a directory");
    }
    // The result is judged by error alone, since the call also returns false when the directory
    // already exists.
    std::filesystem::create_directories(dir, error);
    if (error) {
        return Status::failure("cannot create the directory " + quoted(dir) + ": " +
                               error.message());
    }
    return Status::ok();
}

Status writeDemoInput(const std::string& path) {
    const std::vector<int16_t> samples = synthesizeDemo();
    std::vector<int32_t> words(samples.size());
    // Moves each sample to the top 16 bits of the word: 1 becomes 65536, and -32768 becomes
    // exactly the lowest int32_t.
    for (size_t i = 0; i < samples.size(); ++i) words[i] = int32_t{samples[i]} * 65536;

    AtomicOutput file;
    Status status = file.create(path);
    if (!status.isOk()) return status;
    AudioFormat format;
    format.sfFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    format.channels = kDemoChannels;
    format.samplerate = kDemoRate;
    AudioWriter writer;
    std::vector<std::string> notes;
    status = writer.open(file.fd(), path, format, AudioMetadata{}, notes);
    if (status.isOk()) {
        status = writer.write(words.data(), static_cast<int64_t>(words.size() / kDemoChannels));
    }
    if (status.isOk()) status = writer.close();
    if (status.isOk()) status = file.commit();
    return status;
}

}  // namespace sn
