/*
 * Turns the command line into an Options in one pass and answers a malformed one with a usage
 * Status. parseOptions sorts the arguments into flags, valued options and positional words as it
 * reads them, and looks at the command only after the loop, so options and operands may be mixed
 * in any order. Checks that need the whole line, such as operand counts and options that belong
 * together, therefore come last. parseInt and parseOutFormat judge single values, the latter
 * through two tables of libsndfile codes in which 0 means "not found". usageText is fixed prose
 * apart from the built-in tuning.
 */
#include "Options.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdlib>

#include "Tuning.h"

namespace sn {
namespace {

struct Name {
    const char* name;
    int code;
};

// No name here also appears in kSamples; parseOutFormat relies on that to tell a lone container
// from a lone sample format. MP3 and Ogg have no entry, so a request for them by this option is
// refused as a bad value.
constexpr Name kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"rf64", SF_FORMAT_RF64}, {"w64", SF_FORMAT_W64},
    {"aiff", SF_FORMAT_AIFF}, {"aif", SF_FORMAT_AIFF},  {"caf", SF_FORMAT_CAF},
    {"au", SF_FORMAT_AU},     {"flac", SF_FORMAT_FLAC}, {"raw", SF_FORMAT_RAW},
};
constexpr Name kSamples[] = {
    {"s8", SF_FORMAT_PCM_S8},  {"u8", SF_FORMAT_PCM_U8},  {"s16", SF_FORMAT_PCM_16},
    {"s24", SF_FORMAT_PCM_24}, {"s32", SF_FORMAT_PCM_32}, {"f32", SF_FORMAT_FLOAT},
    {"f64", SF_FORMAT_DOUBLE},
};

// Exact, case-sensitive search. The 0 for an unknown name is unambiguous because libsndfile's
// format codes are nonzero, and it is also OutFormat's "keep the input's".
int lookup(const Name* begin, const Name* end, const std::string& text) {
    for (const Name* n = begin; n != end; ++n) {
        if (text == n->name) return n->code;
    }
    return 0;
}

bool parseOutFormat(const std::string& text, OutFormat& out) {
    const auto colon = text.find(':');
    // With a colon both halves must be known: "wav:f32" sets both fields, while "wav:" or ":s24"
    // looks up an empty name, gets 0 and fails.
    if (colon != std::string::npos) {
        out.container =
            lookup(std::begin(kContainers), std::end(kContainers), text.substr(0, colon));
        out.sample = lookup(std::begin(kSamples), std::end(kSamples), text.substr(colon + 1));
        return out.container != 0 && out.sample != 0;
    }
    out.container = lookup(std::begin(kContainers), std::end(kContainers), text);
    // The sample table is tried only when the word is no container: "flac" sets the container
    // alone, "s24" leaves the container 0 and sets the sample.
    if (out.container == 0) out.sample = lookup(std::begin(kSamples), std::end(kSamples), text);
    return out.container != 0 || out.sample != 0;
}

Status badValue(const std::string& option, const std::string& value, const std::string& expected) {
    return Status::usage("invalid value '" + value + "' for " + option + " (expected " + expected +
                         ")");
}

}  // namespace

bool parseInt(const std::string& text, long min, long max, long& value) {
    // strtol would skip leading blanks and accept " 480", so they are refused before it runs.
    if (text.empty() || text.front() == ' ' || text.front() == '\t') return false;
    // strtol reports overflow only through errno and leaves it alone on success, so a stale value
    // from an earlier call must be cleared first.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Three failures: out of range for long, no digits at all, or text left after the number.
    // "480x" stops at the x, so *end is not the terminator and the value is refused.
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    if (parsed < min || parsed > max) return false;
    // Stored only once all checks have passed; on failure the caller's variable keeps its old
    // value.
    value = parsed;
    return true;
}

