// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the file input of the soundnormalizer tool. The input is the bytes of an
// audio file (at most 64 KiB); it is written to a file in a private temporary directory,
// named with the extension its magic shows (WAV, AIFF, FLAC, CAF, MP3, Ogg, MP4/M4A,
// Matroska; without a known magic, the first byte picks one of the first four), and run
// through sn::normalizeFile, the tool's decode -> process -> encode, twice:
//  - as a user would by default: OUT in the input's container (WAV for the containers the
//    tool only reads), the natural PCM type;
//  - with settings picked by a hash of the input: container and sample format of OUT,
//    PCM type, block size, measurement on or off, normalizer active or bypassed.
// Each run writes into a fresh, empty output directory, removed afterwards.
//
// Checked for every run:
//  - a success leaves exactly OUT in the output directory, and OUT reads back with
//    libsndfile with the reported channel count, sample rate and frame count, and all
//    those frames decode;
//  - a failure has exit code 1 or 2 and a message, and leaves the output directory empty;
//  - either way nothing else appears in the temporary directory (which is also $TMPDIR),
//    the input is unchanged, and no file descriptor stays open.
// A FLAC, MP3 or Ogg input that decodes to more than kMaxSamples samples is skipped, so
// that a few bytes of constant frames cannot make one run take minutes (PCM inputs are
// bounded by their size).
#include <Normalize.h>
#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int64_t kMaxSamples = 1 << 17;

// The names in dir, without "." and "..", sorted; the directory must exist.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int openDescriptors() { return static_cast<int>(entries("/proc/self/fd").size()); }

void removeTree(const std::string& dir) {
    for (const std::string& name : entries(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            removeTree(path);
        } else {
            unlink(path.c_str());
        }
    }
    rmdir(dir.c_str());
}

struct Scratch {
    std::string root;
    sn::EffectiveTuning tuning;
    sn::EffectiveTuning bypass;  // the same tuning with the normalizer disabled
};

std::string scratchRoot;
void removeScratch() { removeTree(scratchRoot); }

const Scratch& scratch() {
    static const Scratch s = [] {
        Scratch made;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sn-toolfile-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        made.root = pattern;
        scratchRoot = made.root;
        std::atexit(removeScratch);
        // Temporary files without a name are made in $TMPDIR: here, so none can hide.
        FUZZ_CHECK(setenv("TMPDIR", made.root.c_str(), 1) == 0);
        std::vector<std::string> warnings;
        FUZZ_CHECK(sn::loadTuning(sn::kDefaultTuning, false, made.tuning, warnings).isOk());
        made.bypass = made.tuning;
        made.bypass.active = false;
        return made;
    }();
    return s;
}

const char* extensionOf(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {"wav", "aiff", "flac", "caf"};
    const auto magic = [&](const char* m) { return size >= 4 && std::memcmp(data, m, 4) == 0; };
    if (magic("RIFF") || magic("RIFX") || magic("RF64")) return "wav";
    if (magic("FORM")) return "aiff";
    if (magic("fLaC")) return "flac";
    if (magic("caff")) return "caf";
    if (magic("OggS")) return "ogg";
    if (size >= 3 &&
        (std::memcmp(data, "ID3", 3) == 0 || (data[0] == 0xFF && (data[1] & 0xE0) == 0xE0))) {
        return "mp3";
    }
    if (size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0) return "m4a";
    if (magic("\x1A\x45\xDF\xA3")) return "mkv";
    return kExtensions[size > 0 ? data[0] % 4 : 0];
}

