// SPDX-License-Identifier: Apache-2.0
#include "Cli.h"

#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Report.h"

namespace sn::cli {
namespace {

// Turns the command line's option texts into checked settings, prints reports and errors, and
// removes temporary files when a signal ends the program. The add functions bind options to fields
// of SharedOptions; after parsing, readSettings, readJobs and loadTuningFor convert those texts
// and return a Status that names the first bad value. Messages go to stderr, and fail turns a
// Status into the exit code. The signal part shares a fixed table of paths between SignalRegistry,
// which fills and frees slots, and the handler that installSignalCleanup sets, which reads them.
struct Name {
    const char* name;
    int code;
};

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

// The match is exact and case-sensitive. 0 can stand for "not found" because no libsndfile code in
// these tables is 0.
int lookup(const Name* begin, const Name* end, const std::string& text) {
    for (const Name* n = begin; n != end; ++n) {
        if (text == n->name) return n->code;
    }
    return 0;
}

// Lossy containers name their codec too; they take no sample format.
constexpr Name kCodecs[] = {
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
};

// Tries a codec name first, then CONTAINER:SAMPLE, then a single name. "s24" yields container 0
// with a sample format, so a 0 means that part was not named. On failure out may already be
// changed.
bool parseOutFormat(const std::string& text, OutFormat& out) {
    if (const int coded = lookup(std::begin(kCodecs), std::end(kCodecs), text); coded != 0) {
        // The table holds both parts in one number, and the masks separate them: for "ogg",
        // 0x200060 becomes container 0x200000 and sample 0x0060.
        out.container = coded & SF_FORMAT_TYPEMASK;
        out.sample = coded & SF_FORMAT_SUBMASK;
        return true;
    }
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        out.container =
            lookup(std::begin(kContainers), std::end(kContainers), text.substr(0, colon));
        out.sample = lookup(std::begin(kSamples), std::end(kSamples), text.substr(colon + 1));
        // With a colon both halves must be known, so "flac:" fails, and so does "mp3:s16", since
        // mp3 is not among kContainers.
        return out.container != 0 && out.sample != 0;
    }
    out.container = lookup(std::begin(kContainers), std::end(kContainers), text);
    if (out.container == 0) out.sample = lookup(std::begin(kSamples), std::end(kSamples), text);
    return out.container != 0 || out.sample != 0;
}

// --- removing unfinished temporary files on a signal ----------------------------------
// Fixed buffers: the handler may only make async-signal-safe calls.
constexpr int kSlots = 256;
// The terminating null counts too, so the longest path that fits has 4095 bytes.
constexpr size_t kPathMax = 4096;
// The text in a slot is valid only while its gUsed entry is 2; nothing clears it when the slot is
// freed.
char gPaths[kSlots][kPathMax];
std::atomic<int> gUsed[kSlots];  // 0 free, 1 being filled, 2 holds a path

// Slots in state 1 are passed over, because their path may be only half copied when the signal
// arrives.
extern "C" void removeTempsAndReraise(int signo) {
    for (int i = 0; i < kSlots; ++i) {
        if (gUsed[i].load() == 2) unlink(gPaths[i]);
    }
    // With the default action restored, the raised signal ends the process as that signal, so a
    // parent such as a shell sees the true cause and not a normal exit.
    signal(signo, SIG_DFL);
    raise(signo);
}

class SignalRegistry final : public TempFileRegistry {
public:
    // Returns the slot to hand to remove later, or -1 when the path is too long or all 256 slots
    // are taken. A file that got -1 is not deleted on a signal.
    int add(const std::string& path) override {
        if (path.size() >= kPathMax) return -1;
        for (int i = 0; i < kSlots; ++i) {
            // Set anew for each slot, because a failed exchange overwrites expected with the value
            // it found.
            int expected = 0;
            // Moving from 0 to 1 in one atomic step claims the slot, so two threads adding at once
            // cannot fill the same one.
            if (!gUsed[i].compare_exchange_strong(expected, 1)) continue;
            std::memcpy(gPaths[i], path.c_str(), path.size() + 1);
            // Stored only after the copy, so a handler that reads 2 also finds the whole path with
            // its terminator.
            gUsed[i].store(2);
            return i;
        }
        return -1;
    }
    void remove(int slot) override {
        // The range test lets a caller pass back the -1 of a failed add without effect.
        if (slot >= 0 && slot < kSlots) gUsed[slot].store(0);
    }
};

}  // namespace

