// SPDX-License-Identifier: Apache-2.0
// What the tool tells about a file: the text report, the JSON report (one object, built
// with nlohmann-json, valid for any file name, with the tool's version), and the short forms of
// batch runs and of analyze.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Loudness.h"
#include "Status.h"
#include "Tuning.h"

namespace sn {

struct ReportInfo {
    std::string input;
    std::string output;  // empty for analyze
    int samplerate = 0;
    int channels = 0;
    int64_t frames = 0;
    int pcmType = 0;
    std::string pcmTypeName;
    int block = 0;
    bool normalizerActive = true;
    std::string inputFormat;  // e.g. "WAV, 16-bit PCM"
    std::string outputFormat;
    // MP3, Vorbis, Opus: the file holds what the encoder made of the processed samples.
    bool lossyOutput = false;
};

// process --target-lufs: the makeup gain searched for the file alone.
struct TargetReport {
    bool requested = false;
    double targetLufs = 0.0;
    std::string makeupText;  // field 3 chosen, dB
    int makeupQ12 = 0;       // on the file's path
    double reachedLufs = 0.0;
    bool reached = false;  // within one Q12 step of the target
    std::string note;      // why not, if not
    int measurements = 0;
    EffectiveTuning tuning;  // what the file was processed with
};

// The outcome of one file: what was done, what was measured, and the warnings and notes
// to show on stderr.
struct FileReport {
    ReportInfo info;
    TargetReport target;
    bool measured = false;
    LoudnessResult in;
    LoudnessResult out;  // the processed samples, as a lossless file holds them
    // A lossy output decoded again (writtenMeasured: measured).
    bool writtenMeasured = false;
    LoudnessResult written;
    std::vector<std::string> warnings;  // something the user should act on
    std::vector<std::string> notes;     // something the tool decided on its own
};

std::string textReport(const FileReport& report, const EffectiveTuning& tuning);
std::string jsonReport(const FileReport& report, const EffectiveTuning& tuning);
// One line for a file of a batch run.
std::string batchLine(const FileReport& report);

// analyze: the table's heading, a row, and the JSON line of one file.
std::string analyzeHeading();
std::string analyzeRow(const FileReport& report);
std::string analyzeJson(const FileReport& report);

// The JSON line of a failure: {"version", "input" (when known), "error": {"message",
// "exit_code"}}.
std::string jsonError(const Status& status, const std::string& input = std::string());
// The JSON line that ends a batch run.
std::string jsonSummary(size_t files, size_t failed);

// The JSON object of one measurement, as the JSON report shows each stream's loudness:
// integrated_lufs, gating_threshold_lufs, loudness_range_lu, sample_peak_dbfs,
// true_peak_dbtp, dc_offset, full_scale_samples (non-finite figures as null).
std::string loudnessJson(const LoudnessResult& result);

// A number for a text report: fixed decimals, "-inf"/"inf", never "-0.0".
std::string fixed(double value, int decimals);

}  // namespace sn
