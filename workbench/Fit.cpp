// SPDX-License-Identifier: Apache-2.0
#include "Fit.h"

#include <TraceObserver_24DRC.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "FastLoudness.h"
#include "FastTruePeak.h"
#include "Loudness.h"
#include "PcmConvert.h"
#include "Report.h"  // fixed()
#include "StreamProcessor.h"
#include "TuningBuild.h"  // slopeTextForQ14

namespace sn {
namespace {

// Counts the samples whose level lies in the compressor's and in the limiter's region.
class RegionCounter final : public TraceObserver_24DRC {
public:
    // Reads c.level as one flat run of frames * channels entries, so every channel adds to the
    // same three counters and total counts samples, not frames.
    void onChunk(const Chunk& c) override {
        const int n = c.frames * c.channels;
        for (int i = 0; i < n; ++i) {
            const int32_t level = c.level[i];
            // The limiter is tested first, so a sample above both thresholds counts once, for the
            // limiter. With a limiter threshold at or below the compressor's, nothing is left for
            // the compressor region; processAndMeasure's shares from counted levels follow the
            // same rule.
            if (level >= c.limiterThreshold) {
                ++limiter;
            } else if (level >= c.compressorThreshold) {
                ++compressor;
            }
        }
        total += n;
    }
    // Samples at or above the compressor threshold but below the limiter's. The counters add up
    // over chunks, so one object serves one run over one clip.
    int64_t compressor = 0;
    int64_t limiter = 0;
    int64_t total = 0;
};

// The level of every sample on the thresholds' scale (16-bit units: the 24-bit path's levels
// and thresholds are those times 256, its thresholds whole multiples of 256), counted in
// FitLevels' bins.
class LevelCounter final : public TraceObserver_24DRC {
public:
    // Keeps a reference, so the vector must outlive the counter and already hold 65536 bins;
    // onChunk indexes it without growing it.
    explicit LevelCounter(std::vector<int64_t>& bins) : mBins(bins) {}
    void onChunk(const Chunk& c) override {
        const int n = c.frames * c.channels;
        for (int i = 0; i < n; ++i) {
            // The shift rounds down, which keeps comparisons with a threshold that is a multiple
            // of 256 exact: for a threshold of 256000 (1000 after the shift), level 255999 becomes
            // 999 and stays below, and 256000 becomes 1000 and counts as reached.
            const int32_t level = c.path == 24 ? c.level[i] >> 8 : c.level[i];
            // The offset maps -32768 to bin 0 and 32767 to bin 65535; the clamp keeps a level
            // beyond 16 bits in the end bins instead of outside the vector.
            ++mBins[static_cast<size_t>(std::clamp(level, -32768, 32767) + 32768)];
        }
    }

private:
    std::vector<int64_t>& mBins;
};

// The thresholds (on the level's scale) the frame loops compare the levels with.
class ThresholdProbe final : public TraceObserver_24DRC {
public:
    // Each chunk overwrites the last one's values, so a single short block is enough to learn the
    // thresholds. seen stays false when no chunk was reported, and the defaults below then mean
    // nothing.
    void onChunk(const Chunk& c) override {
        compressor = c.compressorThreshold;
        limiter = c.limiterThreshold;
        path = c.path;
        seen = true;
    }
    int32_t compressor = 0;
    int32_t limiter = 0;
    int path = 16;
    bool seen = false;
};

// Turns a meter's result into fit figures. The count of full-scale samples becomes a rate so that
// clips of different length compare: 30 of them in 480000 frames at 48000 Hz (10 s, a sixth of a
// minute) give 180 per minute. No frames give a rate of 0, not a division by zero.
FitFigures figuresOf(const LoudnessResult& r, int64_t frames, int samplerate) {
    FitFigures f;
    f.integratedLufs = r.integratedLufs;
    f.rangeLu = r.rangeLu;
    f.truePeakDbtp = r.truePeakDbtp;
    f.samplePeakDbfs = r.samplePeakDbfs;
    f.fullScaleSamples = r.fullScaleSamples;
    const double minutes = static_cast<double>(frames) / samplerate / 60.0;
    f.fullScalePerMinute = minutes > 0 ? static_cast<double>(r.fullScaleSamples) / minutes : 0.0;
    f.frames = frames;
    // The meter knows nothing of the compressor and limiter regions, so the shares start as NaN,
    // meaning not measured. processAndMeasure fills them in only for a processed clip, after this
    // call.
    f.compressorShare = std::nan("");
    f.limiterShare = std::nan("");
    return f;
}

// The value with field `index` (0-based) replaced.
std::string joinFields(const std::vector<std::string>& fields) {
    // The separator goes before each field but the first, so empty fields survive as empty text
    // between slashes and the positions of the later fields hold.
    std::string value;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) value += "/";
        value += fields[i];
    }
    return value;
}

// Positions count from 0 in the split tuning text, whereas the messages to the user count fields
// from 1. Index 8 is skipped here because it is the DRC mode switch, which the fit does not move.
int fieldIndex(FitField f) {
    switch (f) {
        case FitField::Makeup: return 2;
        case FitField::PreFilter: return 3;
        case FitField::LimiterThreshold: return 4;
        case FitField::LimiterSlope: return 5;
        case FitField::CompressorThreshold: return 6;
        case FitField::CompressorSlope: return 7;
        case FitField::GainBias: return 9;
    }
    return 0;
}

