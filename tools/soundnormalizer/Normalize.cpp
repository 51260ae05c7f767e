// SPDX-License-Identifier: Apache-2.0
#include "Normalize.h"

#include <SoundNormalizer_24DRC.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "AudioFile.h"
#include "Fit.h"
#include "FitSource.h"
#include "MeterThread.h"
#include "OutputFormat.h"
#include "PcmConvert.h"
#include "Progress.h"
#include "StreamProcessor.h"
#include "TargetSearch.h"
#include "TraceWriter.h"
#include "TuningApply.h"

namespace sn {
namespace {

using android::NORMALIZER_PCM_TYPE;

// Threads per stream for the true peak: half the cores (input and output are measured at
// once), at most 8.
int truePeakThreads(const FileSettings& settings) {
    // Zero or more is taken as given; a negative setting means choose here.
    if (settings.truePeakThreads >= 0) return settings.truePeakThreads;
    // hardware_concurrency may return 0 when the count is unknown, and the clamp then gives 1
    // thread. 12 cores give 6 threads, and 32 cores give 8 instead of 16.
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, 8);
}

// Text for the format fields of the report. A filled avCodec takes precedence, and the container
// and sample names are then not consulted. Otherwise valid bits and encoding are appended only
// when set: validBits of 20 adds " (20 valid bits)".
std::string describe(const AudioFormat& format) {
    if (!format.avCodec.empty()) return format.avContainer + ", " + format.avCodec;
    std::string text = containerName(format.container()) + ", " + sampleName(format.sample());
    if (format.validBits > 0) text += " (" + std::to_string(format.validBits) + " valid bits)";
    if (!format.encoding.empty()) text += " (" + format.encoding + ")";
    return text;
}

// For messages only: the report itself keeps the bare stream marker as its path.
std::string displayName(const std::string& path, const char* stream) {
    return path == kStdStream ? std::string(stream) : path;
}

// Float audio counts as 32 bits, as in FileClipSource::load. pathBits is 32 for decoded input; for
// the output it is the processor's path width.
int fullScaleBits(const AudioFormat& file, int pathBits) {
    return meterFullScaleBits(file.isFloat(), file.isFloat() ? 32 : file.precisionBits(), pathBits);
}

// Shared start of normalizeFile and analyzeFile: opens the reader and fills the input side of the
// report. The frame count is left out, because both callers take it from what was really decoded.
Status openInput(const std::string& input, const FileSettings& settings, AudioReader& reader,
                 FileReport& report) {
    Status status = reader.open(input, settings.raw, report.warnings, settings.stream);
    if (!status.isOk()) return status;
    const AudioFormat& in = reader.format();
    report.info.input = input;  // "-" for standard input
    report.info.samplerate = in.samplerate;
    report.info.channels = in.channels;
    report.info.inputFormat = describe(in);
    report.info.block = settings.block;
    return Status::ok();
}

// An input with audio bytes from which nothing decodes is not an empty input.
Status checkNotLost(const AudioReader& reader, const std::string& input, int64_t frames) {
    const AudioFormat& in = reader.format();
    const int64_t bytes = reader.audioBytesPresent();
    // One frame is the smallest amount that counts as lost audio. For 16-bit stereo that is 2 * 2
    // = 4 bytes, so a rest of 3 bytes still passes as an empty input. The lower limit of 1 byte
    // per sample covers formats with fewer than 8 integer bits, or none.
    const int64_t frameBytes = int64_t{in.channels} * std::max(in.integerBits() / 8, 1);
    if (frames == 0 && bytes >= frameBytes) {
        return Status::failure(quoted(displayName(input, "standard input")) + ": holds " +
                               std::to_string(bytes) +
                               " bytes of audio data, but no frame decodes from them");
    }
    return Status::ok();
}

// The blocks of one file from decoder through normalizer to encoder, measured on the way.
class Pipeline {
public:
    // Job, reader and writer are held by reference and must outlive the pipeline. The calls go
    // start, run, finish.
    Pipeline(const FileJob& job, AudioReader& reader, AudioWriter& writer, NORMALIZER_PCM_TYPE type)
        : mJob(job), mReader(reader), mWriter(writer), mType(type) {}

