// SPDX-License-Identifier: Apache-2.0
// The normalizer front end: configuration, strategy choice, and the per-format dispatch of
// process() (conversions, fold, bias check, pre-filter, strategy, unfold, conversions back).
#include "SoundNormalizer_24DRC.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "CompressorLimiter_24DRC.h"
#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "SoundNormalizerUtil.h"
#include "dsp/X86Dispatch.h"
#include "dsp/bodies/ChannelFold.h"
#include "dsp/bodies/SampleConversion.h"
#include "strategy/FrameChunks.h"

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

using mav::x86::Kernels;

// Channel layouts: the codes held in mChannelLayout, and what each one means for a block.
enum class Layout : int32_t { kPlain = 0, k5Point1 = 1, k7Point1 = 2 };
constexpr int32_t kLayoutPlain = static_cast<int32_t>(Layout::kPlain);
constexpr int32_t kLayout5Point1 = static_cast<int32_t>(Layout::k5Point1);
constexpr int32_t kLayout7Point1 = static_cast<int32_t>(Layout::k7Point1);

// Channels of a frame in the caller's buffer for the folded layouts.
template <Layout L>
inline constexpr int kFoldedChannels = L == Layout::k5Point1 ? 6 : 8;

// Fold weights by working form and channel count (16-bit: one set; 24-bit: one per count).
template <typename Sample, int kChannels>
constexpr mav::fold::FoldWeights foldWeights() {
    if constexpr (sizeof(Sample) == 2) return mav::fold::kFold16;
    if constexpr (kChannels == 6) return mav::fold::kFold24From6;
    return mav::fold::kFold24From8;
}

// Largest scratch array of type 2 whose byte size is representable (a request above
// PTRDIFF_MAX bytes can never be granted).
constexpr uint64_t kMaxScratchWords =
    static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int32_t);

// Frames below 0 count as 0.
int framesOrZero(int frames) { return frames < 0 ? 0 : frames; }

// Copies count samples from in to out unless they are one buffer (in is only read).
template <typename Sample>
void copyIfDistinct(const void* in, Sample* out, size_t count) {
    if (in == out || count == 0) return;
    std::memmove(out, in, count * sizeof(Sample));
}

// The path between fold and unfold: 16-bit samples or 24-bit working values, in place.
void runPath(SoundNormalizer_24DRC& n, int16_t* b, int frames) { n.process16(b, b, frames); }
void runPath(SoundNormalizer_24DRC& n, int32_t* b, int frames) { n.process24(b, b, frames); }

// How each PCM type reads a caller's sample into the working form and writes it back:
//   Word      the caller's words are the working values (types 0 and 1);
//   Upper     words with the value in bits 31..8 (type 3);
//   Packed    three bytes per sample (type 2), through a scratch array of working words.
// For the plain layout a block is converted whole, the path runs on it, and it is
// converted back. For 5.1 and 7.1 the conversion is fused with the fold (each frame read
// once, its pair written at the start of the working block) and the unfold with the
// conversion back (each frame written once, from its pair).
template <typename Sample>
struct Word {
    using Work = Sample;
    static constexpr bool kScratch = false;
    static Work read(const void* in, size_t k) { return static_cast<const Sample*>(in)[k]; }
    static void write(void* out, size_t k, Work v) { static_cast<Sample*>(out)[k] = v; }
    static void toWorking(const Kernels&, void* in, Work* work, size_t total) {
        copyIfDistinct(in, work, total);
    }
    static void fromWorking(const Kernels&, const Work*, void*, size_t) {}
};

struct Upper {
    using Work = int32_t;
    static constexpr bool kScratch = false;
    static Work read(const void* in, size_t k) {
        return mav::conv::upperToWorking(static_cast<const int32_t*>(in)[k]);
    }
    static void write(void* out, size_t k, Work v) {
        static_cast<int32_t*>(out)[k] = mav::conv::workingToUpper(v);
    }
    static void toWorking(const Kernels& kernels, void* in, Work* work, size_t total) {
#if MAV_SN_X86_KERNELS
        if (const auto k = kernels.upperToWorking) {
            return k(static_cast<const int32_t*>(in), work, total);
        }
#endif
        (void)kernels;
        mav::conv::upperToWorking(static_cast<const int32_t*>(in), work, total);
    }
    static void fromWorking(const Kernels& kernels, const Work* work, void* out, size_t total) {
#if MAV_SN_X86_KERNELS
        if (const auto k = kernels.workingToUpper) {
            return k(work, static_cast<int32_t*>(out), total);
        }
#endif
        (void)kernels;
        mav::conv::workingToUpper(work, static_cast<int32_t*>(out), total);
    }
};

