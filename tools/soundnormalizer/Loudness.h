// Loudness measurement with libebur128 (EBU R 128 / ITU-R BS.1770): integrated loudness,
// loudness range, sample peak and true peak of a stream, and the report that compares the
// input with the output.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <string>

#include "Status.h"

namespace sn {

struct LoudnessResult {
    double integratedLufs = 0.0;  // -inf for silence or less than 400 ms
    double rangeLu = 0.0;
    double samplePeakDbfs = 0.0;  // -inf for digital silence
    double truePeakDbtp = 0.0;
};

class LoudnessMeter {
public:
    LoudnessMeter() = default;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Channel order as in WAV files: L, R (mono: one channel of weight 1); 5.1: L, R, C,
    // LFE, Ls, Rs; 7.1: L, R, C, LFE, back L, back R, side L, side R. The LFE is not
    // measured; the surrounds at +-110 and the sides at +-90 degrees weigh +1.5 dB.
    Status init(int channels, int samplerate);
    // Interleaved left-justified samples (full scale 2^31) or doubles (full scale 1.0).
    Status add(const int32_t* samples, int64_t frames);
    Status add(const double* samples, int64_t frames);
    Status result(LoudnessResult& out) const;

private:
    ebur128_state* mState = nullptr;
    int mChannels = 0;
};

struct ReportInfo {
    std::string input;
    std::string output;
    int samplerate = 0;
    int channels = 0;
    int64_t frames = 0;
    int pcmType = 0;
    std::string pcmTypeName;
    int block = 0;
    std::string tuning;
    bool normalizerActive = true;
    std::string inputFormat;  // e.g. "WAV, 16-bit PCM"
    std::string outputFormat;
};

std::string textReport(const ReportInfo& info, const LoudnessResult& in, const LoudnessResult& out);
std::string jsonReport(const ReportInfo& info, const LoudnessResult& in, const LoudnessResult& out);

}  // namespace sn