    Status start() {
        const AudioFormat& in = mReader.format();
        const AudioFormat& out = mWriter.format();
        const bool active = mJob.tuning->active;
        Status status = mProcessor.start(*mJob.tuning, mType, in.channels, in.samplerate,
                                         mJob.settings.block, mJob.trace);
        if (!status.isOk()) return status;
        // Set before the early return below, because processBlock needs it with measuring off too.
        // Both ends must be float: with an integer output, the samples have to go through
        // quantize.
        mFloatCopy = !active && in.isFloat() && out.isFloat();
        if (!mJob.settings.measure) return Status::ok();
        status = mInMeter.start(in.channels, in.samplerate, fullScaleBits(in, 32), in.isFloat(),
                                truePeakThreads(mJob.settings));
        if (status.isOk()) {
            // The output meter has the input's channels and rate, since nothing here resamples or
            // remixes. It is started for doubles only on the copy path, the one place where
            // processBlock gives it doubles; a meter takes one kind of sample only.
            status = mOutMeter.start(in.channels, in.samplerate,
                                     fullScaleBits(out, mProcessor.pathBits()), mFloatCopy,
                                     truePeakThreads(mJob.settings));
        }
        return status;
    }

    // Reads blocks until an empty one and counts their frames in total. After an error, total
    // holds the frames of the blocks completed before it.
    Status run(int64_t& total) {
        const AudioFormat& in = mReader.format();
        const int block = mJob.settings.block;
        const auto blockSamples = static_cast<size_t>(block) * static_cast<size_t>(in.channels);
        // Sized once for a full block; a shorter last block uses only its beginning.
        mProcessed.resize(blockSamples);
        Progress progress(mJob.settings.progress, in.frames, in.samplerate);
        total = 0;
        for (;;) {
            Status status = mReader.read(mBlock, block);
            if (!status.isOk()) return status;
            if (mBlock.frames == 0) break;
            status = processBlock();
            if (!status.isOk()) return status;
            total += mBlock.frames;
            progress.update(total);
        }
        progress.finish();
        return Status::ok();
    }

    // Both meters must have received all blocks by now. Without measuring they were never started,
    // so they are not touched and report.measured keeps its value.
    Status finish(FileReport& report) {
        if (!mJob.settings.measure) return Status::ok();
        Status status = mInMeter.finish(report.in);
        if (status.isOk()) status = mOutMeter.finish(report.out);
        report.measured = status.isOk();
        return status;
    }

private:
    Status processBlock() {
        const AudioFormat& in = mReader.format();
        const bool measure = mJob.settings.measure;
        const int64_t frames = mBlock.frames;
        const auto n = static_cast<size_t>(frames) * static_cast<size_t>(in.channels);
        // The input is measured before anything else, because without an active normalizer the
        // quantize step below works on this same buffer. The meter copies the samples, so later
        // changes do not reach it.
        if (measure) {
            if (in.isFloat()) {
                mInMeter.add(mBlock.floats.data(), frames);
            } else {
                mInMeter.add(mBlock.samples.data(), frames);
            }
        }
        if (mFloatCopy) {
            // The host leaves a disabled normalizer out of the path: the decoded audio
            // goes to the output as it is.
            if (measure) mOutMeter.add(mBlock.floats.data(), frames);
            return mWriter.writeFloats(mBlock.floats.data(), frames);
        }
        // Points to the samples to be written: the decoded block itself, or mProcessed once the
        // normalizer has run.
        int32_t* samples = mBlock.samples.data();
        if (mProcessor.active()) {
            const Status status = mProcessor.process(samples, mProcessed.data(), frames);
            // The processor's message does not know the file, so the input's name is added here.
            if (!status.isOk()) return Status::failure(status.message + " " + quoted(mJob.input));
            samples = mProcessed.data();
        }
        // Quantizing comes before measuring so that the output meter gets the same samples as the
        // encoder. Note the units: quantize takes samples, the meter and write take frames, so 480
        // stereo frames are n = 960.
        mWriter.quantize(samples, n);
        if (measure) mOutMeter.add(samples, frames);
        return mWriter.write(samples, frames);
    }

