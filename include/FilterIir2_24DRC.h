// SPDX-License-Identifier: Apache-2.0
// Fixed-point second-order IIR filter (biquad, direct form I):
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
// with coefficients divided by their unit (2^14 for the 16-bit filter, 2^20 for the
// 24-bit filter). The built-in sets are 350 Hz Butterworth high-passes.
//
// One object holds two independent filters: a one-channel 16-bit filter (Q14 coefficients,
// output history in Q28) and a two-channel 24-bit filter (Q20 coefficients). Coefficients
// and histories are kept apart: flushes clear histories only, coefficient loads keep them.
// Every walk reads in[i] before writing out[i], so in and out may be the same buffer.
//
// Plain value class: no allocation, no locks, one thread at a time.
#pragma once

#include <cstdint>

#include "SoundNormalizerExport.h"

class MAV_SN_EXPORT FilterIir2_24DRC {
public:
    struct FiltIir2Coeff {
        int32_t b0;
        int32_t b1;
        int32_t b2;
        int32_t a1;
        int32_t a2;
    };
    struct FiltIir2History {
        int32_t x1;
        int32_t x2;
        int32_t y1;
        int32_t y2;
    };

    static const int32_t MAX_INT_Q28;  //  2^28 - 1
    static const int32_t MIN_INT_Q28;  // -2^28
    static const int32_t MAX_INT_Q30;  //  2^30, the unit of a Q30 coefficient

    // Coefficients in field order b0, b1, b2, a1, a2.
    static const FiltIir2Coeff DefaultFiltCoeff16_44k;   // Q14
    static const FiltIir2Coeff DefaultFiltCoeff16_96k;   // Q14
    static const FiltIir2Coeff DefaultFiltCoeff24_48k;   // Q20
    static const FiltIir2Coeff DefaultFiltCoeff24_96k;   // Q20
    static const FiltIir2Coeff DefaultFiltCoeff24_192k;  // Q20

    FilterIir2_24DRC();

    void setDefaultSettings();    // 16-bit set <- DefaultFiltCoeff16_44k, history kept
    void setDefaultSettings24();  // 24-bit set <- DefaultFiltCoeff24_96k, histories kept
    void setFiltCoeff(FiltIir2Coeff coeff);
    void setFiltCoeff24(FiltIir2Coeff coeff);

    // Select the built-in set for the rate (exact match, else the fallback) and clear the
    // history of that filter. A rate of 0 or less is ignored.
    void setSamplingRate(int samplerate);
    void setSamplingRate24(int samplerate);

    void flushBuffers();    // clears the 16-bit history
    void flushBuffers24();  // clears both 24-bit histories

    // 16-bit filter: one sample; every second sample below count; frames consecutive samples.
    short process(short sample);
    void processFrameInterleaved(short* in, short* out, int count);
    void processFrameMono(short* in, short* out, int frames);
    // Two 16-bit filters over stereo frames: left's over in[0], in[2], ... and right's over
    // in[1], in[3], ... (frames samples each) to out at the same places, which is what
    // left.processFrameInterleaved(in, out, 2 frames) and then right's on in + 1, out + 1
    // give, for frames up to 2^30 and in and out the same buffer or disjoint. `walk`, when
    // not null, is a routine of that contract on the two filters' records and histories
    // (a vector kernel) that does it instead of the two walks.
    using WalkLR = void (*)(const FiltIir2Coeff& left, const FiltIir2Coeff& right,
                            FiltIir2History& historyL, FiltIir2History& historyR, const int16_t* in,
                            int16_t* out, int frames);
    static void processFramesLR(FilterIir2_24DRC& left, FilterIir2_24DRC& right, short* in,
                                short* out, int frames, WalkLR walk);
    // 32-bit words through the 16-bit filter's record read as Q30 coefficients.
    void processFrameInterleaved(int* in, int* out, int count);
    void processFrameMono(int* in, int* out, int frames);

    // 24-bit filter with fine (Q29) history: one left sample; one stereo frame in place.
    int processFilter_long(int sample);
    void processFilter_long_LR(int* frame);
    // 24-bit block forms, stereo frames in place, history at the sample's scale.
    void processFilter_long_LR_LOOP(int frames, int* buf);
    void processFilter_long_LR_NEON_LOOP_InnerTAP(int frames, int* buf);

    // Read-only views, for hosts and tests.
    const FiltIir2Coeff& getFiltCoeff() const { return mCoeff; }
    const FiltIir2Coeff& getFiltCoeff24() const { return mCoeff24; }
    const FiltIir2History& getHistory() const { return mHistory; }
    const FiltIir2History& getHistory24(int channel) const { return mHistory24[channel & 1]; }

private:
    FiltIir2History mHistory;       // 16-bit filter; y in Q28 or at sample scale (int routines)
    FiltIir2History mHistory24[2];  // 24-bit filter: [0] left, [1] right
    FiltIir2Coeff mCoeff;           // Q14 (Q30 for the int routines)
    FiltIir2Coeff mCoeff24;         // Q20
};
