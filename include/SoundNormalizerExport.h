// SPDX-License-Identifier: Apache-2.0
// Symbol visibility of libmav_soundnormalizerV2. The library is built with hidden
// visibility by default; only classes marked MAV_SN_EXPORT are part of its ABI.
#pragma once

#if defined(_WIN32)
#define MAV_SN_EXPORT
#else
#define MAV_SN_EXPORT __attribute__((visibility("default")))
#endif