void printFileMessages(const FileReport& report) {
    printLines("warning", report.warnings);
    printLines("note", report.notes);
}

// JSON wins over --quiet and --no-report. An empty result means there is nothing to print, and
// emit then writes nothing.
std::string fileReportText(const SharedOptions& options, const FileReport& report,
                           const EffectiveTuning& tuning) {
    if (options.json) return jsonReport(report, tuning);
    if (options.quiet || options.noReport) return std::string();
    return textReport(report, tuning);
}

// Accepts a whole decimal number within [min, max]; value is left as it was on failure.
bool parseInt(const std::string& text, long min, long max, long& value) {
    // strtol would skip a leading blank by itself, so " 5" has to be refused here.
    if (text.empty() || text.front() == ' ' || text.front() == '\t') return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // errno catches a number too large for long, the second test a text without digits such as
    // "x", and the third trailing characters as in "48k".
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    if (parsed < min || parsed > max) return false;
    value = parsed;
    return true;
}

void addTuningOptions(CLI::App& command, SharedOptions& options) {
    command
        .add_option_function<std::string>(
            "--param",
            [&options](const std::string& value) {
                // A separate flag is kept so that an empty --param value still counts as given;
                // loadTuningFor then passes it on instead of the built-in tuning.
                options.param = value;
                options.paramGiven = true;
            },
            "tuning: the value of the property product.mav.normalizer.param (see below)")
        ->type_name("VALUE");
    // Disabling the override makes CLI11 reject a form such as --verbose=false instead of
    // switching the flag off.
    command.add_flag("-v,--verbose", options.verbose, "show the tuning reader's log lines")
        ->disable_flag_override();
}

void addReportOptions(CLI::App& command, SharedOptions& options) {
    command.add_flag("--json", options.json, "print the report as JSON")->disable_flag_override();
    command
        .add_flag("-q,--quiet", options.quiet,
                  "print no text report and no progress bar (--json still prints)")
        ->disable_flag_override();
    command
        .add_flag("--no-report", options.noReport, "measure nothing and print no report (fastest)")
        ->disable_flag_override();
}

// These values are bound as text, and readSettings converts them. That way an empty text can mean
// "not given", and errors are worded and ranked as usage errors in one place.
void addProcessingOptions(CLI::App& command, SharedOptions& options) {
    command.add_option("--block", options.block, "frames per process() call (default 480)")
        ->type_name("N");
    command
        .add_option("--pcm-type", options.pcmType,
                    "force the library's PCM type: 0 16-bit, 1 24-bit in 32-bit words, 2 packed "
                    "24-bit, 3 24-bit in the upper bits of 32 (default: 16-bit and narrower 0, "
                    "24-bit 2, 32-bit 3, float and decoded MP3/AAC/Vorbis/Opus 1)")
        ->type_name("T");
}

// CLI11 is not told that --raw and its three companions depend on each other; readSettings
// enforces it. --stream stands apart from them.
void addRawOptions(CLI::App& command, SharedOptions& options) {
    command
        .add_flag("--raw", options.raw,
                  "IN is headerless little-endian PCM; needs --rate, --channels and --format")
        ->disable_flag_override();
    command.add_option("--rate", options.rate, "sample rate of --raw input in Hz")->type_name("R");
    command.add_option("--channels", options.channels, "channel count of --raw input (1, 2, 6, 8)")
        ->type_name("C");
    command
        .add_option("--format", options.format,
                    "sample format of --raw input: s16, s24 (packed 3 bytes) or s32")
        ->type_name("F");
    command
        .add_option("--stream", options.stream,
                    "read stream N of an MP4/M4A/MOV/MKV/WebM input (its index as ffprobe "
                    "lists it; default: the first audio stream)")
        ->type_name("N");
}

void addOutputOptions(CLI::App& command, SharedOptions& options) {
    command
        .add_option("--out-format", options.outFormat,
                    "OUT's container and/or sample format: CONTAINER, SAMPLE or "
                    "CONTAINER:SAMPLE; containers wav rf64 w64 aiff caf au flac raw, samples s8 "
                    "u8 s16 s24 s32 f32 f64; or mp3, ogg (Vorbis), opus")
        ->type_name("FMT");
    command
        .add_option("-C,--compression", options.compression,
                    "encoder setting as sox reads it: FLAC level 0-8 (default 5), MP3 bitrate "
                    "in kbit/s, constant (default 192; 128 below 32 kHz, 64 below 16 kHz), "
                    "Vorbis quality 0-10 (default 5), Opus bitrate in kbit/s (default 64 per "
                    "channel)")
        ->type_name("V");
}

