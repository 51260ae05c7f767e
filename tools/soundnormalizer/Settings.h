// SPDX-License-Identifier: Apache-2.0
// What the tool does with one file, as the command line sets it: the library's PCM type and
// block size, headerless input, the output format, what is measured and where the output
// may go. Filled by the command-line parser; read by normalizeFile and analyzeFile.
#pragma once

#include <optional>
#include <string>

namespace sn {

// Sample format of headerless PCM (--raw --format), little-endian as pulled from a device.
enum class RawFormat { S16, S24, S32 };

// --out-format CONTAINER[:SAMPLE] | SAMPLE: libsndfile major format and subtype; 0 keeps
// the input's (the container: unless OUT's extension names one).
struct OutFormat {
    int container = 0;  // SF_FORMAT_WAV, SF_FORMAT_FLAC, ...
    int sample = 0;     // SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...; Ogg's codec
    // -C/--compression as sox reads it, in the output format's terms: FLAC's level 0..8,
    // MP3's bitrate in kbit/s, Vorbis's quality 0..10, Opus's bitrate in kbit/s.
    std::optional<double> compression;
};

struct RawInput {
    bool enabled = false;  // --raw with --rate, --channels, --format
    int rate = 0;
    int channels = 0;
    RawFormat format = RawFormat::S16;
};

struct FileSettings {
    int block = 480;             // --block: frames per process() call
    std::optional<int> pcmType;  // --pcm-type 0..3
    RawInput raw;
    int stream = -1;  // --stream N: that stream of an MP4/MKV/WebM/MOV input; -1 the first audio
    OutFormat outFormat;
    bool measure = true;     // false: no loudness measurement (--no-report, --quiet alone)
    bool progress = false;   // a progress bar on stderr when it is a terminal
    bool noClobber = false;  // -n: never replace an existing OUT
    // Threads per stream for the true peak: -1 from the cores, 0 none (measured on the
    // file's own thread, with everything else).
    int truePeakThreads = -1;
};

inline constexpr int kMaxBlockFrames = 1 << 20;
inline constexpr int kMaxSampleRate = 768000;

// The name that stands for standard input (as IN) or standard output (as OUT).
inline constexpr const char* kStdStream = "-";

}  // namespace sn
