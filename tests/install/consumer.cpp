// SPDX-License-Identifier: Apache-2.0
// Uses the installed public headers and shared library the way a host would, in the
// namespaced include form.
#include <mav_soundnormalizerV2/SoundNormalizer_24DRC.h>

#include <cstdint>
#include <cstdio>

int main() {
    android::sp<android::SoundNormalizer_24DRC> normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    int16_t block[2 * 64] = {};
    for (int i = 0; i < 128; ++i) block[i] = static_cast<int16_t>((i % 7) * 1000 - 3000);
    if (normalizer->process(block, block, 64) != 1) return 1;
    std::printf("processed, first sample %d\n", block[0]);
    return 0;
}
