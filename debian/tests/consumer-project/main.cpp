// SPDX-License-Identifier: Apache-2.0
// A host of the installed library: the same 16-bit stereo signal through the C++ class
// interface and through the C interface, in 480-frame blocks with one tuning; both results
// must be equal. Writes the input and the output as raw little-endian 16-bit samples, for
// the Python module to be compared against.
#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <cutils/properties.h>
#include <soundnormalizer.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrames = 5 * kRate;
constexpr int kBlock = 480;
constexpr char kTuning[] = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0";

// A loud and a quiet passage of a 440/660 Hz pair with a little noise, integer only.
std::vector<int16_t> signal() {
    std::vector<int16_t> s(static_cast<size_t>(kFrames) * kChannels);
    uint32_t seed = 12345;
    for (int i = 0; i < kFrames; ++i) {
        const int amplitude = i < kFrames / 2 ? 30000 : 3000;
        for (int c = 0; c < kChannels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const int period = c == 0 ? kRate / 440 : kRate / 660;
            const int phase = i % period;
            const int triangle =
                4 * phase < 2 * period ? 4 * phase - period : 3 * period - 4 * phase;
            const int noise = static_cast<int>(seed >> 24) - 128;
            s[static_cast<size_t>(i) * kChannels + c] =
                static_cast<int16_t>(triangle * amplitude / period + noise);
        }
    }
    return s;
}

bool write(const char* path, const std::vector<int16_t>& samples) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok =
        std::fwrite(samples.data(), sizeof(int16_t), samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.raw OUT.raw\n", argv[0]);
        return 2;
    }
    const std::vector<int16_t> input = signal();

    // The C++ classes, tuned through the property as on a device.
    std::vector<int16_t> viaClass = input;
    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    normalizer->SetPCMtype(android::NORMALIZER_PCM_16_BIT);
    normalizer->setNumChannels(kChannels);
    normalizer->setSamplerate(kRate);
    property_set("product.mav.normalizer.param", kTuning);
    bool active = false;
    if (!android::SoundNormalizerUtil::readParamFromProperty(&active) ||
        !android::SoundNormalizerUtil::setParamToNormalizer(normalizer.get())) {
        std::fprintf(stderr, "the tuning was not applied\n");
        return 1;
    }
    for (int i = 0; i < kFrames; i += kBlock) {
        int16_t* block = viaClass.data() + static_cast<size_t>(i) * kChannels;
        normalizer->process(block, block, kBlock);
    }

    // The C interface.
    std::vector<int16_t> viaC(input.size());
    mav_sn_normalizer* handle = mav_sn_create();
    mav_sn_config config;
    mav_sn_config_init(&config);
    config.sample_rate = kRate;
    mav_sn_tuning tuning;
    if (!handle || mav_sn_configure(handle, &config) != MAV_SN_OK ||
        mav_sn_tuning_parse(kTuning, &tuning, nullptr, nullptr) != MAV_SN_OK ||
        mav_sn_tuning_apply(handle, &tuning) != MAV_SN_OK) {
        std::fprintf(stderr, "the C interface refused the set-up\n");
        return 1;
    }
    for (int i = 0; i < kFrames; i += kBlock) {
        const size_t at = static_cast<size_t>(i) * kChannels;
        const int status = mav_sn_process(handle, input.data() + at, viaC.data() + at, kBlock);
        if (status != MAV_SN_OK) {
            std::fprintf(stderr, "mav_sn_process: %s\n", mav_sn_strerror(status));
            return 1;
        }
    }
    mav_sn_destroy(handle);

    if (viaClass != viaC) {
        std::fprintf(stderr, "the C++ and C interfaces differ\n");
        return 1;
    }
    if (viaClass == input) {
        std::fprintf(stderr, "the normalizer changed nothing\n");
        return 1;
    }
    if (!write(argv[1], input) || !write(argv[2], viaClass)) {
        std::perror("write");
        return 1;
    }
    std::printf("libmav_soundnormalizerV2 %s: %d frames, C++ and C interfaces equal\n",
                mav_sn_version(), kFrames);
    return 0;
}
