// SPDX-License-Identifier: Apache-2.0
#include "GoldenCase.h"

#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <cutils/properties.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace golden {

namespace {

// The 24-bit range is not symmetric: the negative end reaches one step further than the positive
// one.
constexpr int32_t kMax24 = 8388607;
constexpr int32_t kMin24 = -8388608;

// Takes 64 bits so that a product or sum beyond the 24-bit range, or even beyond int32, arrives
// intact and is clamped instead of wrapping.
int32_t sat24(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kMin24, kMax24)); }

// Numerical Recipes LCG.
struct Lcg {
    // The seed is the whole state, and the unsigned product wraps mod 2^32, so equal seeds repeat
    // the same sequence.
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    // Uniform 24-bit value, -2^23 .. 2^23 - 1.
    int32_t next24() { return static_cast<int32_t>(next()) >> 8; }
};

// sin(pi x) ~ 4x (1 - |x|) for x = t / 2^31 in [-1, 1); result Q31 (|s| <= 2^31).
int64_t parabolicSine(int32_t t) {
    // Widened first because -x would overflow int32 for t = -2^31. The peak needs 64 bits too: t =
    // 2^30 gives 2^32 - 2^31 = 2^31, one more than int32 holds.
    const int64_t x = t;
    const int64_t a = x < 0 ? -x : x;
    return 4 * x - 4 * ((x * a) >> 31);  // x * a <= 2^62
}

// Only the music branch uses noise and lowpass, and it advances both, so a channel's frames must
// be asked for in order from 0. The other signals depend on frame, channel and frames alone.
int32_t signalSample(const Case& c, int frame, int channel, int frames, Lcg& noise,
                     int32_t& lowpass) {
    if (c.signal == "silence") return 0;
    if (c.signal == "square") {
        // Full scale, a half period of 48 frames, each channel shifted by 7 frames.
        return ((frame + 7 * channel) / 48) % 2 == 0 ? kMax24 : kMin24;
    }
    if (c.signal == "sweep") {
        // Phase increment rising linearly from 2^32/2000 to 2^32/6 per frame: a sweep from
        // rate/2000 to rate/6 Hz, 0.7 of full scale, each channel a quarter period apart.
        const int64_t inc0 = (int64_t{1} << 32) / 2000;
        const int64_t inc1 = (int64_t{1} << 32) / 6;
        // 64 bits hold the sum below: in the longest case, 115200 frames at 768 kHz, the product
        // before the division reaches about 4.7e18, and int64 ends near 9.2e18.
        const int64_t f = frame;
        // Phase at frame f: sum of the increments before it, in closed form (mod 2^32).
        const int64_t phase = inc0 * f + ((inc1 - inc0) * (f * (f - 1) / 2)) / frames;
        // Dropping the upper bits keeps the phase within one turn. The channel shift wraps as
        // well, so channel 4 is in phase with channel 0.
        const uint32_t p =
            static_cast<uint32_t>(phase) + static_cast<uint32_t>(channel) * 0x40000000u;
        // Read as signed, the upper half of the turn becomes the negative half wave. A sine peak
        // of 2^31 comes out as exactly 5872025, which is 0.7 x 2^23.
        return static_cast<int32_t>((parabolicSine(static_cast<int32_t>(p)) * 5872025) >> 31);
    }
    // "music": low-passed noise at a level that changes every eighth of the case, from
    // -34 dB to full scale (where it clips into the limiter).
    static constexpr int32_t kLevelQ15[8] = {1638, 9830, 32767, 4915, 19660, 655, 29491, 13107};
    // The division rounds down, so a few frames can be left after eight segments: 6615 frames give
    // segments of 826, and frames 6608 to 6614 would index 8 without the min. The max avoids
    // dividing by zero below 8 frames.
    const int segment = std::min(7, frame / std::max(1, frames / 8));
    // One-pole filter: each frame moves a quarter of the way to the new noise value, so the state
    // stays within 24 bits.
    lowpass += (noise.next24() - lowpass) >> 2;
    // The gain of 1.5 can pass full scale at the loudest level: 6000000 becomes 8999725 and is cut
    // to 8388607.
    return sat24((int64_t{lowpass} * 3 / 2 * kLevelQ15[segment]) >> 15);
}

// Writes the low byte first and drops whatever lies above the given number of bytes. The caller
// must have sized the buffer.
void putLe(std::vector<unsigned char>& out, size_t at, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k)
        out[at + static_cast<size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}

int bytesPerSample(int type) { return type == 0 ? 2 : type == 2 ? 3 : 4; }

