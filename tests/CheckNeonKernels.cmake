# SPDX-License-Identifier: Apache-2.0
# Checks that the library's two-lane kernels hold NEON code: each exported _NEON routine
# disassembled from the built library must contain a vector multiply (64-bit lane
# products), in A64 spelling (smull/smlal on v registers) or in AArch32 spelling
# (vmull.s32/vmlal.s32). Expects LIBRARY and OBJDUMP.
cmake_minimum_required(VERSION 3.20)
set(kernels
  _ZN7android19PeakEstimator_24DRC17process24_LR_NEONEPiS1_
  _ZN16FilterIir2_24DRC40processFilter_long_LR_NEON_LOOP_InnerTAPEiPi
  _ZN7android24ProcessingStrategy_24DRC25applyMakeupGain24_LR_NEONEPiS1_S1_)
foreach(kernel ${kernels})
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --disassemble=${kernel} ${LIBRARY}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  if(NOT out MATCHES "<${kernel}>:")
    message(FATAL_ERROR "${kernel} not found in ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "(vmull|vmlal|vmlsl)\\.s32|smlal2?[ \t]+v|smull2?[ \t]+v|smlsl2?[ \t]+v"
         neon "${out}")
  list(LENGTH neon count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${kernel} holds no NEON multiply:\n${out}")
  endif()
  message(STATUS "${kernel}: ${count} NEON multiplies")
endforeach()
