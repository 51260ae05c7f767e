// LADSPA descriptors of the normalizer: a mono and a stereo plugin in one library,
// soundnormalizer_ladspa.so. Ports, in index order: the control inputs of
// plugins/common/PluginControls.h, one gain-reduction output per channel, the "latency"
// output (always 0; sox's `ladspa -l` reads a port of that name), the audio inputs, the
// audio outputs. The outputs carry a default hint (0) because sox asks one of every control
// port that its command line does not give.
//
// LADSPA states a default only as a hint (minimum, low, middle, high, maximum, 0, 1, ...),
// so the defaults here are the nearest hint to the built-in tuning where no hint is exact;
// hosts should be given every control (the README's commands do).
#include <ladspa.h>

#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "PluginControls.h"
#include "PluginNormalizer.h"

namespace {

using mav::plugin::kControlCount;
using mav::plugin::kControls;
using mav::plugin::PluginNormalizer;

constexpr unsigned long kMonoId = 4871;
constexpr unsigned long kStereoId = 4872;

struct Instance {
    PluginNormalizer engine;
    std::array<const LADSPA_Data*, kControlCount> controls{};
    std::array<LADSPA_Data*, 2> reduction{};
    LADSPA_Data* latency = nullptr;
    std::array<const LADSPA_Data*, 2> in{};
    std::array<LADSPA_Data*, 2> out{};
    std::array<LADSPA_Data, kControlCount> values{};

    Instance(int channels, unsigned long rate) : engine(channels, static_cast<double>(rate)) {}
};

// Port layout of a plugin with `channels` channels.
struct Layout {
    int channels;
    unsigned long reduction(int c) const { return kControlCount + static_cast<unsigned long>(c); }
    unsigned long latency() const { return kControlCount + static_cast<unsigned long>(channels); }
    unsigned long in(int c) const { return latency() + 1 + static_cast<unsigned long>(c); }
    unsigned long out(int c) const {
        return latency() + 1 + static_cast<unsigned long>(channels + c);
    }
    unsigned long count() const { return out(channels); }
};

// The hint of a control's default: exact where a hint states it, else the nearest.
LADSPA_PortRangeHintDescriptor defaultHint(uint32_t c) {
    using namespace mav::plugin;
    switch (c) {
        case kMakeupGain: return LADSPA_HINT_DEFAULT_LOW;            // 7.5 (tool: 6.0)
        case kCompressorThreshold: return LADSPA_HINT_DEFAULT_HIGH;  // -15.19 (tool: -18.27)
        case kCompressorSlope: return LADSPA_HINT_DEFAULT_MIDDLE;    // 0.5 (tool: 0.42)
        case kLimiterThreshold: return LADSPA_HINT_DEFAULT_HIGH;     // -15.19 (tool: -7.70)
        case kLimiterSlope: return LADSPA_HINT_DEFAULT_1;
        case kPreFilter: return LADSPA_HINT_DEFAULT_0;
        case kGainBias24: return LADSPA_HINT_DEFAULT_0;
        case kPath: return LADSPA_HINT_DEFAULT_0;
        default: return LADSPA_HINT_DEFAULT_NONE;
    }
}

LADSPA_PortRangeHintDescriptor kindHint(uint32_t c) {
    using namespace mav::plugin;
    if (c == kPreFilter) return LADSPA_HINT_TOGGLED;
    if (c == kPath) return LADSPA_HINT_INTEGER;
    return 0;
}

// Descriptor tables that live as long as the library.
struct Plugin {
    Layout layout;
    std::vector<LADSPA_PortDescriptor> kinds;
    std::vector<const char*> names;
    std::vector<LADSPA_PortRangeHint> hints;
    LADSPA_Descriptor descriptor{};