// The true peak of interleaved samples, as one measurement of the whole stream gives it,
// measuring only the stretches that can hold it: stretches (with their lead-in, which the
// meter's filter reaches back into) in the order of their largest sample, until the next
// one's largest sample times the interpolator's gain cannot exceed the peak found. Linear, full
// scale 1.0. The meter (FastTruePeakMeter, TruePeakMeter's peaks bit for bit) is cheap
// enough that short stretches pay: on limited output, where most stretches must be
// measured, 1024 frames measure about half as much as 8192 did.
Status prunedTruePeak(const std::vector<int32_t>& samples, int64_t frames, int channels,
                      int samplerate, double& peak) {
    // The length trades the cost of lead-ins, which are filtered again for every stretch, against
    // how much quiet material a stretch with one loud sample drags along.
    constexpr int64_t kStretch = 1024;
    constexpr int64_t kLead = FastTruePeakMeter::kLeadInFrames;
    const auto ch = static_cast<size_t>(channels);
    struct Stretch {
        double bound;
        int64_t start;
        int channel;
    };
    std::vector<Stretch> stretches;
    for (int64_t start = 0; start < frames; start += kStretch) {
        // The bound covers the lead-in as well, because the first outputs of a stretch still draw
        // on the samples before it. Without them a loud sample just ahead of the boundary could
        // raise a peak that the bound does not allow for.
        const int64_t from = std::max<int64_t>(0, start - kLead);
        const int64_t end = std::min(frames, start + kStretch);
        for (int c = 0; c < channels; ++c) {
            int64_t largest = 0;
            for (int64_t f = from; f < end; ++f) {
                // Widened to 64 bits before the sign is changed, since the magnitude of the lowest
                // 32-bit value, 2147483648, does not fit in 32 bits.
                const int64_t v = samples[static_cast<size_t>(f) * ch + static_cast<size_t>(c)];
                largest = std::max(largest, v < 0 ? -v : v);
            }
            stretches.push_back({static_cast<double>(largest) / 2147483648.0, start, c});
        }
    }
    // The largest bound comes first, so the peak rises early and more stretches can be skipped.
    // The loop below relies on this order when it stops at the first stretch that cannot win.
    std::stable_sort(stretches.begin(), stretches.end(),
                     [](const Stretch& a, const Stretch& b) { return a.bound > b.bound; });
    const double gain = FastTruePeakMeter::gain(samplerate);
    peak = 0.0;
    // One meter per channel, made when first needed, serves the stretches that have a lead-in. Its
    // peak adds up over those stretches, which does not disturb the result because the overall
    // maximum is what is wanted.
    std::vector<std::unique_ptr<FastTruePeakMeter>> meters(ch);  // stretches after the first
    for (const Stretch& s : stretches) {
        // Every later stretch has an equal or smaller bound, so none of them can raise the peak
        // either. With a gain of 2 and a peak of 0.9, a bound of 0.45 ends the loop. Silent
        // samples end it at once, leaving the peak at 0.
        if (s.bound * gain <= peak) break;
        // The lead-in is shorter than kLead only where the stream itself has fewer frames before
        // the stretch; at start 0 there is none.
        const int64_t lead = std::min(s.start, kLead);
        const int64_t n = std::min(kStretch, frames - s.start);
        FastTruePeakMeter first;
        std::unique_ptr<FastTruePeakMeter>& shared = meters[static_cast<size_t>(s.channel)];
        FastTruePeakMeter* meter = &first;
        if (lead > 0) {
            if (shared == nullptr) {
                shared = std::make_unique<FastTruePeakMeter>();
                Status status = shared->init(samplerate);
                if (!status.isOk()) return status;
            }
            meter = shared.get();
        } else {
            // The meter accepts an empty lead-in only for its first stretch, whose filter history
            // is zeros. The stretch at the start of the stream may be reached after others in this
            // order, so it gets a fresh meter of its own.
            Status status = first.init(samplerate);
            if (!status.isOk()) return status;
        }
        const int32_t* at = samples.data() + static_cast<size_t>(s.start) * ch;
        // The lead-in is read from the same buffer directly before the stretch, lead * ch samples
        // back, so that the filter holds the true preceding samples when measuring begins.
        Status status =
            meter->add(at - static_cast<size_t>(lead) * ch, lead, at, n, channels, s.channel);
        if (!status.isOk()) return status;
        peak = std::fmax(peak, meter->peak());
    }
    return Status::ok();
}

}  // namespace

// Compares in strict order of priority: a later term decides only where all earlier ones are
// exactly equal. A cost with peak 0 and window 0.5 beats one with peak 0.01 and window 0, however
// small the excess over the peak ceiling is.
bool FitCost::operator<(const FitCost& o) const {
    return std::tie(peak, window, range, distance) <
           std::tie(o.peak, o.window, o.range, o.distance);
}

const char* fieldName(FitField field) {
    switch (field) {
        case FitField::Makeup: return "makeup";
        case FitField::PreFilter: return "pre-filter";
        case FitField::LimiterThreshold: return "limiter-threshold";
        case FitField::LimiterSlope: return "limiter-slope";
        case FitField::CompressorThreshold: return "compressor-threshold";
        case FitField::CompressorSlope: return "compressor-slope";
        case FitField::GainBias: return "gain-bias";
    }
    return "";
}

// Searches by way of fieldName, so the spelling lives in one place. A new field has to be added to
// this list too, or its name is not found. On false, field keeps its earlier value.
bool fieldByName(const std::string& name, FitField& field) {
    for (const FitField f :
         {FitField::Makeup, FitField::PreFilter, FitField::LimiterThreshold, FitField::LimiterSlope,
          FitField::CompressorThreshold, FitField::CompressorSlope, FitField::GainBias}) {
        if (name == fieldName(f)) {
            field = f;
            return true;
        }
    }
    return false;
}

std::vector<FitField> defaultFitFields() {
    return {FitField::Makeup, FitField::LimiterThreshold, FitField::CompressorThreshold,
            FitField::CompressorSlope};
}

// Asks the tuning parser and the library's own settings for the gain instead of computing it, so
// their rounding is included. The -1 for an unreadable value matches no real gain, which lets
// makeupTextForQ12 use the result in a plain comparison.
int makeupQ12Of(const std::string& value, bool path24) {
    EffectiveTuning t;
    std::vector<std::string> warnings;
    if (!parseTuning(value, t, warnings).isOk()) return -1;
    const AppliedSettings a = appliedSettings(t);
    return path24 ? a.makeup24 : a.makeup16;
}

// The nominal 20 log10(q12 / 4096) (less the bias on the 24-bit path) to ever more
// decimals, with its neighbours at each, checked by the reader and the library.
std::string makeupTextForQ12(const std::vector<std::string>& fields, int q12, bool path24) {
    std::vector<std::string> f = fields;
    if (f.size() < 3) return "";
    // The bias counts only on the 24-bit path and only if the text has the tenth field; a value
    // that is not finite is treated as 0 so that the nominal gain stays usable.
    double bias = 0.0;
    if (path24 && f.size() >= 10) {
        const float b = std::strtof(f[9].c_str(), nullptr);
        if (std::isfinite(b)) bias = b;
    }
    // A q12 of 4096 is 0 dB and 8192 is about 6.02 dB. The bias is taken off because the 24-bit
    // path adds it again when it applies the gain.
    const double nominal = 20.0 * std::log10(q12 / 4096.0) - bias;
    // Each candidate text is put in place of field 3 and read back through the parser, and it is
    // accepted only if it gives exactly q12. An empty result leaves the caller to keep the text it
    // had.
    return shortestMakeupText(nominal, [&](const std::string& text) {
        f[2] = text;
        return makeupQ12Of(joinFields(f), path24) == q12;
    });
}

// Runs the whole clip through the processor just to observe its levels; the output is thrown away.
// The histogram is kept per pre-filter state and later answers for other thresholds, slopes and
// gains without counting again.
Status countLevels(const FitClip& clip, const EffectiveTuning& tuning, FitLevels& levels) {
    const int p = tuning.preFilter ? 1 : 0;
    std::vector<int64_t> bins(65536, 0);
    LevelCounter counter(bins);
    StreamProcessor processor;
    Status status = processor.start(tuning, clip.type, clip.channels, clip.samplerate, clip.block,
                                    nullptr, &counter);
    const int64_t frames = clip.frames();
    const auto channels = static_cast<size_t>(clip.channels);
    // The largest multiple of the block size within 16384 frames, but at least one block: a block
    // of 480 gives 34 * 480 = 16320, and a block of 20000 gives 20000. Whole blocks keep the
    // chunks on the processor's block boundaries until the clip's end.
    const int64_t chunk = std::max<int64_t>(clip.block, 16384 / clip.block * clip.block);
    std::vector<int32_t> buffer(static_cast<size_t>(chunk) * channels);
    // A failed start also ends up here: the loop does not run, and the check after it returns the
    // status.
    for (int64_t done = 0; status.isOk() && done < frames; done += chunk) {
        const int64_t now = std::min(chunk, frames - done);
        status = processor.process(clip.samples.data() + static_cast<size_t>(done) * channels,
                                   buffer.data(), now);
    }
    if (!status.isOk()) return status;
    // atLeast[b]: the samples in bins b and above.
    std::vector<int64_t>& atLeast = levels.atLeast[p];
    // One entry more than there are bins, so that the sum at bin 65535 can start from the zero at
    // 65536.
    atLeast.assign(65537, 0);
    // Sums from the top down. With 3 samples in bin 65535 and 2 in bin 65534, atLeast[65535] is 3
    // and atLeast[65534] is 5, so the number of samples at or above a threshold is a single
    // lookup.
    for (size_t b = 65536; b-- > 0;) atLeast[b] = atLeast[b + 1] + bins[b];
    // Set last, so that a run that failed leaves the state uncounted and the next task tries
    // again.
    levels.counted[p] = true;
    return Status::ok();
}

