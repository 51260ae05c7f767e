// The normalizer front end: configuration, strategy choice, and the per-format dispatch of
// process() (conversions, fold, bias check, pre-filter, strategy, unfold, conversions back).
#include "SoundNormalizer_24DRC.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "CompressorLimiter_24DRC.h"
#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "SoundNormalizerUtil.h"
#include "normalizer/SampleConversion.h"

namespace android {

const int SoundNormalizer_24DRC::DefaultSampleLenPerCh = 2;
const int SoundNormalizer_24DRC::DefaultNumchannels = 2;
const int SoundNormalizer_24DRC::DefaultSamplerate = 44100;
const int SoundNormalizer_24DRC::DefaultSampleLenPerCh24 = 4;
const int SoundNormalizer_24DRC::DefaultNumchannels24 = 2;
const int SoundNormalizer_24DRC::DefaultSamplerate24 = 44100;
const bool SoundNormalizer_24DRC::DefaultFeaturePreFilter = false;
const bool SoundNormalizer_24DRC::DefaultFeaturePreFilter24 = false;

namespace {

constexpr int kLayoutPlain = 0;
constexpr int kLayout5Point1 = 1;
constexpr int kLayout7Point1 = 2;

// Largest scratch array of type 2 whose byte size is representable (a request above
// PTRDIFF_MAX bytes can never be granted).
constexpr uint64_t kMaxScratchWords =
    static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int32_t);

// Frames below 0 count as 0.
int framesOrZero(int frames) { return frames < 0 ? 0 : frames; }

// In-place fold / unfold of a working block, by layout; the plain layout does nothing.
void foldBlock(int layout, int16_t* b, int frames) {
    if (layout == kLayout5Point1) SoundNormalizerUtil::native_Downmix_foldFrom5Point1(frames, b);
    if (layout == kLayout7Point1) SoundNormalizerUtil::native_Downmix_foldFrom7Point1(b, b, frames);
}
void foldBlock(int layout, int32_t* b, int frames) {
    if (layout == kLayout5Point1) SoundNormalizerUtil::native_Downmix_foldFrom5Point1_24(frames, b);
    if (layout == kLayout7Point1) {
        SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(b, b, frames);
    }
}
void unfoldBlock(int layout, int16_t* b, int frames) {
    if (layout == kLayout5Point1) SoundNormalizerUtil::unFoldStereoTo6(frames, b);
    if (layout == kLayout7Point1) SoundNormalizerUtil::unFoldStereoTo8(frames, b);
}
void unfoldBlock(int layout, int32_t* b, int frames) {
    if (layout == kLayout5Point1) SoundNormalizerUtil::unFoldStereoTo6_24(frames, b);
    if (layout == kLayout7Point1) SoundNormalizerUtil::unFoldStereoTo8_24(frames, b);
}

// Copies count samples from in to out unless they are one buffer (in is only read).
template <typename Sample>
void copyIfDistinct(const void* in, Sample* out, size_t count) {
    if (count == 0 || in == out) return;
    std::memmove(out, in, count * sizeof(Sample));
}

// The path between fold and unfold: 16-bit samples or 24-bit working values, in place.
void runPath(SoundNormalizer_24DRC& n, int16_t* b, int frames) { n.process16(b, b, frames); }
void runPath(SoundNormalizer_24DRC& n, int32_t* b, int frames) { n.process24(b, b, frames); }

// How each PCM type turns the caller's block of `total` samples into a working block
// (acquire; null when it cannot) and back (release).
// Types 0 and 1: the caller's words themselves, in `out` (copied there from a distinct `in`).
template <typename Sample>
struct PcmWorkingWords {
    using Work = Sample;
    static Work* acquire(void* in, void* out, uint64_t total) {
        auto* work = static_cast<Work*>(out);
        copyIfDistinct(in, work, static_cast<size_t>(total));
        return work;
    }
    static void release(Work*, void*, uint64_t) {}
};
using Pcm16 = PcmWorkingWords<int16_t>;
using Pcm24In32 = PcmWorkingWords<int32_t>;

// Type 2: a scratch array of working words, taken without throwing for every call.
struct Pcm24Packed {
    using Work = int32_t;
    static Work* acquire(void* in, void*, uint64_t total) {
        if (total > kMaxScratchWords) return nullptr;
        Work* scratch = new (std::nothrow) Work[static_cast<size_t>(total)];
        if (scratch == nullptr) return nullptr;
        mav::conv::unpack(static_cast<const unsigned char*>(in), scratch,
                          static_cast<size_t>(total));
        return scratch;
    }
    static void release(Work* scratch, void* out, uint64_t total) {
        mav::conv::repack(scratch, static_cast<unsigned char*>(out), static_cast<size_t>(total));
        delete[] scratch;
    }
};

// Type 3: `out`, shifted down to the working form and back up afterwards.
struct Pcm24Upper {
    using Work = int32_t;
    static Work* acquire(void* in, void* out, uint64_t total) {
        auto* work = static_cast<Work*>(out);
        mav::conv::upperToWorking(static_cast<const Work*>(in), work, static_cast<size_t>(total));
        return work;
    }
    static void release(Work* work, void*, uint64_t total) {
        mav::conv::workingToUpper(work, work, static_cast<size_t>(total));
    }
};

// One block of any PCM type: the conversions cover all channels x frames samples of the
// caller's block, the fold/unfold and the path see `frames` frames.
template <typename Format>
int processBlock(SoundNormalizer_24DRC& n, void* in, void* out, int frames, int layout,
                 int channels) {
    const uint64_t total = static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames);
    typename Format::Work* work = Format::acquire(in, out, total);
    if (work == nullptr) return 0;
    foldBlock(layout, work, frames);
    runPath(n, work, frames);
    unfoldBlock(layout, work, frames);
    Format::release(work, out, total);
    return 1;
}

}  // namespace

