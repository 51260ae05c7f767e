// SPDX-License-Identifier: Apache-2.0
// The makeup gain (tuning field 3) that brings content to a target integrated loudness.
// The search walks the makeup gains the library can hold, its Q12 steps from 0 to 30 dB
// on the path the content takes, by bisection; the caller measures each step by processing
// the content with the library and reporting the output's integrated loudness. Output
// loudness does not fall as the makeup gain rises, so the steps close in on the target:
// about 17 measurements for the whole range.
//
//     TargetSearch search;
//     Status s = search.start(base, -16.0, path24);
//     std::string value;
//     while (s.isOk() && search.next(value)) search.report(measure(value));
//     const TargetSearch::Result& r = search.result();
//
// Re-entrant: the values are read by the library's re-entrant parser (parseTuning), so
// searches run side by side on several threads (process --target-lufs of a batch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Status.h"

namespace sn {

class TargetSearch {
public:
    struct Step {
        std::string value;  // the tuning value measured
        int makeupQ12 = 0;
        double lufs = 0.0;
    };
    struct Result {
        std::string value;  // the tuning value offered
        std::string makeupText;
        int makeupQ12 = 0;
        double lufs = 0.0;     // what the content gives with it
        bool reached = false;  // within one Q12 step of the target
        std::string note;      // why the target was not reached, if it was not
        std::vector<Step> steps;
    };

    // base: a tuning value the reader accepts (its field 3 is replaced); path24: the content
    // takes the 24-bit path (the gain bias adds to the makeup there). A base in DRC mode
    // (which applies 0 dB makeup) or with fewer than eight fields is a usage error.
    Status start(const std::string& base, double targetLufs, bool path24);
    // The next value to measure; false when the search is over (see result()).
    bool next(std::string& value);
    // The integrated loudness of the content processed with the value of the last next();
    // -inf when it is not measurable.
    void report(double lufs);
    const Result& result() const { return mResult; }
    double target() const { return mTarget; }

private:
    struct Probe {
        int q12 = 0;
        std::string text;
        double lufs = 0.0;
    };
    std::string valueWith(const std::string& makeupText) const;
    int q12Of(const std::string& makeupText) const;
    std::string textOf(int q12) const;
    void closeIn();
    void finish(const Probe& chosen, const std::string& note);

    std::vector<std::string> mFields;
    double mTarget = 0.0;
    bool mPath24 = false;
    double mBiasDb = 0.0;  // what the path adds to field 3 (the 24-bit gain bias)
    enum class Phase { Low, High, Bisect, Done } mPhase = Phase::Done;
    Probe mLow, mHigh, mPending;
    Result mResult;
};

}  // namespace sn