// With no tuning it measures the clip as it is; with one it processes the clip chunk by chunk,
// meters each chunk and then adds the true peak and the region shares. levels, if given and
// counted for this pre-filter state, must come from this same clip.
Status processAndMeasure(const FitClip& clip, const EffectiveTuning* tuning,
                         const std::atomic<bool>* cancel, FitFigures& out, bool truePeak,
                         const FitLevels* levels) {
    const int64_t frames = clip.frames();
    const auto channels = static_cast<size_t>(clip.channels);
    if (tuning == nullptr) {
        LoudnessMeter meter;
        Status status = meter.init(clip.channels, clip.samplerate, clip.inputMeterBits, truePeak);
        if (status.isOk()) status = meter.add(clip.samples.data(), frames);
        LoudnessResult r;
        if (status.isOk()) status = meter.result(r);
        out = figuresOf(r, frames, clip.samplerate);
        return status;
    }
    // After processing: the report's meter without its true peak, in the form that gives its
    // figures bit for bit at a fraction of the cost (FastLoudnessMeter, held equal to it by
    // its test); the true peak apart (prunedTruePeak) on the samples kept.
    FastLoudnessMeter meter;
    Status status = meter.init(clip.channels, clip.samplerate, clip.outputMeterBits);
    if (!status.isOk()) return status;
    // The regions' shares from the levels counted before (no observer: the frame loops' own
    // kernels), else counted while processing.
    const int p = tuning->preFilter ? 1 : 0;
    const bool counted = levels != nullptr && levels->counted[p];
    ThresholdProbe probe;
    // The thresholds on the level's scale are known only inside the processor, so one block of
    // silence is sent through a separate one to have them reported. The processor that handles the
    // clip stays without an observer and does not carry over any state from this block.
    if (counted) {
        StreamProcessor one;
        std::vector<int32_t> silence(static_cast<size_t>(clip.block) * channels, 0);
        status = one.start(*tuning, clip.type, clip.channels, clip.samplerate, clip.block, nullptr,
                           &probe);
        if (status.isOk()) status = one.process(silence.data(), silence.data(), clip.block);
        if (!status.isOk()) return status;
    }
    RegionCounter regions;
    StreamProcessor processor;
    status = processor.start(*tuning, clip.type, clip.channels, clip.samplerate, clip.block,
                             nullptr, counted ? nullptr : &regions);
    if (!status.isOk()) return status;
    // Blocks of the processing size, measured as they come: what process writes. All the
    // output is kept for the true peak, in one buffer per thread reused across evaluations.
    const int64_t chunk = std::max<int64_t>(clip.block, 16384 / clip.block * clip.block);
    // Each worker thread has its own buffer, so concurrent evaluations do not overwrite each
    // other. It keeps its capacity between calls; old contents do not matter because the loop
    // below writes every frame before the true peak is read.
    thread_local std::vector<int32_t> written;
    written.resize(clip.samples.size());
    for (int64_t done = 0; done < frames; done += chunk) {
        // Asked once per chunk, so a cancelled evaluation stops after at most one more chunk
        // instead of at the end of the clip.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            return Status::failure("interrupted");
        }
        const int64_t now = std::min(chunk, frames - done);
        const size_t at = static_cast<size_t>(done) * channels;
        int32_t* block = written.data() + at;
        status = processor.process(clip.samples.data() + at, block, now);
        if (!status.isOk()) return status;
        // Integer output is cut to its bit depth before it is metered, and in the kept buffer, so
        // loudness and true peak both see the reduced samples.
        if (!clip.outputFloat) {
            truncateToBits(block, static_cast<size_t>(now) * channels, clip.outputBits);
        }
        status = meter.add(block, now);
        if (!status.isOk()) return status;
    }
    LoudnessResult r;
    status = meter.result(r);
    if (status.isOk() && truePeak) {
        double peak = 0.0;
        status = prunedTruePeak(written, frames, clip.channels, clip.samplerate, peak);
        // A peak of 0 has no logarithm; it becomes minus infinity, which FitSet::cost reads as far
        // below any ceiling.
        r.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    }
    // Has to come before the shares are set, since figuresOf replaces the whole struct and puts
    // NaN into them.
    out = figuresOf(r, frames, clip.samplerate);
    if (counted && probe.seen) {
        // On the bins' scale; the 24-bit thresholds are whole multiples of 256.
        const auto bin = [&](int32_t threshold) {
            const int32_t t = probe.path == 24 ? threshold >> 8 : threshold;
            return static_cast<size_t>(std::clamp(t, -32768, 32767) + 32768);
        };
        const std::vector<int64_t>& atLeast = levels->atLeast[p];
        const int64_t limiter = atLeast[bin(probe.limiter)];
        // Samples from the compressor threshold up to the limiter's. With 8000 and 20000 it is
        // atLeast[40768] - atLeast[52768]. With the limiter threshold below the compressor's, the
        // maximum makes both terms equal and the result 0, as in RegionCounter.
        const int64_t compressor = atLeast[bin(probe.compressor)] -
                                   atLeast[bin(std::max(probe.compressor, probe.limiter))];
        regions.limiter = limiter;
        regions.compressor = compressor;
        // Every sample lies in bin 0 or above, so the first sum is the total.
        regions.total = atLeast[0];
    }
    if (regions.total > 0) {
        out.compressorShare =
            static_cast<double>(regions.compressor) / static_cast<double>(regions.total);
        out.limiterShare =
            static_cast<double>(regions.limiter) / static_cast<double>(regions.total);
    } else {
        out.compressorShare = out.limiterShare = 0.0;
    }
    return status;
}