struct Packed {
    using Work = int32_t;
    static constexpr bool kScratch = true;
    // Wide (4-byte) access for every sample but the block's last.
    static Work read(const void* in, size_t k) {
        return mav::conv::unpackSampleWide(static_cast<const unsigned char*>(in) + 3 * k);
    }
    static Work readLast(const void* in, size_t k) {
        return mav::conv::unpackSample(static_cast<const unsigned char*>(in) + 3 * k);
    }
    static void write(void* out, size_t k, Work v) {
        mav::conv::repackSampleWide(v, static_cast<unsigned char*>(out) + 3 * k);
    }
    static void writeLast(void* out, size_t k, Work v) {
        mav::conv::repackSample(v, static_cast<unsigned char*>(out) + 3 * k);
    }
    static void toWorking(const Kernels& kernels, void* in, Work* work, size_t total) {
#if MAV_SN_X86_KERNELS
        if (const auto k = kernels.unpack) {
            return k(static_cast<const unsigned char*>(in), work, total);
        }
#endif
        (void)kernels;
        mav::conv::unpack(static_cast<const unsigned char*>(in), work, total);
    }
    static void fromWorking(const Kernels& kernels, const Work* work, void* out, size_t total) {
#if MAV_SN_X86_KERNELS
        if (const auto k = kernels.repack) {
            return k(work, static_cast<unsigned char*>(out), total);
        }
#endif
        (void)kernels;
        mav::conv::repack(work, static_cast<unsigned char*>(out), total);
    }
};

// The working block: the caller's `out` for the in-place types, a scratch array of `total`
// words (taken without throwing, for every call) for type 2; null when it cannot be had.
// Only a missing scratch array fails a block: an empty block of the in-place types needs no
// buffer, and its bias test still runs.
template <typename Format>
typename Format::Work* workingBlock(void* out, uint64_t total) {
    if constexpr (Format::kScratch) {
        if (total > kMaxScratchWords) return nullptr;
        return new (std::nothrow) typename Format::Work[static_cast<size_t>(total)];
    } else {
        return static_cast<typename Format::Work*>(out);
    }
}

template <typename Format>
void releaseBlock(typename Format::Work* work) {
    if constexpr (Format::kScratch) delete[] work;
}

// A plain block: every sample converted, the path run on the first frames, converted back.
template <typename Format>
int processPlain(SoundNormalizer_24DRC& n, const Kernels& kernels, void* in, void* out, int frames,
                 int channels) {
    const uint64_t total = static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames);
    typename Format::Work* work = workingBlock<Format>(out, total);
    if (Format::kScratch && work == nullptr) return 0;
    Format::toWorking(kernels, in, work, static_cast<size_t>(total));
    runPath(n, work, frames);
    Format::fromWorking(kernels, work, out, static_cast<size_t>(total));
    releaseBlock<Format>(work);
    return 1;
}

// Reads frame i (kChannels samples) of the caller's block into f. The block's last sample
// goes through readLast where the format has one.
template <typename Format, int kChannels>
void readFrame(const void* in, size_t i, bool last, typename Format::Work* f) {
    const size_t k = i * kChannels;
    for (int c = 0; c + 1 < kChannels; ++c) f[c] = Format::read(in, k + c);
    if constexpr (requires { Format::readLast(in, 0); }) {
        if (last) {
            f[kChannels - 1] = Format::readLast(in, k + kChannels - 1);
            return;
        }
    }
    f[kChannels - 1] = Format::read(in, k + kChannels - 1);
}

