// SPDX-License-Identifier: Apache-2.0
#include "OutputFormat.h"

#include <vector>

namespace sn {
namespace {

struct Extension {
    const char* name;
    int container;
};

constexpr Extension kExtensions[] = {
    {"wav", SF_FORMAT_WAV},   {"flac", SF_FORMAT_FLAC}, {"aiff", SF_FORMAT_AIFF},
    {"aif", SF_FORMAT_AIFF},  {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU},
};

// WAV, extensible WAV and RF64 are one family.
int family(int container) {
    return container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ? SF_FORMAT_WAV : container;
}

bool writable(int sfFormat, int channels, int samplerate) {
    SF_INFO info{};
    info.format = sfFormat;
    info.channels = channels;
    info.samplerate = samplerate;
    return sf_format_check(&info) != 0;
}

// Sample formats in the order of preference when the container cannot hold `sample`:
// first those that lose nothing, then the widest that remains.
std::vector<int> substitutes(int sample) {
    switch (sample) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
                    SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_32:
            return {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24,
                    SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_24:
            return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE,
                    SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};
        default: return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
    }
}

}  // namespace

int containerForExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const Extension& e : kExtensions) {
        if (ext == e.name) return e.container;
    }
    return 0;
}

std::string extensionForContainer(int container) {
    if (container == SF_FORMAT_WAVEX) return "wav";
    if (container == SF_FORMAT_RAW) return "raw";
    for (const Extension& e : kExtensions) {
        if (e.container == container) return e.name;
    }
    return "";
}

Status chooseOutputFormat(const AudioFormat& input, const OutFormat& requested,
                          const std::string& out, AudioFormat& result,
                          std::vector<std::string>& notes) {
    result = input;
    result.validBits = 0;  // kept below where the output can say it
    int container = input.container();
    if (requested.container != 0) {
        container = requested.container;
    } else if (const int byName = containerForExtension(out); byName != 0) {
        // A .wav name keeps an extensible or RF64 input as it is.
        if (byName != SF_FORMAT_WAV || family(container) != SF_FORMAT_WAV) container = byName;
    }
    int endian = input.sfFormat & SF_FORMAT_ENDMASK;
    if (container == SF_FORMAT_RAW) {
        endian = SF_ENDIAN_LITTLE;
    } else if (container != input.container()) {
        endian = SF_ENDIAN_FILE;
    }
    const std::string name = quoted(out == kStdStream ? std::string("standard output") : out);

    if (requested.sample != 0) {
        result.sfFormat = container | requested.sample | endian;
        if (writable(result.sfFormat, result.channels, result.samplerate)) return Status::ok();
        if (endian != SF_ENDIAN_FILE &&
            writable(container | requested.sample, result.channels, result.samplerate)) {
            result.sfFormat = container | requested.sample;
            notes.push_back(name + ": libsndfile writes " + containerName(container) + " " +
                            sampleName(requested.sample) +
                            " only in its default byte order; written so");
            return Status::ok();
        }
        return Status::failure("cannot write " + name + ": libsndfile cannot write " +
                               std::to_string(result.channels) + "-channel " +
                               sampleName(requested.sample) + " audio as " +
                               containerName(container) + "; choose another --out-format");
    }

    for (const int sample : substitutes(input.sample())) {
        for (const int byteOrder : {endian, static_cast<int>(SF_ENDIAN_FILE)}) {
            const int format = container | sample | byteOrder;
            if (!writable(format, result.channels, result.samplerate)) continue;
            result.sfFormat = format;
            if (sample == input.sample() && input.validBits > 0) {
                if (container == SF_FORMAT_WAVEX) {
                    result.validBits = input.validBits;
                } else {
                    notes.push_back(name + ": " + containerName(container) + " cannot mark " +
                                    std::to_string(input.validBits) + " valid bits; written as " +
                                    sampleName(sample));
                }
            }
            if (sample != input.sample()) {
                notes.push_back(name + ": " + containerName(container) + " cannot hold " +
                                sampleName(input.sample()) + "; written as " + sampleName(sample));
            } else if (byteOrder != endian) {
                notes.push_back(name + ": libsndfile writes " + containerName(container) + " " +
                                sampleName(sample) + " only in its default byte order; written so");
            }
            return Status::ok();
        }
    }
    return Status::failure("cannot write " + name + ": libsndfile cannot write " +
                           std::to_string(result.channels) + "-channel audio as " +
                           containerName(container) + "; choose another --out-format");
}

}  // namespace sn
