// SPDX-License-Identifier: Apache-2.0
// The library driven directly with a tuning change in mid-stream, as the reference for
// the plugins' control changes in a host: headerless int16 frames are processed with
// tuning A up to frame F and with tuning B from there, both applied through the tuning
// reader and setParamToNormalizer, in blocks of 4800 frames (cut at F).
//
//   plugin_change_reference CHANNELS RATE F TUNING_A TUNING_B IN OUT
#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <cutils/properties.h>
#include <hostplatform/HostLog.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool applyTuning(const char* value, android::SoundNormalizer_24DRC* normalizer) {
    property_set("product.mav.normalizer.param", value);
    bool active = false;
    if (!android::SoundNormalizerUtil::readParamFromProperty(&active)) return false;
    return android::SoundNormalizerUtil::setParamToNormalizer(normalizer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s CHANNELS RATE F TUNING_A TUNING_B IN OUT\n", argv[0]);
        return 2;
    }
    const int channels = std::atoi(argv[1]);
    const int rate = std::atoi(argv[2]);
    const long change = std::atol(argv[3]);
    if (channels < 1 || channels > 2 || change < 0) return 2;
    mav::host::setLogMinPriority(8);  // silent

    std::ifstream in(argv[6], std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "cannot open %s\n", argv[6]);
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> data(bytes.size() / sizeof(short));
    std::copy_n(bytes.data(), data.size() * sizeof(short), reinterpret_cast<char*>(data.data()));
    const long frames = static_cast<long>(data.size()) / channels;

    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    normalizer->SetPCMtype(android::NORMALIZER_PCM_16_BIT);
    normalizer->setNumSampleLenPerCh(2);
    normalizer->setNumChannels(channels);
    normalizer->setSamplerate(rate);
    if (!applyTuning(argv[4], normalizer.get())) {
        std::fprintf(stderr, "tuning A rejected\n");
        return 1;
    }
    constexpr long kBlock = 4800;
    for (long done = 0; done < frames;) {
        if (done == change && !applyTuning(argv[5], normalizer.get())) {
            std::fprintf(stderr, "tuning B rejected\n");
            return 1;
        }
        long n = std::min(kBlock, frames - done);
        if (done < change) n = std::min(n, change - done);
        short* block = data.data() + done * channels;
        normalizer->process(block, block, static_cast<int>(n));
        done += n;
    }

    std::ofstream out(argv[7], std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(short)));
    return out.good() ? 0 : 1;
}
