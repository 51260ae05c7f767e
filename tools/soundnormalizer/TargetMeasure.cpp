// SPDX-License-Identifier: Apache-2.0
#include "TargetMeasure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "AudioFile.h"
#include "Loudness.h"
#include "PcmConvert.h"
#include "StreamProcessor.h"
#include "Tuning.h"

namespace sn {
namespace {

// The integrated loudness of one file processed with the loaded tuning, quantized to the
// precision `process` would write it in.
Status measureFile(const std::string& path, const FileSettings& settings,
                   const EffectiveTuning& tuning, double& lufs) {
    AudioReader reader;
    std::vector<std::string> warnings;
    Status status = reader.open(path, settings.raw, warnings, settings.stream);
    if (!status.isOk()) return status;
    const AudioFormat& in = reader.format();
    // An explicit --pcm-type wins; otherwise the type follows the file's own sample format, the
    // same choice takes24BitPath makes.
    const auto type = settings.pcmType
                          ? static_cast<android::NORMALIZER_PCM_TYPE>(*settings.pcmType)
                          : naturalPcmType(in.isFloat(), in.integerBits());
    StreamProcessor processor;
    status = processor.start(tuning, type, in.channels, in.samplerate, settings.block, nullptr);
    if (!status.isOk()) return status;
    const int precision = in.isFloat() ? 32 : in.precisionBits();
    LoudnessMeter meter;
    status = meter.init(in.channels, in.samplerate,
                        meterFullScaleBits(in.isFloat(), precision, processor.pathBits()), false);
    if (!status.isOk()) return status;
    DecodedBlock block;
    std::vector<int32_t> out;
    for (;;) {
        status = reader.read(block, settings.block);
        if (!status.isOk()) return status;
        // Zero frames with an ok status is the end of the input, so a short last block is still
        // processed and metered.
        if (block.frames == 0) break;
        // Samples are interleaved: 480 stereo frames make 960 values.
        const size_t n = static_cast<size_t>(block.frames) * static_cast<size_t>(in.channels);
        out.resize(n);
        status = processor.process(block.samples.data(), out.data(), block.frames);
        if (!status.isOk()) return status;
        // Must come between process() and add(), so that the meter sees the bits lost in writing.
        // Float input keeps its full output.
        if (!in.isFloat()) truncateToBits(out.data(), n, precision);
        status = meter.add(out.data(), block.frames);
        if (!status.isOk()) return status;
    }
    LoudnessResult result;
    status = meter.result(result);
    // Set even when result() fails, so the caller has to check the status before using lufs.
    lufs = result.integratedLufs;
    return status;
}

// Decides by the PCM type alone, without processing audio. A file that cannot be opened counts as
// 16-bit here; the error itself comes from measureFile, which opens the file again.
bool takes24BitPath(const std::string& path, const FileSettings& settings) {
    if (settings.pcmType) return *settings.pcmType != android::NORMALIZER_PCM_16_BIT;
    AudioReader reader;
    std::vector<std::string> warnings;
    if (!reader.open(path, settings.raw, warnings, settings.stream).isOk()) return false;
    const AudioFormat& in = reader.format();
    return naturalPcmType(in.isFloat(), in.integerBits()) != android::NORMALIZER_PCM_16_BIT;
}

// Needs at least one value, since it dereferences the maximum and divides by the count;
// searchTargetLoudness refuses an empty list first. For -20 and -16 LUFS, Loudest gives -16 and
// Mean gives -18.
double combined(const std::vector<double>& lufs, TargetMatch match) {
    if (match == TargetMatch::Loudest) return *std::max_element(lufs.begin(), lufs.end());
    double sum = 0.0;
    for (const double l : lufs) {
        // One file without a finite loudness makes the whole mean minus infinity instead of being
        // left out of it.
        if (!std::isfinite(l)) return -std::numeric_limits<double>::infinity();
        sum += l;
    }
    return sum / static_cast<double>(lufs.size());
}

}  // namespace

Status searchTargetLoudness(const std::string& base, double targetLufs,
                            const std::vector<std::string>& files, const FileSettings& settings,
                            TargetMatch match, TargetOutcome& outcome) {
    // Cleared first, so a failed search leaves no values from an earlier one.
    outcome = TargetOutcome{};
    if (files.empty()) return Status::usage("--target-lufs needs at least one file (--on FILE)");
    // The Q12 steps are those of the path the first file takes.
    TargetSearch search;
    Status status = search.start(base, targetLufs, takes24BitPath(files.front(), settings));
    std::string value;
    std::vector<std::pair<std::string, std::vector<double>>> measured;  // value -> each file
    // The search proposes a value, every file is measured with it, and the combined loudness goes
    // back through report() before the next proposal. A failed start() skips the loop.
    while (status.isOk() && search.next(value)) {
        EffectiveTuning tuning;
        std::vector<std::string> warnings;
        status = loadTuning(value, false, tuning, warnings);
        std::vector<double> lufs(files.size());
        // The first file that fails ends the measuring, and the break below then keeps a partly
        // filled list from being reported.
        for (size_t i = 0; status.isOk() && i < files.size(); ++i) {
            status = measureFile(files[i], settings, tuning, lufs[i]);
        }
        if (!status.isOk()) break;
        search.report(combined(lufs, match));
        measured.emplace_back(value, lufs);
    }
    if (!status.isOk()) return status;
    outcome.result = search.result();
    // Finds the per-file figures of the chosen value by its exact text, which saves measuring the
    // files again. If no tried value matches, fileLufs stays empty.
    for (const auto& [tried, lufs] : measured) {
        if (tried == outcome.result.value) outcome.fileLufs = lufs;
    }
    return status;
}

}  // namespace sn
