// SPDX-License-Identifier: Apache-2.0
// Re-entrant parser of the tuning value: the field steps of the tuning property and the
// sequence that runs them. Pure: no statics, no platform calls, no process-wide tokenizer;
// every log line goes to a LogSink. The property reader of SoundNormalizerUtil and the C
// API both run on it.
#pragma once

#include <cstdarg>

#include "soundnormalizer.h"

namespace mav::tuning {

inline constexpr char kLogTag[] = "SoundNormalizerUtil";

// Formats log lines and hands them to a callback (none: the lines are dropped).
class LogSink {
public:
    LogSink(mav_sn_log_fn fn, void* user) : mFn(fn), mUser(user) {}
    void print(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    mav_sn_log_fn mFn;
    void* mUser;
};

// The values of one parse. `enableRead` tells whether field 2 was reached, which the
// property reader reports through its flag even when a later field is missing.
struct Parse {
    bool enableRead = false;
    mav_sn_tuning tuning{};
};

// Source of the tokens of one value: returns the next token, null when there is none.
// ctx is the caller's; the sequence calls it once per field step.
using NextToken = const char* (*)(void* ctx);

// The whole parse: the header line with `value`, the empty-value test, then the field
// steps on the tokens from next(ctx). With warnNullFlag the warning of a reader without a
// flag pointer is logged where the reader logs it. Returns MAV_SN_OK, MAV_SN_ERR_TUNING_EMPTY
// or MAV_SN_ERR_TUNING_INCOMPLETE; `out` holds what was parsed up to the failure.
int parseTokens(const char* value, NextToken next, void* ctx, bool warnNullFlag, Parse& out,
                LogSink& log);

// The re-entrant parse of a NUL-terminated value: parseTokens over a private copy split
// with strtok_r. MAV_SN_ERR_NO_MEMORY (nothing logged) when the copy cannot be made.
int parseValue(const char* value, Parse& out, LogSink& log);

// Field steps; `token` is null when the field is missing. Each writes its result through
// value at once and returns false only for a missing required field.
bool enableStep(const char* token, bool* value, LogSink& log);  // null value: warns
bool makeupGainStep(const char* token, float& value, LogSink& log);
bool preFilterStep(const char* token, bool& value, LogSink& log);
bool limiterThresholdStep(const char* token, short& value, LogSink& log);
bool limiterSlopeStep(const char* token, float& value, LogSink& log);
bool compressorThresholdStep(const char* token, short& value, LogSink& log);
bool compressorSlopeStep(const char* token, float& value, LogSink& log);
bool drcModeStep(const char* token, bool& value, LogSink& log);      // always true
bool gainBias24Step(const char* token, float& value, LogSink& log);  // always true

}  // namespace mav::tuning