uint32_t fnv1a(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

// False when libsndfile decodes the file as FLAC to more than kMaxSamples samples.
bool smallEnough(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return true;
    bool small = true;
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if ((container == SF_FORMAT_FLAC || container == SF_FORMAT_MPEG ||
         container == SF_FORMAT_OGG) &&
        info.channels > 0) {
        std::vector<int> buffer(4096 * static_cast<size_t>(info.channels));
        int64_t samples = 0;
        for (;;) {
            const sf_count_t got = sf_readf_int(file, buffer.data(), 4096);
            if (got <= 0) break;
            samples += got * info.channels;
            if (samples > kMaxSamples) {
                small = false;
                break;
            }
        }
    }
    sf_close(file);
    return small;
}

std::string contents(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// OUT reads back with the reported layout, and every frame decodes.
void checkOutput(const std::string& out, const sn::FileReport& report) {
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    if (file == nullptr) std::fprintf(stderr, "%s: %s\n", out.c_str(), sf_strerror(nullptr));
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(info.frames == report.info.frames);
    FUZZ_CHECK(info.channels == report.info.channels);
    FUZZ_CHECK(info.samplerate == report.info.samplerate);
    std::vector<double> buffer(1024 * static_cast<size_t>(info.channels));
    int64_t decoded = 0;
    for (;;) {
        const sf_count_t got = sf_readf_double(file, buffer.data(), 1024);
        if (got <= 0) break;
        decoded += got;
    }
    FUZZ_CHECK(sf_error(file) == SF_ERR_NO_ERROR);
    FUZZ_CHECK(decoded == report.info.frames);
    sf_close(file);
}

void run(const std::string& input, const std::string& inputBytes, const sn::FileSettings& settings,
         const sn::EffectiveTuning& tuning, const std::string& extension) {
    const Scratch& s = scratch();
    const std::string outDir = s.root + "/out";
    FUZZ_CHECK(mkdir(outDir.c_str(), 0700) == 0);
    const std::string outName = "out." + extension;
    const std::string out = outDir + "/" + outName;

    sn::FileJob job;
    job.input = input;
    job.output = out;
    job.settings = settings;
    job.tuning = &tuning;
    sn::FileReport report;
    const int fdsBefore = openDescriptors();
    const sn::Status status = sn::normalizeFile(job, report);
    FUZZ_CHECK(openDescriptors() == fdsBefore);

    const std::vector<std::string> written = entries(outDir);
    if (status.isOk()) {
        FUZZ_CHECK(written.size() == 1 && written[0] == outName);
        FUZZ_CHECK(report.info.frames >= 0);
        checkOutput(out, report);
    } else {
        FUZZ_CHECK(status.exitCode == sn::kExitFailure || status.exitCode == sn::kExitUsage);
        FUZZ_CHECK(!status.message.empty());
        FUZZ_CHECK(written.empty());
    }
    removeTree(outDir);
    const std::string inputName = input.substr(input.rfind('/') + 1);
    const std::vector<std::string> left = entries(s.root);
    FUZZ_CHECK(left.size() == 1 && left[0] == inputName);
    FUZZ_CHECK(contents(input) == inputBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const Scratch& s = scratch();
    const std::string extension = extensionOf(data, size);
    const std::string input = s.root + "/in." + extension;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        FILE* f = std::fopen(input.c_str(), "wb");
        FUZZ_CHECK(f != nullptr);
        FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
        FUZZ_CHECK(std::fclose(f) == 0);
    }
    if (!smallEnough(input)) {
        unlink(input.c_str());
        return 0;
    }

    // As a user would by default (but measuring on this thread, with small blocks).
    sn::FileSettings plain;
    plain.block = 64;
    plain.truePeakThreads = 0;
    const bool readOnly = extension == "m4a" || extension == "mkv";
    run(input, bytes, plain, s.tuning, readOnly ? "wav" : extension);

    // Settings picked by the input's hash.
    struct Container {
        const char* extension;
        int format;  // --out-format's container; 0: by the extension
    };
    static const Container kContainers[] = {
        {"wav", 0},
        {"aiff", 0},
        {"flac", 0},
        {"caf", 0},
        {"w64", 0},
        {"rf64", 0},
        {"au", 0},
        {"wav", SF_FORMAT_FLAC},
        {"flac", SF_FORMAT_AIFF},
        {"mp3", 0},
        {"ogg", 0},
        {"opus", 0},
    };
    static const int kSamples[] = {0,
                                   0,
                                   0,
                                   SF_FORMAT_PCM_S8,
                                   SF_FORMAT_PCM_U8,
                                   SF_FORMAT_PCM_16,
                                   SF_FORMAT_PCM_24,
                                   SF_FORMAT_PCM_32,
                                   SF_FORMAT_FLOAT,
                                   SF_FORMAT_DOUBLE};
    static const int kBlocks[] = {1, 17, 64, 480, 4096};
    uint32_t h = fnv1a(data, size);
    const auto pick = [&h](uint32_t n) {
        const uint32_t v = h % n;
        h /= n;
        return v;
    };
    const Container& container = kContainers[pick(std::size(kContainers))];
    sn::FileSettings varied;
    varied.outFormat.container = container.format;
    varied.outFormat.sample = kSamples[pick(std::size(kSamples))];
    varied.block = kBlocks[pick(std::size(kBlocks))];
    const uint32_t type = pick(6);  // 0..3, or twice the natural type
    if (type < 4) varied.pcmType = static_cast<int>(type);
    varied.measure = pick(2) == 0;
    varied.truePeakThreads = 0;
    const bool active = pick(4) != 0;
    run(input, bytes, varied, active ? s.tuning : s.bypass, container.extension);

    unlink(input.c_str());
    return 0;
}