namespace {

// Runs task(i) for i in [0, count) on `threads` threads; the first failure (in index
// order) is returned.
Status runTasks(size_t count, int threads, const std::function<Status(size_t)>& task) {
    std::vector<Status> statuses(count);
    std::atomic<size_t> next{0};
    // Threads draw the next index from a shared counter, so long tasks do not hold up a fixed
    // share of the others. A failure does not stop the rest: every index still runs.
    const auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) statuses[i] = task(i);
    };
    const auto n = static_cast<size_t>(std::max(1, threads));
    std::vector<std::thread> pool;
    // The calling thread works too, hence the start at 1: 3 tasks on 8 threads start 2 extra
    // threads. Zero or negative thread counts run everything on the caller.
    for (size_t t = 1; t < std::min(n, count); ++t) pool.emplace_back(worker);
    worker();
    // All writes to statuses are finished once the threads are joined; reading them earlier would
    // be a data race.
    for (auto& t : pool) t.join();
    for (const Status& s : statuses) {
        if (!s.isOk()) return s;
    }
    return Status::ok();
}

}  // namespace

// Loads and measures every clip in parallel, then builds the set in source order on the calling
// thread. Files that cannot be used go to mBad with their reason, and the others go on; only
// cancelling makes the call itself fail.
Status FitSet::prepare(const ClipSource& source, const FitOptions& options) {
    // Only the address is kept. The source must live as long as the set is evaluated, because
    // clips that did not fit in the cache are loaded from it again.
    mSource = &source;
    mIndex.clear();
    mClips.clear();
    mBefore.clear();
    mLevels.clear();
    mLevelLocks.clear();
    mBad.clear();
    mCachedBytes = 0;
    const size_t count = source.count();
    std::vector<FitClip> clips(count);
    std::vector<FitFigures> before(count);
    std::vector<Status> loaded(count);
    Status status = runTasks(count, options.threads, [&](size_t i) {
        if (options.cancel != nullptr && options.cancel->load()) {
            return Status::failure("interrupted");
        }
        // A file's own failure is stored in loaded[i] and the task still reports success, so that
        // one bad file does not end the whole preparation.
        loaded[i] = source.load(i, clips[i]);
        if (loaded[i].isOk() && clips[i].frames() == 0) loaded[i] = Status::failure("empty");
        if (loaded[i].isOk()) loaded[i] = processAndMeasure(clips[i], nullptr, nullptr, before[i]);
        if (loaded[i].isOk() && !std::isfinite(before[i].integratedLufs)) {
            loaded[i] = Status::failure("no measurable loudness (silent, or shorter than 0.4 s)");
        }
        return Status::ok();
    });
    if (!status.isOk()) return status;
    for (size_t i = 0; i < count; ++i) {
        if (!loaded[i].isOk()) {
            mBad.push_back({clips[i].name, loaded[i].message});
            continue;
        }
        const size_t bytes = clips[i].samples.size() * sizeof(int32_t);
        // Clips are taken in order while they fit, and a large one that does not fit leaves room
        // for later ones: with 100 bytes allowed and clips of 60, 50 and 30, the first and third
        // stay.
        if (mCachedBytes + bytes <= options.cacheBytes) {
            mCachedBytes += bytes;
        } else {
            // Empty samples are the mark by which evaluateOne knows that it must load the clip
            // again; the rest of the clip's description stays. clear alone would keep the memory
            // allocated.
            clips[i].samples.clear();
            clips[i].samples.shrink_to_fit();
        }
        // Rejected files leave gaps, so a clip's position in the set differs from its position in
        // the source; this list leads back to it. mClips, mBefore, mLevels and mLevelLocks all run
        // parallel to it.
        mIndex.push_back(i);
        mClips.push_back(std::move(clips[i]));
        mBefore.push_back(before[i]);
        mLevels.emplace_back();
        // A mutex can be neither moved nor copied, so the growing vector holds pointers to them.
        mLevelLocks.push_back(std::make_unique<std::mutex>());
    }
    return Status::ok();
}

// Takes over clips that were measured elsewhere. before must hold the figures of clips in the same
// order. With no source to load from, a clip handed over without samples fails when it is
// evaluated.
void FitSet::adopt(std::vector<FitClip> clips, std::vector<FitFigures> before,
                   std::vector<Bad> bad) {
    mSource = nullptr;
    mClips = std::move(clips);
    mBefore = std::move(before);
    mBad = std::move(bad);
    mIndex.clear();
    mCachedBytes = 0;
    mLevels.assign(mClips.size(), FitLevels{});
    mLevelLocks.clear();
    for (size_t i = 0; i < mClips.size(); ++i) {
        mLevelLocks.push_back(std::make_unique<std::mutex>());
        mIndex.push_back(i);
        mCachedBytes += mClips[i].samples.size() * sizeof(int32_t);
    }
}

// The names come in the order in which the clips first show them, each once.
std::vector<std::string> FitSet::classes() const {
    std::vector<std::string> names;
    for (const FitClip& c : mClips) {
        if (std::find(names.begin(), names.end(), c.cls) == names.end()) names.push_back(c.cls);
    }
    return names;
}

// Judges the whole set by its first clip; an empty set counts as 16-bit.
bool FitSet::path24() const {
    return !mClips.empty() && mClips.front().type != android::NORMALIZER_PCM_16_BIT;
}

Status FitSet::evaluateOne(size_t clip, const EffectiveTuning& tuning, const FitOptions& options,
                           FitFigures& out) const {
    const FitClip& cached = mClips[clip];
    FitClip decoded;  // not cached: decoded again
    if (cached.samples.empty()) {
        // mIndex translates the set position into the source's. The decoded copy belongs to this
        // call alone and is freed at its end, so the cache does not grow.
        if (mSource == nullptr) return Status::failure(cached.name + ": its samples are not here");
        Status status = mSource->load(mIndex[clip], decoded);
        if (!status.isOk()) return status;
    }
    const FitClip& c = cached.samples.empty() ? decoded : cached;
    // The clip's levels, counted once per pre-filter state by the first task that needs them.
    const int p = tuning.preFilter ? 1 : 0;
    {
        // The lock is per clip: tasks on the same clip wait for the first one's count instead of
        // repeating it, while tasks on other clips go on. It is released before the costly
        // evaluation, which only reads the entries of its own pre-filter state.
        std::lock_guard<std::mutex> lock(*mLevelLocks[clip]);
        if (!mLevels[clip].counted[p]) {
            Status status = countLevels(c, tuning, mLevels[clip]);
            if (!status.isOk()) return status;
        }
    }
    return processAndMeasure(c, &tuning, options.cancel, out, true, &mLevels[clip]);
}

