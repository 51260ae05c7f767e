// SPDX-License-Identifier: Apache-2.0
// A progress bar on stderr, for long files when stderr is a terminal.
#pragma once

#include <cstdint>

namespace sn {

class Progress {
public:
    // Shown only when enabled, stderr is a terminal and the input is at least
    // kMinSeconds long (its length known).
    Progress(bool enabled, int64_t totalFrames, int samplerate);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(int64_t doneFrames);
    // Clears the bar's line.
    void finish();

    static constexpr int kMinSeconds = 30;

private:
    bool mShown = false;
    int64_t mTotal = 0;
    int mLastPercent = -1;
};

}  // namespace sn
