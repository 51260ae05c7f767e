// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the normalizer's public entry under a hostile sequence of calls.
//
// Input: byte 0 gives the number of operations (0 to 64); each operation is a record of
// 6 bytes, an opcode and its arguments (values picked from tables of hostile choices, or
// raw; bytes past the end read as 0); the bytes after the last record are the sample data,
// used in a loop (a fixed noise when there are none). Every operation runs on two twin normalizers;
// for the processing calls one twin works in place and the other from a distinct input buffer into
// an output buffer filled with garbage. Every buffer is allocated at exactly the size the headers
// give for the current configuration, so a read or write beyond it is an AddressSanitizer report.
//
// Checked: setters and getters agree and keep the documented invariants; process() returns
// 1; the twins' outputs are identical; an input of types 0 and 1 (and of process16 and
// process24) is untouched when apart; type 3 output has bits 7..0 clear; type 1 output
// stays within 24 bits; a 5.1 or 7.1 block leaves the other channels silent; the
// conversion and fold helpers give the same result in place and apart, and rePack undoes
// unPack.
#include <ProcessingStrategy_24DRC.h>
#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "FuzzCheck.h"
#include "FuzzInput.h"

namespace {

using android::NORMALIZER_PCM_TYPE;
using android::SoundNormalizer_24DRC;
using android::SoundNormalizerUtil;
using mav_fuzz::FuzzInput;

constexpr size_t kMaxOps = 64;
constexpr size_t kOpBytes = 6;  // opcode, choice byte, up to 4 bytes of a raw value
// Upper bound of one buffer; larger frame counts are cut to fit (to 0 for huge counts of
// channels), which keeps every run fast.
constexpr size_t kMaxBufferBytes = 32 * 1024;
constexpr int32_t kMin24 = -8388608;
constexpr int32_t kMax24 = 8388607;

// clang-format off
constexpr int kPcmTypes[] = {0, 1, 2, 3, 4, -1, INT_MIN, INT_MAX};
constexpr int kChannels[] = {0, -1, INT_MIN, 1, 2, 3, 4, 5, 6, 7, 8, 9, INT_MAX};
constexpr int kRates[] = {0, -1, INT_MIN, 1, 2, 1000, 8000, 11025, 16000, 22050, 32000, 44100,
                          48000, 88200, 96000, 192000, 384000, INT_MAX};
constexpr int kFrames[] = {INT_MIN, -1, 0, 1, 2, 3, 7, 8, 15, 16, 64, 240, 479, 480, 481, 1024,
                           4096, 4097};
const float kFloats[] = {
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f,
    0.42f, 0.5f, 1.0f, 1.0001f, -0.0001f, 6.0f, 7.0f, 18.06f, 30.0f, 30.5f, 100.0f, -1.0f,
    -30.0f, -100.0f, 1e10f, -1e10f};
constexpr int16_t kThresholds[] = {INT16_MIN, -1, 0, 1, 29, 30, 31, 4000, 13500, 32766,
                                   INT16_MAX};
// clang-format on

enum Op : uint8_t {
    kSetPcmType,
    kSetNumChannels,
    kSetSamplerate,
    kSetMakeupGain,
    kSetMakeupGainBias24,
    kSetLimiterSlope,
    kSetCompressorSlope,
    kSetLimiterThreshold,
    kSetCompressorThreshold,
    kSetFeaturePreFilter,
    kSetNumSampleLenPerCh,
    kSetDefaultSettings,
    kSetDefaultSettings24,
    kInitialize,
    kInitialize24,
    kFlushFilters,
    kProcess,
    kProcess16,
    kProcess24,
    kConversion,
    kFold,
    kOpCount
};

// A heap array of exactly n elements (never null, also for n = 0).
template <typename T>
struct Buffer {
    explicit Buffer(size_t count) : n(count), p(new T[count]()) {}
    Buffer(const Buffer& other) : Buffer(other.n) { std::copy_n(other.p.get(), n, p.get()); }
    T* data() const { return p.get(); }
    T& operator[](size_t i) const { return p[i]; }
    bool operator==(const Buffer& other) const {
        return n == other.n && std::equal(p.get(), p.get() + n, other.p.get());
    }
    size_t n;
    std::unique_ptr<T[]> p;
};

// The sample data: the input's remaining bytes in a loop, or a fixed noise without any.
class SamplePool {
public:
    SamplePool(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint8_t byte() {
        if (mSize == 0) {
            mNoise = mNoise * 1664525u + 1013904223u;
            return static_cast<uint8_t>(mNoise >> 24);
        }
        const uint8_t b = mData[mPos];
        if (++mPos == mSize) mPos = 0;
        return b;
    }
    int16_t s16() { return static_cast<int16_t>(byte() | (byte() << 8)); }
    // A 24-bit working value, sign-extended.
    int32_t s24() {
        const uint32_t u = byte() | (byte() << 8) | (static_cast<uint32_t>(byte()) << 16);
        return static_cast<int32_t>(u << 8) >> 8;
    }
    int32_t s32() {
        return static_cast<int32_t>(byte() | (byte() << 8) | (static_cast<uint32_t>(byte()) << 16) |
                                    (static_cast<uint32_t>(byte()) << 24));
    }
    template <typename T, typename Gen>
    Buffer<T> make(size_t n, Gen gen) {
        Buffer<T> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<T>((this->*gen)());
        return b;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    uint32_t mNoise = 12345u;
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A frame count for units of unitBytes (a frame of the current layout): negative counts
// stay as they are (they count as 0), positive ones are cut to fit kMaxBufferBytes.
int fitFrames(int frames, size_t unitBytes) {
    if (frames <= 0) return frames;
    const size_t most = kMaxBufferBytes / unitBytes;
    return static_cast<int>(std::min(static_cast<size_t>(frames), most));
}
size_t count(int frames) { return frames > 0 ? static_cast<size_t>(frames) : 0; }

size_t bytesPerSample(NORMALIZER_PCM_TYPE type) {
    return type == android::NORMALIZER_PCM_16_BIT          ? 2
           : type == android::NORMALIZER_PCM_24_BIT_PACKED ? 3
                                                           : 4;
}

// Samples per frame of the caller's buffer for process().
size_t samplesPerFrame(const SoundNormalizer_24DRC& n) {
    switch (n.getChannelLayout()) {
        case 1: return 6;
        case 2: return 8;
        default: return static_cast<size_t>(n.getNumChannels());
    }
}

// Samples per frame that process16 and process24 work on: those of the current strategy.
size_t strategySamplesPerFrame(const SoundNormalizer_24DRC& n) {
    const void* current = n.getCurrentStrategy();
    return current == static_cast<const void*>(n.getMonoStrategy()) ? 1 : 2;
}

void checkInvariants(const SoundNormalizer_24DRC& n) {
    const int layout = n.getChannelLayout();
    FUZZ_CHECK(layout >= 0 && layout <= 2);
    FUZZ_CHECK(n.getNumChannels() >= 1);
    FUZZ_CHECK(n.getNumChannels() != 6 && n.getNumChannels() != 8);
    FUZZ_CHECK(static_cast<uint32_t>(n.GetPCMtype()) <= 3);
    const void* current = n.getCurrentStrategy();
    const void* mono = n.getMonoStrategy();
    const void* stereo = n.getStereoStrategy();
    FUZZ_CHECK(current == mono || current == stereo);
    if (layout != 0) FUZZ_CHECK(n.getNumChannels() == 2 && current == stereo);
    FUZZ_CHECK(n.getSamplerate() > 0);
}

// The observable configuration of the twins must stay equal.
void checkTwins(const SoundNormalizer_24DRC& a, const SoundNormalizer_24DRC& b) {
    FUZZ_CHECK(a.GetPCMtype() == b.GetPCMtype());
    FUZZ_CHECK(a.getNumChannels() == b.getNumChannels());
    FUZZ_CHECK(a.getChannelLayout() == b.getChannelLayout());
    FUZZ_CHECK(a.getSamplerate() == b.getSamplerate());
    FUZZ_CHECK((a.getCurrentStrategy() == static_cast<const void*>(a.getMonoStrategy())) ==
               (b.getCurrentStrategy() == static_cast<const void*>(b.getMonoStrategy())));
    FUZZ_CHECK(a.getFeaturePreFilter() == b.getFeaturePreFilter());
    FUZZ_CHECK(a.getFeaturePreFilter24() == b.getFeaturePreFilter24());
    FUZZ_CHECK(a.isBiasCheckPending() == b.isBiasCheckPending());
    FUZZ_CHECK(a.isBiasCheckPending24() == b.isBiasCheckPending24());
}

// Sample k of a buffer of PCM type `type`, as a signed value of its format.
int32_t sampleAt(const uint8_t* bytes, NORMALIZER_PCM_TYPE type, size_t k) {
    switch (type) {
        case android::NORMALIZER_PCM_16_BIT: {
            int16_t s;
            std::memcpy(&s, bytes + 2 * k, sizeof s);
            return s;
        }
        case android::NORMALIZER_PCM_24_BIT_PACKED: {
            const uint32_t u = bytes[3 * k] | (bytes[3 * k + 1] << 8) |
                               (static_cast<uint32_t>(bytes[3 * k + 2]) << 16);
            return static_cast<int32_t>(u << 8) >> 8;
        }
        default: {
            int32_t w;
            std::memcpy(&w, bytes + 4 * k, sizeof w);
            return w;
        }
    }
}

// An unfolded block: 5.1 carries the pair on the front and the surround channels with
// centre and LFE silent; 7.1 only on the front pair.
template <typename Get>
void checkUnfolded(int layout, size_t frames, Get get) {
    for (size_t f = 0; f < frames; ++f) {
        if (layout == 1) {
            const size_t b = 6 * f;
            FUZZ_CHECK(get(b + 2) == 0 && get(b + 3) == 0);
            FUZZ_CHECK(get(b + 4) == get(b) && get(b + 5) == get(b + 1));
        } else if (layout == 2) {
            for (size_t c = 2; c < 8; ++c) FUZZ_CHECK(get(8 * f + c) == 0);
        }
    }
}

// A caller's block of T samples of `type`: 16-bit and packed samples are any bits, type 1
// holds 24-bit values, type 3 any word.
Buffer<uint8_t> makeBlock(SamplePool& pool, NORMALIZER_PCM_TYPE type, size_t samples) {
    Buffer<uint8_t> b(samples * bytesPerSample(type));
    for (size_t k = 0; k < samples; ++k) {
        int32_t v = 0;
        switch (type) {
            case android::NORMALIZER_PCM_16_BIT: {
                const int16_t s = pool.s16();
                std::memcpy(b.data() + 2 * k, &s, sizeof s);
                break;
            }
            case android::NORMALIZER_PCM_24_BIT_IN_32:
                v = pool.s24();
                std::memcpy(b.data() + 4 * k, &v, sizeof v);
                break;
            case android::NORMALIZER_PCM_24_BIT_PACKED:
                for (size_t i = 0; i < 3; ++i) b[3 * k + i] = pool.byte();
                break;
            case android::NORMALIZER_PCM_24_BIT_IN_UPPER:
                v = pool.s32();
                std::memcpy(b.data() + 4 * k, &v, sizeof v);
                break;
        }
    }
    return b;
}

void opProcess(SoundNormalizer_24DRC& inPlace, SoundNormalizer_24DRC& apart, FuzzInput& in,
               SamplePool& pool) {
    const NORMALIZER_PCM_TYPE type = inPlace.GetPCMtype();
    const size_t perFrame = samplesPerFrame(inPlace);
    const int frames =
        fitFrames(in.pick(kFrames, [&] { return in.u16(); }), perFrame * bytesPerSample(type));
    const size_t samples = perFrame * count(frames);
    const Buffer<uint8_t> source = makeBlock(pool, type, samples);

    Buffer<uint8_t> a = source;
    FUZZ_CHECK(inPlace.process(a.data(), a.data(), frames) == 1);
    Buffer<uint8_t> bIn = source;
    Buffer<uint8_t> bOut = pool.make<uint8_t>(source.n, &SamplePool::byte);
    FUZZ_CHECK(apart.process(bIn.data(), bOut.data(), frames) == 1);

    FUZZ_CHECK(a == bOut);
    if (type == android::NORMALIZER_PCM_16_BIT || type == android::NORMALIZER_PCM_24_BIT_IN_32) {
        FUZZ_CHECK(bIn == source);
    }
    for (size_t k = 0; k < samples; ++k) {
        const int32_t v = sampleAt(bOut.data(), type, k);
        if (type == android::NORMALIZER_PCM_24_BIT_IN_UPPER) FUZZ_CHECK((v & 0xFF) == 0);
        if (type == android::NORMALIZER_PCM_24_BIT_IN_32) FUZZ_CHECK(v >= kMin24 && v <= kMax24);
    }
    checkUnfolded(inPlace.getChannelLayout(), count(frames),
                  [&](size_t k) { return sampleAt(bOut.data(), type, k); });
}

// process16 (is16) or process24 on the samples of the current strategy.
template <typename T>
void opProcessPath(SoundNormalizer_24DRC& inPlace, SoundNormalizer_24DRC& apart, FuzzInput& in,
                   SamplePool& pool) {
    constexpr bool is16 = sizeof(T) == 2;
    const size_t perFrame = strategySamplesPerFrame(inPlace);
    const int frames = fitFrames(in.pick(kFrames, [&] { return in.u16(); }), perFrame * sizeof(T));
    const size_t samples = perFrame * count(frames);
    const Buffer<T> source =
        is16 ? pool.make<T>(samples, &SamplePool::s16) : pool.make<T>(samples, &SamplePool::s24);
    Buffer<T> a = source;
    Buffer<T> bIn = source;
    Buffer<T> bOut =
        is16 ? pool.make<T>(samples, &SamplePool::s16) : pool.make<T>(samples, &SamplePool::s32);
    if constexpr (is16) {
        inPlace.process16(a.data(), a.data(), frames);
        apart.process16(bIn.data(), bOut.data(), frames);
    } else {
        inPlace.process24(a.data(), a.data(), frames);
        apart.process24(bIn.data(), bOut.data(), frames);
        for (size_t k = 0; k < samples; ++k) FUZZ_CHECK(bOut[k] >= kMin24 && bOut[k] <= kMax24);
    }
    FUZZ_CHECK(a == bOut);
    FUZZ_CHECK(bIn == source);
}

void opConversion(SoundNormalizer_24DRC& n, FuzzInput& in, SamplePool& pool) {
    const uint8_t which = in.byte() % 4;
    const int samples = fitFrames(in.pick(kFrames, [&] { return in.u16(); }), 4);
    const size_t s = count(samples);
    switch (which) {
        case 0:
        case 1: {  // shiftToLow, shiftToHigh: the same words in place and apart
            const Buffer<int32_t> source = pool.make<int32_t>(s, &SamplePool::s32);
            Buffer<int32_t> a = source;
            Buffer<int32_t> b(s);
            if (which == 0) {
                n.shiftToLow(a.data(), a.data(), samples);
                n.shiftToLow(source.data(), b.data(), samples);
                for (size_t k = 0; k < s; ++k) FUZZ_CHECK(b[k] >= kMin24 && b[k] <= kMax24);
            } else {
                n.shiftToHigh(a.data(), a.data(), samples);
                n.shiftToHigh(source.data(), b.data(), samples);
                for (size_t k = 0; k < s; ++k) FUZZ_CHECK((b[k] & 0xFF) == 0);
            }
            FUZZ_CHECK(a == b);
            break;
        }
        default: {  // unPack into words, then rePack apart and in place: the bytes come back
            const Buffer<char> packed = pool.make<char>(3 * s, &SamplePool::byte);
            Buffer<char> words(4 * s);
            n.unPack(packed.data(), words.data(), samples);
            for (size_t k = 0; k < s; ++k) {
                int32_t w;
                std::memcpy(&w, words.data() + 4 * k, sizeof w);
                FUZZ_CHECK(w >= kMin24 && w <= kMax24);
            }
            Buffer<char> repacked(3 * s);
            n.rePack(words.data(), repacked.data(), samples);
            FUZZ_CHECK(repacked == packed);
            n.rePack(words.data(), words.data(), samples);
            FUZZ_CHECK(std::equal(packed.data(), packed.data() + 3 * s, words.data()));
            break;
        }
    }
}

template <typename T>
void opFold(FuzzInput& in, SamplePool& pool, uint8_t which) {
    constexpr bool is16 = sizeof(T) == 2;
    const bool to8 = (which & 1) != 0;
    const size_t width = to8 ? 8 : 6;
    const int frames = fitFrames(in.pick(kFrames, [&] { return in.u16(); }), width * sizeof(T));
    const size_t f = count(frames);
    Buffer<T> buf = is16 ? pool.make<T>(width * f, &SamplePool::s16)
                         : pool.make<T>(width * f, &SamplePool::s24);
    if ((which & 2) == 0) {  // fold, 7.1 also from a distinct input into 2 x frames samples
        if (!to8) {
            if constexpr (is16)
                SoundNormalizerUtil::native_Downmix_foldFrom5Point1(frames, buf.data());
            else
                SoundNormalizerUtil::native_Downmix_foldFrom5Point1_24(frames, buf.data());
            return;
        }
        const Buffer<T> source = buf;
        Buffer<T> out(2 * f);
        if constexpr (is16) {
            SoundNormalizerUtil::native_Downmix_foldFrom7Point1(buf.data(), buf.data(), frames);
            SoundNormalizerUtil::native_Downmix_foldFrom7Point1(source.data(), out.data(), frames);
        } else {
            SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(buf.data(), buf.data(), frames);
            SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(source.data(), out.data(),
                                                                   frames);
        }
        FUZZ_CHECK(std::equal(out.data(), out.data() + 2 * f, buf.data()));
        return;
    }
    if constexpr (is16) {
        if (to8)
            SoundNormalizerUtil::unFoldStereoTo8(frames, buf.data());
        else
            SoundNormalizerUtil::unFoldStereoTo6(frames, buf.data());
    } else {
        if (to8)
            SoundNormalizerUtil::unFoldStereoTo8_24(frames, buf.data());
        else
            SoundNormalizerUtil::unFoldStereoTo6_24(frames, buf.data());
    }
    checkUnfolded(to8 ? 2 : 1, f, [&](size_t k) { return static_cast<int32_t>(buf[k]); });
}

// One operation on both twins.
void runOp(SoundNormalizer_24DRC& a, SoundNormalizer_24DRC& b, FuzzInput& in, SamplePool& pool) {
    const uint8_t op = in.byte() % kOpCount;
    SoundNormalizer_24DRC* twins[] = {&a, &b};
    switch (op) {
        case kSetPcmType: {
            const int code = in.pick(kPcmTypes, [&] { return in.i32(); });
            const NORMALIZER_PCM_TYPE previous = a.GetPCMtype();
            const int expected = static_cast<uint32_t>(code) <= 3 ? 1 : 0;
            for (auto* n : twins) {
                FUZZ_CHECK(n->SetPCMtype(static_cast<NORMALIZER_PCM_TYPE>(code)) == expected);
                FUZZ_CHECK(n->GetPCMtype() == (expected ? code : previous));
            }
            break;
        }
        case kSetNumChannels: {
            const int channels = in.pick(kChannels, [&] { return in.i32(); });
            const int previousCount = a.getNumChannels();
            const int previousLayout = a.getChannelLayout();
            for (auto* n : twins) {
                n->setNumChannels(channels);
                const void* current = n->getCurrentStrategy();
                if (channels < 1) {
                    FUZZ_CHECK(n->getNumChannels() == previousCount);
                    FUZZ_CHECK(n->getChannelLayout() == previousLayout);
                } else if (channels == 6 || channels == 8) {
                    FUZZ_CHECK(n->getChannelLayout() == (channels == 6 ? 1 : 2));
                } else {
                    FUZZ_CHECK(n->getChannelLayout() == 0 && n->getNumChannels() == channels);
                    if (channels == 1) FUZZ_CHECK(current == n->getMonoStrategy());
                }
            }
            break;
        }
        case kSetSamplerate: {
            const int rate = in.pick(kRates, [&] { return in.i32(); });
            const int previous = a.getSamplerate();
            for (auto* n : twins) {
                n->setSamplerate(rate);
                FUZZ_CHECK(n->getSamplerate() == (rate > 0 ? rate : previous));
            }
            break;
        }
        case kSetMakeupGain:
        case kSetMakeupGainBias24:
        case kSetLimiterSlope:
        case kSetCompressorSlope: {
            const float v = in.pick(kFloats, [&] { return in.f32(); });
            for (auto* n : twins) {
                if (op == kSetMakeupGain) {
                    n->setMakeupGain(v);
                    FUZZ_CHECK(sameBits(n->getMakeupGain(), v));
                } else if (op == kSetMakeupGainBias24) {
                    n->setMakeupGainBias24(v);
                    FUZZ_CHECK(sameBits(n->getMakeupGainBias24(), v));
                } else if (op == kSetLimiterSlope) {
                    n->setLimiterSlope(v);
                    FUZZ_CHECK(sameBits(n->getLimiterSlope(), v));
                } else {
                    n->setCompressorSlope(v);
                    FUZZ_CHECK(sameBits(n->getCompressorSlope(), v));
                }
            }
            break;
        }
        case kSetLimiterThreshold:
        case kSetCompressorThreshold: {
            const int16_t t = in.pick(kThresholds, [&] { return in.u16(); });
            for (auto* n : twins) {
                if (op == kSetLimiterThreshold) {
                    n->setLimiterThreshold(t);
                    FUZZ_CHECK(n->getLimiterThreshold() == t);
                } else {
                    n->setCompressorThreshold(t);
                    FUZZ_CHECK(n->getCompressorThreshold() == t);
                }
            }
            break;
        }
        case kSetFeaturePreFilter: {
            const bool on = (in.byte() & 1) != 0;
            for (auto* n : twins) {
                n->setFeaturePreFilter(on);
                FUZZ_CHECK(n->getFeaturePreFilter() == on && n->getFeaturePreFilter24() == on);
            }
            break;
        }
        case kSetNumSampleLenPerCh: {
            const int bytes = in.i32();
            for (auto* n : twins) n->setNumSampleLenPerCh(bytes);
            break;
        }
        case kSetDefaultSettings:
            for (auto* n : twins) n->setDefaultSettings();
            break;
        case kSetDefaultSettings24:
            for (auto* n : twins) n->setDefaultSettings24();
            break;
        case kInitialize:
            for (auto* n : twins) n->initialize();
            break;
        case kInitialize24:
            for (auto* n : twins) n->initialize24();
            break;
        case kFlushFilters:
            for (auto* n : twins) n->flushFilters();
            break;
        case kProcess:
        case kProcess16:
        case kProcess24: {
            // Which twin works in place.
            const bool swap = (in.byte() & 1) != 0;
            SoundNormalizer_24DRC& inPlace = swap ? b : a;
            SoundNormalizer_24DRC& apart = swap ? a : b;
            if (op == kProcess) opProcess(inPlace, apart, in, pool);
            if (op == kProcess16) opProcessPath<short>(inPlace, apart, in, pool);
            if (op == kProcess24) opProcessPath<int>(inPlace, apart, in, pool);
            break;
        }
        case kConversion: opConversion(a, in, pool); break;
        case kFold: {
            const uint8_t which = in.byte() % 8;
            if (which & 4)
                opFold<int>(in, pool, which);
            else
                opFold<short>(in, pool, which);
            break;
        }
        default: break;
    }
    checkInvariants(a);
    checkInvariants(b);
    checkTwins(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t ops = data[0] % (kMaxOps + 1);
    const size_t samplesAt = std::min(size, 1 + ops * kOpBytes);
    SamplePool pool(data + samplesAt, size - samplesAt);
    auto a = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    auto b = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    for (size_t i = 0; i < ops; ++i) {
        const size_t at = std::min(size, 1 + i * kOpBytes);
        FuzzInput op(data + at, std::min(kOpBytes, size - at));
        runOp(*a, *b, op, pool);
    }
    return 0;
}
