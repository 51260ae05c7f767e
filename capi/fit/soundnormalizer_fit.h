// SPDX-License-Identifier: Apache-2.0
/* C entry of the tuning fit (the workbench's fit core and the tool's file reader), for the
 * Python package: one call fits a tuning value to a set of files and sample arrays, or
 * evaluates given values on it, and returns the result as the JSON text of `soundnormalizer
 * tuning fit --json`. Not part of the library: a static library of the tool's build.
 *
 * Errors follow the library's model: a status (MAV_SN_OK, MAV_SN_ERR_INVALID_ARGUMENT for a
 * bad option, value or path, MAV_SN_ERR_NO_MEMORY, or MAV_SN_FIT_ERR_FAILED when the set
 * cannot be fitted, e.g. no file can be measured) and a message. Nothing throws. Any number
 * of calls may run at once on different threads. */
#ifndef MAV_SOUNDNORMALIZER_FIT_H
#define MAV_SOUNDNORMALIZER_FIT_H

#include <stddef.h>
#include <stdint.h>

#include "soundnormalizer.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MAV_SN_FIT_ERR_FAILED = 64 };

typedef struct mav_sn_fit_options {
    const char* base;          /* the value to start from; null: the built-in tuning */
    const char* fields;        /* comma-separated fields that may move; null: the default four */
    double target_lufs;        /* -16 */
    double window_lu;          /* 1 */
    double max_true_peak_dbtp; /* -1 */
    double max_full_scale_per_minute; /* 0 */
    double max_lra_loss_lu;           /* 4 */
    int32_t threads;                  /* 0: every core */
    int32_t pcm_type;                 /* -1: as process chooses for each input */
    int32_t block;                    /* frames per process() call, 480 */
    uint64_t cache_bytes;             /* decoded samples kept in memory, 2 GiB */
    int32_t max_evaluations;          /* a search's budget, 150; 0: until it converges */
} mav_sn_fit_options;

/* One input: a file or folder (path; folders read recursively as the tool reads them), or
 * interleaved samples (path null): int16 (samples16) or floating point (samples_float, full
 * scale 1.0), `frames` frames of `channels` channels at `sample_rate`. */
typedef struct mav_sn_fit_input {
    const char* path;
    const char* name; /* for samples: the name in the table */
    const char* cls;  /* its class; null or "": none */
    const int16_t* samples16;
    const float* samples_float;
    int64_t frames;
    int32_t channels;
    int32_t sample_rate;
} mav_sn_fit_input;

void mav_sn_fit_options_init(mav_sn_fit_options* options);

/* Fits (evaluate_count 0) or evaluates the values of `evaluate`. On MAV_SN_OK *json holds the
 * result; otherwise *error the message. Free either with mav_sn_fit_free. */
int mav_sn_fit(const mav_sn_fit_input* inputs, size_t count, const mav_sn_fit_options* options,
               const char* const* evaluate, size_t evaluate_count, char** json, char** error);
void mav_sn_fit_free(char* text);

#ifdef __cplusplus
}
#endif

#endif /* MAV_SOUNDNORMALIZER_FIT_H */
