// LV2 plugins of the normalizer: mono, stereo, 5.1 and 7.1 plugins in the bundle
// soundnormalizer.lv2 (described by manifest.ttl and soundnormalizer.ttl beside this
// binary), with the ports of plugins/common/PortLayout.h.
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <new>

#include "PluginControls.h"
#include "PluginNormalizer.h"
#include "PortLayout.h"

namespace {

using namespace mav::plugin;

struct Instance {
    PluginNormalizer engine;
    PortLayout layout;
    std::array<const float*, kControlCount> controls{};
    std::array<float*, 2> meters{};
    float* latency = nullptr;
    std::array<const float*, kMaxChannels> in{};
    std::array<float*, kMaxChannels> out{};
    std::array<float, kControlCount> values{};

    Instance(int channels, double rate) : engine(channels, rate), layout{channels} {}
};

template <int Set>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    try {
        return new Instance(kChannelSets[Set].channels, rate);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void connect(LV2_Handle h, uint32_t port, void* data) {
    auto* inst = static_cast<Instance*>(h);
    const PortLayout& l = inst->layout;
    const auto channels = static_cast<uint32_t>(l.channels);
    if (port < kControlCount) {
        inst->controls[port] = static_cast<const float*>(data);
    } else if (port < l.latency()) {
        inst->meters[port - l.meter(0)] = static_cast<float*>(data);
    } else if (port == l.latency()) {
        inst->latency = static_cast<float*>(data);
    } else if (port < l.in(channels)) {
        inst->in[port - l.in(0)] = static_cast<const float*>(data);
    } else if (port < l.count()) {
        inst->out[port - l.out(0)] = static_cast<float*>(data);
    }
}

void activate(LV2_Handle h) { static_cast<Instance*>(h)->engine.activate(); }

void run(LV2_Handle h, uint32_t frames) {
    auto* inst = static_cast<Instance*>(h);
    for (uint32_t c = 0; c < kControlCount; ++c) {
        inst->values[c] = inst->controls[c] ? *inst->controls[c] : kControls[c].def;
    }
    inst->engine.run(inst->values.data(), inst->in.data(), inst->out.data(), frames);
    for (uint32_t m = 0; m < inst->layout.meters(); ++m) {
        if (float* meter = inst->meters[m]) {
            *meter = inst->engine.gainReductionDb(static_cast<int>(m));
        }
    }
    if (inst->latency) *inst->latency = 0.0f;
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) { delete static_cast<Instance*>(h); }

const void* extensionData(const char*) { return nullptr; }

constexpr LV2_Descriptor kPlugins[kChannelSetCount] = {
    {"urn:mav:soundnormalizer:mono", instantiate<0>, connect, activate, run, deactivate, cleanup,
     extensionData},
    {"urn:mav:soundnormalizer:stereo", instantiate<1>, connect, activate, run, deactivate, cleanup,
     extensionData},
    {"urn:mav:soundnormalizer:surround51", instantiate<2>, connect, activate, run, deactivate,
     cleanup, extensionData},
    {"urn:mav:soundnormalizer:surround71", instantiate<3>, connect, activate, run, deactivate,
     cleanup, extensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < kChannelSetCount ? &kPlugins[index] : nullptr;
}