// The caller's buffer for a PCM type, little-endian. Type 3 words carry noise in bits 7..0,
// which the library must ignore.
std::vector<unsigned char> callerBuffer(int type, const std::vector<int32_t>& v24) {
    const int bps = bytesPerSample(type);
    std::vector<unsigned char> out(v24.size() * static_cast<size_t>(bps));
    Lcg low{77u};
    for (size_t k = 0; k < v24.size(); ++k) {
        const size_t at = k * static_cast<size_t>(bps);
        const uint32_t u = static_cast<uint32_t>(v24[k]);
        switch (type) {
            // Keeps the upper 16 of the 24 bits, so 8388607 becomes 32767.
            case 0: putLe(out, at, static_cast<uint32_t>(v24[k] >> 8), 2); break;
            case 1: putLe(out, at, u, 4); break;
            // The dropped fourth byte holds only copies of the sign bit.
            case 2: putLe(out, at, u, 3); break;
            default: putLe(out, at, (u << 8) | (low.next() >> 24), 4); break;
        }
    }
    return out;
}

// The hash so far comes in as h, so hashing two pieces in turn equals hashing them joined; run()
// relies on this to spread a digest over several blocks.
uint32_t fnv1a32(const unsigned char* p, size_t n, uint32_t h) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Runs the case on `buffer` (caller format, in place) block by block; calls visit(block,
// byteOffset, byteCount) after each block. Returns false if a process() call returned 0.
template <typename Visit>
bool process(const Case& c, std::vector<unsigned char>& buffer, const std::vector<int>& sizes,
             Visit visit) {
    auto n = android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    n->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(c.type));
    n->setNumChannels(c.channels);
    n->setSamplerate(c.rate);
    const std::string value = tuningValue(c);
    // The tuning reaches the normalizer through this property, so it must be set before it is
    // read, and read before it is passed on to n.
    property_set("product.mav.normalizer.param", value.c_str());
    bool active = false;
    if (!android::SoundNormalizerUtil::readParamFromProperty(&active)) {
        std::fprintf(stderr, "golden: the tuning '%s' does not parse\n", value.c_str());
        return false;
    }
    android::SoundNormalizerUtil::setParamToNormalizer(n.get());

    const size_t frameBytes =
        static_cast<size_t>(bytesPerSample(c.type)) * static_cast<size_t>(c.channels);
    size_t offset = 0;
    bool ok = true;
    // Sizes count frames, while offset counts bytes. Together the sizes must not exceed the frames
    // in the buffer.
    for (size_t b = 0; b < sizes.size(); ++b) {
        unsigned char* p = buffer.data() + offset;
        if (c.direct && c.type == 0) {
            auto* s = reinterpret_cast<short*>(p);
            n->process16(s, s, sizes[b]);
        } else if (c.direct) {
            auto* s = reinterpret_cast<int*>(p);
            n->process24(s, s, sizes[b]);
        } else {
            // A failure is remembered but does not end the loop, so later blocks are still
            // processed and visited.
            ok &= n->process(p, p, sizes[b]) == 1;
        }
        const size_t bytes = frameBytes * static_cast<size_t>(sizes[b]);
        visit(b, offset, bytes);
        offset += bytes;
    }
    return ok;
}

template <typename T>
int indexOf(const std::vector<T>& values, const T& v) {
    const auto it = std::find(values.begin(), values.end(), v);
    return it == values.end() ? -1 : static_cast<int>(it - values.begin());
}

}  // namespace

// parse() needs these same keys, and the flags print as 0 or 1 as it expects. Stored golden lines
// begin with this text, so a renamed key makes them unreadable.
std::string Case::describe() const {
    std::ostringstream s;
    s << "type=" << type << " ch=" << channels << " rate=" << rate << " pre=" << preFilter
      << " dc=" << dcOffset << " tuning=" << tuning << " signal=" << signal << " sched=" << schedule
      << " entry=" << (direct ? "direct" : "process");
    return s.str();
}

// The last return serves "builtin" and also any name not listed; parse() rejects unknown names
// beforehand.
std::string tuningValue(const Case& c) {
    const std::string pf = c.preFilter ? "true" : "false";
    if (c.tuning == "slopes-0.7-0.9") return "2.0/true/6.0/" + pf + "/13500/0.9/4000/0.7";
    if (c.tuning == "thresholds-30-31") return "2.0/true/6.0/" + pf + "/31/1.0/30/1.0";
    if (c.tuning == "makeup-30dB") return "2.0/true/30.0/" + pf + "/13500/1.0/4000/0.42";
    if (c.tuning == "drc") return "2.0/true/9.5/" + pf + "/12000/0.9/3000/0.5/true/3.0";
    if (c.tuning == "bias-24") return "2.0/true/6.0/" + pf + "/13500/1.0/4000/0.42/false/-2.5";
    return "2.0/true/6.0/" + pf + "/13500/1.0/4000/0.42/false/0.0";
}

