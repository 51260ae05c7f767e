// SPDX-License-Identifier: Apache-2.0
// A minimal host of the library for the tool's and the Python package's tests: reads
// headerless PCM already in a PCM type's layout, runs it through one normalizer in blocks of
// the given size with the given tuning, and writes the processed buffer. It shares no code
// with the tool or the package, so the tests can hold their output against what the
// library's class API itself produces.
//
//   soundnormalizer_reference_host TYPE CHANNELS RATE BLOCK TUNING IN OUT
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

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s TYPE CHANNELS RATE BLOCK TUNING IN OUT\n", argv[0]);
        return 2;
    }
    const int type = std::atoi(argv[1]);
    const int channels = std::atoi(argv[2]);
    const int rate = std::atoi(argv[3]);
    const int block = std::atoi(argv[4]);
    const int bytesPerSample[] = {2, 4, 3, 4};
    if (type < 0 || type > 3 || channels < 1 || block < 1) return 2;

    mav::host::setLogMinPriority(8);  // silent
    property_set("product.mav.normalizer.param", argv[5]);
    bool active = false;
    if (!android::SoundNormalizerUtil::readParamFromProperty(&active)) {
        std::fprintf(stderr, "tuning rejected\n");
        return 1;
    }

    std::ifstream in(argv[6], std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "cannot open %s\n", argv[6]);
        return 1;
    }
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frameBytes = static_cast<size_t>(channels) * bytesPerSample[type];
    if (data.size() % frameBytes != 0) {
        std::fprintf(stderr, "input is not whole frames\n");
        return 1;
    }

    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    normalizer->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(type));
    normalizer->setNumSampleLenPerCh(bytesPerSample[type]);
    normalizer->setNumChannels(channels);
    normalizer->setSamplerate(rate);
    android::SoundNormalizerUtil::setParamToNormalizer(normalizer.get());

    const size_t frames = data.size() / frameBytes;
    std::vector<char> buffer(static_cast<size_t>(block) * frameBytes);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min<size_t>(static_cast<size_t>(block), frames - done);
        // A buffer of exactly n frames, processed in place, as the tool's blocks are.
        std::copy_n(data.begin() + static_cast<long>(done * frameBytes), n * frameBytes,
                    buffer.begin());
        if (normalizer->process(buffer.data(), buffer.data(), static_cast<int>(n)) != 1) return 1;
        std::copy_n(buffer.begin(), n * frameBytes,
                    data.begin() + static_cast<long>(done * frameBytes));
        done += n;
    }

    std::ofstream out(argv[7], std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return out.good() ? 0 : 1;
}
