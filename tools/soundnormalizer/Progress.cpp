// SPDX-License-Identifier: Apache-2.0
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace sn {

// A length of zero or less hides the bar, which also keeps update() from dividing by zero. At
// 48000 Hz the bar needs 1440000 frames.
Progress::Progress(bool enabled, int64_t totalFrames, int samplerate)
    : mShown(enabled && totalFrames > 0 && samplerate > 0 &&
             totalFrames >= int64_t{kMinSeconds} * samplerate && isatty(STDERR_FILENO) != 0),
      mTotal(totalFrames) {}

Progress::~Progress() { finish(); }

void Progress::update(int64_t doneFrames) {
    if (!mShown) return;
    const int percent = static_cast<int>(doneFrames * 100 / mTotal);
    // Redraws only when the whole percent changes; mLastPercent starts at -1, so 0% is drawn too.
    if (percent == mLastPercent) return;
    mLastPercent = percent;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    const int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
}

void Progress::finish() {
    if (!mShown) return;
    // The bar up to 100% takes 47 columns, so 48 blanks cover it.
    std::fprintf(stderr, "\r%*s\r", 48, "");
    std::fflush(stderr);
    mShown = false;
}

}  // namespace sn