// Writes frame i from its pair: the pair on the front channels (5.1: also on the surround
// pair), silence elsewhere. Channels are written in ascending order, each once; the block's
// last sample goes through writeLast where the format has one (a wide store there would
// write past the block).
template <typename Format, int kChannels>
void writeFrame(void* out, size_t i, bool last, typename Format::Work left,
                typename Format::Work right) {
    using Work = typename Format::Work;
    const size_t k = i * kChannels;
    auto value = [left, right](int c) -> Work {
        if (c == 0 || (kChannels == 6 && c == 4)) return left;
        if (c == 1 || (kChannels == 6 && c == 5)) return right;
        return Work{0};
    };
    for (int c = 0; c + 1 < kChannels; ++c) Format::write(out, k + c, value(c));
    if constexpr (requires { Format::writeLast(out, 0, Work{0}); }) {
        if (last) {
            Format::writeLast(out, k + kChannels - 1, value(kChannels - 1));
            return;
        }
    }
    Format::write(out, k + kChannels - 1, value(kChannels - 1));
}

// A 5.1 or 7.1 block: fold fused with the conversion in, the stereo path on the pairs at the
// start of the working block, unfold fused with the conversion out. The fold reads all of
// frame i before writing pair i, which lands below frame i + 1, and in place the unfold walks
// backwards reading pair i before frame i is written: both are safe in place. For a distinct
// `in` every sample of `out` is written, so nothing of out's old content survives.
// The fold and the unfold through the active level's vector kernels, when it has them for
// this format and layout (16-bit words in one buffer or in two disjoint ones; packed frames);
// false leaves the block to the frame loops below.
template <typename Format, Layout L>
bool foldWithKernels(const Kernels& k, const void* in, typename Format::Work* work, size_t frames) {
#if MAV_SN_X86_KERNELS
    constexpr bool k6 = L == Layout::k5Point1;
    if constexpr (std::is_same_v<Format, Word<int16_t>>) {
        const auto fold = k6 ? k.fold16From6 : k.fold16From8;
        const size_t bytes = frames * kFoldedChannels<L> * sizeof(int16_t);
        if (fold == nullptr || frame::overlapsPartly(in, work, bytes)) return false;
        fold(static_cast<const int16_t*>(in), work, frames);
        return true;
    } else if constexpr (std::is_same_v<Format, Packed>) {
        const auto fold = k6 ? k.unpackFold24From6 : k.unpackFold24From8;
        if (fold == nullptr) return false;
        fold(static_cast<const unsigned char*>(in), work, frames);
        return true;
    }
#endif
    (void)k, (void)in, (void)work, (void)frames;
    return false;
}

template <typename Format, Layout L>
bool unfoldWithKernels(const Kernels& k, typename Format::Work* work, void* out, size_t frames) {
#if MAV_SN_X86_KERNELS
    constexpr bool k6 = L == Layout::k5Point1;
    if constexpr (std::is_same_v<Format, Word<int16_t>>) {
        const auto unfold = k6 ? k.unfold16To6 : k.unfold16To8;
        if (unfold == nullptr) return false;
        unfold(work, frames);
        return true;
    } else if constexpr (std::is_same_v<Format, Packed>) {
        const auto unfold = k6 ? k.unfoldRepack24To6 : k.unfoldRepack24To8;
        if (unfold == nullptr) return false;
        unfold(work, static_cast<unsigned char*>(out), frames);
        return true;
    }
#endif
    (void)k, (void)work, (void)out, (void)frames;
    return false;
}

template <typename Format, Layout L>
int processFolded(SoundNormalizer_24DRC& n, const Kernels& kernels, void* in, void* out,
                  int frames) {
    constexpr int kChannels = kFoldedChannels<L>;
    using Work = typename Format::Work;
    const uint64_t total = static_cast<uint64_t>(kChannels) * static_cast<uint64_t>(frames);
    Work* work = workingBlock<Format>(out, total);
    if (Format::kScratch && work == nullptr) return 0;
    const auto count = static_cast<size_t>(frames);
    constexpr mav::fold::FoldWeights kWeights = foldWeights<Work, kChannels>();
    if (!foldWithKernels<Format, L>(kernels, in, work, count)) {
        for (size_t i = 0; i < count; ++i) {
            Work f[kChannels];
            readFrame<Format, kChannels>(in, i, i + 1 == count, f);
            mav::fold::foldFrame<Work, kChannels>(f, work + 2 * i, kWeights);
        }
    }
    runPath(n, work, frames);
    if (unfoldWithKernels<Format, L>(kernels, work, out, count)) {
        releaseBlock<Format>(work);
        return 1;
    }
    if constexpr (Format::kScratch) {
        // Pairs in the scratch array, frames in out: ascending, so that each wide store's
        // extra byte is overwritten by the next sample.
        for (size_t i = 0; i < count; ++i) {
            writeFrame<Format, kChannels>(out, i, i + 1 == count, work[2 * i], work[2 * i + 1]);
        }
    } else {
        for (size_t i = count; i-- > 0;) {
            writeFrame<Format, kChannels>(out, i, false, work[2 * i], work[2 * i + 1]);
        }
    }
    releaseBlock<Format>(work);
    return 1;
}