// Fills options while reading, so after a usage error it may hold part of the command line and
// only the Status counts. Fields whose option is absent keep what the caller passed in, normally
// the defaults of Options.
Status parseOptions(const std::vector<std::string>& args, Options& options) {
    bool help = false;
    bool version = false;
    // These three record that an option was given. The fields themselves cannot tell: rawFormat
    // starts as S16, which is also a valid choice.
    bool rateSet = false;
    bool channelsSet = false;
    bool formatSet = false;
    std::vector<std::string> positional;
    // Names of given options that make sense for process alone, in command-line order. They can be
    // judged only when the command is known, after the loop.
    std::vector<std::string> processOnly;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // Everything after "--" is positional, which lets a file name begin with a dash.
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1,
                              args.end());
            break;
        }
        if (arg == "-h") {
            help = true;
            continue;
        }
        // A lone "-" is shorter than two characters and lands here as an operand, since it stands
        // for a standard stream. An empty argument is positional too.
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg[1] != '-') return Status::usage("unknown option " + arg);

        const auto eq = arg.find('=');
        // Splits at the first '=', so a value may itself contain one. Without '=' eq is npos and
        // substr takes the whole argument.
        const std::string name = arg.substr(0, eq);
        const bool inlineValue = eq != std::string::npos;
        const std::string inlineText = inlineValue ? arg.substr(eq + 1) : std::string();

        bool* flag = name == "--help"      ? &help
                     : name == "--version" ? &version
                     : name == "--raw"     ? &options.raw
                     : name == "--json"    ? &options.json
                     : name == "--verbose" ? &options.verbose
                     : name == "--quiet"   ? &options.quiet
                                           : nullptr;
        if (flag != nullptr) {
            // Even "--json=" is refused, because the presence of '=' counts and not the text
            // behind it.
            if (inlineValue) return Status::usage("option " + name + " takes no value");
            *flag = true;
            if (name == "--raw") processOnly.push_back(name);
            continue;
        }

        const bool valued = name == "--param" || name == "--block" || name == "--pcm-type" ||
                            name == "--rate" || name == "--channels" || name == "--format" ||
                            name == "--out-format";
        if (!valued) return Status::usage("unknown option " + name);
        std::string value;
        if (inlineValue) {
            value = inlineText;
        } else if (i + 1 < args.size()) {
            // Takes the next argument whatever it looks like and steps i past it: "--block --json"
            // reads "--json" as the block size, which parseInt then rejects.
            value = args[++i];
        } else {
            return Status::usage("option " + name + " needs a value");
        }

        long number = 0;
        if (name == "--param") {
            // Stored unparsed; its fields are not checked here.
            options.param = value;
        } else if (name == "--block") {
            if (!parseInt(value, 1, kMaxBlockFrames, number)) {
                return badValue(name, value, "frames from 1 to " + std::to_string(kMaxBlockFrames));
            }
            // The cast from long loses nothing, as the accepted range ends at kMaxBlockFrames, 1
            // << 20. The same holds for the casts below.
            options.block = static_cast<int>(number);
        } else if (name == "--pcm-type") {
            if (!parseInt(value, 0, 3, number)) return badValue(name, value, "0, 1, 2 or 3");
            options.pcmType = static_cast<int>(number);
        } else if (name == "--rate") {
            if (!parseInt(value, 1, kMaxSampleRate, number)) {
                return badValue(name, value,
                                "a rate in Hz from 1 to " + std::to_string(kMaxSampleRate));
            }
            options.rawRate = static_cast<int>(number);
            rateSet = true;
            processOnly.push_back(name);
        } else if (name == "--channels") {
            // Only a plausibility range. Counts such as 3 pass here although the usage text names
            // 1, 2, 6 and 8.
            if (!parseInt(value, 1, 1024, number)) return badValue(name, value, "a channel count");
            options.rawChannels = static_cast<int>(number);
            channelsSet = true;
            processOnly.push_back(name);
        } else if (name == "--format") {
            if (value == "s16") {
                options.rawFormat = RawFormat::S16;
            } else if (value == "s24") {
                options.rawFormat = RawFormat::S24;
            } else if (value == "s32") {
                options.rawFormat = RawFormat::S32;
            } else {
                return badValue(name, value, "s16, s24 or s32");
            }
            formatSet = true;
            processOnly.push_back(name);
        } else if (name == "--out-format") {
            if (!parseOutFormat(value, options.outFormat)) {
                return badValue(name, value,
                                "CONTAINER, SAMPLE or CONTAINER:SAMPLE, e.g. flac, s24, wav:f32");
            }
            processOnly.push_back(name);
        }
    }

    // Help wins over version, and both win over a missing or unknown command. Errors found inside
    // the loop have already returned by now.
    if (help) {
        options.command = Command::Help;
        return Status::ok();
    }
    if (version) {
        options.command = Command::Version;
        return Status::ok();
    }
    if (positional.empty()) return Status::usage("missing command (process or demo)");

    const std::string& command = positional.front();
    // Cannot wrap below zero, since an empty list returned just above.
    const size_t operands = positional.size() - 1;
    if (command == "process") {
        if (operands != 2) return Status::usage("process needs IN and OUT");
        options.command = Command::Process;
        options.input = positional[1];
        options.output = positional[2];
    } else if (command == "demo") {
        if (operands > 1) return Status::usage("demo takes at most one directory");
        options.command = Command::Demo;
        options.directory = operands == 1 ? positional[1] : ".";
        // Names the first offending option. This also covers --raw and its three companions, so
        // the two checks below can fail only for process.
        if (!processOnly.empty()) {
            return Status::usage("option " + processOnly.front() + " does not apply to demo");
        }
    } else {
        return Status::usage("unknown command '" + command + "'");
    }

    // Together with the next check this keeps one rule: --rate, --channels and --format are all
    // present with --raw and all absent without it.
    if (options.raw && !(rateSet && channelsSet && formatSet)) {
        return Status::usage("--raw needs --rate, --channels and --format");
    }
    if (!options.raw && (rateSet || channelsSet || formatSet)) {
        return Status::usage("--rate, --channels and --format describe --raw input");
    }
    return Status::ok();
}

