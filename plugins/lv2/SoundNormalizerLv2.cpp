// LV2 plugins of the normalizer: a mono and a stereo plugin in the bundle
// soundnormalizer.lv2 (described by manifest.ttl and soundnormalizer.ttl beside this
// binary). Port indices: the control inputs of plugins/common/PluginControls.h, one
// gain-reduction output per channel, the latency output (always 0), the audio inputs, the
// audio outputs.
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "PluginControls.h"
#include "PluginNormalizer.h"

namespace {

using mav::plugin::kControlCount;
using mav::plugin::kControls;
using mav::plugin::PluginNormalizer;

constexpr const char* kMonoUri = "urn:mav:soundnormalizer:mono";
constexpr const char* kStereoUri = "urn:mav:soundnormalizer:stereo";

struct Instance {
    PluginNormalizer engine;
    std::array<const float*, kControlCount> controls{};
    std::array<float*, 2> reduction{};
    float* latency = nullptr;
    std::array<const float*, 2> in{};
    std::array<float*, 2> out{};
    std::array<float, kControlCount> values{};

    Instance(int channels, double rate) : engine(channels, rate) {}
};

LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char*,
                       const LV2_Feature* const*) {
    const int channels = std::strcmp(d->URI, kMonoUri) == 0 ? 1 : 2;
    return new (std::nothrow) Instance(channels, rate);
}

void connect(LV2_Handle h, uint32_t port, void* data) {
    auto* inst = static_cast<Instance*>(h);
    const auto channels = static_cast<uint32_t>(inst->engine.channels());
    if (port < kControlCount) {
        inst->controls[port] = static_cast<const float*>(data);
        return;
    }
    port -= kControlCount;
    if (port < channels) {
        inst->reduction[port] = static_cast<float*>(data);
    } else if (port == channels) {
        inst->latency = static_cast<float*>(data);
    } else if (port < 2 * channels + 1) {
        inst->in[port - channels - 1] = static_cast<const float*>(data);
    } else if (port < 3 * channels + 1) {
        inst->out[port - 2 * channels - 1] = static_cast<float*>(data);
    }
}

void activate(LV2_Handle h) { static_cast<Instance*>(h)->engine.activate(); }

void run(LV2_Handle h, uint32_t frames) {
    auto* inst = static_cast<Instance*>(h);
    for (uint32_t c = 0; c < kControlCount; ++c) {
        inst->values[c] = inst->controls[c] ? *inst->controls[c] : kControls[c].def;
    }
    inst->engine.run(inst->values.data(), inst->in.data(), inst->out.data(), frames);
    for (int c = 0; c < inst->engine.channels(); ++c) {
        if (float* meter = inst->reduction[static_cast<size_t>(c)]) {
            *meter = inst->engine.gainReductionDb(c);
        }
    }
    if (inst->latency) *inst->latency = 0.0f;
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) { delete static_cast<Instance*>(h); }

const void* extensionData(const char*) { return nullptr; }

constexpr LV2_Descriptor kMono = {kMonoUri, instantiate, connect, activate,
                                  run,      deactivate,  cleanup, extensionData};
constexpr LV2_Descriptor kStereo = {kStereoUri, instantiate, connect, activate,
                                    run,        deactivate,  cleanup, extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    switch (index) {
        case 0: return &kMono;
        case 1: return &kStereo;
        default: return nullptr;
    }
}
