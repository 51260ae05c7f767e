// SPDX-License-Identifier: Apache-2.0
// Audio input through libavformat and libavcodec for what libsndfile does not read: AAC in
// MP4/M4A, and the audio of MP4, MOV, Matroska and WebM files (ADTS AAC too). The
// container is recognised by content; one audio stream is decoded at its own rate, its
// samples converted to interleaved doubles (full scale +-1.0). Without those libraries
// (configured off), such a file is still recognised by its signature and refused with a
// message that says why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AudioFile.h"
#include "Status.h"

namespace sn {

class AvInput {
public:
    AvInput();
    ~AvInput();
    AvInput(const AvInput&) = delete;
    AvInput& operator=(const AvInput&) = delete;

    enum class Probe {
        NotMine,  // not a container read this way: libsndfile's verdict stands
        Opened,
        Failed,  // one of those containers, but it does not open (status says why)
    };
    // Takes fd (a regular file at any offset; closed by this object). stream < 0: the
    // first audio stream. Fills format (sfFormat 0, avContainer, avCodec, channels, rate,
    // frames -1) and the metadata's text fields. mpeg: also MPEG audio (an MP3 whose length
    // libsndfile cannot tell).
    Probe open(int fd, const std::string& name, int stream, AudioFormat& format,
               AudioMetadata& metadata, Status& status, bool mpeg = false);
    // Up to maxFrames frames into out; got is 0 at the end. Damaged or cut data fails.
    Status read(double* out, int64_t maxFrames, int64_t& got);

    // True when built with libavformat and libavcodec.
    static bool available();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace sn
