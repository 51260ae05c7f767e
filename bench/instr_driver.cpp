// SPDX-License-Identifier: Apache-2.0
// Instruction-count driver for callgrind: processes a fixed ten-second 48 kHz music-like
// clip (BenchSignal.h) in blocks of 480 frames for one variant, then prints the frame count,
// a checksum of the output and the x86 level of vector kernels in use (MAV_SN_X86_LEVEL).
//
//   mav_sn_instr_driver TYPE CHANNELS PREFILTER [SECONDS [LEVEL_DB [TUNING]]]
//     TYPE 0..3 (NORMALIZER_PCM_TYPE), CHANNELS 1, 2, 6 or 8, PREFILTER 0 or 1,
//     SECONDS 1..600 (default 10), LEVEL_DB -60..0: gain applied to the clip (default 0,
//     peaks near -2 dBFS; about 29 % of the 16-bit samples at or above the compressor
//     threshold 4000 and 1.2 % at or above the limiter threshold 13500), TUNING `builtin`
//     (default: the tool's built-in tuning) or `defaults` (the library's own defaults).
//
//   mav_sn_instr_driver write-clip TYPE CHANNELS SECONDS PATH   writes the clip alone (raw).
//   mav_sn_instr_driver change TYPE    one 1024-frame stereo block carrying a curve change
//                                      (measured: mav_sn_change_block).
//
// Only mav_sn_process_clip() is meant to be measured: run under
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=mav_sn_process_clip
// so signal generation, format conversion and set-up are not counted. The clip is made in
// the caller's format beforehand; types 0 and 1 are processed in place in the clip itself
// (each block is touched once, so no refresh copy is needed), types 2 and 3 into a
// distinct output buffer.
#include <SoundNormalizer_24DRC.h>
#include <soundnormalizer.h>
#include <utils/RefBase.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchSignal.h"

namespace {

bool parseInt(const char* text, long lo, long hi, long* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *value = v;
    return true;
}

}  // namespace

// The measured region: every block of the clip through process(). Not inlined and with C
// linkage so callgrind's --toggle-collect can name it.
extern "C" __attribute__((noinline)) int mav_sn_process_clip(android::SoundNormalizer_24DRC* n,
                                                             unsigned char* in, unsigned char* out,
                                                             int blocks, size_t blockBytes) {
    int ok = 1;
    for (int b = 0; b < blocks; ++b) {
        const size_t offset = static_cast<size_t>(b) * blockBytes;
        ok &= n->process(in + offset, out + offset, mav_bench::kBlockFrames);
    }
    return ok;
}

// The measured call of `change TYPE`: a new compressor threshold and slope set, and the one
// block of kChangeFrames stereo frames that carries the change (the gain table restarts and
// fills its first step, and the block takes the curve for the entries not yet filled).
constexpr int kChangeFrames = 1024;
extern "C" __attribute__((noinline)) int mav_sn_change_block(android::SoundNormalizer_24DRC* n,
                                                             unsigned char* in,
                                                             unsigned char* out) {
    n->setCompressorThreshold(3000);
    n->setCompressorSlope(0.5f);
    return n->process(in, out, kChangeFrames);
}

