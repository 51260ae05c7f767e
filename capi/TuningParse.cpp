// SPDX-License-Identifier: Apache-2.0
// C entry of the re-entrant tuning parser.
#include "config/TuningParser.h"
#include "soundnormalizer.h"

// Parses into a local Parse and copies its tuning to *out only on MAV_SN_OK, so a failed parse
// leaves the caller's struct as it was.
extern "C" int mav_sn_tuning_parse(const char* value, mav_sn_tuning* out, mav_sn_log_fn log,
                                   void* user) {
    if (value == nullptr || out == nullptr) return MAV_SN_ERR_INVALID_ARGUMENT;
    mav::tuning::Parse parse;
    mav::tuning::LogSink sink(log, user);
    const int status = mav::tuning::parseValue(value, parse, sink);
    if (status == MAV_SN_OK) *out = parse.tuning;
    return status;
}
