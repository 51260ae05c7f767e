// The C++ class API's output for the Python package's tests: reads headerless samples in a
// PCM type's layout, runs them through one SoundNormalizer_24DRC tuned through the property
// reader, in blocks of BLOCK frames, and writes the processed bytes.
//
//   mav_sn_python_reference TYPE CHANNELS RATE BLOCK TUNING IN OUT
#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <cutils/properties.h>
#include <hostplatform/HostLog.h>
#include <utils/RefBase.h>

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
    if (type < 0 || type > 3 || channels < 1 || rate < 1 || block < 1) return 2;
    const size_t frameBytes = static_cast<size_t>(channels) * (type == 0   ? 2u
                                                               : type == 2 ? 3u
                                                                           : 4u);

    mav::host::setLogMinPriority(8);  // silent
    property_set("product.mav.normalizer.param", argv[5]);
    bool active = false;
    if (!android::SoundNormalizerUtil::readParamFromProperty(&active)) return 1;

    std::ifstream in(argv[6], std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return 1;
    if (data.size() % frameBytes != 0) return 1;

    auto normalizer = android::sp<android::SoundNormalizer_24DRC>::make();
    normalizer->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(type));
    normalizer->setNumChannels(channels);
    normalizer->setSamplerate(rate);
    android::SoundNormalizerUtil::setParamToNormalizer(normalizer.get());

    const size_t frames = data.size() / frameBytes;
    for (size_t start = 0; start < frames; start += static_cast<size_t>(block)) {
        const size_t n = frames - start < static_cast<size_t>(block) ? frames - start
                                                                     : static_cast<size_t>(block);
        char* p = data.data() + start * frameBytes;
        if (normalizer->process(p, p, static_cast<int>(n)) != 1) return 1;
    }
    std::ofstream out(argv[7], std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return out.good() ? 0 : 1;
}