bool parse(const std::string& text, Case* c, std::string* error) {
    std::map<std::string, std::string> kv;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        // Splits at the first '=' and stops at a word without one. Extra keys are ignored, and a
        // repeated key keeps its last value.
        if (eq == std::string::npos) break;
        kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    for (const char* key :
         {"type", "ch", "rate", "pre", "dc", "tuning", "signal", "sched", "entry"}) {
        if (kv.count(key) == 0) {
            *error = std::string("missing field ") + key;
            return false;
        }
    }
    // Filled locally and copied out only at the end, so a rejected text leaves *c untouched.
    Case r;
    r.type = std::stoi(kv["type"]);
    r.channels = std::stoi(kv["ch"]);
    r.rate = std::stoi(kv["rate"]);
    r.preFilter = kv["pre"] == "1";
    r.dcOffset = kv["dc"] == "1";
    r.tuning = kv["tuning"];
    r.signal = kv["signal"];
    r.schedule = kv["sched"];
    r.direct = kv["entry"] == "direct";
    if (indexOf(kTypes, r.type) < 0 || indexOf(kChannels, r.channels) < 0 ||
        indexOf(kRates, r.rate) < 0 || indexOf(kTunings, r.tuning) < 0 ||
        indexOf(kSignals, r.signal) < 0 || indexOf(kSchedules, r.schedule) < 0) {
        *error = "unknown value in '" + text + "'";
        return false;
    }
    *c = r;
    return true;
}

int caseFrames(const Case& c) { return static_cast<int>(int64_t{c.rate} * 15 / 100); }

std::vector<int> blockSizes(const Case& c) {
    const int total = caseFrames(c);
    std::vector<int> sizes;
    Lcg rng{2026u};
    for (int done = 0; done < total;) {
        int n;
        if (c.schedule == "random") {
            // The low bits of such a generator repeat after short periods, so they are shifted
            // out. Sizes run from 1 to 2000, and the fixed seed gives the same split on each run.
            n = 1 + static_cast<int>((rng.next() >> 8) % 2000u);
        } else {
            n = std::stoi(c.schedule);
        }
        // Cuts the last block to fit: 1200 frames under schedule 480 give 480, 480, 240.
        n = std::min(n, total - done);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

std::vector<int32_t> makeSignal(const Case& c, int frames) {
    std::vector<int32_t> v(static_cast<size_t>(frames) * static_cast<size_t>(c.channels));
    // Channels form the outer loop because noise and filter state run along one channel. Seeding
    // by channel index makes channel 0 the same whatever the channel count.
    for (int ch = 0; ch < c.channels; ++ch) {
        Lcg noise{1000u + 17u * static_cast<uint32_t>(ch)};
        int32_t lowpass = 0;
        for (int f = 0; f < frames; ++f) {
            int32_t s = signalSample(c, f, ch, frames, noise, lowpass);
            // 0.4 x signal + 0.55 of full scale: never within 0.15 of full scale of zero.
            if (c.dcOffset) s = sat24(((int64_t{s} * 13107) >> 15) + 4613734);
            v[static_cast<size_t>(f) * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)] =
                s;
        }
    }
    return v;
}

Result run(const Case& c) {
    const std::vector<int> sizes = blockSizes(c);
    std::vector<unsigned char> buffer = callerBuffer(c.type, makeSignal(c, caseFrames(c)));
    Result r;
    r.blocks = static_cast<int>(sizes.size());
    // Rounds up to stay within kMaxSpans: 1200 blocks give spans of 10 and 120 digests.
    r.blocksPerSpan = (r.blocks + kMaxSpans - 1) / kMaxSpans;
    // Each digest starts from the FNV-1a offset basis, so it is the plain hash of its span's
    // bytes.
    r.digests.assign(static_cast<size_t>((r.blocks + r.blocksPerSpan - 1) / r.blocksPerSpan),
                     2166136261u);
    // process() overwrites buffer in place, so the callback hashes output, not input.
    r.ok = process(c, buffer, sizes, [&](size_t b, size_t offset, size_t bytes) {
        uint32_t& d = r.digests[b / static_cast<size_t>(r.blocksPerSpan)];
        d = fnv1a32(buffer.data() + offset, bytes, d);
    });
    return r;
}

// The frame count comes from sizes, and c.schedule is not used. Music levels and sweep speed
// depend on that count, so outputs compare only between splits with equal sums.
std::optional<std::vector<unsigned char>> runWithBlocks(const Case& c,
                                                        const std::vector<int>& sizes) {
    int frames = 0;
    for (int n : sizes) frames += n;
    std::vector<unsigned char> buffer = callerBuffer(c.type, makeSignal(c, frames));
    if (!process(c, buffer, sizes, [](size_t, size_t, size_t) {})) return std::nullopt;
    return buffer;
}

// The order is a contract: toCase() and the coverage test index their rows the same way. The first
// factor joins two, so value 6 of 16 means type index 1 and channel index 2.
std::vector<size_t> factorSizes() {
    return {kTypes.size() * kChannels.size(),
            kRates.size(),
            2,
            2,
            kTunings.size(),
            kSignals.size(),
            kSchedules.size()};
}

// The test splits the line at " :" and reads the words after it as base-16 digests.
std::string formatLine(const Case& c, const Result& r) {
    std::ostringstream s;
    s << c.describe() << " frames=" << caseFrames(c) << " blocks=" << r.blocks
      << " span=" << r.blocksPerSpan << " :";
    char hex[16];
    for (uint32_t d : r.digests) {
        std::snprintf(hex, sizeof hex, " %08x", d);
        s << hex;
    }
    return s.str();
}

}  // namespace golden
