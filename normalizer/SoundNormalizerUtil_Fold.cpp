// SPDX-License-Identifier: Apache-2.0
// Multichannel fold and unfold of SoundNormalizerUtil: thin entries onto the templates of
// ChannelFold.h, each with its own weight set (16-bit: 4096/2896 >> 13 for both layouts;
// 24-bit 5.1: 64/45 >> 7; 24-bit 7.1: 32/22 >> 6).
#include "SoundNormalizerUtil.h"
#include "dsp/bodies/ChannelFold.h"

namespace android {

using mav::fold::foldToStereo;
using mav::fold::unfoldFromStereo;

void SoundNormalizerUtil::native_Downmix_foldFrom5Point1(int frames, short* buf) {
    foldToStereo<int16_t, 6>(buf, buf, frames, mav::fold::kFold16);
}

void SoundNormalizerUtil::native_Downmix_foldFrom7Point1(short* in, short* out, int frames) {
    foldToStereo<int16_t, 8>(in, out, frames, mav::fold::kFold16);
}

void SoundNormalizerUtil::native_Downmix_foldFrom5Point1_24(int frames, int* buf) {
    foldToStereo<int32_t, 6>(buf, buf, frames, mav::fold::kFold24From6);
}

void SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(int* in, int* out, int frames) {
    foldToStereo<int32_t, 8>(in, out, frames, mav::fold::kFold24From8);
}

void SoundNormalizerUtil::unFoldStereoTo6(int frames, short* buf) {
    unfoldFromStereo<int16_t, 6>(buf, frames);
}

void SoundNormalizerUtil::unFoldStereoTo8(int frames, short* buf) {
    unfoldFromStereo<int16_t, 8>(buf, frames);
}

void SoundNormalizerUtil::unFoldStereoTo6_24(int frames, int* buf) {
    unfoldFromStereo<int32_t, 6>(buf, frames);
}

void SoundNormalizerUtil::unFoldStereoTo8_24(int frames, int* buf) {
    unfoldFromStereo<int32_t, 8>(buf, frames);
}

}  // namespace android
