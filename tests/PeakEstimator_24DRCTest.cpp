// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "PeakEstimator_24DRC.h"
#include "RmsEstimator.h"

namespace {

using android::PeakEstimator_24DRC;
using android::WindowTimeConstant;

// Checks the coefficients and envelopes of PeakEstimator_24DRC against exact integers. The
// estimator holds a 16-bit set with Q15 coefficients and a separate 24-bit set with Q23 ones, each
// with its own sample rate. A table row gives a rate and what the default times yield there in
// both formats, and expectCoefficients compares an object with such a row. The envelope tests feed
// samples through process, process24 and the stereo routines, often beside a second object given
// the same input. Levels carry over from call to call, so the order of calls within a test
// matters.
struct Coefficients {
    int samplerate;
    int32_t attack;
    int32_t release;
    int32_t complement;
    int32_t attack24;
    int32_t release24;
    int32_t complement24;
};

// Default times (attack 2.5 ms, release 170 ms) over the rates the strategies use.
constexpr Coefficients kRateTable[] = {
    {8000, 3413, 52, 32716, 873806, 13558, 8375050},
    {16000, 1753, 26, 32742, 448915, 6782, 8381826},
    {22050, 1281, 19, 32749, 328190, 4921, 8383687},
    {32000, 888, 13, 32755, 227543, 3391, 8385217},
    {44100, 647, 9, 32759, 165732, 2461, 8386147},
    {48000, 595, 8, 32760, 152389, 2261, 8386347},
    {88200, 325, 4, 32764, 83279, 1230, 8387378},
    {96000, 299, 4, 32764, 76544, 1130, 8387478},
    {176400, 163, 2, 32766, 41743, 615, 8387993},
    {192000, 149, 2, 32766, 38359, 565, 8388043},
};
// Bound by position: index 4 must stay the 44100 Hz row and index 5 the 48000 Hz row, so a row
// inserted above them shifts both names. In each row a complement is 1.0 in its format less the
// release, here 32768 - 9 = 32759 and 8388608 - 2461 = 8386147.
constexpr const Coefficients& k44100 = kRateTable[4];
constexpr const Coefficients& k48000 = kRateTable[5];

// Compares both sets but not c.samplerate, so a caller can pass a row that mixes the 16-bit values
// of one rate with the 24-bit values of another.
void expectCoefficients(const PeakEstimator_24DRC& e, const Coefficients& c) {
    EXPECT_EQ(e.getAttack().mCoefficient, c.attack);
    EXPECT_EQ(e.getAttack().mQFormat, 15);
    EXPECT_EQ(e.getRelease().mCoefficient, c.release);
    EXPECT_EQ(e.getRelease().mQFormat, 15);
    EXPECT_EQ(e.getReleaseComplement(), c.complement);
    EXPECT_EQ(e.getAttack24().mCoefficient, c.attack24);
    EXPECT_EQ(e.getAttack24().mQFormat, 23);
    EXPECT_EQ(e.getRelease24().mCoefficient, c.release24);
    EXPECT_EQ(e.getRelease24().mQFormat, 23);
    EXPECT_EQ(e.getReleaseComplement24(), c.complement24);
}

// Both default times have exact binary forms, so the doubles can be compared without a tolerance.
TEST(PeakEstimatorCoefficients, PublishedConstants) {
    EXPECT_EQ(PeakEstimator_24DRC::DefaultAttackTimeMs, 2.5);
    EXPECT_EQ(PeakEstimator_24DRC::DefaultReleaseTimeMs, 170.0);
    EXPECT_EQ(PeakEstimator_24DRC::DefaultQFormat, 15);
    EXPECT_EQ(PeakEstimator_24DRC::DefaultQFormat24, 23);
}

TEST(PeakEstimatorCoefficients, DefaultTimesOverTheRateTable) {
    for (const Coefficients& c : kRateTable) {
        SCOPED_TRACE(c.samplerate);
        const PeakEstimator_24DRC fromConstructor(c.samplerate);
        EXPECT_EQ(fromConstructor.getSamplerate(), c.samplerate);
        EXPECT_EQ(fromConstructor.getSamplerate24(), c.samplerate);
        expectCoefficients(fromConstructor, c);

        // The object starts at a rate other than the row's, because setSamplerate does nothing
        // when the rate is unchanged. The coefficients checked below must therefore come from the
        // setters.
        PeakEstimator_24DRC fromSetters(c.samplerate == 8000 ? 16000 : 8000);
        fromSetters.setSamplerate(c.samplerate);
        fromSetters.setSamplerate24(c.samplerate);
        expectCoefficients(fromSetters, c);
    }
}

TEST(PeakEstimatorCoefficients, CalculateWindowTimeConstantFillsOnlyTheRecord) {
    PeakEstimator_24DRC e(48000);
    WindowTimeConstant record;
    e.calculateWindowTimeConstant(2.5, record);
    EXPECT_EQ(record.mCoefficient, k48000.attack);
    EXPECT_EQ(record.mQFormat, 15);
    // Reuses the record, which now holds a Q23 value. If a Q15 call below wrote to it after all,
    // its format would turn from 23 to 15.
    e.calculateWindowTimeConstant24(170.0, &record);
    EXPECT_EQ(record.mCoefficient, k48000.release24);
    EXPECT_EQ(record.mQFormat, 23);

    // A time of 0 or less (or NaN) leaves the record as it is.
    const WindowTimeConstant before = record;
    e.calculateWindowTimeConstant(0.0, record);
    e.calculateWindowTimeConstant(-1.0, record);
    e.calculateWindowTimeConstant24(std::numeric_limits<double>::quiet_NaN(), &record);
    EXPECT_EQ(record.mCoefficient, before.mCoefficient);
    EXPECT_EQ(record.mQFormat, before.mQFormat);
    // The calls above wrote their results to the caller's record, so the object's own sets must
    // still hold the 48000 Hz defaults.
    expectCoefficients(e, k48000);
}

TEST(PeakEstimatorCoefficients, NonPositiveRates) {
    // The constructor falls back to 44100 Hz.
    for (int rate : {0, -1, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(rate);
        const PeakEstimator_24DRC e(rate);
        EXPECT_EQ(e.getSamplerate(), 44100);
        EXPECT_EQ(e.getSamplerate24(), 44100);
        expectCoefficients(e, k44100);
    }
    // The setters ignore them.
    PeakEstimator_24DRC e(48000);
    e.setSamplerate(0);
    e.setSamplerate(-8000);
    e.setSamplerate24(0);
    e.setSamplerate24(-8000);
    // A positive rate here would restore the default times and empty the 24-bit envelopes; 0 must
    // leave the rate and coefficients at 48000 Hz.
    e.setDefaultSettings24(0);
    EXPECT_EQ(e.getSamplerate(), 48000);
    EXPECT_EQ(e.getSamplerate24(), 48000);
    expectCoefficients(e, k48000);
}

TEST(PeakEstimatorCoefficients, UnchangedRate) {
    PeakEstimator_24DRC e(44100);
    e.process(10000);
    const int level = e.getRms();
    const int level24 = e.process24(2560000);

    e.setSamplerate(44100);    // nothing happens
    e.setSamplerate24(44100);  // recomputed, to the same values
    expectCoefficients(e, k44100);
    EXPECT_EQ(e.getRms(), level);
    // With a silent sample the level just shrinks by the release complement: 50577 x 8386147 >> 23
    // = 50562. A setter that cleared the envelope would give 0 instead. The product is about
    // 4.2e11, hence the 64-bit operand.
    EXPECT_EQ(e.process24(0), (int64_t{level24} * k44100.complement24) >> 23);
}

TEST(PeakEstimatorCoefficients, ZeroAttackTimeKeepsItsCoefficientThroughRateChanges) {
    PeakEstimator_24DRC e(44100);
    e.setAttackTimeMs(0.0);
    e.setSamplerate(48000);
    // 647 is the 44100 Hz attack, where recomputing the default time would give 595. The release
    // still follows the new rate, from 9 to 8, so each time is tested for being positive on its
    // own.
    EXPECT_EQ(e.getAttack().mCoefficient, 647);
    EXPECT_EQ(e.getRelease().mCoefficient, 8);
    EXPECT_EQ(e.getReleaseComplement(), 32760);

    e.setAttackTimeMs24(-1.0);
    e.setSamplerate24(48000);
    // A negative time acts like zero in the 24-bit set: the attack stays and the release moves on.
    EXPECT_EQ(e.getAttack24().mCoefficient, k44100.attack24);
    EXPECT_EQ(e.getRelease24().mCoefficient, k48000.release24);
    EXPECT_EQ(e.getReleaseComplement24(), k48000.complement24);
}

TEST(PeakEstimatorCoefficients, ZeroReleaseTimeKeepsItsCoefficientThroughRateChanges) {
    PeakEstimator_24DRC e(44100);
    e.setReleaseTimeMs(0.0);
    e.setReleaseTimeMs24(0.0);
    e.setSamplerate(48000);
    e.setSamplerate24(48000);
    EXPECT_EQ(e.getAttack().mCoefficient, k48000.attack);
    EXPECT_EQ(e.getRelease().mCoefficient, k44100.release);
    // The complement must stay with the release it was derived from; 32760 beside a release of 9
    // would no longer add up to 32768.
    EXPECT_EQ(e.getReleaseComplement(), k44100.complement);
    EXPECT_EQ(e.getAttack24().mCoefficient, k48000.attack24);
    EXPECT_EQ(e.getRelease24().mCoefficient, k44100.release24);
    EXPECT_EQ(e.getReleaseComplement24(), k44100.complement24);
}

TEST(PeakEstimatorCoefficients, TimeSettersTouchOnlyTheirCoefficient) {
    PeakEstimator_24DRC e(48000);
    // The coefficient depends on time x rate. This time is 2.296875 ms, and x 48000 it gives
    // 110250, the same product as 2.5 ms x 44100.
    e.setAttackTimeMs(2.5 * 44100.0 / 48000.0);  // 44100 Hz attack
    EXPECT_EQ(e.getAttack().mCoefficient, k44100.attack);
    EXPECT_EQ(e.getRelease().mCoefficient, k48000.release);
    e.setReleaseTimeMs(85.0);
    // Half the default time gives 17 rather than 2 x 8, since the fraction is cut off after the
    // calculation. The Q23 release 2261 is 8.83 in Q15 steps, stored as 8; doubled it is about
    // 17.66, stored as 17.
    EXPECT_EQ(e.getRelease().mCoefficient, 17);
    EXPECT_EQ(e.getReleaseComplement(), 32768 - 17);
    EXPECT_EQ(e.getAttack24().mCoefficient, k48000.attack24);  // the other set is untouched
    e.setReleaseTimeMs24(85.0);
    EXPECT_EQ(e.getReleaseComplement24(), 8388608 - e.getRelease24().mCoefficient);
}

// Beyond about 7.2e7 ms.Hz the Q15 release coefficient would be 0 and its complement 32768
// would not fit; the release is kept at its smallest step.
TEST(PeakEstimatorCoefficients, VeryLongReleaseKeepsTheQ15ReleaseAtOne) {
    PeakEstimator_24DRC e(48000);
    // 1600 ms x 48000 Hz = 7.68e7 lies just past the limit; the other two times lie far beyond it.
    for (double timeMs : {1600.0, 1.0e7, 1.0e300}) {
        SCOPED_TRACE(timeMs);
        e.setReleaseTimeMs(timeMs);
        EXPECT_EQ(e.getRelease().mCoefficient, 1);
        EXPECT_EQ(e.getReleaseComplement(), 32767);
    }
    // The Q23 complement 2^23 fits; that set keeps the plain rule.
    e.setReleaseTimeMs24(1.0e300);
    // With a release of 0 the complement is exactly 1.0, so a level is multiplied by 2^23 and
    // shifted back by 23, and silence does not lower it.
    EXPECT_EQ(e.getRelease24().mCoefficient, 0);
    EXPECT_EQ(e.getReleaseComplement24(), 8388608);

    // A rate change that recomputes a release of zero also keeps it at one.
    PeakEstimator_24DRC f(8000);
    f.setReleaseTimeMs(8000.0);  // 6.4e7 ms.Hz: still 1
    EXPECT_EQ(f.getRelease().mCoefficient, 1);
    // The kept time of 8000 ms now gives 1.536e9 ms.Hz, so the limit has to be applied in the rate
    // setter's path as well as in the time setter's.
    f.setSamplerate(192000);
    EXPECT_EQ(f.getRelease().mCoefficient, 1);
    EXPECT_EQ(f.getReleaseComplement(), 32767);
}

// An attack time of about a microsecond would give the Q15 coefficient 1.0, letting the
// level reach 32768, which no longer fits the int16 level of the next step; it is kept
// just below 1.0.
TEST(PeakEstimatorCoefficients, InstantAttackStaysBelowOne) {
    PeakEstimator_24DRC e(192000);
    e.setAttackTimeMs(1.0e-9);
    EXPECT_EQ(e.getAttack().mCoefficient, 32767);
    e.setAttackTimeMs(2.5);
    e.setSamplerate(44100);
    // The smallest positive double still counts as a time above 0, so it must be computed and
    // limited, not ignored as 0.0 would be.
    e.setAttackTimeMs(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(e.getAttack().mCoefficient, 32767);
    e.process(-32768);  // from an empty envelope: 32768 x 32767 >> 15
    EXPECT_EQ(e.getRms(), 32767);
    // Alternates the two full-scale values with the level already at its top, where a step that
    // overshot would show as a negative or too large level.
    for (int i = 0; i < 100; ++i) {
        e.process(i % 2 == 0 ? -32768 : 32767);
        ASSERT_GE(e.getRms(), 0);
        ASSERT_LE(e.getRms(), 32767);
    }

    // The Q23 set reaches 2^23 itself without harm (64-bit arithmetic).
    e.setAttackTimeMs24(1.0e-9);
    EXPECT_EQ(e.getAttack24().mCoefficient, 8388608);
    // With an attack of 1.0 the level jumps to the magnitude of the sample in one step, here
    // 8388608, one more than the largest positive 24-bit sample.
    EXPECT_EQ(e.process24(-8388608), 8388608);
}

TEST(PeakEstimatorEnvelope, SixteenBitSequence) {
    PeakEstimator_24DRC e(44100);
    EXPECT_EQ(e.getRms(), 0);
    // Each level is (level x 32759 + 647 x (10000 - level)) >> 15, with one shift for the whole
    // sum. The first is 6470000 >> 15 = 197. The second is (6453523 + 6342541) >> 15 = 390;
    // shifting the two products separately would give 389.
    for (int expected : {197, 390, 579, 764, 946}) {
        e.process(10000);
        EXPECT_EQ(e.getRms(), expected);
    }
    for (int i = 0; i < 2000; ++i) e.process(10000);
    // The level stops short of 10000 because the shift drops fractions. At 9813 the attack adds
    // 647 x 187 and the release takes 9 x 9813, a net gain of 32672, which is less than the 32768
    // needed for one more step.
    EXPECT_EQ(e.getRms(), 9813);
    for (int expected : {9810, 9807, 9804}) {
        // Below the current level the attack adds nothing and the release alone acts: 9813 x 32759
        // >> 15 = 9810.
        e.process(0);
        EXPECT_EQ(e.getRms(), expected);
    }
    // -32768 counts as 32768; the level settles below it.
    for (int i = 0; i < 2000; ++i) e.process(-32768);
    EXPECT_EQ(e.getRms(), 32269);
    // Equal magnitudes of either sign give the same levels.
    PeakEstimator_24DRC positive(44100);
    PeakEstimator_24DRC negative(44100);
    for (int i = 0; i < 100; ++i) {
        positive.process(12345);
        negative.process(-12345);
        ASSERT_EQ(positive.getRms(), negative.getRms());
    }
}

TEST(PeakEstimatorEnvelope, TwentyFourBitSequence) {
    PeakEstimator_24DRC e(44100);
    // Unlike process, whose level is read through getRms, process24 returns its level. The first
    // is 2560000 x 165732 >> 23 = 50577.
    for (int expected : {50577, 100140, 148709}) EXPECT_EQ(e.process24(2560000), expected);
    int level = 0;
    for (int i = 0; i < 3000; ++i) level = e.process24(-8388608);
    EXPECT_EQ(level, 8265817);
    EXPECT_EQ(e.getRms(), 0);  // the 16-bit set is separate
}

TEST(PeakEstimatorEnvelope, SetDefaultSettings24ClearsOnlyThe24BitEnvelopes) {
    PeakEstimator_24DRC e(44100);
    e.process(10000);
    e.process24(2560000);
    // Fills the envelopes of the two-lane routine too, which are separate from the one process24
    // uses, so that both kinds have something to lose in the reset.
    int frame[2] = {2560000, 2560000};
    int levels[2];
    e.process24_LR_NEON(frame, levels);
    e.setAttackTimeMs24(10.0);

    e.setDefaultSettings24(48000);
    EXPECT_EQ(e.getSamplerate24(), 48000);
    EXPECT_EQ(e.getAttack24().mCoefficient, k48000.attack24);
    // Silence would return about 50563 if the earlier level had survived; 0 shows an empty
    // envelope.
    EXPECT_EQ(e.process24(0), 0);
    e.process24_LR_NEON(frame, levels);
    PeakEstimator_24DRC fresh(48000);
    int freshLevels[2];
    fresh.process24_LR_NEON(frame, freshLevels);
    // A level left over from the first frame would make these higher than those of an object that
    // has seen a single frame.
    EXPECT_EQ(levels[0], freshLevels[0]);
    EXPECT_EQ(levels[1], freshLevels[1]);
    EXPECT_EQ(e.getRms(), 197);

    // setDefaultSettings keeps the 16-bit envelope; so does any rate or time change.
    e.setAttackTimeMs(1.0);
    e.setSamplerate(8000);
    e.setDefaultSettings();
    EXPECT_EQ(e.getRms(), 197);
    // Mixes two rates: the 16-bit set is back at the default times for 8000 Hz, while the 24-bit
    // set stays at 48000 Hz. The leading 0 fills the samplerate field, which the check does not
    // read.
    expectCoefficients(
        e, {0, 3413, 52, 32716, k48000.attack24, k48000.release24, k48000.complement24});
}

TEST(PeakEstimatorEnvelope, Process24AndProcess24LRShareTheLeftEnvelope) {
    PeakEstimator_24DRC shared(44100);
    PeakEstimator_24DRC reference(44100);
    // Gives both objects the same left level, so the stereo call below can be seen to continue
    // from it and not from zero.
    for (int i = 0; i < 10; ++i) {
        shared.process24(2560000);
        reference.process24(2560000);
    }
    int frame[2] = {-4000000, 1000000};
    int levels[2];
    shared.process24_LR(frame, levels);
    EXPECT_EQ(levels[0], reference.process24(-4000000));

    // The right channel starts from its own, empty envelope.
    PeakEstimator_24DRC fresh(44100);
    // From an empty envelope the right level is 1000000 x 165732 >> 23 = 19756, whatever the left
    // channel has reached.
    EXPECT_EQ(levels[1], fresh.process24(1000000));

    // The two-lane routine shares nothing with them: it starts from zero as well.
    int neonLevels[2];
    shared.process24_LR_NEON(frame, neonLevels);
    PeakEstimator_24DRC freshNeon(44100);
    int expected[2];
    freshNeon.process24_LR_NEON(frame, expected);
    EXPECT_EQ(neonLevels[0], expected[0]);
    EXPECT_EQ(neonLevels[1], expected[1]);
    // ...and leaves theirs alone.
    EXPECT_EQ(shared.process24(0), (int64_t{levels[0]} * k44100.complement24) >> 23);
}

// Both stereo routines fed the same frames from a fresh object give the same levels, for
// several coefficient sets including the extreme ones.
TEST(PeakEstimatorEnvelope, TwoLaneStepEqualsTheScalarStep) {
    struct Case {
        int samplerate;
        double attackMs;
        double releaseMs;
    };
    // The fourth case pairs an attack of exactly 1.0 (8388608) with a release of 0, and the last
    // swaps the two times. These are the ends of the Q23 range, where a lane too narrow for the
    // products would differ from the scalar step.
    constexpr Case kCases[] = {
        {44100, 2.5, 170.0},  {8000, 0.5, 50.0},    {192000, 20.0, 2000.0},
        {48000, 1e-9, 1e300}, {48000, 1e300, 1e-9},
    };
    // The fixed seed makes runs repeatable. The check compares two routines on the same input, so
    // it does not depend on which numbers the generator yields.
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> sample(-8388608, 8388607);
    std::vector<int> input;
    for (int i = 0; i < 4000; ++i) {
        // Bursts of loud noise, full scale and silence, so both attack and release run.
        const int phase = (i / 500) % 4;
        // A phase lasts 500 samples, or 250 frames, and the four phases run twice over the 4000
        // samples. Sample 1200, for example, has phase 2 and is silent.
        input.push_back(phase == 0   ? sample(rng)
                        : phase == 1 ? -8388608
                        : phase == 2 ? 0
                                     : sample(rng) / 64);
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.samplerate << " " << c.attackMs << " " << c.releaseMs);
        PeakEstimator_24DRC scalar(c.samplerate);
        PeakEstimator_24DRC lanes(c.samplerate);
        // Both objects need the same times, since the rate in the constructor sets just the
        // defaults.
        for (PeakEstimator_24DRC* e : {&scalar, &lanes}) {
            e->setAttackTimeMs24(c.attackMs);
            e->setReleaseTimeMs24(c.releaseMs);
        }
        for (size_t i = 0; i + 1 < input.size(); i += 2) {
            int frame[2] = {input[i], input[i + 1]};
            int expected[2];
            int actual[2];
            scalar.process24_LR(frame, expected);
            lanes.process24_LR_NEON(frame, actual);
            // Envelopes carry over, so one wrong level would spoil the frames after it; stopping
            // here reports the first frame that differs.
            ASSERT_EQ(actual[0], expected[0]) << "frame " << i / 2;
            ASSERT_EQ(actual[1], expected[1]) << "frame " << i / 2;
        }
    }
}

TEST(RmsEstimatorTest, HoldsTwoWordsOnly) {
    // Checked at compile time. A virtual function or a further member would enlarge the object and
    // stop the build.
    static_assert(sizeof(android::RmsEstimator) == 2 * sizeof(int32_t));
    const android::RmsEstimator estimator(512);
    (void)estimator;
}

}  // namespace
