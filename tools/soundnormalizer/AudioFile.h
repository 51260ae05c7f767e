// Audio file input and output through libsndfile: every container and PCM or floating-
// point sample format that libsndfile reads, and headerless little-endian PCM.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Options.h"
#include "Status.h"

namespace sn {

// Stream description shared by the reader and the writer.
struct AudioFormat {
    int sfFormat = 0;  // libsndfile major format | subtype | endianness
    int channels = 0;
    int samplerate = 0;
    int64_t frames = -1;  // -1 when unknown

    int container() const { return sfFormat & SF_FORMAT_TYPEMASK; }
    int sample() const { return sfFormat & SF_FORMAT_SUBMASK; }
    bool isFloat() const;
    // Bits of an integer sample (8, 16, 24, 32); 0 for floating point.
    int integerBits() const;
};

// Names for messages: "WAV", "FLAC", ...; "16-bit PCM", "32-bit float", ...
std::string containerName(int container);
std::string sampleName(int sample);

// One block of decoded audio: left-justified int32 samples (see PcmConvert.h), and for
// floating-point input also the samples as decoded (full scale +-1.0).
struct DecodedBlock {
    std::vector<int32_t> samples;
    std::vector<double> floats;
    int64_t frames = 0;
};

class AudioReader {
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Opens path read-only: a file in any format libsndfile recognises, or headerless PCM
    // when options.raw is set. Refuses channel counts other than 1, 2, 6, 8, sample
    // formats other than PCM and floating point, and files whose header promises more
    // audio data than the file holds.
    Status open(const std::string& path, const Options& options);
    const AudioFormat& format() const { return mFormat; }

    // Decodes up to maxFrames frames into block; block.frames is 0 at the end. Input that
    // ends before the frame count its header states is reported as corrupt or truncated.
    Status read(DecodedBlock& block, int64_t maxFrames);

private:
    std::string mPath;
    SNDFILE* mFile = nullptr;
    AudioFormat mFormat;
    int64_t mFramesRead = 0;
};

class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Writes to the open descriptor fd (which stays open); name is used in messages.
    Status open(int fd, const std::string& name, const AudioFormat& format);
    // The precision of the file: truncates samples in place to what the file stores, so the
    // caller can measure exactly what is written.
    void quantize(int32_t* samples, size_t n) const;
    // frames frames of left-justified samples, quantized already.
    Status write(const int32_t* samples, int64_t frames);
    // frames frames of floating-point samples (full scale +-1.0), for a floating-point file.
    Status writeFloats(const double* samples, int64_t frames);
    // Finishes the file (header sizes); the caller then syncs and renames it.
    Status close();

private:
    Status writeError() const;

    std::string mName;
    SNDFILE* mFile = nullptr;
    AudioFormat mFormat;
    std::vector<double> mFloats;
};

// The format of OUT: the input's container and sample format unless --out-format names
// others; headerless output stays little-endian. Fails when libsndfile cannot write that
// combination.
Status outputFormat(const AudioFormat& input, const OutFormat& requested, const std::string& out,
                    AudioFormat& result);

}  // namespace sn