// A block of more than PTRDIFF_MAX bytes cannot exist in the address space (with 32-bit
// pointers: more than 2 GiB), and its sample offsets would wrap size_t: such a block is
// refused (result 0) before anything is read, written or tested. channels x frames x 4 fits
// 64 bits for any two int counts.
// Out of line, so that the frame loops are compiled as without it; process() calls it only
// for a block of more than kSamplesFitAnyType samples.
[[gnu::noinline]] bool blockFitsAddressSpace(int frames, int channels, uint64_t bytesPerSample) {
    const uint64_t bytes =
        static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames) * bytesPerSample;
    return bytes <= static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

// Samples of a block that fits the address space at 4 bytes a sample (the widest type).
constexpr uint64_t kSamplesFitAnyType =
    static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 4;

template <typename Format>
int processBlock(SoundNormalizer_24DRC& n, const Kernels& kernels, void* in, void* out, int frames,
                 int32_t layout, int channels) {
    if (frames > 0 && layout == kLayout5Point1) {
        return processFolded<Format, Layout::k5Point1>(n, kernels, in, out, frames);
    }
    if (frames > 0 && layout == kLayout7Point1) {
        return processFolded<Format, Layout::k7Point1>(n, kernels, in, out, frames);
    }
    return processPlain<Format>(n, kernels, in, out, frames, channels);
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
      mCompressorSlope(CompressorLimiter_24DRC::DefaultCompressorSlope),
      mX86Kernels(&mav::x86::kernels()) {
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

void SoundNormalizer_24DRC::setTraceObserver(TraceObserver_24DRC* observer) {
    mMonoStrategy->setTraceObserver(observer);
    mStereoStrategy->setTraceObserver(observer);
}

void SoundNormalizer_24DRC::prepareGainTables() {
    if (mCurrentStrategy == mMonoStrategy) {
        mMonoStrategy->prepareGainTables();
    } else {
        mStereoStrategy->prepareGainTables();
    }
}

void SoundNormalizer_24DRC::completeGainTables() {
    if (mCurrentStrategy == mMonoStrategy) {
        mMonoStrategy->completeGainTables();
    } else {
        mStereoStrategy->completeGainTables();
    }
}

void SoundNormalizer_24DRC::flushFilters() {
    if (mCurrentStrategy != nullptr) mCurrentStrategy->flushFilters();
}

int SoundNormalizer_24DRC::process(void* in, void* out, int frames) {
    frames = framesOrZero(frames);
    const int channels = mChannelLayout == kLayout5Point1   ? 6
                         : mChannelLayout == kLayout7Point1 ? 8
                                                            : mNumChannels;
    if (static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames) > kSamplesFitAnyType)
        [[unlikely]] {
        const uint64_t bytesPerSample = mPCMtype == NORMALIZER_PCM_16_BIT          ? 2
                                        : mPCMtype == NORMALIZER_PCM_24_BIT_PACKED ? 3
                                                                                   : 4;
        if (!blockFitsAddressSpace(frames, channels, bytesPerSample)) return 0;
    }
    switch (mPCMtype) {
        case NORMALIZER_PCM_16_BIT:
            return processBlock<Word<int16_t>>(*this, *mX86Kernels, in, out, frames, mChannelLayout,
                                               channels);
        case NORMALIZER_PCM_24_BIT_IN_32:
            return processBlock<Word<int32_t>>(*this, *mX86Kernels, in, out, frames, mChannelLayout,
                                               channels);
        case NORMALIZER_PCM_24_BIT_PACKED:
            return processBlock<Packed>(*this, *mX86Kernels, in, out, frames, mChannelLayout,
                                        channels);
        case NORMALIZER_PCM_24_BIT_IN_UPPER:
            return processBlock<Upper>(*this, *mX86Kernels, in, out, frames, mChannelLayout,
                                       channels);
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