namespace {

// `change TYPE`: a stereo normalizer of TYPE with complete tables and 50 blocks behind it,
// then mav_sn_change_block once (callgrind: --toggle-collect=mav_sn_change_block).
int changeBlock(int argc, char** argv) {
    long type = 0;
    if (argc != 3 || !parseInt(argv[2], 0, 3, &type)) {
        std::fprintf(stderr, "usage: %s change TYPE(0-3)\n", argv[0]);
        return 2;
    }
    const mav_bench::Variant v{static_cast<android::NORMALIZER_PCM_TYPE>(type), 2, false};
    const size_t blockBytes = static_cast<size_t>(kChangeFrames) * 2 *
                              static_cast<size_t>(mav_bench::bytesPerSample(v.type));
    std::vector<unsigned char> clip =
        mav_bench::toFormat(mav_bench::makeMusic24(51 * kChangeFrames, 2), v.type);
    std::vector<unsigned char> out(blockBytes);
    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    mav_bench::configure(*normalizer, v, true);
    for (size_t b = 0; b < 50; ++b) {
        normalizer->process(clip.data() + b * blockBytes, out.data(), kChangeFrames);
    }
    const int ok = mav_sn_change_block(normalizer.get(), clip.data() + 50 * blockBytes, out.data());
    std::printf("variant=change-%ld frames=%d checksum=%016" PRIx64 "\n", type, kChangeFrames,
                mav_bench::fnv1a(out.data(), out.size()));
    return ok == 1 ? 0 : 1;
}

// `write-clip TYPE CHANNELS SECONDS PATH`: the clip alone, in the caller's format, as raw
// little-endian samples (for other tools to process the same signal; bench/level_bench.py).
int writeClip(int argc, char** argv) {
    long type = 0, channels = 0, seconds = 0;
    if (argc != 6 || !parseInt(argv[2], 0, 3, &type) || !parseInt(argv[3], 1, 8, &channels) ||
        !parseInt(argv[4], 1, 3600, &seconds)) {
        std::fprintf(stderr, "usage: %s write-clip TYPE(0-3) CHANNELS(1-8) SECONDS PATH\n",
                     argv[0]);
        return 2;
    }
    const int frames = static_cast<int>(seconds) * mav_bench::kSampleRate;
    const std::vector<unsigned char> clip =
        mav_bench::toFormat(mav_bench::makeMusic24(frames, static_cast<int>(channels)),
                            static_cast<android::NORMALIZER_PCM_TYPE>(type));
    std::FILE* f = std::fopen(argv[5], "wb");
    if (f == nullptr) {
        std::perror(argv[5]);
        return 1;
    }
    const bool ok = std::fwrite(clip.data(), 1, clip.size(), f) == clip.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "write-clip") == 0) return writeClip(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "change") == 0) return changeBlock(argc, argv);
    long type = 0, channels = 0, preFilter = 0, seconds = 10, levelDb = 0;
    const bool builtinTuning = argc < 7 || std::strcmp(argv[6], "defaults") != 0;
    if (argc < 4 || argc > 7 ||
        (argc == 7 && builtinTuning && std::strcmp(argv[6], "builtin") != 0) ||
        !parseInt(argv[1], 0, 3, &type) || !parseInt(argv[2], 1, 8, &channels) ||
        !parseInt(argv[3], 0, 1, &preFilter) ||
        (argc >= 5 && !parseInt(argv[4], 1, 600, &seconds)) ||
        (argc >= 6 && !parseInt(argv[5], -60, 0, &levelDb))) {
        std::fprintf(stderr,
                     "usage: %s TYPE(0-3) CHANNELS(1-8) PREFILTER(0|1) [SECONDS [LEVEL_DB "
                     "[builtin|defaults]]]\n",
                     argv[0]);
        return 2;
    }
    const mav_bench::Variant v{static_cast<android::NORMALIZER_PCM_TYPE>(type),
                               static_cast<int>(channels), preFilter != 0};

    const int blocks = static_cast<int>(seconds) * mav_bench::kSampleRate / mav_bench::kBlockFrames;
    const int frames = blocks * mav_bench::kBlockFrames;
    const size_t blockBytes = static_cast<size_t>(mav_bench::kBlockFrames) *
                              static_cast<size_t>(v.channels) *
                              static_cast<size_t>(mav_bench::bytesPerSample(v.type));
    std::vector<int32_t> music = mav_bench::makeMusic24(frames, v.channels);
    if (levelDb != 0) {
        const double gain = std::pow(10.0, static_cast<double>(levelDb) / 20.0);
        for (int32_t& s : music) s = static_cast<int32_t>(std::lround(s * gain));
    }
    std::vector<unsigned char> clip = mav_bench::toFormat(music, v.type);
    const bool inPlace =
        v.type == android::NORMALIZER_PCM_16_BIT || v.type == android::NORMALIZER_PCM_24_BIT_IN_32;
    std::vector<unsigned char> separateOut(inPlace ? 0 : clip.size());
    unsigned char* out = inPlace ? clip.data() : separateOut.data();

    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    mav_bench::configure(*normalizer, v, builtinTuning);

    const int ok = mav_sn_process_clip(normalizer.get(), clip.data(), out, blocks, blockBytes);
    if (ok != 1) {
        std::fprintf(stderr, "process() returned 0\n");
        return 1;
    }
    const bool preFilterOn = mav_bench::preFilterActive(*normalizer, v);
    const uint64_t hash = mav_bench::fnv1a(out, clip.size());
    std::printf("variant=%s level_db=%ld frames=%d prefilter_active=%d checksum=%016" PRIx64
                " x86=%s\n",
                mav_bench::variantName(v).c_str(), levelDb, frames, preFilterOn ? 1 : 0, hash,
                mav_sn_x86_level_name(mav_sn_x86_level()));
    if (v.preFilter && !preFilterOn) {
        std::fprintf(stderr, "the bias check switched the pre-filter off\n");
        return 1;
    }
    return 0;
}
