// SPDX-License-Identifier: Apache-2.0
// LV2 plugins of the normalizer: mono, stereo, 5.1 and 7.1 plugins in the bundle
// soundnormalizer.lv2 (described by manifest.ttl and soundnormalizer.ttl beside this
// binary), with the ports of plugins/common/PortLayout.h.
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <new>

#include "PluginControls.h"
#include "PluginInstance.h"
#include "PortLayout.h"

namespace {

using namespace mav::plugin;

template <int Set>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    try {
        return new PluginInstance(kChannelSets[Set].channels, rate);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void connect(LV2_Handle h, uint32_t port, void* data) {
    static_cast<PluginInstance*>(h)->connect(port, data);
}

void activate(LV2_Handle h) { static_cast<PluginInstance*>(h)->engine.activate(); }

void run(LV2_Handle h, uint32_t frames) { static_cast<PluginInstance*>(h)->run(frames); }

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) { delete static_cast<PluginInstance*>(h); }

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

// LV2_SYMBOL_EXPORT carries extern "C" and the default visibility.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < kChannelSetCount ? &kPlugins[index] : nullptr;
}