    Plugin(int channels, unsigned long id, const char* label, const char* name);
};

LADSPA_Handle instantiate(const LADSPA_Descriptor* d, unsigned long rate) {
    const int channels = d->UniqueID == kMonoId ? 1 : 2;
    return new (std::nothrow) Instance(channels, rate);
}

void connect(LADSPA_Handle h, unsigned long port, LADSPA_Data* data) {
    auto* inst = static_cast<Instance*>(h);
    const Layout layout{inst->engine.channels()};
    if (port < kControlCount) {
        inst->controls[port] = data;
        return;
    }
    for (int c = 0; c < layout.channels; ++c) {
        const auto i = static_cast<size_t>(c);
        if (port == layout.reduction(c)) inst->reduction[i] = data;
        if (port == layout.in(c)) inst->in[i] = data;
        if (port == layout.out(c)) inst->out[i] = data;
    }
    if (port == layout.latency()) inst->latency = data;
}

void activate(LADSPA_Handle h) { static_cast<Instance*>(h)->engine.activate(); }

void run(LADSPA_Handle h, unsigned long frames) {
    auto* inst = static_cast<Instance*>(h);
    for (uint32_t c = 0; c < kControlCount; ++c) {
        inst->values[c] = inst->controls[c] ? *inst->controls[c] : kControls[c].def;
    }
    inst->engine.run(inst->values.data(), inst->in.data(), inst->out.data(),
                     static_cast<uint32_t>(frames));
    for (int c = 0; c < inst->engine.channels(); ++c) {
        if (LADSPA_Data* meter = inst->reduction[static_cast<size_t>(c)]) {
            *meter = inst->engine.gainReductionDb(c);
        }
    }
    if (inst->latency) *inst->latency = 0.0f;
}

void cleanup(LADSPA_Handle h) { delete static_cast<Instance*>(h); }

Plugin::Plugin(int channels, unsigned long id, const char* label, const char* name)
    : layout{channels} {
    static const char* const kReductionNames[2][2] = {
        {"Gain reduction (dB)", nullptr},
        {"Gain reduction left (dB)", "Gain reduction right (dB)"}};
    static const char* const kInNames[2][2] = {{"Input", nullptr}, {"Input L", "Input R"}};
    static const char* const kOutNames[2][2] = {{"Output", nullptr}, {"Output L", "Output R"}};
    const size_t row = channels == 1 ? 0 : 1;
    const unsigned long count = layout.count();
    kinds.resize(count);
    names.resize(count);
    hints.resize(count);
    for (uint32_t c = 0; c < kControlCount; ++c) {
        kinds[c] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
        names[c] = kControls[c].name;
        hints[c] = {
            LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | kindHint(c) | defaultHint(c),
            kControls[c].min, kControls[c].max};
    }
    for (int c = 0; c < channels; ++c) {
        const auto i = static_cast<size_t>(c);
        kinds[layout.reduction(c)] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
        names[layout.reduction(c)] = kReductionNames[row][i];
        hints[layout.reduction(c)] = {
            LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_0, 0.0f,
            96.0f};
        kinds[layout.in(c)] = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
        names[layout.in(c)] = kInNames[row][i];
        kinds[layout.out(c)] = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
        names[layout.out(c)] = kOutNames[row][i];
    }
    kinds[layout.latency()] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
    names[layout.latency()] = "latency";
    hints[layout.latency()] = {LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f};

    descriptor.UniqueID = id;
    descriptor.Label = label;
    descriptor.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    descriptor.Name = name;
    descriptor.Maker = "libmav_soundnormalizerV2";
    descriptor.Copyright = "None";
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

const Plugin kMono(1, kMonoId, "soundnormalizer_mono", "Sound normalizer (mono)");
const Plugin kStereo(2, kStereoId, "soundnormalizer_stereo", "Sound normalizer (stereo)");

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(
    unsigned long index) {
    switch (index) {
        case 0: return &kMono.descriptor;
        case 1: return &kStereo.descriptor;
        default: return nullptr;
    }
}
