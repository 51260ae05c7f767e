// SPDX-License-Identifier: Apache-2.0
// One plugin instance as both formats' callbacks see it: its normalizer, the buffers the
// host connected to its ports, and the run step (controls read, block processed, meters and
// latency written). The formats keep only their descriptors and the casts of their handles.
#pragma once

#include <array>
#include <cstdint>

#include "PluginControls.h"
#include "PluginNormalizer.h"
#include "PortLayout.h"

namespace mav::plugin {

struct PluginInstance {
    PluginNormalizer engine;
    PortLayout layout;
    std::array<const float*, kControlCount> controls{};
    std::array<float*, 2> meters{};
    float* latency = nullptr;
    std::array<const float*, kMaxChannels> in{};
    std::array<float*, kMaxChannels> out{};
    std::array<float, kControlCount> values{};

    // Throws std::bad_alloc when memory runs out (the entry points catch it).
    PluginInstance(int channels, double rate) : engine(channels, rate), layout{channels} {}

    // Ports in the order of PortLayout; a port number beyond the layout is ignored.
    void connect(unsigned long port, void* data) {
        const auto channels = static_cast<uint32_t>(layout.channels);
        if (port < kControlCount) {
            controls[port] = static_cast<const float*>(data);
        } else if (port < layout.latency()) {
            meters[port - layout.meter(0)] = static_cast<float*>(data);
        } else if (port == layout.latency()) {
            latency = static_cast<float*>(data);
        } else if (port < layout.in(channels)) {
            in[port - layout.in(0)] = static_cast<const float*>(data);
        } else if (port < layout.count()) {
            out[port - layout.out(0)] = static_cast<float*>(data);
        }
    }

    // An unconnected control takes its default.
    void run(uint32_t frames) {
        for (uint32_t c = 0; c < kControlCount; ++c) {
            values[c] = controls[c] ? *controls[c] : kControls[c].def;
        }
        engine.run(values.data(), in.data(), out.data(), frames);
        for (uint32_t m = 0; m < layout.meters(); ++m) {
            if (float* meter = meters[m]) *meter = engine.gainReductionDb(static_cast<int>(m));
        }
        if (latency) *latency = 0.0f;
    }
};

}  // namespace mav::plugin
