// SPDX-License-Identifier: Apache-2.0
// The plugins' channel configurations and their port order, shared by the LV2 and LADSPA
// descriptors (the LV2 Turtle lists the same ports at the same indices):
//   controls (PluginControls.h), gain-reduction outputs (one per processed channel: 1 for
//   mono, 2 otherwise, as 5.1 and 7.1 are processed as a stereo downmix), "latency", the
//   audio inputs, the audio outputs.
// Channels are in WAV order: 5.1 L R C LFE Ls Rs, 7.1 L R C LFE BL BR SL SR.
#pragma once

#include <cstdint>
#include <iterator>

#include "PluginControls.h"

namespace mav::plugin {

struct ChannelSet {
    int channels;
    const char* id;     // LV2 URI suffix and LADSPA label suffix
    const char* title;  // in the plugin's name
    const char* const* channelNames;
};

inline constexpr const char* kMonoNames[] = {"Mono"};
inline constexpr const char* kStereoNames[] = {"L", "R"};
inline constexpr const char* k51Names[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
inline constexpr const char* k71Names[] = {"L", "R", "C", "LFE", "BL", "BR", "SL", "SR"};

inline constexpr ChannelSet kChannelSets[] = {
    {1, "mono", "mono", kMonoNames},
    {2, "stereo", "stereo", kStereoNames},
    {6, "surround51", "5.1", k51Names},
    {8, "surround71", "7.1", k71Names},
};
inline constexpr int kChannelSetCount = static_cast<int>(std::size(kChannelSets));
inline constexpr int kMaxChannels = 8;

struct PortLayout {
    int channels;

    constexpr uint32_t meters() const { return channels == 1 ? 1u : 2u; }
    constexpr uint32_t meter(uint32_t m) const { return kControlCount + m; }
    constexpr uint32_t latency() const { return kControlCount + meters(); }
    constexpr uint32_t in(uint32_t c) const { return latency() + 1 + c; }
    constexpr uint32_t out(uint32_t c) const {
        return latency() + 1 + static_cast<uint32_t>(channels) + c;
    }
    constexpr uint32_t count() const { return out(static_cast<uint32_t>(channels)); }
};

}  // namespace mav::plugin