Status FitSet::evaluate(const std::vector<EffectiveTuning>& tunings, const FitOptions& options,
                        std::vector<std::vector<FitFigures>>& out) const {
    std::vector<size_t> all(mClips.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return evaluate(tunings, all, options, out);
}

Status FitSet::evaluate(const std::vector<EffectiveTuning>& tunings,
                        const std::vector<size_t>& clips, const FitOptions& options,
                        std::vector<std::vector<FitFigures>>& out) const {
    const size_t n = clips.size();
    // The full grid is allocated before any task starts, so each task writes its own element and
    // no vector changes size under the threads. out[t][k] belongs to clips[k], not to position k
    // in the set.
    out.assign(tunings.size(), std::vector<FitFigures>(n));
    if (n == 0) return Status::ok();
    // One flat index covers both dimensions, clips running fastest: with n = 3, index 7 is tuning
    // 2 on clip 1.
    return runTasks(tunings.size() * n, options.threads, [&](size_t i) {
        return evaluateOne(clips[i % n], tunings[i / n], options, out[i / n][i % n]);
    });
}

// after is indexed by position in the set, even when only some members are weighed; an empty
// members list means the whole set.
FitCost FitSet::cost(const std::vector<FitFigures>& after, const FitObjectives& o,
                     const std::vector<size_t>& members) const {
    std::vector<size_t> all = members;
    if (all.empty()) {
        for (size_t i = 0; i < mClips.size(); ++i) all.push_back(i);
    }
    // Weights: every class alike, every file within its class alike.
    std::map<std::string, int> perClass;
    for (const size_t i : all) ++perClass[mClips[i].cls];
    FitCost c;
    for (const size_t i : all) {
        // The weights add up to 1. With one class of 1 file and another of 3, the single file
        // weighs 1/2 and the others 1/6 each, so a class with many files does not outvote a small
        // one.
        const double w = 1.0 / (static_cast<double>(perClass.size()) * perClass[mClips[i].cls]);
        const FitFigures& a = after[i];
        const FitFigures& b = mBefore[i];
        // An infinite loudness would make the cost infinite and hide differences between
        // candidates; -200 keeps it finite but very far from the target. For the true peak the
        // same figure means no excess.
        const double lufs = std::isfinite(a.integratedLufs) ? a.integratedLufs : -200.0;
        const double distance = std::fabs(lufs - o.targetLufs);
        const double tp = std::isfinite(a.truePeakDbtp) ? a.truePeakDbtp : -200.0;
        // Joins two kinds of excess in one term, 100 full-scale samples per minute counting as
        // much as 1 dB: a peak 1 dB over the ceiling with 50 samples per minute too many gives
        // 1.5.
        c.peak += w * (std::max(0.0, tp - o.maxTruePeakDbtp) +
                       std::max(0.0, a.fullScalePerMinute - o.maxFullScalePerMinute) / 100.0);
        // Only the part beyond the window counts: with a target of -16, a window of 1 and a
        // loudness of -18.5, the distance is 2.5 and this term 1.5.
        c.window += w * std::max(0.0, distance - o.windowLu);
        // Only a loss of range beyond the allowance costs; a range that grew gives a negative
        // difference, which the maximum turns into 0.
        c.range += w * std::max(0.0, (b.rangeLu - a.rangeLu) - o.maxRangeLossLu);
        c.distance += w * distance;
    }
    return c;
}

namespace {

// One dimension of the search in whole numbers: Q12 for the makeup gain, Q14 for slopes,
// hundredths of a dB for the bias, 0 or 1 for the pre-filter and the plain value for thresholds. A
// step of 0 means that the pattern search is finished with this axis.
struct Axis {
    FitField field;
    int lo, hi;  // the grid's range
    int step;    // the search's current step
};

}  // namespace

// The search as a state machine that evaluates nothing itself. start lays out the axes and the
// first batch; the caller evaluates tunings() on clips() and hands the figures to submit, which
// moves the point and prepares the next batch, until done. Points are integers per axis, and
// results are remembered by applied settings, so texts that amount to the same settings are
// evaluated once.
class FitSearch::Impl {
public:
    // Set and options are held by reference and must outlive the search; only the member list is
    // its own.
    Impl(const FitSet& set, const FitOptions& options, std::vector<size_t> members)
        : mSet(set), mOptions(options), mMembers(std::move(members)) {}

    Status start(const std::string& base) {
        mFields = tuningFields(base);
        if (mFields.size() < 8) return Status::usage("the base tuning needs at least eight fields");
        while (mFields.size() < 10) mFields.push_back(mFields.size() == 8 ? "false" : "0");
        EffectiveTuning t;
        std::vector<std::string> warnings;
        Status s = parseTuning(joinFields(mFields), t, warnings);
        if (!s.isOk()) return s;
        if (!t.active) return Status::usage("the base tuning is not enabled (field 2)");
        if (t.drcMode) {
            return Status::usage(
                "the base tuning is in DRC mode, which applies 0 dB makeup gain and no "
                "pre-filter: switch field 9 off to fit");
        }
        // The makeup gain moves on field 3's own Q12 steps (those of the 16-bit path; the
        // 24-bit path adds the bias to it).
        mPath24 = false;
        const AppliedSettings a = appliedSettings(t);
        for (const FitField f : mOptions.fields) {
            Axis axis{f, 0, 0, 1};
            int at = 0;
            switch (f) {
                case FitField::Makeup: {
                    std::vector<std::string> g = mFields;
                    g[2] = "0";
                    // The ends of the axis are whatever the library makes of 0 dB and 30 dB, so
                    // the search stays within gains that can be written in the field.
                    axis.lo = makeupQ12Of(joinFields(g), mPath24);
                    g[2] = "30";
                    axis.hi = makeupQ12Of(joinFields(g), mPath24);
                    at = a.makeup16;
                    // A sixteenth of the present gain is about half a dB at any level; from 8192
                    // the step is 512. The maximum keeps a small gain from getting a step of 0.
                    axis.step = std::max(1, at / 16);
                    break;
                }
                case FitField::PreFilter:
                    axis = {f, 0, 1, 1};
                    at = t.preFilter ? 1 : 0;
                    break;
                case FitField::LimiterThreshold:
                case FitField::CompressorThreshold:
                    axis = {f, 30, 32767, 1};
                    at = f == FitField::LimiterThreshold ? t.limiterThreshold
                                                         : t.compressorThreshold;
                    axis.step = std::max(1, at / 8);
                    break;
                case FitField::LimiterSlope:
                case FitField::CompressorSlope:
                    axis = {f, 0, 16384, 512};
                    at = f == FitField::LimiterSlope ? a.limiterSlopeQ14 : a.compressorSlopeQ14;
                    break;
                case FitField::GainBias:
                    axis = {f, -2000, 2000, 50};
                    // The axis is in hundredths of a dB, so -0.5 dB is -50 and the range is 20 dB
                    // either way. Rounding matters: a product such as 28.9999 would be cut to 28
                    // by a plain cast.
                    at = static_cast<int>(std::lround(t.gainBias24Db * 100.0));
                    break;
            }
            mAxes.push_back(axis);
            // A base outside the grid starts from the nearest end, so the first evaluation may
            // differ from the text given. mPoint and mAxes share their indices from here on.
            mPoint.push_back(std::clamp(at, axis.lo, axis.hi));
        }
        mClips = mMembers;
        for (size_t i = 0; mMembers.empty() && i < mSet.size(); ++i) mClips.push_back(i);
        for (const Axis& axis : mAxes) mFirstSteps.push_back(axis.step);
        // The number of axes stands for no makeup axis; code that uses mMakeupAxis as an index
        // checks for this first.
        mMakeupAxis = mAxes.size();
        for (size_t k = 0; k < mAxes.size(); ++k) {
            if (mAxes[k].field == FitField::Makeup) mMakeupAxis = k;
        }
        mPhase = Phase::Base;
        mBatch = {mPoint};
        return prepareBatch();
    }

    // The batch to evaluate: the tunings not evaluated yet, each on every member clip.
    bool done() const { return mPhase == Phase::Done; }
    // Refers to storage that submit empties and refills, so a caller must be done with these
    // references before submitting.
    const std::vector<EffectiveTuning>& tunings() const { return mFresh; }
    const std::vector<std::string>& values() const { return mFreshValues; }
    const std::vector<size_t>& clips() const { return mClips; }
    // Counts different applied settings, not runs per clip and not points visited.
    int evaluations() const { return static_cast<int>(mEvaluations.size()); }
    FitProgress progress() const {
        FitProgress p;
        p.evaluations = evaluations();
        if (!mEvaluations.empty()) {
            p.best = mEvaluations[mBest].cost;
            p.bestValue = mEvaluations[mBest].value;
        }
        return p;
    }

    // The figures of the batch, figures[t][k] of tunings()[t] on clips()[k]; moves on to the
    // next batch that holds a tuning not evaluated yet, or to the end.
    Status submit(std::vector<std::vector<FitFigures>> figures) {
        if (figures.size() != mFresh.size()) return Status::failure("fit: figures do not match");
        for (size_t i = 0; i < mFresh.size(); ++i) {
            if (figures[i].size() != mClips.size()) {
                return Status::failure("fit: figures do not match");
            }
            FitEvaluation e;
            e.value = mFreshValues[i];
            e.applied = mFreshKeys[i];
            // Sized for the whole set, with default figures for clips outside the members, because
            // cost looks clips up by their position in the set. figures[i] is indexed by place in
            // mClips, so it is spread out here.
            e.after.assign(mSet.size(), FitFigures{});
            for (size_t k = 0; k < mClips.size(); ++k) e.after[mClips[k]] = figures[i][k];
            e.cost = mSet.cost(e.after, mOptions.objectives, mMembers);
            // Taken before the push, the size is the index that the new evaluation is about to
            // get.
            mMemo[mFreshKeys[i]] = mEvaluations.size();
            mEvaluations.push_back(std::move(e));
        }
        mFresh.clear();
        mFreshKeys.clear();
        mFreshValues.clear();
        // A batch may consist of points whose settings are already known. Such a batch is applied
        // from memory and the search moves on, so the caller sees either something new to evaluate
        // or the end.
        for (;;) {
            applyBatch();
            nextBatch();
            if (done()) return Status::ok();
            Status s = prepareBatch();
            if (!s.isOk()) return s;
            if (!mFresh.empty()) return Status::ok();
        }
    }

    void result(FitResult& result) const {
        result.best = mEvaluations[mBest];
        result.evaluations = evaluations();
        result.budgetSpent = mBudgetSpent;
    }

private:
    enum class Phase { Base, Scan, Pattern, Done };

    // Takes the best of the batch just evaluated (the phases: the base; the coarse grids of
    // the makeup gain with each other field, since the makeup gain trades loudness against
    // peaks with every field; each field alone over its whole range; the pattern search).
    void applyBatch() {
        if (mPhase == Phase::Base) {
            // The base is the first evaluation and sets the mark that others must beat; its point
            // is already in mPoint.
            mBest = mMemo.at(mBatchKeys.front());
            mPhase = Phase::Scan;
            return;
        }
        bool moved = false;
        const std::vector<int> from = mPoint;
        for (size_t i = 0; i < mBatch.size(); ++i) {
            // The lookup finds every key: prepareBatch has either seen it in the memory or queued
            // it as new, and submit has stored the new ones before this runs.
            const size_t index = mMemo.at(mBatchKeys[i]);
            // Strictly less, so an equal cost does not move the point. This keeps the search from
            // wandering back and forth between settings of the same cost.
            if (mEvaluations[index].cost < mEvaluations[mBest].cost) {
                mBest = index;
                mPoint = mBatch[i];
                moved = true;
            }
        }
        if (mOptions.progress) mOptions.progress(progress());
        if (mPhase == Phase::Pattern && moved) {
            // A move that pays goes on at twice the step along the fields it moved (up to
            // the first steps), so that a long valley is crossed in few rounds.
            for (size_t a = 0; a < mAxes.size(); ++a) {
                if (mPoint[a] != from[a]) {
                    // Only axes that changed grow, and not beyond their first step: with a first
                    // step of 512, a step of 128 becomes 256, and 512 stays.
                    mAxes[a].step = std::min(mAxes[a].step * 2, std::max(mFirstSteps[a], 1));
                }
            }
        }
        if (mPhase == Phase::Pattern && !moved) {
            bool any = false;
            for (Axis& axis : mAxes) {
                // No neighbour was better, so look closer: 5 goes to 2, then 1, then 0. An axis at
                // 0 is left out from then on, so the pre-filter, whose step is 1, drops out after
                // the first round without a gain while wider axes continue.
                axis.step = axis.step > 1 ? axis.step / 2 : 0;
                any = any || axis.step > 0;
            }
            if (!any) mPatternEnded = true;
        }
    }

    // The points of the next batch, from the point reached (mBatch; Done when none is left).
    void nextBatch() {
        mBatch.clear();
        // The budget spent: no batch more, the best so far is the fit.
        if (mPhase != Phase::Base && mOptions.maxEvaluations > 0 &&
            evaluations() >= mOptions.maxEvaluations) {
            mBudgetSpent = true;
            mPhase = Phase::Done;
            return;
        }
        for (;;) {
            switch (mPhase) {
                case Phase::Base:
                case Phase::Done: return;
                case Phase::Scan:
                    if (mCompensate) {
                        // The levels of the field just scanned again, each with the makeup
                        // gain that moves the set's mean loudness onto the target: a field
                        // that takes loudness away pays only with the makeup gain beside it.
                        mCompensate = false;
                        // These points were evaluated in the batch before, which compensatedMakeup
                        // needs to know their loudness. Points whose gain would not change are
                        // already known and are dropped.
                        for (std::vector<int> p : mScanned) {
                            const int q12 = compensatedMakeup(p);
                            if (q12 == p[mMakeupAxis]) continue;
                            p[mMakeupAxis] = q12;
                            if (p != mPoint) mBatch.push_back(p);
                        }
                        return;
                    }
                    if (mScanA < mAxes.size()) {
                        // Each axis is scanned once, starting from the best point so far, so the
                        // result of one scan carries over into the next.
                        const size_t a = mScanA++;
                        for (const int v : scanLevels(mAxes[a])) {
                            std::vector<int> p = mPoint;
                            p[a] = v;
                            if (p != mPoint) mBatch.push_back(p);
                        }
                        // The makeup axis needs no compensation for itself, and without a makeup
                        // axis there is nothing to compensate with. The second batch may come out
                        // empty; submit then simply goes on to the next axis.
                        mCompensate =
                            mAxes[a].field != FitField::Makeup && mMakeupAxis < mAxes.size();
                        if (mCompensate) mScanned = mBatch;
                        return;
                    }
                    mPhase = Phase::Pattern;
                    break;
                case Phase::Pattern:
                    if (!mPatternEnded) patternBatch();
                    // Every step has reached 0 or no point is left to try, which ends the search.
                    if (mBatch.empty()) mPhase = Phase::Done;
                    return;
            }
        }
    }

    // Every field one step up and down, and the makeup gain moved with each other field
    // (loudness and peaks move with both) while its step is large.
    void patternBatch() {
        for (size_t a = 0; a < mAxes.size(); ++a) {
            if (mAxes[a].step == 0) continue;
            for (const int sign : {+1, -1}) {
                std::vector<int> p = mPoint;
                // The clamp shortens a step that would leave the grid; at the edge itself the
                // point does not change and is not added.
                p[a] = std::clamp(p[a] + sign * mAxes[a].step, mAxes[a].lo, mAxes[a].hi);
                if (p[a] != mPoint[a]) mBatch.push_back(p);
            }
        }
        for (size_t m = 0; m < mAxes.size(); ++m) {
            if (mAxes[m].field != FitField::Makeup || mAxes[m].step == 0) continue;
            for (size_t a = 0; a < mAxes.size(); ++a) {
                if (a == m || mAxes[a].step == 0) continue;
                // All four sign pairs, since a higher gain with a lower threshold can pay where
                // neither alone does. Four fields including the makeup gain give up to 8 single
                // and 3 * 4 = 12 paired points.
                for (const int sm : {+1, -1}) {
                    for (const int sa : {+1, -1}) {
                        std::vector<int> p = mPoint;
                        p[m] = std::clamp(p[m] + sm * mAxes[m].step, mAxes[m].lo, mAxes[m].hi);
                        p[a] = std::clamp(p[a] + sa * mAxes[a].step, mAxes[a].lo, mAxes[a].hi);
                        // If the clamp held one of the two in place, the pair would only repeat a
                        // single move.
                        if (p[m] != mPoint[m] && p[a] != mPoint[a]) mBatch.push_back(p);
                    }
                }
            }
        }
    }

    // The makeup gain (Q12, on its axis) that would move the mean loudness of the members
    // (weighed as the cost weighs them) after point's evaluation onto the target.
    int compensatedMakeup(const std::vector<int>& point) const {
        const Axis& axis = mAxes[mMakeupAxis];
        const auto it = mMemo.find(keyOf(point));
        if (it == mMemo.end()) return point[mMakeupAxis];
        const FitEvaluation& e = mEvaluations[it->second];
        std::map<std::string, int> perClass;
        for (const size_t i : mClips) ++perClass[mSet.clip(i).cls];
        double shift = 0.0, weight = 0.0;
        for (const size_t i : mClips) {
            const double lufs = e.after[i].integratedLufs;
            if (!std::isfinite(lufs)) continue;
            // The number of classes is left out of the weight, because dividing the sum by the
            // total weight cancels it. Clips without a finite loudness drop out of both sums.
            const double w = 1.0 / perClass[mSet.clip(i).cls];
            shift += w * (mOptions.objectives.targetLufs - lufs);
            weight += w;
        }
        if (weight <= 0.0) return point[mMakeupAxis];
        const double q12 = point[mMakeupAxis] * std::pow(10.0, shift / weight / 20.0);
        return static_cast<int>(std::clamp<double>(std::round(q12), axis.lo, axis.hi));
    }

    // Takes the same way from point to settings as prepareBatch, through the text, so that the key
    // matches the stored one.
    AppliedSettings keyOf(const std::vector<int>& point) const {
        EffectiveTuning t;
        std::vector<std::string> warnings;
        parseTuning(valueOf(point), t, warnings);
        return appliedSettings(t);
    }

    // The levels of a field's scan: about 1.5 dB apart for the makeup gain, 3 dB for the
    // thresholds, 2048 apart in Q14 for the slopes, 1 dB for the bias.
    static std::vector<int> scanLevels(const Axis& axis) {
        std::vector<int> levels;
        switch (axis.field) {
            case FitField::Makeup:
            case FitField::LimiterThreshold:
            case FitField::CompressorThreshold: {
                const double factor = axis.field == FitField::Makeup ? 1.1885 : 1.4125;
                // Multiplying gives even spacing in dB: thresholds run 30, 42, 60, 85 and so on.
                // It needs a lower end above zero, as zero times the factor would not grow and the
                // loop would not end. The growth is kept unrounded, so rounding errors do not add
                // up.
                for (double q = axis.lo; q <= axis.hi; q *= factor) {
                    levels.push_back(static_cast<int>(std::lround(q)));
                }
                break;
            }
            case FitField::LimiterSlope:
            case FitField::CompressorSlope:
                for (int q = 0; q <= 16384; q += 2048) levels.push_back(q);
                break;
            case FitField::PreFilter: levels = {0, 1}; break;
            case FitField::GainBias:
                for (int q = -1200; q <= 1200; q += 100) levels.push_back(q);
                break;
        }
        return levels;
    }

    // Writes a point as a tuning text, starting from the base's fields so that those not being
    // fitted keep their text. point must have one entry per axis, in the order of mAxes.
    std::string valueOf(const std::vector<int>& point) const {
        std::vector<std::string> f = mFields;
        for (size_t a = 0; a < mAxes.size(); ++a) {
            const int v = point[a];
            switch (mAxes[a].field) {
                case FitField::Makeup: {
                    const std::string text = makeupTextForQ12(f, v, mPath24);
                    if (!text.empty()) f[2] = text;
                    break;
                }
                case FitField::PreFilter: f[3] = v != 0 ? "true" : "false"; break;
                case FitField::LimiterThreshold:
                case FitField::CompressorThreshold:
                    f[static_cast<size_t>(fieldIndex(mAxes[a].field))] = std::to_string(v);
                    break;
                case FitField::LimiterSlope:
                case FitField::CompressorSlope:
                    f[static_cast<size_t>(fieldIndex(mAxes[a].field))] = slopeTextForQ14(v);
                    break;
                case FitField::GainBias: {
                    char text[32];
                    // Turns hundredths of a dB back into text with two decimals, which loses
                    // nothing: -50 becomes -0.50.
                    std::snprintf(text, sizeof text, "%.2f", v / 100.0);
                    f[9] = text;
                    break;
                }
            }
        }
        // The makeup text depends on the bias on the 24-bit path: set it last.
        for (size_t a = 0; a < mAxes.size(); ++a) {
            if (mAxes[a].field != FitField::Makeup) continue;
            const std::string text = makeupTextForQ12(f, point[a], mPath24);
            if (!text.empty()) f[2] = text;
        }
        return joinFields(f);
    }

    // The applied settings of each point of the batch; those not evaluated yet (once each)
    // are the batch's tunings.
    Status prepareBatch() {
        // One key per point, repeats included, so that applyBatch can pair mBatchKeys[i] with
        // mBatch[i].
        mBatchKeys.clear();
        for (const auto& p : mBatch) {
            const std::string value = valueOf(p);
            EffectiveTuning t;
            std::vector<std::string> warnings;
            Status s = parseTuning(value, t, warnings);
            if (!s.isOk()) return s;
            const AppliedSettings key = appliedSettings(t);
            mBatchKeys.push_back(key);
            // The first test catches settings from earlier batches, the second catches two points
            // of this batch that come to the same settings. mFresh, mFreshKeys and mFreshValues
            // grow together and share indices.
            if (mMemo.count(key) != 0 ||
                std::find(mFreshKeys.begin(), mFreshKeys.end(), key) != mFreshKeys.end()) {
                continue;
            }
            mFresh.push_back(t);
            mFreshKeys.push_back(key);
            mFreshValues.push_back(value);
        }
        return Status::ok();
    }

    const FitSet& mSet;
    const FitOptions& mOptions;
    std::vector<size_t> mMembers;
    std::vector<size_t> mClips;  // the members, or every clip
    std::vector<std::string> mFields;
    bool mPath24 = false;
    std::vector<Axis> mAxes;
    std::vector<int> mPoint;
    // Applied settings to index in mEvaluations. Evaluations are not removed, so the indices,
    // mBest among them, stay good while the vector grows.
    std::map<AppliedSettings, size_t> mMemo;
    std::vector<FitEvaluation> mEvaluations;
    size_t mBest = 0;
    Phase mPhase = Phase::Base;
    // The next axis to scan.
    size_t mScanA = 0;
    size_t mMakeupAxis = 0;  // mAxes.size(): the makeup gain does not move
    bool mCompensate = false;
    std::vector<std::vector<int>> mScanned;  // the points of the scan just made
    bool mBudgetSpent = false;
    bool mPatternEnded = false;
    std::vector<int> mFirstSteps;  // the pattern search's first steps
    std::vector<std::vector<int>> mBatch;
    std::vector<AppliedSettings> mBatchKeys;
    std::vector<EffectiveTuning> mFresh;
    std::vector<AppliedSettings> mFreshKeys;
    std::vector<std::string> mFreshValues;
};

FitSearch::FitSearch(const FitSet& set, const FitOptions& options, std::vector<size_t> members)
    : mImpl(std::make_unique<Impl>(set, options, std::move(members))) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the class's users
// do not see.
FitSearch::~FitSearch() = default;
Status FitSearch::start(const std::string& base) { return mImpl->start(base); }
bool FitSearch::done() const { return mImpl->done(); }
const std::vector<EffectiveTuning>& FitSearch::tunings() const { return mImpl->tunings(); }
const std::vector<std::string>& FitSearch::values() const { return mImpl->values(); }
const std::vector<size_t>& FitSearch::clips() const { return mImpl->clips(); }
FitProgress FitSearch::progress() const { return mImpl->progress(); }
Status FitSearch::submit(std::vector<std::vector<FitFigures>> figures) {
    return mImpl->submit(std::move(figures));
}
void FitSearch::result(FitResult& out) const { mImpl->result(out); }

Status fitTuning(const FitSet& set, const std::string& base, const FitOptions& options,
                 const std::vector<size_t>& members, FitResult& result) {
    // Cleared first, so that a failure or a cancel leaves an empty result instead of an earlier
    // one.
    result = FitResult{};
    if (set.size() == 0) return Status::failure("no file of the set can be measured");
    FitSearch search(set, options, members);
    Status s = search.start(base);
    // start has already prepared the base as the first batch. Evaluation and submission take
    // turns, and the first failure from either ends the loop.
    while (s.isOk() && !search.done()) {
        std::vector<std::vector<FitFigures>> figures;
        s = set.evaluate(search.tunings(), search.clips(), options, figures);
        if (s.isOk()) s = search.submit(std::move(figures));
    }
    if (s.isOk()) search.result(result);
    // Needs the finished best evaluation, and the same members as the search, since clips outside
    // them have only default figures.
    if (s.isOk()) result.binding = bindingText(set, result.best, options.objectives, members);
    return s;
}

// Every value is parsed before any is evaluated, so a bad text costs no processing time. Results
// come in the order of values, repeated ones are evaluated again, and the cost covers the whole
// set.
Status evaluateValues(const FitSet& set, const std::vector<std::string>& values,
                      const FitOptions& options, std::vector<FitEvaluation>& out) {
    out.clear();
    std::vector<EffectiveTuning> tunings;
    for (const std::string& v : values) {
        EffectiveTuning t;
        std::vector<std::string> warnings;
        Status s = parseTuning(v, t, warnings);
        if (!s.isOk()) return s;
        tunings.push_back(t);
    }
    std::vector<std::vector<FitFigures>> figures;
    Status s = set.evaluate(tunings, options, figures);
    if (!s.isOk()) return s;
    for (size_t i = 0; i < values.size(); ++i) {
        FitEvaluation e;
        e.value = values[i];
        e.applied = appliedSettings(tunings[i]);
        e.after = std::move(figures[i]);
        e.cost = set.cost(e.after, options.objectives);
        out.push_back(std::move(e));
    }
    return Status::ok();
}

// Counts, for the weighed files, which objectives are still broken and puts them into sentences,
// in the order in which the cost ranks them. The counts overlap: one file can appear under several
// objectives.
std::string bindingText(const FitSet& set, const FitEvaluation& e, const FitObjectives& o,
                        const std::vector<size_t>& members) {
    std::vector<size_t> all = members;
    if (all.empty()) {
        for (size_t i = 0; i < set.size(); ++i) all.push_back(i);
    }
    int outside = 0, loud = 0, squeezed = 0;
    // Holds the largest distance among the files outside the window, which the text gives as the
    // farthest.
    double nearest = 0.0;
    for (const size_t i : all) {
        const FitFigures& a = e.after[i];
        const double d = std::fabs(a.integratedLufs - o.targetLufs);
        // Written as a negation so that a loudness of NaN, for which every comparison is false,
        // counts as outside.
        if (!(d <= o.windowLu)) {
            ++outside;
            nearest = std::max(nearest, d);
        }
        // A file over both limits counts once.
        if (a.truePeakDbtp > o.maxTruePeakDbtp || a.fullScalePerMinute > o.maxFullScalePerMinute) {
            ++loud;
        }
        if (set.before(i).rangeLu - a.rangeLu > o.maxRangeLossLu) ++squeezed;
    }
    const std::string n = std::to_string(all.size());
    std::string text;
    if (loud > 0) {
        text += "The peak ceiling binds: " + std::to_string(loud) + " of " + n +
                " files stay above " + fixed(o.maxTruePeakDbtp, 1) + " dBTP or over " +
                fixed(o.maxFullScalePerMinute, 1) + " full-scale samples per minute. ";
    }
    if (outside > 0) {
        text += "The loudness window binds: " + std::to_string(outside) + " of " + n +
                " files stay outside " + fixed(o.targetLufs, 1) + " +- " + fixed(o.windowLu, 1) +
                " LUFS (the farthest " + fixed(nearest, 2) + " LU from the target). ";
    }
    if (squeezed > 0) {
        text += "The dynamics bind: " + std::to_string(squeezed) + " of " + n +
                " files lose more than " + fixed(o.maxRangeLossLu, 1) + " LU of loudness range. ";
    }
    if (text.empty()) {
        // The distance comes from the cost, so the average gives each class the same weight, not
        // each file.
        text = "Every objective is met; the files are on average " + fixed(e.cost.distance, 2) +
               " LU from the target.";
    } else {
        text += "This is the best the fields can reach (mean distance to the target " +
                fixed(e.cost.distance, 2) + " LU).";
    }
    return text;
}

}  // namespace sn
