// SPDX-License-Identifier: Apache-2.0
// The C handle: one SoundNormalizer_24DRC and the configuration last applied to it (kept so
// that mav_sn_reset can build the same normalizer afresh).
#include <utils/RefBase.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "SoundNormalizer_24DRC.h"
#include "soundnormalizer.h"

struct mav_sn_normalizer {
    android::sp<android::SoundNormalizer_24DRC> normalizer;
    mav_sn_config config;
    // Type 2 with max_frames: the working words of a block, reserved by configure.
    std::vector<int32_t> packedWork;
};

namespace {

using android::SoundNormalizer_24DRC;

// The first version of mav_sn_config ends with compressor_slope; later fields are optional
// (0 when the caller's struct ends before them).
constexpr size_t kConfigSizeV1 = offsetof(mav_sn_config, compressor_slope) + sizeof(float);
static_assert(kConfigSizeV1 == offsetof(mav_sn_config, max_frames));

// A block of more than PTRDIFF_MAX bytes cannot exist (with 32-bit pointers: more than
// 2 GiB, which 8 channels of 4-byte samples reach at 2^26 frames); the normalizer refuses it
// as well, which would otherwise read as a failed allocation.
bool blockFitsAddressSpace(const mav_sn_config& c, int frames) {
    const uint64_t bytesPerSample = c.pcm_type == MAV_SN_PCM_16          ? 2
                                    : c.pcm_type == MAV_SN_PCM_24_PACKED ? 3
                                                                         : 4;
    const uint64_t bytes =
        static_cast<uint64_t>(c.channels) * static_cast<uint64_t>(frames) * bytesPerSample;
    return bytes <= static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

bool validChannels(int32_t channels) {
    return channels == 1 || channels == 2 || channels == 6 || channels == 8;
}

bool finite(float v) { return std::isfinite(v); }

bool validConfig(const mav_sn_config& c) {
    return c.pcm_type >= MAV_SN_PCM_16 && c.pcm_type <= MAV_SN_PCM_24_IN_UPPER &&
           validChannels(c.channels) && c.sample_rate > 0 && finite(c.makeup_gain_db) &&
           finite(c.gain_bias24_db) && finite(c.limiter_slope) && finite(c.compressor_slope) &&
           c.max_frames >= 0 && blockFitsAddressSpace(c, c.max_frames);
}

// Words of the type 2 working buffer that config asks for (0: none).
size_t packedWorkWords(const mav_sn_config& c) {
    if (c.pcm_type != MAV_SN_PCM_24_PACKED) return 0;
    return static_cast<size_t>(c.max_frames) * static_cast<size_t>(c.channels);
}

bool validTuning(const mav_sn_tuning& t) {
    return finite(t.makeup_gain_db) && finite(t.gain_bias24_db) && finite(t.limiter_slope) &&
           finite(t.compressor_slope);
}

// The tuning setters in the order of SoundNormalizerUtil::setParamToNormalizer: the bias
// before the gain, so that the 24-bit path's makeup gain includes it. The gain tables of the
// new curve are restarted here with their first step, as setParamToNormalizer does.
void applyTuningValues(SoundNormalizer_24DRC& n, const mav_sn_config& c) {
    n.setMakeupGainBias24(c.gain_bias24_db);
    n.setMakeupGain(c.makeup_gain_db);
    n.setFeaturePreFilter(c.pre_filter != 0);
    n.setLimiterThreshold(c.limiter_threshold);
    n.setLimiterSlope(c.limiter_slope);
    n.setCompressorThreshold(c.compressor_threshold);
    n.setCompressorSlope(c.compressor_slope);
    n.prepareGainTables();
}

void applyConfig(SoundNormalizer_24DRC& n, const mav_sn_config& c) {
    n.SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(c.pcm_type));
    n.setNumChannels(c.channels);
    n.setSamplerate(c.sample_rate);
    if ((c.bias_check & MAV_SN_PATH_16) != 0) n.initialize();
    // initialize24 clears the gain bias, which is set again just below.
    if ((c.bias_check & MAV_SN_PATH_24) != 0) n.initialize24();
    applyTuningValues(n, c);
}

// A new normalizer with `config` applied; null when memory runs out.
android::sp<SoundNormalizer_24DRC> makeNormalizer(const mav_sn_config& config) {
    try {
        android::sp<SoundNormalizer_24DRC> n =
            android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
        applyConfig(*n, config);
        return n;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A type 2 block through the reserved buffer: the packed samples unpacked into working words,
// the words processed as type 1 (the same 24-bit path, fold and unfold on the same values as
// type 2's own scratch array gets), packed back into out. The normalizer's type is 1 for the
// call only.
int processPackedReserved(SoundNormalizer_24DRC& n, const void* in, void* out, int frames,
                          size_t samples, int32_t* work) {
    const int count = static_cast<int>(samples);  // the caller checked that it fits
    n.unPack(static_cast<char*>(const_cast<void*>(in)), reinterpret_cast<char*>(work), count);
    n.SetPCMtype(android::NORMALIZER_PCM_24_BIT_IN_32);
    const int result = n.process(work, work, frames);
    n.SetPCMtype(android::NORMALIZER_PCM_24_BIT_PACKED);
    n.rePack(reinterpret_cast<char*>(work), static_cast<char*>(out), count);
    return result == 1 ? MAV_SN_OK : MAV_SN_ERR_NO_MEMORY;
}

}  // namespace

extern "C" {

void mav_sn_config_init(mav_sn_config* config) {
    if (config == nullptr) return;
    std::memset(config, 0, sizeof *config);
    config->struct_size = sizeof *config;
    config->pcm_type = MAV_SN_PCM_16;
    config->channels = 2;
    config->sample_rate = 44100;
    config->pre_filter = 0;
    config->bias_check = MAV_SN_PATH_16 | MAV_SN_PATH_24;
    config->makeup_gain_db = 6.0f;
    config->gain_bias24_db = 0.0f;
    config->limiter_threshold = 13500;
    config->compressor_threshold = 4000;
    config->limiter_slope = 1.0f;
    config->compressor_slope = 0.42f;
}

mav_sn_normalizer* mav_sn_create(void) {
    auto* handle = new (std::nothrow) mav_sn_normalizer;
    if (handle == nullptr) return nullptr;
    mav_sn_config_init(&handle->config);
    handle->normalizer = makeNormalizer(handle->config);
    if (!handle->normalizer) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void mav_sn_destroy(mav_sn_normalizer* handle) { delete handle; }

int mav_sn_configure(mav_sn_normalizer* handle, const mav_sn_config* config) {
    if (handle == nullptr || config == nullptr || config->struct_size < kConfigSizeV1) {
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    mav_sn_config c;
    std::memset(&c, 0, sizeof c);
    // The fields this version knows, as far as the caller's struct has them.
    std::memcpy(&c, config, config->struct_size < sizeof c ? config->struct_size : sizeof c);
    c.struct_size = sizeof c;
    if (!validConfig(c)) return MAV_SN_ERR_INVALID_ARGUMENT;
    // The buffer grows here (kept when it is large enough: no allocation then).
    const size_t words = packedWorkWords(c);
    if (words > handle->packedWork.size()) {
        try {
            handle->packedWork.resize(words);
        } catch (const std::bad_alloc&) {
            return MAV_SN_ERR_NO_MEMORY;
        }
    }
    applyConfig(*handle->normalizer, c);
    handle->config = c;
    return MAV_SN_OK;
}

int mav_sn_get_config(const mav_sn_normalizer* handle, mav_sn_config* config) {
    if (handle == nullptr || config == nullptr || config->struct_size < sizeof(uint32_t)) {
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    const SoundNormalizer_24DRC& n = *handle->normalizer;
    mav_sn_config c;
    std::memset(&c, 0, sizeof c);
    c.struct_size = config->struct_size;
    c.pcm_type = n.GetPCMtype();
    c.channels = n.getChannelLayout() == 1 ? 6 : n.getChannelLayout() == 2 ? 8 : n.getNumChannels();
    c.sample_rate = n.getSamplerate();
    c.pre_filter = (n.getFeaturePreFilter() ? MAV_SN_PATH_16 : 0) |
                   (n.getFeaturePreFilter24() ? MAV_SN_PATH_24 : 0);
    c.bias_check = (n.isBiasCheckPending() ? MAV_SN_PATH_16 : 0) |
                   (n.isBiasCheckPending24() ? MAV_SN_PATH_24 : 0);
    c.makeup_gain_db = n.getMakeupGain();
    c.gain_bias24_db = n.getMakeupGainBias24();
    c.limiter_threshold = n.getLimiterThreshold();
    c.compressor_threshold = n.getCompressorThreshold();
    c.limiter_slope = n.getLimiterSlope();
    c.compressor_slope = n.getCompressorSlope();
    c.max_frames = handle->config.max_frames;
    const size_t size = config->struct_size < sizeof c ? config->struct_size : sizeof c;
    std::memcpy(config, &c, size);
    return MAV_SN_OK;
}

int mav_sn_process(mav_sn_normalizer* handle, const void* in, void* out, int frames) {
    if (handle == nullptr || in == nullptr || out == nullptr || frames < 0 ||
        !blockFitsAddressSpace(handle->config, frames)) {
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    SoundNormalizer_24DRC& n = *handle->normalizer;
    const size_t samples =
        static_cast<size_t>(frames) * static_cast<size_t>(handle->config.channels);
    if (handle->config.pcm_type == MAV_SN_PCM_24_PACKED && frames > 0 &&
        frames <= handle->config.max_frames && samples <= handle->packedWork.size() &&
        samples <= static_cast<size_t>(std::numeric_limits<int>::max())) {
        return processPackedReserved(n, in, out, frames, samples, handle->packedWork.data());
    }
    // The normalizer only reads `in` when it is not `out` (its documented contract).
    return n.process(const_cast<void*>(in), out, frames) == 1 ? MAV_SN_OK : MAV_SN_ERR_NO_MEMORY;
}

int mav_sn_reset(mav_sn_normalizer* handle) {
    if (handle == nullptr) return MAV_SN_ERR_INVALID_ARGUMENT;
    android::sp<SoundNormalizer_24DRC> fresh = makeNormalizer(handle->config);
    if (!fresh) return MAV_SN_ERR_NO_MEMORY;
    handle->normalizer = std::move(fresh);
    return MAV_SN_OK;
}

int mav_sn_tuning_apply(mav_sn_normalizer* handle, const mav_sn_tuning* tuning) {
    if (handle == nullptr || tuning == nullptr || !validTuning(*tuning)) {
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    const mav_sn_tuning& t = *tuning;
    mav_sn_config c = handle->config;
    c.gain_bias24_db = t.gain_bias24_db;
    c.makeup_gain_db = t.makeup_gain_db;
    c.pre_filter = t.pre_filter != 0 ? 1 : 0;
    c.limiter_threshold = t.limiter_threshold;
    c.limiter_slope = t.limiter_slope;
    c.compressor_threshold = t.compressor_threshold;
    c.compressor_slope = t.compressor_slope;
    applyTuningValues(*handle->normalizer, c);
    handle->config = c;
    return MAV_SN_OK;
}

}  // extern "C"
