/*
 * Passes a tuning string to the library's reader through a system property and turns the outcome
 * into a Status. The property and the log priority are shared by the whole process, so a call
 * replaces the tuning set by the one before. Captured log lines supply the reason when the reader
 * refuses a value.
 */
#include "Tuning.h"

#include <SoundNormalizerUtil.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <hostplatform/HostLog.h>

namespace sn {
namespace {

// The reader's reason for rejecting a value: its last warning or error, or else its last
// "fail to parse" line (logged at the verbose priority for some fields).
std::string rejectionReason(const std::vector<mav::host::LogLine>& lines) {
    std::string reason;
    for (const auto& line : lines) {
        const bool failed = line.text.find("fail") != std::string::npos ||
                            line.text.find("Fail") != std::string::npos;
        // Each match overwrites the one before, so the last matching line wins, whichever test it
        // passed.
        if (line.priority >= ANDROID_LOG_WARN || failed) reason = line.text;
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason.empty() ? "rejected by the tuning reader" : reason;
}

}  // namespace

Status loadTuning(const std::string& value, bool verbose, TuningResult& result) {
    // PROPERTY_VALUE_MAX includes the terminating NUL, so a value of exactly that length is
    // already too long.
    if (value.size() >= PROPERTY_VALUE_MAX) {
        return Status::usage("invalid --param: longer than " +
                             std::to_string(PROPERTY_VALUE_MAX - 1) + " characters");
    }
    mav::host::setLogMinPriority(verbose ? ANDROID_LOG_VERBOSE : ANDROID_LOG_SILENT);
    if (property_set(kTuningProperty, value.c_str()) != 0) {
        return Status::failure("cannot set the property " + std::string(kTuningProperty));
    }
    mav::host::LogCapture capture;
    bool active = false;
    if (!android::SoundNormalizerUtil::readParamFromProperty(&active)) {
        return Status::usage("invalid --param " + quoted(value) + ": " +
                             rejectionReason(capture.lines()));
    }
    // Reached only on success; a failure leaves result untouched.
    result.normalizerActive = active;
    return Status::ok();
}

}  // namespace sn
