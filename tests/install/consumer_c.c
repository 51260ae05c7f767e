// SPDX-License-Identifier: Apache-2.0
/* A C host of the installed library: parse a tuning, configure, process one block. */
#include <mav_soundnormalizerV2/soundnormalizer.h>
#include <stdio.h>
#include <string.h>

// Takes one handle through create, configure, tune, process and destroy, and leaves with exit code
// 1 at the first result that differs from the expected one.
int main(void) {
    mav_sn_normalizer* h = mav_sn_create();
    mav_sn_config config;
    mav_sn_tuning tuning;
    short block[2 * 64];
    int i;
    if (h == NULL) return 1;
    if (strcmp(mav_sn_version(), EXPECTED_VERSION) != 0) {
        fprintf(stderr, "version %s, expected %s\n", mav_sn_version(), EXPECTED_VERSION);
        return 1;
    }
    mav_sn_config_init(&config);
    config.sample_rate = 48000;
    if (mav_sn_configure(h, &config) != MAV_SN_OK) return 1;
    if (mav_sn_tuning_parse("2.0/true/6.0/false/13500/1.0/4000/0.42", &tuning, NULL, NULL) !=
        MAV_SN_OK) {
        return 1;
    }
    if (mav_sn_tuning_apply(h, &tuning) != MAV_SN_OK) return 1;
    // The values climb from -3000 to 3000 in steps of 1000 and repeat every 7 samples. The 128
    // samples fill 64 frames of two channels.
    for (i = 0; i < 128; ++i) block[i] = (short)((i % 7) * 1000 - 3000);
    if (mav_sn_process(h, block, block, 64) != MAV_SN_OK) return 1;
    // A negative frame count has to come back as an argument error.
    if (mav_sn_process(h, block, block, -1) != MAV_SN_ERR_INVALID_ARGUMENT) return 1;
    printf("C API %s: processed, first sample %d\n", mav_sn_version(), block[0]);
    mav_sn_destroy(h);
    return 0;
}
