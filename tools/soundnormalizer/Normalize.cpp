#include "Normalize.h"

#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <utils/RefBase.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "AtomicOutput.h"
#include "AudioFile.h"
#include "Loudness.h"
#include "PcmConvert.h"
#include "Progress.h"

namespace sn {
namespace {

using android::NORMALIZER_PCM_TYPE;

// The PCM type a device would use for the decoded format: 16-bit and narrower take type 0,
// 24-bit the packed type 2, 32-bit integers type 3 (24 bits in the upper bits), floating
// point type 1 (24-bit values in 32-bit words).
NORMALIZER_PCM_TYPE naturalPcmType(const AudioFormat& format) {
    if (format.isFloat()) return android::NORMALIZER_PCM_24_BIT_IN_32;
    const int bits = format.integerBits();
    if (bits <= 16) return android::NORMALIZER_PCM_16_BIT;
    if (bits == 24) return android::NORMALIZER_PCM_24_BIT_PACKED;
    return android::NORMALIZER_PCM_24_BIT_IN_UPPER;
}

struct ExtensionContainer {
    int container = 0;      // 0: the extension names no container
    const char* name = "";  // its --out-format name
};

ExtensionContainer containerForExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "wav") return {SF_FORMAT_WAV, "wav"};
    if (ext == "flac") return {SF_FORMAT_FLAC, "flac"};
    if (ext == "aif" || ext == "aiff") return {SF_FORMAT_AIFF, "aiff"};
    if (ext == "caf") return {SF_FORMAT_CAF, "caf"};
    if (ext == "w64") return {SF_FORMAT_W64, "w64"};
    if (ext == "au" || ext == "snd") return {SF_FORMAT_AU, "au"};
    if (ext == "raw" || ext == "pcm") return {SF_FORMAT_RAW, "raw"};
    return {};
}

bool sameContainerFamily(int a, int b) {
    auto family = [](int c) {
        return c == SF_FORMAT_WAVEX || c == SF_FORMAT_RF64 ? SF_FORMAT_WAV : c;
    };
    return family(a) == family(b);
}

std::string describe(const AudioFormat& format) {
    return containerName(format.container()) + ", " + sampleName(format.sample());
}

}  // namespace

Status normalizeFile(const Options& options, const Job& job, std::string& report) {
    AudioReader reader;
    Status status = reader.open(job.input, options);
    if (!status.isOk()) return status;
    const AudioFormat& in = reader.format();

    status = checkOutputPath(job.input, job.output);
    if (!status.isOk()) return status;
    AudioFormat out;
    status = outputFormat(in, options.outFormat, job.output, out);
    if (!status.isOk()) return status;
    // OUT keeps the input's container; say so when OUT's name suggests another one.
    std::string note;
    const ExtensionContainer ext = containerForExtension(job.output);
    if (options.outFormat.container == 0 && ext.container != 0 &&
        !sameContainerFamily(ext.container, out.container())) {
        note = "soundnormalizer: note: wrote " + containerName(out.container()) + " to " +
               quoted(job.output) + " (the input's container); --out-format " + ext.name +
               " writes " + containerName(ext.container) + "\n";
    }

    const NORMALIZER_PCM_TYPE type =
        options.pcmType ? static_cast<NORMALIZER_PCM_TYPE>(*options.pcmType) : naturalPcmType(in);

    AtomicOutput file;
    status = file.create(job.output);
    if (!status.isOk()) return status;
    AudioWriter writer;
    status = writer.open(file.fd(), job.output, out);
    if (!status.isOk()) return status;

    // The host's part: create, describe the stream, apply the parsed tuning.
    auto normalizer = android::sp<android::SoundNormalizer_24DRC>::make();
    if (normalizer->SetPCMtype(type) != 1) {
        return Status::failure("the library refused PCM type " + std::to_string(type));
    }
    normalizer->setNumSampleLenPerCh(pcmBytesPerSample(type));
    normalizer->setNumChannels(in.channels);
    normalizer->setSamplerate(in.samplerate);
    android::SoundNormalizerUtil::setParamToNormalizer(normalizer.get());

    LoudnessMeter inMeter;
    LoudnessMeter outMeter;
    status = inMeter.init(in.channels, in.samplerate);
    if (status.isOk()) status = outMeter.init(in.channels, in.samplerate);
    if (!status.isOk()) return status;

    const auto blockSamples = static_cast<size_t>(options.block) * static_cast<size_t>(in.channels);
    DecodedBlock block;
    std::vector<uint8_t> pcm(blockSamples * static_cast<size_t>(pcmBytesPerSample(type)));
    std::vector<int32_t> processed(blockSamples);
    Progress progress(!options.quiet, in.frames, in.samplerate);
    int64_t total = 0;
    for (;;) {
        status = reader.read(block, options.block);
        if (!status.isOk()) return status;
        if (block.frames == 0) break;
        const auto n = static_cast<size_t>(block.frames) * static_cast<size_t>(in.channels);
        status = in.isFloat() ? inMeter.add(block.floats.data(), block.frames)
                              : inMeter.add(block.samples.data(), block.frames);
        if (!status.isOk()) return status;

        if (!job.tuningResult.normalizerActive) {
            // The host leaves a disabled normalizer out of the path: the decoded audio goes
            // to the output as it is.
            if (in.isFloat() && out.isFloat()) {
                status = outMeter.add(block.floats.data(), block.frames);
                if (status.isOk()) status = writer.writeFloats(block.floats.data(), block.frames);
            } else {
                writer.quantize(block.samples.data(), n);
                status = outMeter.add(block.samples.data(), block.frames);
                if (status.isOk()) status = writer.write(block.samples.data(), block.frames);
            }
        } else {
            toPcm(type, block.samples.data(), pcm.data(), n);
            if (normalizer->process(pcm.data(), pcm.data(), static_cast<int>(block.frames)) != 1) {
                return Status::failure("out of memory while processing " + quoted(job.input));
            }
            fromPcm(type, pcm.data(), processed.data(), n);
            writer.quantize(processed.data(), n);
            status = outMeter.add(processed.data(), block.frames);
            if (status.isOk()) status = writer.write(processed.data(), block.frames);
        }
        if (!status.isOk()) return status;
        total += block.frames;
        progress.update(total);
    }
    progress.finish();

    status = writer.close();
    if (status.isOk()) status = file.commit();
    if (!status.isOk()) return status;

    LoudnessResult inResult;
    LoudnessResult outResult;
    status = inMeter.result(inResult);
    if (status.isOk()) status = outMeter.result(outResult);
    if (!status.isOk()) return status;

    ReportInfo info;
    info.input = job.input;
    info.output = job.output;
    info.samplerate = in.samplerate;
    info.channels = in.channels;
    info.frames = total;
    info.pcmType = type;
    info.pcmTypeName = pcmTypeName(type);
    info.block = options.block;
    info.tuning = job.tuning;
    info.normalizerActive = job.tuningResult.normalizerActive;
    info.inputFormat = describe(in);
    info.outputFormat = describe(out);
    report = options.json ? jsonReport(info, inResult, outResult)
                          : textReport(info, inResult, outResult);
    if (!note.empty()) std::fputs(note.c_str(), stderr);
    return Status::ok();
}

}  // namespace sn
