// SPDX-License-Identifier: Apache-2.0
#include "TargetSearch.h"

#include <cmath>
#include <cstdio>

#include "Fit.h"     // makeupQ12Of
#include "Report.h"  // fixed()
#include "Tuning.h"
#include "TuningApply.h"

namespace sn {
namespace {

// Finds, by bisection over the library's integer Q12 makeup steps, the tuning value whose measured
// loudness lies nearest a target. start() checks the base value and sets the two ends; the caller
// then alternates next(), which hands out the probe kept in mPending, with report(), which stores
// its loudness and moves one end. The low end is measured first and the high end second, so
// bisection starts with the target enclosed. Probe texts go through makeupQ12Of, so the ends are
// compared as the library's steps and not as decibels.
constexpr const char* kLowestMakeup = "0";
constexpr const char* kHighestMakeup = "30";  // the reader's range of field 3

std::string lufsText(double lufs) { return std::isfinite(lufs) ? fixed(lufs, 2) : "-inf"; }

}  // namespace

// The result is cleared and the phase set to Done before the checks, so after a usage error next()
// returns false and no earlier result shows through.
Status TargetSearch::start(const std::string& base, double targetLufs, bool path24) {
    mResult = Result{};
    mPhase = Phase::Done;
    // NaN > 0.0 is false, so a NaN target needs the isfinite test to be caught.
    if (!std::isfinite(targetLufs) || targetLufs > 0.0) {
        return Status::usage("target loudness " + fixed(targetLufs, 2) +
                             " LUFS: give a finite level at or below 0 LUFS");
    }
    EffectiveTuning e;
    std::vector<std::string> warnings;
    Status s = parseTuning(base, e, warnings);
    if (!s.isOk()) return s;
    if (!e.active) {
        return Status::usage(
            "the tuning is not enabled (field 2), so the host leaves the normalizer out of the "
            "path: no makeup gain changes the loudness");
    }
    if (e.drcMode) {
        return Status::usage(
            "the tuning is in DRC mode, which applies 0 dB makeup gain: no makeup gain "
            "changes its loudness");
    }
    mFields = tuningFields(base);
    if (mFields.size() < 8) return Status::usage("the tuning needs at least eight fields");
    mTarget = targetLufs;
    mPath24 = path24;
    mBiasDb = path24 ? static_cast<double>(e.gainBias24Db) : 0.0;
    // q12Of and textOf build on mFields, mPath24 and mBiasDb, so those are set first. The loudness
    // of 0.0 only fills the place until report() replaces it.
    mLow = {q12Of(kLowestMakeup), kLowestMakeup, 0.0};
    mHigh = {q12Of(kHighestMakeup), textOf(q12Of(kHighestMakeup)), 0.0};
    mPhase = Phase::Low;
    return Status::ok();
}

std::string TargetSearch::valueWith(const std::string& makeupText) const {
    std::string value;
    for (size_t i = 0; i < mFields.size(); ++i) {
        if (i > 0) value += "/";
        // Index 2 is field 3: with "4.5", the base 2.0/true/6.0/false/... becomes
        // 2.0/true/4.5/false/...
        value += i == 2 ? makeupText : mFields[i];
    }
    return value;
}

int TargetSearch::q12Of(const std::string& makeupText) const {
    return makeupQ12Of(valueWith(makeupText), mPath24);
}

// The shortest makeup text, in dB, that the library turns into q12 on the path: the
// nominal 20 log10(q12 / 4096) (less the bias on the 24-bit path) to ever more decimals,
// with its neighbours at each, checked by the library itself.
std::string TargetSearch::textOf(int q12) const {
    // For q12 8192 the nominal is 20 log10(2), about 6.02 dB; a bias of 1 dB lowers it to about
    // 5.02. A q12 of zero or less has no finite nominal.
    const double nominal = 20.0 * std::log10(q12 / 4096.0) - mBiasDb;
    std::string best =
        shortestMakeupText(nominal, [&](const std::string& text) { return q12Of(text) == q12; });
    // This fallback may give a step other than q12, so a caller has to convert the text back, as
    // next() does.
    if (best.empty()) best = fixed(nominal, 7);
    return best;
}

// Calling it again before report() hands out the same value, since the phase and the ends move
// only in report() or when the search closes.
bool TargetSearch::next(std::string& value) {
    switch (mPhase) {
        case Phase::Low: mPending = mLow; break;
        case Phase::High: mPending = mHigh; break;
        case Phase::Bisect: {
            const std::string text = textOf(mLow.q12 + (mHigh.q12 - mLow.q12) / 2);
            mPending = {q12Of(text), text, 0.0};
            // A probe on or beyond an end would not narrow the range, and the search could repeat
            // it without end.
            if (mPending.q12 <= mLow.q12 || mPending.q12 >= mHigh.q12) {
                closeIn();  // no text holds a step between the two: they are the answer
                return false;
            }
            break;
        }
        case Phase::Done: return false;
    }
    value = valueWith(mPending.text);
    return true;
}

// Judges the probe left by the last next() that returned true, so each report needs such a call
// before it.
void TargetSearch::report(double lufs) {
    if (mPhase == Phase::Done) return;
    mPending.lufs = lufs;
    mResult.steps.push_back({valueWith(mPending.text), mPending.q12, lufs});
    switch (mPhase) {
        case Phase::Low:
            mLow = mPending;
            // An unmeasurable low end does not stop the search, because more gain may still lift
            // the content into the measurable range.
            if (std::isfinite(lufs) && lufs >= mTarget) {
                finish(mLow, "the content is at " + lufsText(lufs) +
                                 " LUFS with 0 dB makeup gain, the lowest the tuning holds");
                return;
            }
            mPhase = Phase::High;
            return;
        case Phase::High:
            mHigh = mPending;
            // From here on mHigh has a finite loudness, which closeIn() needs for its distance.
            if (!std::isfinite(lufs)) {
                finish(mHigh, "the content has no measurable loudness (silence, or under 0.4 s)");
                return;
            }
            if (lufs <= mTarget) {
                finish(mHigh, "the content reaches only " + lufsText(lufs) +
                                  " LUFS with the highest makeup gain the path holds");
                return;
            }
            break;
        case Phase::Bisect:
            // Keeps mHigh at or above the target and mLow below it or unmeasurable. With ends 4096
            // and 8192 the probe aims at 6144, which then replaces one of them.
            if (std::isfinite(lufs) && lufs >= mTarget) {
                mHigh = mPending;
            } else {
                mLow = mPending;
            }
            break;
        case Phase::Done: return;
    }
    mPhase = Phase::Bisect;
    if (mHigh.q12 - mLow.q12 <= 1) closeIn();
}

// The nearer of the two steps that enclose the target.
void TargetSearch::closeIn() {
    // A tie goes to the lower gain. For a target of -16, ends at -16.03 and -15.98 are 0.03 and
    // 0.02 away, so the high one is chosen.
    const bool low = std::isfinite(mLow.lufs) &&
                     std::fabs(mLow.lufs - mTarget) <= std::fabs(mHigh.lufs - mTarget);
    finish(low ? mLow : mHigh, "");
}

void TargetSearch::finish(const Probe& chosen, const std::string& note) {
    mPhase = Phase::Done;
    mResult.value = valueWith(chosen.text);
    mResult.makeupText = chosen.text;
    mResult.makeupQ12 = chosen.q12;
    mResult.lufs = chosen.lufs;
    // An empty note is the sign of success: closeIn() passes one, while the early endings in
    // report() pass a reason.
    mResult.reached = note.empty();
    mResult.note = note;
}

}  // namespace sn
