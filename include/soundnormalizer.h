// SPDX-License-Identifier: Apache-2.0
/* C interface of libmav_soundnormalizerV2, for programs in other languages and for hosts
 * that hold several normalizers (plugins, test scripts).
 *
 * A normalizer is an opaque handle over one android::SoundNormalizer_24DRC: create it,
 * configure it (sample format, channels, rate, pre-filter, bias tests and the tuning values
 * in one struct), and hand it one block after another with mav_sn_process. Failures are
 * reported as mav_sn_status codes (mav_sn_strerror names them); nothing throws or aborts.
 *
 * The tuning parser reads the value of the tuning property ("/"-separated positional
 * fields) without touching any process-wide state: it keeps no statics, does not use
 * strtok, and hands every log line to a callback instead of the platform log.
 *
 * Threads: a handle is used by one thread at a time (the caller serializes every call on
 * one handle); different handles may be used on different threads freely.
 * mav_sn_tuning_parse, mav_sn_strerror, mav_sn_version and the mav_sn_x86_* queries may be
 * called from any number of threads at once.
 *
 * Valid C99 and C++17. */
#ifndef MAV_SOUNDNORMALIZER_H
#define MAV_SOUNDNORMALIZER_H

#include <stdint.h>

#include "SoundNormalizerExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the functions below. */
typedef enum mav_sn_status {
    MAV_SN_OK = 0,
    MAV_SN_ERR_INVALID_ARGUMENT = 1, /* null pointer, bad type/channels/rate, frames < 0 */
    MAV_SN_ERR_NO_MEMORY = 2,        /* an allocation failed (handle, packed 24-bit scratch) */
    MAV_SN_ERR_TUNING_EMPTY = 3,     /* tuning value is the empty string */
    MAV_SN_ERR_TUNING_INCOMPLETE = 4 /* a required tuning field is missing */
} mav_sn_status;

/* Sample format of the caller's buffers; all interleaved, left channel first. */
enum {
    MAV_SN_PCM_16 = 0,         /* int16_t samples */
    MAV_SN_PCM_24_IN_32 = 1,   /* int32_t holding a 24-bit value right-justified */
    MAV_SN_PCM_24_PACKED = 2,  /* 3 bytes per sample, least significant byte first */
    MAV_SN_PCM_24_IN_UPPER = 3 /* int32_t holding a 24-bit value in bits 31..8 */
};

/* Flags of mav_sn_config.pre_filter (as read back) and mav_sn_config.bias_check. */
enum {
    MAV_SN_PATH_16 = 1, /* the 16-bit path (PCM type 0) */
    MAV_SN_PATH_24 = 2  /* the 24-bit path (PCM types 1 to 3) */
};

/* Log priorities of the tuning parser's lines (the platform's values). */
enum { MAV_SN_LOG_VERBOSE = 2, MAV_SN_LOG_WARN = 5, MAV_SN_LOG_ERROR = 6 };

typedef struct mav_sn_normalizer mav_sn_normalizer;

/* Everything mav_sn_configure sets. struct_size lets the struct grow: set it to
 * sizeof(mav_sn_config) (mav_sn_config_init does), and later versions of the library read
 * only the fields an older caller knows. */
typedef struct mav_sn_config {
    uint32_t struct_size;
    int32_t pcm_type;    /* MAV_SN_PCM_* */
    int32_t channels;    /* 1, 2, 6 (5.1, folded to stereo) or 8 (7.1, folded to stereo) */
    int32_t sample_rate; /* Hz, > 0 */
    /* Nonzero switches the 350 Hz high-pass pre-filter on for both paths. Read back by
     * mav_sn_get_config as MAV_SN_PATH_* bits: the bias test may have switched a path off. */
    int32_t pre_filter;
    /* MAV_SN_PATH_* bits: arm the one-time bias test of that path for its next block (as a
     * new normalizer has both armed). An armed test of a path whose bit is clear stays
     * armed. Read back: the paths whose test is still pending. Arming the 24-bit test also
     * clears the 24-bit gain bias inside the normalizer; mav_sn_configure sets the bias
     * below after it, so gain_bias24_db always takes effect. */
    int32_t bias_check;
    /* The seven values the tuning applies: pre_filter above and these six. */
    float makeup_gain_db;      /* makeup gain of both paths, dB */
    float gain_bias24_db;      /* added to the makeup gain of the stereo 24-bit path, dB */
    int16_t limiter_threshold; /* 16-bit sample units (32768 = full scale) */
    int16_t compressor_threshold;
    float limiter_slope; /* 0.0 (no change) to 1.0 (hold at the threshold) */
    float compressor_slope;
    /* A later field (a caller whose struct ends before it gets 0). For MAV_SN_PCM_24_PACKED, > 0
     * reserves a working buffer for blocks of up to max_frames frames here, in
     * mav_sn_configure, so that mav_sn_process takes no scratch array for them (the output
     * bits are the same); longer blocks take one per call. 0: none. Other types ignore it. */
    int32_t max_frames;
} mav_sn_config;

/* The tuning as the property reader commits it. */
typedef struct mav_sn_tuning {
    int32_t enabled;              /* field 2; for the host: the library does not act on it */
    int32_t drc_mode;             /* field 9; already folded into the two values below */
    float makeup_gain_db;         /* field 3, or 0.0 in DRC mode */
    int32_t pre_filter;           /* field 4, or 0 in DRC mode */
    int16_t limiter_threshold;    /* field 5 */
    int16_t compressor_threshold; /* field 7 */
    float limiter_slope;          /* field 6 */
    float compressor_slope;       /* field 8 */
    float gain_bias24_db;         /* field 10 */
} mav_sn_tuning;

