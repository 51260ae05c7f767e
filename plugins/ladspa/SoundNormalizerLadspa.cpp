// SPDX-License-Identifier: Apache-2.0
// LADSPA descriptors of the normalizer: mono, stereo, 5.1 and 7.1 plugins in one library,
// soundnormalizer_ladspa.so, with the ports of plugins/common/PortLayout.h. The latency
// output is named "latency" (sox's `ladspa -l` reads a port of that name); the outputs
// carry a default hint (0) because sox asks one of every control port that its command
// line does not give.
//
// LADSPA states a default only as a hint (minimum, low, middle, high, maximum, 0, 1, ...),
// so the defaults here are the nearest hint to the built-in tuning where no hint is exact;
// hosts should be given every control (the commands of docs/plugins.md do).
#include <ladspa.h>

#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "PluginControls.h"
#include "PluginInstance.h"
#include "PortLayout.h"

namespace {

using namespace mav::plugin;

constexpr unsigned long kFirstId = 4871;  // mono; stereo, 5.1 and 7.1 follow

// The host's sample type is the instance's.
static_assert(std::is_same_v<LADSPA_Data, float>);

// The hint of a control's default: exact where a hint states it, else the nearest.
LADSPA_PortRangeHintDescriptor defaultHint(uint32_t c) {
    switch (c) {
        case kMakeupGain: return LADSPA_HINT_DEFAULT_LOW;            // 7.5 (tool: 6.0)
        case kCompressorThreshold: return LADSPA_HINT_DEFAULT_HIGH;  // -15.19 (tool: -18.27)
        case kCompressorSlope: return LADSPA_HINT_DEFAULT_MIDDLE;    // 0.5 (tool: 0.42)
        case kLimiterThreshold: return LADSPA_HINT_DEFAULT_HIGH;     // -15.19 (tool: -7.70)
        case kLimiterSlope: return LADSPA_HINT_DEFAULT_1;
        default: return LADSPA_HINT_DEFAULT_0;  // pre-filter off, no bias, 16-bit path
    }
}

LADSPA_PortRangeHintDescriptor kindHint(uint32_t c) {
    if (c == kPreFilter) return LADSPA_HINT_TOGGLED;
    if (c == kPath) return LADSPA_HINT_INTEGER;
    return 0;
}

LADSPA_Handle instantiate(const LADSPA_Descriptor* d, unsigned long rate) {
    const unsigned long set = d->UniqueID - kFirstId;
    try {
        return new PluginInstance(kChannelSets[set].channels, static_cast<double>(rate));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void connect(LADSPA_Handle h, unsigned long port, LADSPA_Data* data) {
    static_cast<PluginInstance*>(h)->connect(port, data);
}

void activate(LADSPA_Handle h) { static_cast<PluginInstance*>(h)->engine.activate(); }

void run(LADSPA_Handle h, unsigned long frames) {
    static_cast<PluginInstance*>(h)->run(static_cast<uint32_t>(frames));
}

void cleanup(LADSPA_Handle h) { delete static_cast<PluginInstance*>(h); }

// Descriptor tables that live as long as the library.
struct Plugin {
    PortLayout layout;
    std::string label;
    std::string name;
    std::vector<std::string> portNames;
    std::vector<const char*> names;
    std::vector<LADSPA_PortDescriptor> kinds;
    std::vector<LADSPA_PortRangeHint> hints;
    LADSPA_Descriptor descriptor{};

    explicit Plugin(int set);
};

Plugin::Plugin(int set) : layout{kChannelSets[set].channels} {
    const ChannelSet& cs = kChannelSets[set];
    label = std::string("soundnormalizer_") + cs.id;
    name = std::string("Sound normalizer (") + cs.title + ")";
    const uint32_t count = layout.count();
    portNames.resize(count);
    kinds.resize(count);
    hints.resize(count);
    for (uint32_t c = 0; c < kControlCount; ++c) {
        kinds[c] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
        portNames[c] = kControls[c].name;
        // A toggled control takes no other hint but its default (ladspa.h): hosts that check
        // the descriptor (analyseplugin) refuse bounds beside it, and read it as 0 or 1.
        const LADSPA_PortRangeHintDescriptor bounds =
            c == kPreFilter ? 0 : LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
        hints[c] = {bounds | kindHint(c) | defaultHint(c), kControls[c].min, kControls[c].max};
    }
    for (uint32_t m = 0; m < layout.meters(); ++m) {
        const uint32_t p = layout.meter(m);
        kinds[p] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
        portNames[p] = layout.meters() == 1 ? "Gain reduction (dB)"
                       : m == 0             ? "Gain reduction left (dB)"
                                            : "Gain reduction right (dB)";
        hints[p] = {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_0,
                    0.0f, 96.0f};
    }
    kinds[layout.latency()] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
    portNames[layout.latency()] = "latency";
    hints[layout.latency()] = {LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f};
    for (uint32_t c = 0; c < static_cast<uint32_t>(layout.channels); ++c) {
        const std::string channel =
            layout.channels == 1 ? "" : std::string(" ") + cs.channelNames[c];
        kinds[layout.in(c)] = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
        portNames[layout.in(c)] = "Input" + channel;
        kinds[layout.out(c)] = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
        portNames[layout.out(c)] = "Output" + channel;
    }
    for (const std::string& n : portNames) names.push_back(n.c_str());

    descriptor.UniqueID = kFirstId + static_cast<unsigned long>(set);
    descriptor.Label = label.c_str();
    descriptor.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    descriptor.Name = name.c_str();
    descriptor.Maker = "libmav_soundnormalizerV2";
    descriptor.Copyright = "See libmav_soundnormalizerV2";
    descriptor.PortCount = count;
    descriptor.PortDescriptors = kinds.data();
    descriptor.PortNames = names.data();
    descriptor.PortRangeHints = hints.data();
    descriptor.instantiate = instantiate;
    descriptor.connect_port = connect;
    descriptor.activate = activate;
    descriptor.run = run;
    descriptor.cleanup = cleanup;
}

const std::array<Plugin, kChannelSetCount> kPlugins = {Plugin(0), Plugin(1), Plugin(2), Plugin(3)};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(
    unsigned long index) {
    return index < kPlugins.size() ? &kPlugins[index].descriptor : nullptr;
}
