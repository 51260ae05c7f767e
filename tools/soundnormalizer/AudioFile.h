// SPDX-License-Identifier: Apache-2.0
// Audio file input and output through libsndfile: every container and PCM or floating-
// point sample format that libsndfile reads, headerless little-endian PCM, standard input,
// and the metadata that travels from input to output (channel map, text fields, the
// broadcast extension).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Settings.h"
#include "Status.h"

namespace sn {

class AvInput;

// Stream description shared by the reader and the writer.
struct AudioFormat {
    int sfFormat = 0;  // libsndfile major format | subtype | endianness
    int channels = 0;
    int samplerate = 0;
    int64_t frames = -1;  // -1 when unknown
    // Extensible WAV's valid bits when fewer than the sample holds (20 in 24); 0: all.
    int validBits = 0;
    // A stream decoded by libavcodec (sfFormat 0): its container and codec, for messages.
    std::string avContainer;
    std::string avCodec;
    // Output only: libsndfile's compression level (0 best quality .. 1 smallest) and
    // bitrate mode (SF_BITRATE_MODE_*), -1 for libsndfile's defaults; encoding describes
    // them ("192 kbit/s CBR").
    double compressionLevel = -1.0;
    int bitrateMode = -1;
    std::string encoding;

    int container() const { return sfFormat & SF_FORMAT_TYPEMASK; }
    int sample() const { return sfFormat & SF_FORMAT_SUBMASK; }
    // A coded stream that its decoder gives as floating point: MP3 (and MPEG layers I
    // and II), Vorbis, Opus, and whatever libavcodec decodes.
    bool isDecoded() const;
    // A lossy file the tool writes: MP3, Ogg Vorbis, Opus.
    bool isLossy() const;
    // Floating-point samples as the file is read or written (decoded streams included).
    bool isFloat() const;
    // Bits of an integer sample (8, 16, 24, 32); 0 for floating point.
    int integerBits() const;
    // The bits that carry the signal: validBits, else integerBits().
    int precisionBits() const { return validBits > 0 ? validBits : integerBits(); }
};

// What the output takes over from the input where its container can hold it.
struct AudioMetadata {
    std::vector<int> channelMap;                     // SF_CHANNEL_MAP_*; empty: none
    std::vector<std::pair<int, std::string>> texts;  // SF_STR_* and value
    std::vector<char> broadcast;                     // an SF_BROADCAST_INFO_VAR; empty: none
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
    AudioReader();
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Opens path ("-": standard input) read-only: a file in any format libsndfile
    // recognises, or headerless PCM when raw.enabled. Refuses channel counts other than 1,
    // 2, 6, 8, sample formats other than PCM and floating point, and files whose header
    // promises more audio data than the file holds. A WAV or AIFF file whose header
    // declares no audio data but holds some (as a recorder that stopped early leaves it)
    // is read to its end, with a warning in `warnings`.
    //
    // A file libsndfile does not recognise is probed by content for the containers read
    // through libavformat (MP4/M4A, MOV, Matroska/WebM, ADTS AAC): its first audio stream
    // is decoded, or the one `stream` (>= 0) names by the file's stream index.
    Status open(const std::string& path, const RawInput& raw, std::vector<std::string>& warnings,
                int stream = -1);
    const AudioFormat& format() const { return mFormat; }
    const AudioMetadata& metadata() const { return mMetadata; }
    // Bytes of audio data the file holds according to its layout (-1 when unknown), so
    // that an input that yields no frames from them is not taken for an empty one.
    int64_t audioBytesPresent() const { return mAudioBytes; }

    // Decodes up to maxFrames frames into block; block.frames is 0 at the end. Input that
    // ends before the frame count its header states is reported as corrupt or truncated.
    Status read(DecodedBlock& block, int64_t maxFrames);

    struct Region;  // a part of the file seen by libsndfile as a whole headerless file

private:
    Status openSndfile(int fd, const std::string& name, SF_INFO& info, bool rifx);
    Status reopenDataRegion(int fd, int64_t offset, int64_t bytes, bool bigEndian, SF_INFO& info,
                            std::vector<std::string>& warnings);
    void readMetadata();
    // mpeg: an MPEG audio file libsndfile cannot tell the length of.
    Status openAv(int fd, const std::string& name, int stream, const Status& refused,
                  bool mpeg = false);
    // The channel count and rate the tool takes.
    Status checkStream(const std::string& name) const;

    std::string mPath;
    SNDFILE* mFile = nullptr;
    std::unique_ptr<Region> mRegion;
    std::unique_ptr<AvInput> mAv;
    AudioFormat mFormat;
    AudioMetadata mMetadata;
    int64_t mAudioBytes = -1;
    int64_t mFramesRead = 0;
};

class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Writes to the open descriptor fd (which stays open); name is used in messages. The
    // metadata that the container cannot hold is named in `notes`.
    Status open(int fd, const std::string& name, const AudioFormat& format,
                const AudioMetadata& metadata, std::vector<std::string>& notes);
    const AudioFormat& format() const { return mFormat; }
    // The precision of the file: truncates samples in place to what the file stores, so the
    // caller can measure exactly what is written.
    void quantize(int32_t* samples, size_t n) const;
    // frames frames of left-justified samples, quantized already.
    Status write(const int32_t* samples, int64_t frames);
    // frames frames of floating-point samples (full scale +-1.0), for a floating-point file
    // (and for MP3, Vorbis and Opus, clipped to full scale, NaN as 0).
    Status writeFloats(const double* samples, int64_t frames);
    // Finishes the file (header sizes); the caller then checks, syncs and renames it.
    Status close();

private:
    Status writeError() const;

    std::string mName;
    SNDFILE* mFile = nullptr;
    AudioFormat mFormat;
    std::vector<double> mFloats;
};

// Sets the valid bits of the extensible WAV file in fd (libsndfile writes none).
Status markValidBits(int fd, const std::string& name, int validBits);

// Reads back the header of the finished file in fd (seekable) and compares its frame
// count with the frames written. libsndfile 1.2.0 declares one frame too many for 8-bit
// mono AIFF with an odd frame count: that header is mended (with a note); any other
// mismatch, or a file that does not read back, is a failure.
Status checkWrittenFile(int fd, const std::string& name, const AudioFormat& format, int64_t frames,
                        std::vector<std::string>& notes);

}  // namespace sn