    const FileJob& mJob;
    AudioReader& mReader;
    AudioWriter& mWriter;
    NORMALIZER_PCM_TYPE mType;
    // True when decoded doubles go to the writer untouched, without a detour through 32-bit
    // integers.
    bool mFloatCopy = false;
    StreamProcessor mProcessor;
    MeterThread mInMeter;
    MeterThread mOutMeter;
    DecodedBlock mBlock;
    std::vector<int32_t> mProcessed;
};

// Warns only when three things hold: one channel, a PCM type other than 16-bit, and an active
// tuning. It must run after the target search, which can replace job.tuning.
void warnAboutMono24(const FileJob& job, const AudioFormat& in, NORMALIZER_PCM_TYPE type,
                     FileReport& report) {
    if (in.channels != 1 || type == android::NORMALIZER_PCM_16_BIT || !job.tuning->active) {
        return;
    }
    report.warnings.push_back(
        quoted(displayName(job.input, "standard input")) +
        ": mono audio on the 24-bit path (PCM type " + std::to_string(type) +
        ") gets the library's built-in settings, not the tuning's makeup gain, thresholds and "
        "slopes, and its built-in 7 dB gain can clip; --pcm-type 0 applies the tuning");
}

// A lossy output decoded again and measured: what a listener of the file gets, beside the
// figures of the samples given to the encoder. Its frame count is the input's.
Status measureWrittenFile(const FileJob& job, int fd, int64_t frames, FileReport& report) {
    // Starts from default settings, since options such as a raw input format describe the input
    // and not the file just written. Only the block size and thread count carry over.
    FileSettings settings;
    settings.block = job.settings.block;
    settings.truePeakThreads = job.settings.truePeakThreads;
    // A report of its own is needed: analyzeFile resets the one it gets, which would wipe the
    // figures collected so far.
    FileReport decoded;
    const std::string name = quoted(displayName(job.output, "standard output"));
    // On Linux this path opens the file behind the descriptor, so it can be read before it is
    // committed to its final name. The new opening has its own read position and does not move
    // that of fd.
    Status status = analyzeFile("/proc/self/fd/" + std::to_string(fd), settings, decoded);
    if (!status.isOk()) {
        return Status::failure("cannot write " + name + ": the written file does not decode (" +
                               status.message + ")");
    }
    // A codec that adds or drops frames, for example as padding, would shift the audio or change
    // its length, so any difference in the count is a failure.
    if (decoded.info.frames != frames) {
        return Status::failure("cannot write " + name + ": the written file decodes to " +
                               std::to_string(decoded.info.frames) + " frames, " +
                               std::to_string(frames) + " were written");
    }
    // analyzeFile reports what it reads as input; here that is the written output.
    report.written = decoded.in;
    report.writtenMeasured = true;
    return Status::ok();
}

// Closes, completes and checks the written file, in that order, and commits it only if all steps
// succeed. A failure leaves the file uncommitted, and normalizeFile then discards it.
Status finishOutput(const FileJob& job, AudioWriter& writer, AtomicOutput& file, int64_t frames,
                    FileReport& report) {
    const AudioFormat& out = writer.format();
    const std::string name = displayName(job.output, "standard output");
    if (frames == 0 && out.container() == SF_FORMAT_FLAC) {
        return Status::failure("cannot write " + quoted(name) +
                               ": the input holds no audio, and libsndfile writes no FLAC header "
                               "without samples; choose another container for an empty file");
    }
    // Closing comes first, because the encoder may still hold samples and the header is final only
    // afterwards. The steps below work on the file through its descriptor. The valid bits are
    // marked before the check, so the check sees the file in its final state.
    Status status = writer.close();
    if (status.isOk() && out.validBits > 0) status = markValidBits(file.fd(), name, out.validBits);
    if (status.isOk()) status = checkWrittenFile(file.fd(), name, out, frames, report.notes);
    if (status.isOk() && out.isLossy() && job.settings.measure) {
        status = measureWrittenFile(job, file.fd(), frames, report);
    }
    if (status.isOk()) {
        // A staged file is not committed here: only its writeback is started, and it stays with
        // whoever passed it in.
        if (job.staged == nullptr) return file.commit();
        file.startWriteback();
    }
    return status;
}

// Encodes the blocks into file (created); the writer is closed when this returns, so that
// the file may be discarded then.
Status writeOutput(const FileJob& job, AudioReader& reader, const AudioFormat& out,
                   NORMALIZER_PCM_TYPE type, AtomicOutput& file, FileReport& report,
                   int64_t& frames) {
    AudioWriter writer;
    Status status = writer.open(file.fd(), displayName(job.output, "standard output"), out,
                                reader.metadata(), report.notes);
    if (!status.isOk()) return status;
    // Declared after the writer and so destroyed before it, which the references inside the
    // pipeline require.
    Pipeline pipeline(job, reader, writer, type);
    status = pipeline.start();
    if (status.isOk()) status = pipeline.run(frames);
    // Needs the frame count from run, and comes before finishOutput so that an input that could
    // not be decoded never leads to a committed file.
    if (status.isOk()) status = checkNotLost(reader, job.input, frames);
    if (status.isOk()) status = pipeline.finish(report);
    if (status.isOk()) status = finishOutput(job, writer, file, frames, report);
    return status;
}

// The makeup gain for job.targetLufs: the file decoded once, each step of the search
// processed and measured as it is written in `out`.
Status searchTarget(const FileJob& job, const AudioFormat& out, NORMALIZER_PCM_TYPE type,
                    FileReport& report) {
    if (job.input == kStdStream) {
        return Status::usage("--target-lufs reads each input twice: not standard input");
    }
    FileSettings settings = job.settings;
    // Fixes the type already chosen by the caller, so that the clip is processed on the same path
    // as the real run later.
    settings.pcmType = type;
    FileClipSource source({{job.input, ""}}, settings);
    FitClip clip;
    Status status = source.load(0, clip);
    if (!status.isOk()) return status;
    // load() assumed the input's precision for the output. The chosen output format can differ, so
    // a 24-bit input written as 16-bit is searched with 16 bits.
    clip.outputFloat = out.isFloat();
    clip.outputBits = out.isFloat() ? 32 : out.precisionBits();
    TargetSearch search;
    status =
        search.start(job.tuning->value, *job.targetLufs, type != android::NORMALIZER_PCM_16_BIT);
    std::string value;
    // Each value from next() is parsed, run over the whole clip and answered with report() before
    // the next one is asked for. An error skips the report and ends the loop.
    while (status.isOk() && search.next(value)) {
        EffectiveTuning tuning;
        std::vector<std::string> warnings;
        status = parseTuning(value, tuning, warnings);
        FitFigures figures;
        if (status.isOk()) status = processAndMeasure(clip, &tuning, nullptr, figures, false);
        if (status.isOk()) search.report(figures.integratedLufs);
    }
    if (!status.isOk()) return status;
    const TargetSearch::Result& r = search.result();
    TargetReport& t = report.target;
    t.requested = true;
    t.targetLufs = *job.targetLufs;
    t.makeupText = r.makeupText;
    t.makeupQ12 = r.makeupQ12;
    t.reachedLufs = r.lufs;
    t.reached = r.reached;
    t.note = r.note;
    t.measurements = static_cast<int>(r.steps.size());
    std::vector<std::string> warnings;
    // The winning value is parsed once more, into the report, because the tunings of the loop are
    // gone. normalizeFile then processes with this copy.
    status = parseTuning(r.value, t.tuning, warnings);
    // Missing the target is a warning and not an error: the file is still written with the makeup
    // gain the search settled on.
    if (status.isOk() && !r.reached) {
        report.warnings.push_back(quoted(job.input) + ": cannot reach " + fixed(t.targetLufs, 1) +
                                  " LUFS (" + r.note + "); it gets " + fixed(r.lufs, 2) +
                                  " LUFS with makeup " + r.makeupText + " dB");
    }
    return status;
}

}  // namespace