SoundNormalizer_24DRC::SoundNormalizer_24DRC()
    : mSampleLenPerCh(DefaultSampleLenPerCh),
      mNumChannels(DefaultNumchannels),
      mChannelLayout(kLayoutPlain),
      mSamplerate(DefaultSamplerate),
      mPCMtype(NORMALIZER_PCM_16_BIT),
      mCurrentStrategy(nullptr),
      mMonoStrategy(nullptr),
      mStereoStrategy(nullptr),
      mFeaturePreFilter(DefaultFeaturePreFilter),
      mFeaturePreFilter24(DefaultFeaturePreFilter24),
      mBiasCheckPending(true),
      mBiasCheckPending24(true),
      // Until their setters run, the recorded tuning mirrors the strategies' own defaults.
      mMakeupGainDb(ProcessingStrategy_24DRC::DefaultMakeupGainDb),
      mMakeupGainDb24(ProcessingStrategy_24DRC::DefaultMakeupGainDb24),
      mMakeupGainBias24(0.0f),
      mLimiterThreshold(CompressorLimiter_24DRC::DefaultLimiterThreshold),
      mLimiterSlope(CompressorLimiter_24DRC::DefaultLimiterSlope),
      mCompressorThreshold(CompressorLimiter_24DRC::DefaultCompressorThreshold),
      mCompressorSlope(CompressorLimiter_24DRC::DefaultCompressorSlope) {
    // The mono strategy is released again should the stereo allocation throw.
    auto mono = std::make_unique<ProcessingStrategyMono_24DRC>(DefaultSamplerate);
    mStereoStrategy = new ProcessingStrategyStereo_24DRC(DefaultSamplerate);
    mMonoStrategy = mono.release();
    mCurrentStrategy = mStereoStrategy;
    setDefaultSettings();
    setDefaultSettings24();
    initialize();
    initialize24();
}

// Mono first, then stereo, through the strategies' virtual destructor.
SoundNormalizer_24DRC::~SoundNormalizer_24DRC() {
    delete mMonoStrategy;
    delete mStereoStrategy;
}

void SoundNormalizer_24DRC::setDefaultSettings() {
    mSampleLenPerCh = DefaultSampleLenPerCh;
    mNumChannels = DefaultNumchannels;
    mChannelLayout = kLayoutPlain;
    // Stored only: the strategies keep the rate they were last told.
    mSamplerate = DefaultSamplerate;
    mCurrentStrategy = mStereoStrategy;
    mMonoStrategy->setEscalationStartSample(0.0);
    mStereoStrategy->setEscalationStartSample(0.0);
    mFeaturePreFilter = DefaultFeaturePreFilter;
}

