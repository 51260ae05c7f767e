// SPDX-License-Identifier: Apache-2.0
// Tuning reader in a process where no parse has completed: the static members hold their
// load-time zeros, and setParamToNormalizer applies exactly those. Its own executable,
// because a complete parse anywhere in the process would overwrite them for good.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hostplatform/HostLog.h>
#include <utils/RefBase.h>

#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "SoundNormalizerUtil.h"
#include "SoundNormalizer_24DRC.h"

namespace {

using android::SoundNormalizer_24DRC;
using android::SoundNormalizerUtil;

void expectLoadTimeZeros() {
    EXPECT_FALSE(SoundNormalizerUtil::mIsNormalizerActive);
    EXPECT_EQ(SoundNormalizerUtil::mNormalizerMakeupGain, 0.0f);
    EXPECT_FALSE(SoundNormalizerUtil::mNormalizerPreFilter);
    EXPECT_EQ(SoundNormalizerUtil::mNormalizerLimiterThreshold, 0);
    EXPECT_EQ(SoundNormalizerUtil::mNormalizerLimiterSlope, 0.0f);
    EXPECT_EQ(SoundNormalizerUtil::mNormalizerCompressorThreshold, 0);
    EXPECT_EQ(SoundNormalizerUtil::mNormalizerCompressorSlope, 0.0f);
    EXPECT_EQ(SoundNormalizerUtil::mNormalizerGainBias24, 0.0f);
}

void expectZerosApplied(const SoundNormalizer_24DRC& normalizer) {
    EXPECT_EQ(normalizer.getMakeupGain(), 0.0f);
    EXPECT_EQ(normalizer.getMakeupGainBias24(), 0.0f);
    EXPECT_EQ(normalizer.getMakeupGain24(), 0.0f);
    EXPECT_EQ(normalizer.getStereoStrategy()->getMakeupGainDb(), 0.0f);
    EXPECT_EQ(normalizer.getStereoStrategy()->getMakeupGainDb24(), 0.0f);
    EXPECT_EQ(normalizer.getMonoStrategy()->getMakeupGainDb(), 0.0f);
    EXPECT_FALSE(normalizer.getFeaturePreFilter());
    EXPECT_FALSE(normalizer.getFeaturePreFilter24());
    EXPECT_EQ(normalizer.getLimiterThreshold(), 0);
    EXPECT_EQ(normalizer.getLimiterSlope(), 0.0f);
    EXPECT_EQ(normalizer.getCompressorThreshold(), 0);
    EXPECT_EQ(normalizer.getCompressorSlope(), 0.0f);
}

// One test, in order: nothing else in this process may complete a parse.
TEST(SoundNormalizerUtilTuningFreshTest, LoadTimeZerosUntilACompleteParse) {
    expectLoadTimeZeros();

    const auto normalizer = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    normalizer->setFeaturePreFilter(true);
    {
        mav::host::LogCapture capture;
        ASSERT_TRUE(SoundNormalizerUtil::setParamToNormalizer(normalizer.get()));
        EXPECT_TRUE(capture.lines().empty());
    }
    expectZerosApplied(*normalizer);

    // A parse that fails at its last required field, after every other field converted,
    // commits nothing: the zeros stay and are applied again.
    property_set("product.mav.normalizer.param", "V/true/9.5/true/12000/0.9/3000");
    bool flag = false;
    EXPECT_FALSE(SoundNormalizerUtil::readParamFromProperty(&flag));
    EXPECT_TRUE(flag);
    expectLoadTimeZeros();

    const auto second = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    ASSERT_TRUE(SoundNormalizerUtil::setParamToNormalizer(second.get()));
    expectZerosApplied(*second);
}

}  // namespace
