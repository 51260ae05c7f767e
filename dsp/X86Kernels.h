// SPDX-License-Identifier: Apache-2.0
// Bodies of the x86 kernels shared between levels (internal header; x86 builds only).
//
// Every function here is compiled for its level with a target attribute, so the file is
// built with the baseline flags and runs only where the dispatch (X86Dispatch.h) has seen
// the level on the CPU. The AVX2 table reuses the SSE4.1 bodies where a wider register
// wins nothing (the serial envelope recursion).
#pragma once

#include "dsp/X86Dispatch.h"

#if MAV_SN_X86_KERNELS

#include <cstddef>
#include <cstdint>

#define MAV_SN_TARGET_SSE41 __attribute__((target("sse4.1")))
#define MAV_SN_TARGET_AVX2 __attribute__((target("avx2")))

namespace mav::x86::sse41 {

MAV_SN_TARGET_SSE41 void peakEnvelope24x2Block(int64_t* envelopeQ23, const int32_t* in, int frames,
                                               int32_t releaseComplementQ23, int32_t attackQ23,
                                               int32_t* levels);
MAV_SN_TARGET_SSE41 void unpack(const unsigned char* in, int32_t* out, size_t n);
MAV_SN_TARGET_SSE41 void repack(const int32_t* in, unsigned char* out, size_t n);
MAV_SN_TARGET_SSE41 void fold16From6(const int16_t* in, int16_t* out, size_t frames);
MAV_SN_TARGET_SSE41 void fold16From8(const int16_t* in, int16_t* out, size_t frames);
MAV_SN_TARGET_SSE41 void unfold16To6(int16_t* buf, size_t frames);
MAV_SN_TARGET_SSE41 void unfold16To8(int16_t* buf, size_t frames);
MAV_SN_TARGET_SSE41 void unpackFold24From6(const unsigned char* in, int32_t* pairs, size_t frames);
MAV_SN_TARGET_SSE41 void unpackFold24From8(const unsigned char* in, int32_t* pairs, size_t frames);
MAV_SN_TARGET_SSE41 void unfoldRepack24To6(const int32_t* pairs, unsigned char* out, size_t frames);
MAV_SN_TARGET_SSE41 void unfoldRepack24To8(const int32_t* pairs, unsigned char* out, size_t frames);
MAV_SN_TARGET_SSE41 void iir2x16Block(const FilterIir2_24DRC::FiltIir2Coeff& left,
                                      const FilterIir2_24DRC::FiltIir2Coeff& right,
                                      FilterIir2_24DRC::FiltIir2History& historyL,
                                      FilterIir2_24DRC::FiltIir2History& historyR,
                                      const int16_t* in, int16_t* out, int frames);

}  // namespace mav::x86::sse41

#endif  // MAV_SN_X86_KERNELS