void SoundNormalizer_24DRC::setDefaultSettings24() {
    mFeaturePreFilter24 = DefaultFeaturePreFilter24;
    mSampleLenPerCh = DefaultSampleLenPerCh24;
    mNumChannels = DefaultNumchannels24;
    mChannelLayout = kLayoutPlain;
    mSamplerate = DefaultSamplerate24;
    // The current strategy is kept, even when it is the mono one.
    mMonoStrategy->setEscalationStartSample24(0.0);
    mStereoStrategy->setEscalationStartSample24(0.0);
    mPCMtype = NORMALIZER_PCM_16_BIT;
}

void SoundNormalizer_24DRC::initialize() { mBiasCheckPending = true; }

void SoundNormalizer_24DRC::initialize24() {
    mBiasCheckPending24 = true;
    mMakeupGainBias24 = 0.0f;
}

int SoundNormalizer_24DRC::SetPCMtype(NORMALIZER_PCM_TYPE type) {
    if (static_cast<uint32_t>(type) > static_cast<uint32_t>(NORMALIZER_PCM_24_BIT_IN_UPPER)) {
        return 0;
    }
    mPCMtype = type;
    return 1;
}

void SoundNormalizer_24DRC::setNumSampleLenPerCh(int bytes) { mSampleLenPerCh = bytes; }

void SoundNormalizer_24DRC::setNumChannels(int channels) {
    if (channels < 1) return;
    if (channels == 6 || channels == 8) {
        // 5.1 and 7.1 are folded to a stereo downmix around the stereo strategy.
        mNumChannels = 2;
        mChannelLayout = channels == 6 ? kLayout5Point1 : kLayout7Point1;
        mCurrentStrategy = mStereoStrategy;
    } else if (channels == mNumChannels) {
        // The count is already stored, but the strategy may not match it: after
        // setDefaultSettings24 the count reads 2 while the mono strategy can still be current.
        mChannelLayout = kLayoutPlain;
        mCurrentStrategy =
            channels == 1 ? static_cast<ProcessingStrategy_24DRC*>(mMonoStrategy) : mStereoStrategy;
    } else if (channels == 1) {
        mNumChannels = 1;
        mChannelLayout = kLayoutPlain;
        mCurrentStrategy = mMonoStrategy;
    } else {
        mNumChannels = channels;
        mChannelLayout = kLayoutPlain;
        mCurrentStrategy = mStereoStrategy;
    }
}

void SoundNormalizer_24DRC::setSamplerate(int samplerate) {
    if (samplerate <= 0 || samplerate == mSamplerate) return;
    mSamplerate = samplerate;
    mMonoStrategy->setSamplerate(samplerate);
    mStereoStrategy->setSamplerate(samplerate);
}

void SoundNormalizer_24DRC::setMakeupGainBias24(float dB) { mMakeupGainBias24 = dB; }

void SoundNormalizer_24DRC::setMakeupGain(float dB) {
    mMakeupGainDb = dB;
    mMakeupGainDb24 = mMakeupGainBias24 + dB;
    mMonoStrategy->setMakeupGain(dB);
    mStereoStrategy->setMakeupGain(dB);
    // Only the stereo strategy's 24-bit path takes the biased gain; the mono 24-bit path
    // keeps the gain of its construction.
    mStereoStrategy->setMakeupGain24(mMakeupGainDb24);
}

void SoundNormalizer_24DRC::setFeaturePreFilter(bool on) {
    mFeaturePreFilter = on;
    mFeaturePreFilter24 = on;
}

void SoundNormalizer_24DRC::setLimiterThreshold(short threshold) {
    mMonoStrategy->setLimiterThreshold(threshold);
    mStereoStrategy->setLimiterThreshold(threshold);
    mLimiterThreshold = threshold;
}

void SoundNormalizer_24DRC::setLimiterSlope(float slope) {
    mMonoStrategy->setLimiterSlope(slope);
    mStereoStrategy->setLimiterSlope(slope);
    mLimiterSlope = slope;
}