// Normalizes one file from input to committed or staged output. Formats, paths and the optional
// target search come first, so a problem found there ends the call before the output is created.
// From then on, any failure discards the output. The report is reset at the start, and its
// warnings, notes and input details can be filled even when the call fails.
Status normalizeFile(const FileJob& given, FileReport& report) {
    report = FileReport{};
    if (given.tuning == nullptr) return Status::failure("no tuning loaded");
    FileJob job = given;  // with --target-lufs, the file's own tuning
    Status status = checkOutputExtension(job.output, job.settings.outFormat);
    if (!status.isOk()) return status;
    AudioReader reader;
    status = openInput(job.input, job.settings, reader, report);
    if (!status.isOk()) return status;
    const AudioFormat& in = reader.format();

    status = checkOutputPath(job.input, job.output, job.settings.noClobber);
    if (!status.isOk()) return status;
    AudioFormat out;
    status = chooseOutputFormat(in, job.settings.outFormat, job.output, out, report.notes);
    if (!status.isOk()) return status;

    // An explicit PCM type wins; otherwise it follows from the input's format, not from the
    // output's.
    const NORMALIZER_PCM_TYPE type = job.settings.pcmType
                                         ? static_cast<NORMALIZER_PCM_TYPE>(*job.settings.pcmType)
                                         : naturalPcmType(in.isFloat(), in.integerBits());
    if (job.targetLufs) {
        status = searchTarget(job, out, type, report);
        if (!status.isOk()) return status;
        // Points into the caller's report, so the report must not be reset or moved while job is
        // in use. As job is a copy, the tuning in given stays as it was.
        job.tuning = &report.target.tuning;
    }
    warnAboutMono24(job, in, type, report);

    AtomicOutput own(job.registry);
    // With a staged output the local object stays unused; otherwise it owns the file for this
    // call.
    AtomicOutput& file = job.staged != nullptr ? *job.staged : own;
    status = file.create(job.output, job.settings.noClobber);
    int64_t frames = 0;
    if (status.isOk()) status = writeOutput(job, reader, out, type, file, report, frames);
    if (!status.isOk()) {
        // Also reached when create itself failed. The writer was local to writeOutput and is
        // closed by now, so nothing still writes to the file.
        file.discard();
        return status;
    }

    ReportInfo& info = report.info;
    info.output = job.output;  // "-" for standard output
    // The number of frames processed, not the count from the input's header, which can be unknown
    // or wrong.
    info.frames = frames;
    info.pcmType = type;
    info.pcmTypeName = pcmTypeName(type);
    info.normalizerActive = job.tuning->active;
    info.outputFormat = describe(out);
    info.lossyOutput = out.isLossy();
    return Status::ok();
}

