// SPDX-License-Identifier: Apache-2.0
// Tests that start threads skip on targets whose programs run on one thread (the
// WebAssembly build, which has no thread support).
#pragma once

#include <gtest/gtest.h>

#ifdef __EMSCRIPTEN__
#define MAV_SN_SKIP_WITHOUT_THREADS() GTEST_SKIP() << "this WebAssembly build runs one thread"
#else
#define MAV_SN_SKIP_WITHOUT_THREADS() static_cast<void>(0)
#endif