void addJobsOption(CLI::App& command, SharedOptions& options) {
    command
        .add_option("-j,--jobs", options.jobs,
                    "files processed at once (default: the number of cores)")
        ->type_name("N");
}

// Stops at the first bad value, by which time settings may be partly filled, so it should be used
// only when the Status is ok. An option that was not given leaves its field at the value the
// caller passed in.
Status readSettings(const SharedOptions& options, FileSettings& settings) {
    long number = 0;
    if (!options.block.empty()) {
        if (!parseInt(options.block, 1, kMaxBlockFrames, number)) {
            return badValue("--block", options.block,
                            "frames from 1 to " + std::to_string(kMaxBlockFrames));
        }
        settings.block = static_cast<int>(number);
    }
    if (!options.pcmType.empty()) {
        if (!parseInt(options.pcmType, 0, 3, number)) {
            return badValue("--pcm-type", options.pcmType, "0, 1, 2 or 3");
        }
        settings.pcmType = static_cast<int>(number);
    }
    const bool rateSet = !options.rate.empty();
    const bool channelsSet = !options.channels.empty();
    const bool formatSet = !options.format.empty();
    if (options.raw && !(rateSet && channelsSet && formatSet)) {
        return Status::usage("--raw needs --rate, --channels and --format");
    }
    // The reverse case is refused too: --rate 48000 without --raw would otherwise be silently
    // ignored.
    if (!options.raw && (rateSet || channelsSet || formatSet)) {
        return Status::usage("--rate, --channels and --format describe --raw input");
    }
    if (options.raw) {
        settings.raw.enabled = true;
        if (!parseInt(options.rate, 1, kMaxSampleRate, number)) {
            return badValue("--rate", options.rate,
                            "a rate in Hz from 1 to " + std::to_string(kMaxSampleRate));
        }
        settings.raw.rate = static_cast<int>(number);
        // This checks only that the text is a plausible count, so 3 passes here although the help
        // lists 1, 2, 6 and 8.
        if (!parseInt(options.channels, 1, 1024, number)) {
            return badValue("--channels", options.channels, "a channel count");
        }
        settings.raw.channels = static_cast<int>(number);
        if (options.format == "s16") {
            settings.raw.format = RawFormat::S16;
        } else if (options.format == "s24") {
            settings.raw.format = RawFormat::S24;
        } else if (options.format == "s32") {
            settings.raw.format = RawFormat::S32;
        } else {
            return badValue("--format", options.format, "s16, s24 or s32");
        }
    }
    if (!options.outFormat.empty() && !parseOutFormat(options.outFormat, settings.outFormat)) {
        return badValue("--out-format", options.outFormat,
                        "CONTAINER, SAMPLE or CONTAINER:SAMPLE, e.g. flac, s24, wav:f32, mp3");
    }
    if (!options.stream.empty()) {
        // 0 is a real stream index, so the default is expressed by leaving settings.stream
        // untouched, not by 0.
        if (!parseInt(options.stream, 0, 1 << 20, number)) {
            return badValue("--stream", options.stream, "a stream index from 0");
        }
        settings.stream = static_cast<int>(number);
    }
    if (!options.compression.empty()) {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(options.compression.c_str(), &end);
        // strtod also reads "inf" and "nan", hence the isfinite test. The range is not checked
        // here because it depends on the encoder: 192 suits MP3 but not FLAC.
        if (errno != 0 || end == options.compression.c_str() || *end != '\0' ||
            !std::isfinite(value)) {
            return badValue("-C/--compression", options.compression, "a number");
        }
        settings.outFormat.compression = value;
    }
    // Only what is reported is measured: --quiet alone prints nothing to measure for.
    settings.measure = !options.noReport && (options.json || !options.quiet);
    // --json alone keeps the progress bar. With --quiet --json the measurement still runs, for the
    // JSON report, but no progress is shown.
    settings.progress = !options.quiet && !options.noReport;
    return Status::ok();
}

// hardware_concurrency may return 0 when the number of cores is unknown, and one job is used then.
// The limit of 1024 applies only to a number given by the user.
Status readJobs(const SharedOptions& options, int& jobs) {
    const unsigned cores = std::thread::hardware_concurrency();
    jobs = cores > 0 ? static_cast<int>(cores) : 1;
    if (options.jobs.empty()) return Status::ok();
    long number = 0;
    if (!parseInt(options.jobs, 1, 1024, number)) {
        return badValue("--jobs", options.jobs, "a count from 1 to 1024");
    }
    jobs = static_cast<int>(number);
    return Status::ok();
}

