// SPDX-License-Identifier: Apache-2.0
// The speed of FastLoudnessMeter against LoudnessMeter (libebur128, no true peak) on a
// generated music-like reference (48 kHz, stereo unless --channels), added in blocks of the
// size given, and whether their figures agree bit for bit; then the same for the true peak:
// FastTruePeakMeter (SSE2, and AVX2 where the CPU has it; f64x2 in WebAssembly) against
// TruePeakMeter, every channel measured in stretches of 8192 frames, each after its lead-in.
//
//     mav_sn_loudness_bench [--minutes M] [--block FRAMES] [--repeat N] [--channels C]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FastLoudness.h"
#include "FastTruePeak.h"
#include "FitReferences.h"
#include "Loudness.h"

namespace {

// Compares the fast meters with the reference meters for both speed and exact results. One
// generated signal is shared by every measurement; two templates time a meter type over it, one
// for loudness and one for true peak, and hand back the figures along with the best time. The
// reference meter runs first in each half, since its time and figures are what the fast ones are
// divided by and compared with. The exit code reports agreement of the figures, never speed.
constexpr int kRate = 48000;

// Each repeat builds a new meter, so no state carries over, and the time covers construction,
// init, the add() calls and result(). The shortest run is returned, as it is the one least
// disturbed by other load. out is passed to result() in every repeat, so the caller sees the last
// one. A failing meter ends the program with code 1.
template <typename Meter, typename Init>
double measure(const std::vector<int32_t>& samples, int channels, int64_t block, int repeat,
               Init init, sn::LoudnessResult& out) {
    double best = 1e300;
    const auto frames = static_cast<int64_t>(samples.size()) / channels;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        Meter meter;
        if (!init(meter).isOk()) std::exit(1);
        for (int64_t i = 0; i < frames; i += block) {
            // The last block is shortened to what remains: 1000 frames in blocks of 480 are added
            // as 480, 480 and 40.
            if (!meter.add(samples.data() + i * channels, std::min(block, frames - i)).isOk()) {
                std::exit(1);
            }
        }
        if (!meter.result(out).isOk()) std::exit(1);
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Compares bits, not values: 0.0 and -0.0 count as different, while two NaNs with the same bits
// count as equal.
bool same(const sn::LoudnessResult& a, const sn::LoudnessResult& b) {
    // (memcmp: the wasm32 build's libc++ has no std::bit_cast.)
    const auto eq = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    bool ok = eq(a.integratedLufs, b.integratedLufs) &&
              eq(a.gatingThresholdLufs, b.gatingThresholdLufs) && eq(a.rangeLu, b.rangeLu) &&
              eq(a.samplePeakDbfs, b.samplePeakDbfs) && a.fullScaleSamples == b.fullScaleSamples &&
              a.dcOffset.size() == b.dcOffset.size();
    // The sizes were compared above, so c stays within both vectors; if anything already differs,
    // the loop doesn't run.
    for (size_t c = 0; ok && c < a.dcOffset.size(); ++c) ok = eq(a.dcOffset[c], b.dcOffset[c]);
    return ok;
}

// Every channel of the stream in stretches of 8192 frames, as the fit measures them; the
// largest peak.
template <typename Meter, typename Init>
double measurePeak(const std::vector<int32_t>& samples, int channels, int repeat, Init init,
                   double& peak) {
    constexpr int64_t kStretch = 8192;
    double best = 1e300;
    const auto frames = static_cast<int64_t>(samples.size()) / channels;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // Reset for each repeat, so the peak returned comes from the last run alone.
        peak = 0.0;
        for (int c = 0; c < channels; ++c) {
            // A meter follows a single channel, so each channel gets a new one, and its set-up is
            // part of the time.
            Meter meter;
            if (!init(meter).isOk()) std::exit(1);
            for (int64_t i = 0; i < frames; i += kStretch) {
                // The first stretch has no earlier frames, so its lead-in is 0; later ones take up
                // to kLeadInFrames. Capping it at i keeps the pointer passed below from reaching
                // before the start of the buffer.
                const int64_t lead = std::min<int64_t>(i, sn::TruePeakMeter::kLeadInFrames);
                // Samples are interleaved, so a frame offset is multiplied by the channel count;
                // the channel itself is picked by the last argument of add().
                const int32_t* at = samples.data() + i * channels;
                if (!meter
                         .add(at - lead * channels, lead, at, std::min(kStretch, frames - i),
                              channels, c)
                         .isOk()) {
                    std::exit(1);
                }
            }
            peak = std::max(peak, meter.peak());
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10.0;
    int64_t block = 480;
    int repeat = 3;
    int channels = 2;
    for (int i = 1; i < argc; ++i) {
        // Tested before the check for a missing value, so --help also works as the last argument.
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "mav_sn_loudness_bench [--minutes M] [--block FRAMES] [--repeat N] [--channels "
                "C]\n");
            return 0;
        }
        if (i + 1 >= argc) break;
        // i now points at the value, which is why the flag is read from argv[i - 1] below.
        const char* value = argv[++i];
        if (std::strcmp(argv[i - 1], "--minutes") == 0) minutes = std::atof(value);
        if (std::strcmp(argv[i - 1], "--block") == 0) block = std::atoll(value);
        if (std::strcmp(argv[i - 1], "--repeat") == 0) repeat = std::atoi(value);
        if (std::strcmp(argv[i - 1], "--channels") == 0) channels = std::atoi(value);
    }
    // A block of 0 would keep the loop in measure() from advancing, and 0 repeats would leave its
    // start value of 1e300 as the time. atoi and its relatives return 0 for text that isn't a
    // number, so such input is turned away here too.
    if (block < 1 || repeat < 1 || minutes <= 0.0 || channels < 1 || channels > 8) return 2;
    const std::vector<int32_t> samples =
        sn::referenceSignal(sn::ReferenceKind::Music, 7, minutes * 60.0, kRate, channels);
    sn::LoudnessResult reference;
    sn::LoudnessResult fast;
    const double slow = measure<sn::LoudnessMeter>(
        samples, channels, block, repeat,
        [channels](sn::LoudnessMeter& m) { return m.init(channels, kRate, 16, false); }, reference);
    const double quick = measure<sn::FastLoudnessMeter>(
        samples, channels, block, repeat,
        [channels](sn::FastLoudnessMeter& m) { return m.init(channels, kRate, 16); }, fast);
    const double audio = minutes * 60.0;
    std::printf("%.1f min of 48 kHz, %d channels, in add() calls of %lld frames, best of %d\n",
                minutes, channels, static_cast<long long>(block), repeat);
    // Audio length over run time: 10 minutes measured in 2 s print as 300x.
    std::printf("LoudnessMeter (libebur128)  %8.3f s  %7.0fx real time\n", slow, audio / slow);
    // Both suffixes have the same width, so the figures stay in the same column whichever is
    // printed.
    std::printf("FastLoudnessMeter%s  %8.3f s  %7.0fx real time\n",
                sn::FastLoudnessMeter::exact() ? "           " : " (forwards)", quick,
                audio / quick);
    std::printf("speed-up %.2fx, figures %s (integrated %.17g LUFS, range %.17g LU)\n",
                slow / quick, same(reference, fast) ? "bit-identical" : "DIFFERENT",
                fast.integratedLufs, fast.rangeLu);
    double peakSlow = 0.0;
    const double tpSlow = measurePeak<sn::TruePeakMeter>(
        samples, channels, repeat, [](sn::TruePeakMeter& m) { return m.init(kRate); }, peakSlow);
    std::printf("TruePeakMeter (libebur128)  %8.3f s  %7.0fx real time\n", tpSlow, audio / tpSlow);
    // Starts true and is cleared by the first kernel whose peak differs; a later match can't set
    // it again.
    bool peaksSame = true;
    using Kernel = sn::FastTruePeakMeter::Kernel;
#if defined(__EMSCRIPTEN__)
    const char* const kNarrowKernel = "f64x2";  // kSse2 in WebAssembly: its one kernel
#else
    const char* const kNarrowKernel = "SSE2";
#endif
    for (const Kernel kernel : {Kernel::kSse2, Kernel::kAvx2}) {
        // A CPU without AVX2 skips that kernel, which leaves peaksSame as it was, so the missing
        // kernel doesn't count as a mismatch.
        if (kernel == Kernel::kAvx2 && !sn::FastTruePeakMeter::hasAvx2()) continue;
        double peak = 0.0;
        const double t = measurePeak<sn::FastTruePeakMeter>(
            samples, channels, repeat,
            [kernel](sn::FastTruePeakMeter& m) { return m.init(kRate, kernel); }, peak);
        // Bit comparison against the reference meter's peak, as same() does for the loudness
        // figures.
        const bool ok = std::memcmp(&peak, &peakSlow, sizeof peak) == 0;
        peaksSame = peaksSame && ok;
        std::printf("FastTruePeakMeter %s%s  %8.3f s  %7.0fx real time, speed-up %.2fx, %s\n",
                    kernel == Kernel::kAvx2 ? "AVX2" : kNarrowKernel,
                    sn::FastTruePeakMeter::exact() ? "     " : " (fwd)", t, audio / t, tpSlow / t,
                    ok ? "bit-identical" : "DIFFERENT");
    }
    std::printf("true peak %.17g\n", peakSlow);
    // The && binds before the ?:, so 0 needs the loudness figures and the peak of every kernel run
    // to match.
    return same(reference, fast) && peaksSame ? 0 : 1;
}