std::string usageText() {
    // Defaults, names and limits are written out by hand here. A change to Options, the name
    // tables or the accepted ranges has to be repeated in this text.
    std::string text =
        "Usage:\n"
        "  soundnormalizer process IN OUT [options]\n"
        "  soundnormalizer demo [DIR] [options]\n"
        "  soundnormalizer --help | --version\n"
        "\n"
        "Normalizes the loudness of an audio file with libmav_soundnormalizerV2, block by\n"
        "block as a device's audio path does, and reports the loudness (EBU R 128) of the\n"
        "input and the output.\n"
        "\n"
        "Commands:\n"
        "  process IN OUT   read IN (WAV, FLAC, AIFF, ... or headerless PCM with --raw),\n"
        "                   write OUT in IN's container and sample format\n"
        "  demo [DIR]       synthesize a 10 s example, write DIR/demo-in.wav and\n"
        "                   DIR/demo-out.wav (DIR: the current directory by default)\n"
        "\n"
        "Options:\n"
        "  --param VALUE       tuning: the value of the property\n"
        "                      product.mav.normalizer.param (see below)\n"
        "  --block N           frames per process() call (default 480)\n"
        "  --pcm-type T        force the library's PCM type: 0 16-bit, 1 24-bit in 32-bit\n"
        "                      words, 2 packed 24-bit, 3 24-bit in the upper bits of 32\n"
        "                      (default: 16-bit and narrower 0, 24-bit 2, 32-bit 3, float 1)\n"
        "  --raw               IN is headerless little-endian PCM; needs:\n"
        "    --rate R            sample rate in Hz\n"
        "    --channels C        channel count (1, 2, 6 or 8)\n"
        "    --format F          s16, s24 (packed 3 bytes) or s32\n"
        "  --out-format FMT    OUT's container and/or sample format: CONTAINER, SAMPLE or\n"
        "                      CONTAINER:SAMPLE; containers wav rf64 w64 aiff caf au flac\n"
        "                      raw, samples s8 u8 s16 s24 s32 f32 f64\n"
        "  --json              print the report as one JSON object\n"
        "  --verbose           show the tuning reader's log lines\n"
        "  --quiet             print no report and no progress bar\n"
        "  -h, --help          show this help\n"
        "  --version           show the version\n"
        "\n"
        "Channels: 1, 2, 6 (5.1) and 8 (7.1). 5.1 and 7.1 are processed as a stereo downmix\n"
        "written back to the front pair (5.1: also the surround pair); the other channels\n"
        "become silent.\n"
        "\n"
        "Tuning: ten fields separated by '/': version / enable / makeup gain dB /\n"
        "350 Hz pre-filter / limiter threshold / limiter slope / compressor threshold /\n"
        "compressor slope / DRC mode / 24-bit gain bias dB (the last two optional).\n"
        "Thresholds are 16-bit sample levels (32768 = full scale); a slope is the fraction\n"
        "of the level above its threshold that is removed (1.0 limits). With enable false the\n"
        "audio is copied unchanged. Built-in tuning:\n"
        "  ";
    // Appended from the constant, so the help shows the tuning that is really built in; the
    // literal above ends with its indentation.
    text += kDefaultTuning;
    text +=
        "\n"
        "\n"
        "OUT is written to a temporary file beside it and renamed when complete; OUT may not\n"
        "be IN. A progress bar appears on a terminal for inputs of 30 s or more.\n"
        "\n"
        "Exit status: 0 success, 1 failure (files, formats, writing), 2 usage error\n"
        "(including a --param value that the tuning reader rejects).\n";
    return text;
}

}  // namespace sn