void SoundNormalizer_24DRC::setCompressorThreshold(short threshold) {
    mMonoStrategy->setCompressorThreshold(threshold);
    mStereoStrategy->setCompressorThreshold(threshold);
    mCompressorThreshold = threshold;
}

void SoundNormalizer_24DRC::setCompressorSlope(float slope) {
    mMonoStrategy->setCompressorSlope(slope);
    mStereoStrategy->setCompressorSlope(slope);
    mCompressorSlope = slope;
}

void SoundNormalizer_24DRC::flushFilters() {
    if (mCurrentStrategy != nullptr) mCurrentStrategy->flushFilters();
}

int SoundNormalizer_24DRC::process(void* in, void* out, int frames) {
    frames = framesOrZero(frames);
    const int channels = mChannelLayout == kLayout5Point1   ? 6
                         : mChannelLayout == kLayout7Point1 ? 8
                                                            : mNumChannels;
    switch (mPCMtype) {
        case NORMALIZER_PCM_16_BIT:
            return processBlock<Pcm16>(*this, in, out, frames, mChannelLayout, channels);
        case NORMALIZER_PCM_24_BIT_IN_32:
            return processBlock<Pcm24In32>(*this, in, out, frames, mChannelLayout, channels);
        case NORMALIZER_PCM_24_BIT_PACKED:
            return processBlock<Pcm24Packed>(*this, in, out, frames, mChannelLayout, channels);
        case NORMALIZER_PCM_24_BIT_IN_UPPER:
            return processBlock<Pcm24Upper>(*this, in, out, frames, mChannelLayout, channels);
    }
    return 0;  // mPCMtype never holds another code (SetPCMtype refuses it)
}

// Distinct buffers: the samples the strategy works on (one or two per frame) are copied
// to out first and processed there, so the result does not depend on what out held.
void SoundNormalizer_24DRC::process16(short* in, short* out, int frames) {
    frames = framesOrZero(frames);
    const size_t perFrame = mCurrentStrategy == mMonoStrategy ? 1 : 2;
    copyIfDistinct(in, out, perFrame * static_cast<size_t>(frames));
    if (mBiasCheckPending) {
        // Cleared first: the check runs once, on the first 16-bit block, whatever its length.
        mBiasCheckPending = false;
        if (mCurrentStrategy->checkBiased(out, frames)) mFeaturePreFilter = false;
    }
    if (mFeaturePreFilter) mCurrentStrategy->preFiltering(out, out, frames);
    mCurrentStrategy->process(out, out, frames);
}

void SoundNormalizer_24DRC::process24(int* in, int* out, int frames) {
    frames = framesOrZero(frames);
    const size_t perFrame = mCurrentStrategy == mMonoStrategy ? 1 : 2;
    copyIfDistinct(in, out, perFrame * static_cast<size_t>(frames));
    if (mBiasCheckPending24) {
        mBiasCheckPending24 = false;
        if (mCurrentStrategy->checkBiased24(out, frames)) mFeaturePreFilter24 = false;
    }
    mCurrentStrategy->process24(out, out, frames, mFeaturePreFilter24);
}

void SoundNormalizer_24DRC::shiftToLow(int* in, int* out, int n) {
    if (n < 1) return;
    mav::conv::upperToWorking(in, out, static_cast<size_t>(n));
}

void SoundNormalizer_24DRC::shiftToHigh(int* in, int* out, int n) {
    if (n < 1) return;
    mav::conv::workingToUpper(in, out, static_cast<size_t>(n));
}

void SoundNormalizer_24DRC::unPack(char* in, char* out, int n) {
    if (n < 1) return;
    mav::conv::unpackToBytes(reinterpret_cast<const unsigned char*>(in),
                             reinterpret_cast<unsigned char*>(out), static_cast<size_t>(n));
}

void SoundNormalizer_24DRC::rePack(char* in, char* out, int n) {
    if (n < 1) return;
    mav::conv::repackFromBytes(reinterpret_cast<const unsigned char*>(in),
                               reinterpret_cast<unsigned char*>(out), static_cast<size_t>(n));
}

}  // namespace android