/* One log line of the tuning parser: priority MAV_SN_LOG_*, tag "SoundNormalizerUtil" and
 * the text (no trailing newline added). Called on the parsing thread, during the parse. */
typedef void (*mav_sn_log_fn)(void* user, int priority, const char* tag, const char* text);

/* Runtime version of the library, "MAJOR.MINOR.PATCH". */
MAV_SN_EXPORT const char* mav_sn_version(void);
/* A short English text for a status (never null; unknown codes have a text too). */
MAV_SN_EXPORT const char* mav_sn_strerror(int status);

/* Vector kernels in use on x86 (0 elsewhere). Chosen once per process, at the first call of
 * any function that processes audio or of these two: the highest level the CPU has, or the
 * lower one named by the environment variable MAV_SN_X86_LEVEL ("sse2", "sse41", "avx2"; a
 * level above the CPU's is clamped to it, with one note on stderr). Every level gives the
 * same output bits; the level changes only the speed. Any thread may call these. */
enum {
    MAV_SN_X86_NONE = 0,  /* not an x86 build */
    MAV_SN_X86_SSE2 = 1,  /* the portable bodies (baseline x86-64) */
    MAV_SN_X86_SSE41 = 2, /* SSE4.1 kernels */
    MAV_SN_X86_AVX2 = 3   /* AVX2 kernels */
};
/* The level in use, MAV_SN_X86_*. */
MAV_SN_EXPORT int mav_sn_x86_level(void);
/* The highest level this CPU has, MAV_SN_X86_*. */
MAV_SN_EXPORT int mav_sn_x86_cpu_level(void);
/* "none", "sse2", "sse41" or "avx2" for a MAV_SN_X86_* value ("none" for anything else). */
MAV_SN_EXPORT const char* mav_sn_x86_level_name(int level);

/* The defaults: 16-bit, stereo, 44100 Hz, pre-filter off, both bias tests armed, and the
 * tuning defaults (6.0 dB, no bias, limiter 13500 / 1.0, compressor 4000 / 0.42). */
MAV_SN_EXPORT void mav_sn_config_init(mav_sn_config* config);

/* A new normalizer with the configuration of mav_sn_config_init; null when out of memory. */
MAV_SN_EXPORT mav_sn_normalizer* mav_sn_create(void);
/* Releases the handle; null is accepted. */
MAV_SN_EXPORT void mav_sn_destroy(mav_sn_normalizer* handle);

/* Applies config. Checked first, and on any error nothing is changed:
 * struct_size at least that of the first version (up to compressor_slope), pcm_type 0 to 3,
 * channels 1, 2, 6 or 8, sample_rate > 0, every float finite, max_frames >= 0. The state
 * of the processing (level estimators, gain ramp, filters) carries on; mav_sn_reset starts
 * it afresh. A new curve restarts the gain tables with their first step (a few
 * microseconds); the blocks that follow fill them a step at a time, with the same output as
 * complete tables. No allocation, lock or system call, but for a type 2 buffer that grows
 * (MAV_SN_ERR_NO_MEMORY, nothing changed, when it cannot be had). */
MAV_SN_EXPORT int mav_sn_configure(mav_sn_normalizer* handle, const mav_sn_config* config);
/* The effective settings (see pre_filter and bias_check); fills config->struct_size
 * bytes at most, so set struct_size first (mav_sn_config_init does). */
MAV_SN_EXPORT int mav_sn_get_config(const mav_sn_normalizer* handle, mav_sn_config* config);

/* Processes `frames` frames of the configured format and channel count from in to out.
 * in and out are the same buffer or disjoint; in is only read when they differ. Each holds
 * frames * channels samples. No allocation, lock or system call for PCM types 0, 1 and 3,
 * and for type 2 blocks of up to config.max_frames frames; a longer type 2 block takes one
 * scratch array per call (MAV_SN_ERR_NO_MEMORY, out untouched, when it cannot). A block of
 * more bytes than PTRDIFF_MAX (with 32-bit pointers: 2 GiB) cannot exist and is refused with
 * MAV_SN_ERR_INVALID_ARGUMENT, nothing read or written. */
MAV_SN_EXPORT int mav_sn_process(mav_sn_normalizer* handle, const void* in, void* out, int frames);

/* Starts the processing afresh, as a new handle given the last configuration (the last
 * mav_sn_configure, with any mav_sn_tuning_apply after it) would. */
MAV_SN_EXPORT int mav_sn_reset(mav_sn_normalizer* handle);

/* Parses a tuning value (the property's "/"-separated fields) into *out, with the same
 * fields, ranges, defaults and log lines as SoundNormalizerUtil::readParamFromProperty
 * reading that value, the lines going to log(user, ...) (log may be null). *out is written
 * only on MAV_SN_OK. Returns MAV_SN_ERR_TUNING_EMPTY or MAV_SN_ERR_TUNING_INCOMPLETE when
 * the reader would fail, MAV_SN_ERR_INVALID_ARGUMENT for a null value or out. No limit on
 * the length of value (the property itself holds at most 511 characters). */
MAV_SN_EXPORT int mav_sn_tuning_parse(const char* value, mav_sn_tuning* out, mav_sn_log_fn log,
                                      void* user);

/* Applies a tuning to the normalizer as SoundNormalizerUtil::setParamToNormalizer applies
 * the committed one (enabled and drc_mode are not applied; their effect is already in the
 * values). Floats must be finite. */
MAV_SN_EXPORT int mav_sn_tuning_apply(mav_sn_normalizer* handle, const mav_sn_tuning* tuning);

#ifdef __cplusplus
}
#endif

#endif /* MAV_SOUNDNORMALIZER_H */