// Warnings are printed only when the tuning was loaded; on failure the returned Status alone
// carries the message, which the caller can pass to fail.
Status loadTuningFor(const SharedOptions& options, EffectiveTuning& tuning) {
    std::vector<std::string> warnings;
    const Status status = loadTuning(options.paramGiven ? options.param : kDefaultTuning,
                                     options.verbose, tuning, warnings);
    if (status.isOk()) printLines("warning", warnings);
    return status;
}

// Writing to stderr keeps these lines out of standard output, which may carry the audio or the
// report.
void printLines(const char* prefix, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::fprintf(stderr, "soundnormalizer: %s: %s\n", prefix, line.c_str());
    }
}

// Prints the message and returns the exit code for the caller to end with; it does not exit
// itself. With json set, the error also goes to jsonOut and is flushed at once, so a reader of the
// JSON learns of the failure too.
int fail(const Status& status, bool json, std::FILE* jsonOut) {
    std::fprintf(stderr, "soundnormalizer: %s\n", status.message.c_str());
    if (status.exitCode == kExitUsage) {
        std::fprintf(stderr, "Try 'soundnormalizer --help' for more information.\n");
    }
    if (json) {
        std::fputs(jsonError(status).c_str(), jsonOut);
        std::fflush(jsonOut);
    }
    return status.exitCode;
}

Status emit(std::FILE* out, const std::string& text) {
    if (!text.empty()) std::fputs(text.c_str(), out);
    // The result of fputs can be ignored, because a failed write leaves the stream's error flag
    // set for ferror. The flush matters since buffered text may meet a full disk only when it is
    // really written.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        return Status::failure(std::string("cannot write the report: ") + std::strerror(errno));
    }
    return Status::ok();
}

// The tuning shown comes from kDefaultTuning, the same constant loadTuningFor falls back to, so
// help and behaviour agree when it changes.
std::string helpFooter() {
    return std::string(
               "Channels: 1, 2, 6 (5.1) and 8 (7.1). 5.1 and 7.1 are processed as a stereo "
               "downmix\nwritten back to the front pair (5.1: also the surround pair); the other "
               "channels\nbecome silent.\n"
               "\n"
               "Tuning: ten fields separated by '/': version / enable / makeup gain dB /\n"
               "350 Hz pre-filter / limiter threshold / limiter slope / compressor threshold /\n"
               "compressor slope / DRC mode / 24-bit gain bias dB (the last two optional).\n"
               "Thresholds are 16-bit sample levels (32768 = full scale); a slope is the "
               "fraction\nof the level above its threshold that is removed (1.0 limits). With "
               "enable false the\naudio is copied unchanged. Built-in tuning:\n  ") +
           kDefaultTuning +
           "\n"
           "\n"
           "IN or OUT '-' is standard input or output. OUT's extension chooses its container\n"
           "(.wav .flac .aiff .aif .caf .w64 .rf64 .au .mp3 .ogg .opus), else IN's; OUT is\n"
           "written to a temporary file and renamed when complete (a FIFO or device receives\n"
           "the finished file); OUT may not be IN. A progress bar appears on a terminal for\n"
           "inputs of 30 s or more. IN may also be MP3, Ogg Vorbis, Opus, and (built with\n"
           "libavformat) AAC/M4A and the audio of MP4, MOV, MKV and WebM files.\n"
           "\n"
           "Exit status: 0 success, 1 failure (files, formats, writing; in a batch: any\n"
           "file), 2 usage error (including a --param value that the tuning reader rejects).\n";
}

TempFileRegistry& signalCleanup() {
    // Created once, on the first call, even if several threads call at the same time. The slots
    // are globals outside the object, so the handler never needs to reach this function.
    static SignalRegistry registry;
    return registry;
}

// Until this has run, registered paths are kept but a signal ends the program without deleting
// them.
void installSignalCleanup() {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // Zeroed, so no flags are set: the signal being handled stays blocked, and the one raised
        // in the handler takes effect when the handler returns, after the files have been
        // unlinked.
        struct sigaction action {};
        action.sa_handler = removeTempsAndReraise;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
}

}  // namespace sn::cli
