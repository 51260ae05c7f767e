// SPDX-License-Identifier: Apache-2.0
// Static helpers of the normalizer: the multichannel fold and unfold, and the reader of
// the tuning property "product.mav.normalizer.param".
//
// Fold/unfold: stateless, in place, safe on any thread for distinct buffers.
//
// Tuning reader: the parsed values live in the process-wide static members below, and the
// per-field parsers continue one process-wide tokenization (strtok) of a process-wide
// 512-byte value buffer. A parse must therefore not run concurrently with another parse or
// with any other use of strtok in the process; setParamToNormalizer must not overlap a parse.
// mav_sn_tuning_parse (soundnormalizer.h) parses a value the same way without any of this
// shared state, for callers that need that.
#pragma once

#include <cstdint>

#include "SoundNormalizerExport.h"

namespace android {

class SoundNormalizer_24DRC;

class MAV_SN_EXPORT SoundNormalizerUtil {
public:
    SoundNormalizerUtil() = delete;

    // --- Multichannel fold (to stereo at the start of the buffer) and unfold ------------
    static void native_Downmix_foldFrom5Point1(int frames, short* buf);
    static void native_Downmix_foldFrom7Point1(short* in, short* out, int frames);
    static void native_Downmix_foldFrom5Point1_24(int frames, int* buf);
    static void native_Downmix_foldFrom7Point1_24(int* in, int* out, int frames);
    static void unFoldStereoTo6(int frames, short* buf);
    static void unFoldStereoTo8(int frames, short* buf);
    static void unFoldStereoTo6_24(int frames, int* buf);
    static void unFoldStereoTo8_24(int frames, int* buf);

    // --- Tuning property ---------------------------------------------------------------
    // Reads and parses the property; true when a complete parse was committed. Writes the
    // enable field through pIsNormalizerActive (null accepted).
    static bool readParamFromProperty(bool* pIsNormalizerActive);
    // Applies the committed values to instance; false only for a null instance.
    static bool setParamToNormalizer(SoundNormalizer_24DRC* instance);

    // Per-field parsers: each takes the next token of the tokenization in progress
    // (str is not read) and writes its result through value. A tokenization must have been
    // started (by readParamFromProperty or by the caller's own strtok): the parsers call
    // strtok(NULL, delim), whose behaviour without one is undefined.
    static bool SoundNormalizer_Enable(char* str, char const* delim, bool* value);
    static bool SoundNormalizer_Parameter(char* str, char const* delim, float* value);
    static bool SoundNormalizer_PreFilter(char* str, char const* delim, bool* value);
    static bool SoundNormalizer_Limiter_Thresh(char* str, char const* delim, short* value);
    static bool SoundNormalizer_Limiter_Slope(char* str, char const* delim, float* value);
    static bool SoundNormalizer_Compressor_Thresh(char* str, char const* delim, short* value);
    static bool SoundNormalizer_Compressor_Slope(char* str, char const* delim, float* value);
    static bool SoundNormalizer_DRC_Mode(char* str, char const* delim, bool* value);
    static bool SoundNormalizer_GainBias24(char* str, char const* delim, float* value);

    // Committed tuning; zero until the first complete parse.
    static bool mIsNormalizerActive;
    static float mNormalizerMakeupGain;  // dB
    static bool mNormalizerPreFilter;
    static int16_t mNormalizerLimiterThreshold;
    static float mNormalizerLimiterSlope;
    static int16_t mNormalizerCompressorThreshold;
    static float mNormalizerCompressorSlope;
    static float mNormalizerGainBias24;  // dB
};

}  // namespace android