// Decodes and measures a file without processing it. The result goes to report.in, also when
// measureWrittenFile uses it on an output. If it returns early, the meter's destructor stops the
// thread.
Status analyzeFile(const std::string& input, const FileSettings& settings, FileReport& report) {
    report = FileReport{};
    AudioReader reader;
    Status status = openInput(input, settings, reader, report);
    if (!status.isOk()) return status;
    const AudioFormat& in = reader.format();
    MeterThread meter;
    status = meter.start(in.channels, in.samplerate, fullScaleBits(in, 32), in.isFloat(),
                         truePeakThreads(settings));
    if (!status.isOk()) return status;
    DecodedBlock block;
    int64_t frames = 0;
    // Nothing is processed per block here, so reads are at least one meter chunk long: a block of
    // 480 reads 16384 frames, a block of 65536 reads 65536.
    const int64_t chunk = std::max<int64_t>(settings.block, MeterThread::kChunkFrames);
    for (;;) {
        status = reader.read(block, chunk);
        if (!status.isOk()) return status;
        if (block.frames == 0) break;
        // The choice must match the isFloat() value given to meter.start, because the meter's
        // thread reads only that kind of sample.
        if (in.isFloat()) {
            meter.add(block.floats.data(), block.frames);
        } else {
            meter.add(block.samples.data(), block.frames);
        }
        frames += block.frames;
    }
    // Checked before the figures are taken: a file whose audio does not decode would otherwise be
    // reported as silence.
    status = checkNotLost(reader, input, frames);
    if (status.isOk()) status = meter.finish(report.in);
    if (!status.isOk()) return status;
    report.measured = true;
    report.info.frames = frames;
    return Status::ok();
}

}  // namespace sn
