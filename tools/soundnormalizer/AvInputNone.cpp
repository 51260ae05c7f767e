// SPDX-License-Identifier: Apache-2.0
// The tool built without libavformat and libavcodec: MP4/MOV and Matroska/WebM files are
// recognised by their signature and refused with the reason.
#include <unistd.h>

#include <cstring>

#include "AvInput.h"

namespace sn {

struct AvInput::Impl {};

AvInput::AvInput() = default;
AvInput::~AvInput() = default;

bool AvInput::available() { return false; }

AvInput::Probe AvInput::open(int fd, const std::string& name, int, AudioFormat&, AudioMetadata&,
                             Status& status, bool mpeg) {
    if (mpeg) {
        ::close(fd);
        status = Status::failure(name +
                                 ": an MP3 without a Xing/LAME header, whose length libsndfile "
                                 "only estimates; this soundnormalizer was built without "
                                 "libavcodec, which decodes it to its end (convert it first, "
                                 "e.g. ffmpeg -i IN out.wav)");
        return Probe::Failed;
    }
    unsigned char head[12] = {};
    const ssize_t got = pread(fd, head, sizeof(head), 0);
    ::close(fd);
    if (got < static_cast<ssize_t>(sizeof(head))) return Probe::NotMine;
    // ISO base media (MP4, M4A, MOV): a box named ftyp, moov, mdat, free or wide first.
    const bool isoMedia =
        std::memcmp(head + 4, "ftyp", 4) == 0 || std::memcmp(head + 4, "moov", 4) == 0 ||
        std::memcmp(head + 4, "mdat", 4) == 0 || std::memcmp(head + 4, "wide", 4) == 0;
    // Matroska and WebM: the EBML header.
    const bool matroska = head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3;
    if (!isoMedia && !matroska) return Probe::NotMine;
    status = Status::failure(name + ": " + (isoMedia ? "an MP4/M4A/MOV" : "a Matroska/WebM") +
                             " file; this soundnormalizer was built without libavformat and "
                             "libavcodec, which read it (convert it first, e.g. ffmpeg -i IN "
                             "out.wav)");
    return Probe::Failed;
}

Status AvInput::read(double*, int64_t, int64_t& got) {
    got = 0;
    return Status::failure("no libavcodec in this build");
}

}  // namespace sn
