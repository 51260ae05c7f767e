// Command line of the soundnormalizer tool.
//
//   soundnormalizer process IN OUT [options]
//   soundnormalizer demo [DIR] [options]
//   soundnormalizer --help | --version
//
// Every number is checked as a whole string; anything malformed is a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Status.h"

namespace sn {

enum class Command { Help, Version, Process, Demo };

// Sample format of headerless PCM (--raw --format), little-endian as pulled from a device.
enum class RawFormat { S16, S24, S32 };

// --out-format CONTAINER[:SAMPLE] | SAMPLE: libsndfile major format and subtype; 0 keeps
// the input's.
struct OutFormat {
    int container = 0;  // SF_FORMAT_WAV, SF_FORMAT_FLAC, ...
    int sample = 0;     // SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...
};

struct Options {
    Command command = Command::Help;
    std::string input;      // process: IN
    std::string output;     // process: OUT
    std::string directory;  // demo: DIR ("." when not given)

    std::optional<std::string> param;  // --param: the tuning property value
    int block = 480;                   // --block: frames per process() call
    std::optional<int> pcmType;        // --pcm-type 0..3

    bool raw = false;  // --raw with --rate, --channels, --format
    int rawRate = 0;
    int rawChannels = 0;
    RawFormat rawFormat = RawFormat::S16;

    OutFormat outFormat;

    bool json = false;
    bool verbose = false;
    bool quiet = false;
};

inline constexpr int kMaxBlockFrames = 1 << 20;
inline constexpr int kMaxSampleRate = 768000;

// Parses argv[1..argc-1]. On a usage error the status carries the message.
Status parseOptions(const std::vector<std::string>& args, Options& options);

// Whole-string integer in [min, max] (decimal); false on anything else.
bool parseInt(const std::string& text, long min, long max, long& value);

// The usage text printed by --help; shows the built-in tuning.
std::string usageText();

}  // namespace sn
