// SPDX-License-Identifier: Apache-2.0
#include "AudioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "AtomicOutput.h"
#include "AvInput.h"
#include "PcmConvert.h"

#if defined(__SANITIZE_ADDRESS__)
#define SN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SN_ASAN 1
#endif
#endif
#ifdef SN_ASAN
// Leaks of the libraries under libsndfile, theirs and not the tool's: Debian's libvorbisenc
// 1.3.7 keeps 2848 bytes of its 5.1 setup for each 6-channel Vorbis encoder; libsndfile
// 1.2.0 does not free libvorbis's codec setup of a malformed Vorbis header it refuses
// (about 6 KB per file).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:vorbis_encode_setup_init\nleak:vorbis_info_init\n";
}
#endif

namespace sn {
namespace {

std::string libsndfileFormatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 &&
        info.name != nullptr) {
        return info.name;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "format 0x%x", static_cast<unsigned>(format));
    return text;
}

// A libsndfile message without its "Error : " prefix and final period, to sit in ours.
std::string libsndfileReason(const char* text) {
    std::string reason = text != nullptr ? text : "unknown error";
    for (const char* prefix : {"Error : ", "Error: "}) {
        if (reason.rfind(prefix, 0) == 0) reason.erase(0, std::strlen(prefix));
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

bool isSupportedSample(int sample) {
    switch (sample) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        // Coded streams, decoded to floating point by libsndfile (mpg123, libvorbis, libopus).
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS: return true;
        default: return false;
    }
}

int rawSubtype(RawFormat format) {
    switch (format) {
        case RawFormat::S16: return SF_FORMAT_PCM_16;
        case RawFormat::S24: return SF_FORMAT_PCM_24;
        case RawFormat::S32: return SF_FORMAT_PCM_32;
    }
    return SF_FORMAT_PCM_16;
}

uint32_t readLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t readBe32(const uint8_t* p) {
    return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}
uint64_t readLe64(const uint8_t* p) {
    return uint64_t{readLe32(p)} | uint64_t{readLe32(p + 4)} << 32;
}

// Where a WAV (RIFF, RIFX, RF64) or AIFF file keeps its audio, by its own chunk layout.
struct AudioChunk {
    bool found = false;
    bool bigEndian = false;
    bool aiff = false;
    bool rifx = false;
    int64_t offset = 0;     // of the first audio byte
    uint64_t declared = 0;  // bytes the header declares
    int64_t present = 0;    // bytes in the file from offset on
};

uint64_t readBe64(const uint8_t* p) { return uint64_t{readBe32(p)} << 32 | readBe32(p + 4); }

// CAF: 64-bit big-endian chunk sizes; the data chunk starts with a 4-byte edit count, and
// a size of -1 means "to the end of the file". The byte order of linear PCM is a flag of
// the desc chunk.
AudioChunk findCafAudioChunk(int fd, int64_t fileSize) {
    AudioChunk chunk;
    chunk.bigEndian = true;
    int64_t offset = 8;
    for (int n = 0; n < 64 && offset + 12 <= fileSize; ++n) {
        uint8_t head[12];
        if (pread(fd, head, 12, offset) != 12) return chunk;
        const uint64_t size = readBe64(head + 4);
        if (std::memcmp(head, "desc", 4) == 0) {
            uint8_t flags[4];
            if (pread(fd, flags, 4, offset + 12 + 12) == 4) {
                chunk.bigEndian = (readBe32(flags) & 2u) == 0;
            }
        } else if (std::memcmp(head, "data", 4) == 0) {
            chunk.found = true;
            chunk.offset = offset + 12 + 4;
            chunk.present = fileSize > chunk.offset ? fileSize - chunk.offset : 0;
            chunk.declared = size == UINT64_MAX ? UINT64_MAX : size >= 4 ? size - 4 : 0;
            return chunk;
        }
        if (size > static_cast<uint64_t>(fileSize)) return chunk;
        offset += 12 + static_cast<int64_t>(size);
    }
    return chunk;
}

AudioChunk findAudioChunk(int fd, int64_t fileSize) {
    AudioChunk chunk;
    uint8_t header[12];
    if (pread(fd, header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
        return chunk;
    }
    const bool riff = std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RF64", 4) == 0;
    const bool rifx = std::memcmp(header, "RIFX", 4) == 0;
    const bool aiff =
        std::memcmp(header, "FORM", 4) == 0 &&
        (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
    if (std::memcmp(header, "caff", 4) == 0) return findCafAudioChunk(fd, fileSize);
    if (!riff && !rifx && !aiff) return chunk;
    chunk.bigEndian = rifx || aiff;
    chunk.aiff = aiff;
    chunk.rifx = rifx;
    const char* dataId = aiff ? "SSND" : "data";

    uint64_t ds64DataSize = 0;  // RF64: the real data size lives in the ds64 chunk
    int64_t offset = 12;
    for (int n = 0; n < 64 && offset + 8 <= fileSize; ++n) {
        uint8_t head[16];
        if (pread(fd, head, 8, offset) != 8) return chunk;
        const uint64_t size = chunk.bigEndian ? readBe32(head + 4) : readLe32(head + 4);
        if (std::memcmp(head, "ds64", 4) == 0 && pread(fd, head + 8, 8, offset + 8 + 8) == 8) {
            ds64DataSize = readLe64(head + 8);
        }
        if (std::memcmp(head, dataId, 4) == 0) {
            chunk.found = true;
            chunk.declared = size;
            if (!aiff && size == 0xFFFFFFFFu && ds64DataSize != 0) chunk.declared = ds64DataSize;
            chunk.offset = offset + 8;
            if (aiff) {
                // SSND: a 4-byte offset to the first sample and a 4-byte block size.
                uint8_t ssnd[4];
                if (pread(fd, ssnd, 4, offset + 8) != 4) return chunk;
                chunk.offset += 8 + static_cast<int64_t>(readBe32(ssnd));
                chunk.declared = chunk.declared >= 8 ? chunk.declared - 8 : 0;
            }
            chunk.present = fileSize > chunk.offset ? fileSize - chunk.offset : 0;
            return chunk;
        }
        offset += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return chunk;
}

// Sizes that streaming writers put in a header they cannot come back to (sox writes
// 0x7F000000, others 0x7FFFF000 or 0xFFFFFFFF; CAF's -1 means "to the end").
bool isPlaceholderSize(uint64_t declared) {
    return (declared >= 0x7F000000u && declared <= 0xFFFFFFFFu) || declared == UINT64_MAX;
}

int bytesPerSample(int sample) {
    switch (sample) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// A mono or left/right map, which every container implies: losing it loses nothing.
bool isPlainMap(const std::vector<int>& map) {
    const auto is = [&](std::initializer_list<int> channels) {
        return std::equal(map.begin(), map.end(), channels.begin(), channels.end());
    };
    return is({SF_CHANNEL_MAP_MONO}) || is({SF_CHANNEL_MAP_CENTER}) ||
           is({SF_CHANNEL_MAP_FRONT_CENTER}) || is({SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}) ||
           is({SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT});
}

// The offset of the body of the "fmt " chunk of a RIFF file and its size; false if none.
bool findFmtChunk(int fd, int64_t& body, uint32_t& size) {
    struct stat st {};
    uint8_t head[12];
    if (fstat(fd, &st) != 0 || pread(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0) {
        return false;
    }
    int64_t offset = 12;
    for (int n = 0; n < 64 && offset + 8 <= st.st_size; ++n) {
        if (pread(fd, head, 8, offset) != 8) return false;
        size = readLe32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            body = offset + 8;
            return true;
        }
        offset += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return false;
}

// WAVE_FORMAT_EXTENSIBLE: the valid bits of a sample when fewer than its container's.
int validBitsOf(int fd) {
    int64_t body = 0;
    uint32_t size = 0;
    uint8_t fmt[20];
    if (!findFmtChunk(fd, body, size) || size < 40 || pread(fd, fmt, 20, body) != 20) return 0;
    const unsigned tag = fmt[0] | unsigned{fmt[1]} << 8;
    const int bits = fmt[14] | fmt[15] << 8;
    const int valid = fmt[18] | fmt[19] << 8;
    return tag == 0xFFFE && valid >= 8 && valid < bits ? valid : 0;
}

// An Ogg file ends with a whole page marked end-of-stream; a file cut short does not (its
// last granule position, which libsndfile takes for the length, is then the cut's).
bool oggEndsWell(int fd, int64_t fileSize) {
    const int64_t span = std::min<int64_t>(fileSize, 65536 + 282);
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    if (pread(fd, tail.data(), tail.size(), fileSize - span) != static_cast<ssize_t>(span)) {
        return false;
    }
    for (int64_t at = span - 27; at >= 0; --at) {
        const uint8_t* p = tail.data() + at;
        if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) continue;
        const int segments = p[26];
        if (at + 27 + segments > span) continue;
        int64_t body = 0;
        for (int i = 0; i < segments; ++i) body += p[27 + i];
        if (at + 27 + segments + body != span) continue;  // not the page the file ends with
        return (p[5] & 0x04) != 0;
    }
    return false;
}

// Whether an MPEG audio file states its length: a Xing/Info (LAME) or VBRI header in its
// first frame. Without one, libsndfile 1.2.0 (mpg123) estimates the length from the file's
// size and stops decoding there, short of the end or past it.
bool mpegStatesLength(int fd) {
    uint8_t head[4096];
    int64_t at = 0;
    // ID3v2 tags before the audio: "ID3", version, flags, a 28-bit size (7 bits a byte).
    for (int n = 0; n < 4; ++n) {
        if (pread(fd, head, 10, at) != 10 || std::memcmp(head, "ID3", 3) != 0) break;
        const int64_t size = int64_t{head[6] & 0x7F} << 21 | int64_t{head[7] & 0x7F} << 14 |
                             int64_t{head[8] & 0x7F} << 7 | int64_t{head[9] & 0x7F};
        at += 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    const ssize_t got = pread(fd, head, sizeof(head), at);
    for (ssize_t i = 0; i + 4 <= got; ++i) {
        // A frame header: 11 sync bits, a layer, a bitrate index other than 0 and 15.
        if (head[i] != 0xFF || (head[i + 1] & 0xE0) != 0xE0 || (head[i + 1] & 0x06) == 0 ||
            (head[i + 2] & 0xF0) == 0 || (head[i + 2] & 0xF0) == 0xF0) {
            continue;
        }
        const ssize_t end = std::min<ssize_t>(got, i + 4 + 40);
        for (ssize_t k = i + 4; k + 4 <= end; ++k) {
            if (std::memcmp(head + k, "Xing", 4) == 0 || std::memcmp(head + k, "Info", 4) == 0 ||
                std::memcmp(head + k, "VBRI", 4) == 0) {
                return true;
            }
        }
        return false;  // the first frame, without a header
    }
    return false;
}

// Replaces fd (a pipe, a FIFO, a terminal) by an unnamed temporary file with all it held.
Status spool(int& fd, const std::string& name) {
    const int copy = anonymousTempFile();
    if (copy < 0) {
        const Status status = Status::failure("cannot take in " + name +
                                              ": no temporary file: " + std::strerror(errno));
        ::close(fd);
        return status;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        ssize_t done = n < 0 ? -1 : 0;
        while (done >= 0 && done < n) {
            const ssize_t w = ::write(copy, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            done = w < 0 ? -1 : done + w;
        }
        if (done < 0) {
            const Status status =
                Status::failure("cannot take in " + name + ": " + std::strerror(errno));
            ::close(fd);
            ::close(copy);
            return status;
        }
    }
    ::close(fd);
    fd = copy;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return Status::failure("cannot take in " + name + ": " + std::strerror(errno));
    }
    return Status::ok();
}

}  // namespace

bool AudioFormat::isDecoded() const {
    if (!avCodec.empty()) return true;
    switch (sample()) {
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS: return true;
        default: return false;
    }
}

bool AudioFormat::isLossy() const {
    return container() == SF_FORMAT_MPEG || container() == SF_FORMAT_OGG;
}

bool AudioFormat::isFloat() const {
    return sample() == SF_FORMAT_FLOAT || sample() == SF_FORMAT_DOUBLE || isDecoded();
}

int AudioFormat::integerBits() const {
    switch (sample()) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

std::string containerName(int container) {
    switch (container) {
        case SF_FORMAT_WAV: return "WAV";
        case SF_FORMAT_WAVEX: return "WAV (extensible)";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_RAW: return "headerless PCM";
        case SF_FORMAT_MPEG: return "MPEG audio";
        case SF_FORMAT_OGG: return "Ogg";
        default: return libsndfileFormatName(container);
    }
}

std::string sampleName(int sample) {
    switch (sample) {
        case SF_FORMAT_PCM_S8: return "8-bit PCM";
        case SF_FORMAT_PCM_U8: return "unsigned 8-bit PCM";
        case SF_FORMAT_PCM_16: return "16-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_MPEG_LAYER_III: return "MP3";
        default: return libsndfileFormatName(sample);
    }
}

// The region [base, base + length) of a file, for libsndfile's virtual I/O.
struct AudioReader::Region {
    int fd = -1;
    int64_t base = 0;
    int64_t length = 0;
    int64_t position = 0;

    ~Region() {
        if (fd >= 0) ::close(fd);
    }

    static sf_count_t getLength(void* self) { return static_cast<Region*>(self)->length; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        auto* r = static_cast<Region*>(self);
        const int64_t from = whence == SEEK_CUR ? r->position : whence == SEEK_END ? r->length : 0;
        r->position = std::clamp<int64_t>(from + offset, 0, r->length);
        return r->position;
    }
    static sf_count_t read(void* data, sf_count_t count, void* self) {
        auto* r = static_cast<Region*>(self);
        const int64_t n = std::min<int64_t>(count, r->length - r->position);
        if (n <= 0) return 0;
        const ssize_t got = pread(r->fd, data, static_cast<size_t>(n), r->base + r->position);
        if (got <= 0) return 0;
        r->position += got;
        return got;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return static_cast<Region*>(self)->position; }
};

AudioReader::AudioReader() = default;

AudioReader::~AudioReader() {
    if (mFile != nullptr) sf_close(mFile);
}

Status AudioReader::openSndfile(int fd, const std::string& name, SF_INFO& info, bool rifx) {
    mFile = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd on failure too
    if (mFile != nullptr) return Status::ok();
    std::string reason = libsndfileReason(sf_strerror(nullptr));
    if (rifx) {
        reason +=
            "; libsndfile reads big-endian (RIFX) WAV only with the plain header, not the "
            "extensible one: convert it to little-endian first, e.g. sox IN -L out.wav";
    }
    return Status::failure(name + ": not a readable audio file (" + reason + ")");
}

Status AudioReader::reopenDataRegion(int fd, int64_t offset, int64_t bytes, bool bigEndian,
                                     SF_INFO& info, std::vector<std::string>& warnings) {
    const int frameBytes = bytesPerSample(info.format & SF_FORMAT_SUBMASK) * info.channels;
    if (frameBytes <= 0) {
        ::close(fd);  // not linear PCM: libsndfile's reading stands
        return Status::ok();
    }
    sf_close(mFile);
    mFile = nullptr;
    mRegion = std::make_unique<Region>();
    mRegion->fd = fd;
    mRegion->base = offset;
    mRegion->length = bytes - bytes % frameBytes;
    SF_VIRTUAL_IO io{Region::getLength, Region::seek, Region::read, Region::write, Region::tell};
    SF_INFO raw{};
    raw.samplerate = info.samplerate;
    raw.channels = info.channels;
    raw.format = SF_FORMAT_RAW | (info.format & SF_FORMAT_SUBMASK) |
                 (bigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    mFile = sf_open_virtual(&io, SFM_READ, &raw, mRegion.get());
    if (mFile == nullptr) {
        return Status::failure(quoted(mPath) + ": cannot read the audio data after the header (" +
                               libsndfileReason(sf_strerror(nullptr)) + ")");
    }
    info.frames = raw.frames;
    const std::string name = mPath == kStdStream ? std::string("standard input") : quoted(mPath);
    warnings.push_back(name + ": the header declares 0 bytes of audio data; read the " +
                       std::to_string(mRegion->length) + " bytes that follow it (" +
                       std::to_string(raw.frames) + " frames)");
    return Status::ok();
}

void AudioReader::readMetadata() {
    mMetadata = {};
    std::vector<int> map(static_cast<size_t>(mFormat.channels));
    if (sf_command(mFile, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
        mMetadata.channelMap = map;
    }
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
        const char* text = sf_get_string(mFile, id);
        if (text != nullptr && text[0] != '\0') mMetadata.texts.emplace_back(id, text);
    }
    SF_BROADCAST_INFO_VAR(16384) broadcast{};
    if (sf_command(mFile, SFC_GET_BROADCAST_INFO, &broadcast, sizeof(broadcast)) == SF_TRUE) {
        // Only the used part: libsndfile refuses to set a structure of the full 16 KiB.
        const size_t used = offsetof(SF_BROADCAST_INFO, coding_history) +
                            std::min<size_t>(broadcast.coding_history_size, 16384);
        const auto* bytes = reinterpret_cast<const char*>(&broadcast);
        mMetadata.broadcast.assign(bytes, bytes + used);
    }
}

Status AudioReader::open(const std::string& path, const RawInput& raw,
                         std::vector<std::string>& warnings, int stream) {
    mPath = path;
    const bool isStdin = path == kStdStream;
    const std::string name = isStdin ? std::string("standard input") : quoted(path);
    int fd = isStdin ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::failure("cannot open " + name + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Status::failure("cannot read " + name + ": it is a directory");
    }
    const bool streamed = !S_ISREG(st.st_mode);
    if (streamed && !raw.enabled) {
        // libsndfile reads only some containers (not FLAC) from a pipe, and the checks
        // below need the whole file: a file from a pipe is taken in first.
        const Status status = spool(fd, name);
        if (!status.isOk()) return status;
        if (fstat(fd, &st) != 0) st = {};
    }
    const bool regular = S_ISREG(st.st_mode);

    SF_INFO info{};
    AudioChunk chunk;
    if (raw.enabled) {
        info.samplerate = raw.rate;
        info.channels = raw.channels;
        info.format = SF_FORMAT_RAW | rawSubtype(raw.format) | SF_ENDIAN_LITTLE;
        const int64_t frameBytes = int64_t{raw.channels} * bytesPerSample(rawSubtype(raw.format));
        if (regular && frameBytes > 0 && st.st_size % frameBytes != 0) {
            ::close(fd);
            return Status::failure(name + ": truncated: " + std::to_string(st.st_size) +
                                   " bytes is not a whole number of " + std::to_string(frameBytes) +
                                   "-byte frames");
        }
        if (raw.channels < 1 || sf_format_check(&info) == 0) {
            ::close(fd);
            return Status::failure(name + ": cannot read headerless PCM with these settings");
        }
        if (regular) mAudioBytes = st.st_size;
    } else if (regular) {
        chunk = findAudioChunk(fd, st.st_size);
        if (chunk.found) {
            mAudioBytes = chunk.present;
            // From a pipe, the writer could not come back to fix the size: what came is
            // what there is.
            if (!streamed && chunk.declared != 0 && !isPlaceholderSize(chunk.declared) &&
                chunk.declared > static_cast<uint64_t>(chunk.present)) {
                ::close(fd);
                return Status::failure(
                    name + ": truncated: the header declares " + std::to_string(chunk.declared) +
                    " bytes of audio data, the file holds " + std::to_string(chunk.present));
            }
        }
    }

    // A descriptor of its own to read the valid bits of an extensible WAV file with.
    const int fmtFd = regular ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    // libsndfile closes fd when it is done; a second descriptor serves the data region.
    const int regionFd = chunk.found && chunk.declared == 0 && chunk.present > 0
                             ? fcntl(fd, F_DUPFD_CLOEXEC, 0)
                             : -1;
    // A descriptor of its own for libavformat, should libsndfile not recognise the file.
    const int avFd = regular && !raw.enabled ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    Status status = openSndfile(fd, name, info, chunk.found && chunk.rifx);
    // (Whatever libsndfile's reason: its error code is global, not this thread's.)
    if (!status.isOk() && avFd >= 0) {
        if (regionFd >= 0) ::close(regionFd);
        if (fmtFd >= 0) ::close(fmtFd);
        return openAv(avFd, name, stream, status);
    }
    if (status.isOk() && avFd >= 0 && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG &&
        !mpegStatesLength(avFd)) {
        // Its length is known only by decoding it to the end: libavcodec's decoder does.
        sf_close(mFile);
        mFile = nullptr;
        if (regionFd >= 0) ::close(regionFd);
        if (fmtFd >= 0) ::close(fmtFd);
        return openAv(avFd, name, stream,
                      Status::failure(name + ": an MP3 without a Xing/LAME header, whose length "
                                             "libsndfile only estimates"),
                      true);
    }
    if (avFd >= 0) ::close(avFd);
    if (status.isOk() && stream > 0) {
        if (regionFd >= 0) ::close(regionFd);
        if (fmtFd >= 0) ::close(fmtFd);
        return Status::failure(name + ": --stream " + std::to_string(stream) +
                               " names a stream of an MP4, MOV, Matroska or WebM file; this " +
                               containerName(info.format & SF_FORMAT_TYPEMASK) +
                               " file has one audio stream, 0");
    }
    if (status.isOk() && regionFd >= 0 && info.frames == 0) {
        status = reopenDataRegion(regionFd, chunk.offset, chunk.present, chunk.bigEndian, info,
                                  warnings);
    } else if (regionFd >= 0) {
        ::close(regionFd);
    }
    const int validBits = status.isOk() && fmtFd >= 0 &&
                                  (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX &&
                                  mRegion == nullptr
                              ? validBitsOf(fmtFd)
                              : 0;
    const bool oggCut = status.isOk() && fmtFd >= 0 &&
                        (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                        !oggEndsWell(fmtFd, st.st_size);
    if (fmtFd >= 0) ::close(fmtFd);
    if (!status.isOk()) return status;
    if (oggCut) {
        return Status::failure(name +
                               ": truncated: the Ogg stream does not end with its last page "
                               "(no end-of-stream mark)");
    }

    mFormat.sfFormat = info.format;
    mFormat.channels = info.channels;
    mFormat.samplerate = info.samplerate;
    mFormat.frames = (info.frames < 0 || info.frames == SF_COUNT_MAX) ? -1 : info.frames;
    // Headerless input from a pipe has no length at all, and the header of a file from a
    // pipe states a length its writer did not know yet.
    if (streamed) mFormat.frames = -1;

    mFormat.validBits = validBits;

    if (!isSupportedSample(mFormat.sample())) {
        return Status::failure(name + ": unsupported sample format " +
                               sampleName(mFormat.sample()) +
                               " (supported: 8, 16, 24 and 32-bit PCM, 32 and 64-bit float, MP3, "
                               "Vorbis, Opus)");
    }
    readMetadata();
    return checkStream(name);
}

Status AudioReader::openAv(int fd, const std::string& name, int stream, const Status& refused,
                           bool mpeg) {
    mAv = std::make_unique<AvInput>();
    Status status;
    switch (mAv->open(fd, name, stream, mFormat, mMetadata, status, mpeg)) {
        case AvInput::Probe::NotMine: mAv.reset(); return refused;
        case AvInput::Probe::Failed: mAv.reset(); return status;
        case AvInput::Probe::Opened: break;
    }
    return checkStream(name);
}

Status AudioReader::checkStream(const std::string& name) const {
    const int ch = mFormat.channels;
    if (ch != 1 && ch != 2 && ch != 6 && ch != 8) {
        return Status::failure(name + ": unsupported channel count " + std::to_string(ch) +
                               " (supported: 1, 2, 6 for 5.1 and 8 for 7.1)");
    }
    if (mFormat.samplerate < 1 || mFormat.samplerate > kMaxSampleRate) {
        return Status::failure(name + ": unsupported sample rate " +
                               std::to_string(mFormat.samplerate) + " Hz");
    }
    return Status::ok();
}

Status AudioReader::read(DecodedBlock& block, int64_t maxFrames) {
    const std::string name = mPath == kStdStream ? std::string("standard input") : quoted(mPath);
    const auto samples = static_cast<size_t>(maxFrames) * static_cast<size_t>(mFormat.channels);
    block.samples.resize(samples);
    sf_count_t got = 0;
    if (mAv != nullptr) {
        block.floats.resize(samples);
        int64_t frames = 0;
        const Status status = mAv->read(block.floats.data(), maxFrames, frames);
        block.frames = status.isOk() ? frames : 0;
        mFramesRead += block.frames;
        const auto n = static_cast<size_t>(block.frames) * static_cast<size_t>(mFormat.channels);
        for (size_t i = 0; i < n; ++i) block.samples[i] = floatToLeftJustified24(block.floats[i]);
        return status;
    }
    if (mFormat.isFloat()) {
        block.floats.resize(samples);
        got = sf_readf_double(mFile, block.floats.data(), maxFrames);
        const auto n = static_cast<size_t>(std::max<sf_count_t>(got, 0)) *
                       static_cast<size_t>(mFormat.channels);
        for (size_t i = 0; i < n; ++i) block.samples[i] = floatToLeftJustified24(block.floats[i]);
    } else {
        got = sf_readf_int(mFile, block.samples.data(), maxFrames);
    }
    if (got < 0) got = 0;
    block.frames = got;
    mFramesRead += got;
    if (sf_error(mFile) != SF_ERR_NO_ERROR) {
        return Status::failure(name + ": corrupt or truncated audio data (" +
                               libsndfileReason(sf_strerror(mFile)) + ")");
    }
    if (got == 0 && mFormat.frames >= 0 && mFramesRead < mFormat.frames) {
        return Status::failure(name + ": corrupt or truncated: decoded " +
                               std::to_string(mFramesRead) + " of the " +
                               std::to_string(mFormat.frames) + " frames its header states");
    }
    return Status::ok();
}

AudioWriter::~AudioWriter() {
    if (mFile != nullptr) sf_close(mFile);
}

Status AudioWriter::open(int fd, const std::string& name, const AudioFormat& format,
                         const AudioMetadata& metadata, std::vector<std::string>& notes) {
    mName = name;
    mFormat = format;
    SF_INFO info{};
    info.format = format.sfFormat;
    info.channels = format.channels;
    info.samplerate = format.samplerate;
    errno = 0;
    mFile = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (mFile == nullptr) {
        return Status::failure("cannot write " + quoted(name) + ": " +
                               libsndfileReason(sf_strerror(nullptr)));
    }
    // libsndfile's PEAK chunk of floating-point files carries the time of writing, which
    // would make two runs on the same input differ; the file is the same without it.
    sf_command(mFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The encoder's settings, before the first sample (the bitrate mode first: MP3's
    // compression level is read in its terms).
    int mode = format.bitrateMode;
    double level = format.compressionLevel;
    // libsndfile 1.2.0 answers 0 to a bitrate mode it has set: asked back instead.
    if (mode >= 0) sf_command(mFile, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
    if ((mode >= 0 && sf_command(mFile, SFC_GET_BITRATE_MODE, nullptr, 0) != mode) ||
        (level >= 0.0 &&
         sf_command(mFile, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level)) != SF_TRUE)) {
        return Status::failure("cannot write " + quoted(name) + ": libsndfile refuses the " +
                               containerName(format.container()) + " encoder setting " +
                               format.encoding);
    }
    // Metadata goes in before the first sample, while the header is still open.
    std::vector<std::string> lost;
    if (!metadata.channelMap.empty() &&
        sf_command(mFile, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(metadata.channelMap.data()),
                   static_cast<int>(metadata.channelMap.size() * sizeof(int))) != SF_TRUE &&
        !isPlainMap(metadata.channelMap)) {
        lost.emplace_back("channel map");
    }
    for (const auto& [id, text] : metadata.texts) {
        if (sf_set_string(mFile, id, text.c_str()) != 0) {
            lost.emplace_back("text fields");
            break;
        }
    }
    if (!metadata.broadcast.empty() &&
        sf_command(mFile, SFC_SET_BROADCAST_INFO, const_cast<char*>(metadata.broadcast.data()),
                   static_cast<int>(metadata.broadcast.size())) != SF_TRUE) {
        lost.emplace_back("broadcast extension");
    }
    if (!lost.empty()) {
        std::string list;
        for (const auto& item : lost) list += (list.empty() ? "" : ", ") + item;
        notes.push_back(quoted(name) + ": " + containerName(format.container()) +
                        " cannot hold the input's " + list + "; not kept");
    }
    return Status::ok();
}

void AudioWriter::quantize(int32_t* samples, size_t n) const {
    if (!mFormat.isFloat()) truncateToBits(samples, n, mFormat.precisionBits());
}

Status AudioWriter::writeError() const {
    const int err = errno;
    const std::string reason = err != 0 ? std::strerror(err) : libsndfileReason(sf_strerror(mFile));
    return Status::failure("cannot write " + quoted(mName) + ": " + reason);
}

Status AudioWriter::write(const int32_t* samples, int64_t frames) {
    errno = 0;
    sf_count_t written = 0;
    if (mFormat.isFloat()) {
        const auto n = static_cast<size_t>(frames) * static_cast<size_t>(mFormat.channels);
        mFloats.resize(n);
        // Exact: every left-justified 24-bit value is a float.
        for (size_t i = 0; i < n; ++i) mFloats[i] = samples[i] / 2147483648.0;
        written = sf_writef_double(mFile, mFloats.data(), frames);
    } else {
        written = sf_writef_int(mFile, samples, frames);
    }
    if (written != frames) return writeError();
    return Status::ok();
}

Status AudioWriter::writeFloats(const double* samples, int64_t frames) {
    errno = 0;
    if (mFormat.isLossy()) {
        // The encoders take full scale at most, and finite values: LAME aborts on what a float
        // file may hold (NaN, infinities, 1e30). NaN becomes 0; the rest is clipped.
        const auto n = static_cast<size_t>(frames) * static_cast<size_t>(mFormat.channels);
        mFloats.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double v = samples[i];
            mFloats[i] = v != v ? 0.0 : std::clamp(v, -1.0, 1.0);
        }
        samples = mFloats.data();
    }
    if (sf_writef_double(mFile, samples, frames) != frames) return writeError();
    return Status::ok();
}

Status AudioWriter::close() {
    // sf_close writes the header. No sf_write_sync: it would fsync every file here, on the
    // worker's thread; making the file durable is AtomicOutput's step, once per group.
    errno = 0;
    const int result = sf_close(mFile);
    mFile = nullptr;
    if (result != 0) {
        const int err = errno;
        return Status::failure(
            "cannot write " + quoted(mName) + ": " +
            (err != 0 ? std::strerror(err) : libsndfileReason(sf_error_number(result))));
    }
    return Status::ok();
}

namespace {

// libsndfile 1.2.0 declares numSampleFrames and the SSND size of an 8-bit mono AIFF file
// with an odd frame count one frame (the chunk's pad byte) too long. Sets both to frames.
bool mendAiffFrameCount(int fd, int64_t frames) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    bool comm = false;
    bool ssnd = false;
    int64_t offset = 12;
    while (offset + 8 <= st.st_size && !(comm && ssnd)) {
        uint8_t head[8];
        if (pread(fd, head, 8, offset) != 8) return false;
        const uint32_t size = readBe32(head + 4);
        uint8_t value[4];
        if (std::memcmp(head, "COMM", 4) == 0) {
            const auto n = static_cast<uint32_t>(frames);
            value[0] = static_cast<uint8_t>(n >> 24);
            value[1] = static_cast<uint8_t>(n >> 16);
            value[2] = static_cast<uint8_t>(n >> 8);
            value[3] = static_cast<uint8_t>(n);
            if (pwrite(fd, value, 4, offset + 8 + 2) != 4) return false;
            comm = true;
        } else if (std::memcmp(head, "SSND", 4) == 0) {
            const auto n = static_cast<uint32_t>(frames + 8);
            value[0] = static_cast<uint8_t>(n >> 24);
            value[1] = static_cast<uint8_t>(n >> 16);
            value[2] = static_cast<uint8_t>(n >> 8);
            value[3] = static_cast<uint8_t>(n);
            if (pwrite(fd, value, 4, offset + 4) != 4) return false;
            ssnd = true;
        }
        offset += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return comm && ssnd;
}

// The frame count of the file in fd as libsndfile reads it back; -1 when it does not read.
int64_t framesReadBack(int fd, std::string& reason) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || lseek(copy, 0, SEEK_SET) != 0) {
        reason = std::strerror(errno);
        if (copy >= 0) ::close(copy);
        return -1;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(copy, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        reason = libsndfileReason(sf_strerror(nullptr));
        return -1;
    }
    sf_close(file);
    return info.frames;
}

}  // namespace

Status markValidBits(int fd, const std::string& name, int validBits) {
    int64_t body = 0;
    uint32_t size = 0;
    uint8_t tag[2];
    const uint8_t value[2] = {static_cast<uint8_t>(validBits),
                              static_cast<uint8_t>(validBits >> 8)};
    if (!findFmtChunk(fd, body, size) || size < 40 || pread(fd, tag, 2, body) != 2 ||
        tag[0] != 0xFE || tag[1] != 0xFF || pwrite(fd, value, 2, body + 18) != 2) {
        return Status::failure("cannot write " + quoted(name) +
                               ": cannot mark its valid bits in the header");
    }
    return Status::ok();
}

Status checkWrittenFile(int fd, const std::string& name, const AudioFormat& format, int64_t frames,
                        std::vector<std::string>& notes) {
    if (format.container() == SF_FORMAT_RAW) return Status::ok();
    std::string reason;
    int64_t found = framesReadBack(fd, reason);
    if (found < 0) {
        return Status::failure("cannot write " + quoted(name) + ": the written " +
                               containerName(format.container()) + " file does not read back (" +
                               reason + ")");
    }
    if (found == frames + 1 && format.container() == SF_FORMAT_AIFF && format.channels == 1 &&
        format.integerBits() == 8 && mendAiffFrameCount(fd, frames)) {
        found = framesReadBack(fd, reason);
        if (found == frames) {
            notes.push_back(quoted(name) +
                            ": mended the AIFF header, which libsndfile wrote with " +
                            std::to_string(frames + 1) + " frames for the " +
                            std::to_string(frames) + " written");
        }
    }
    if (found != frames) {
        return Status::failure("cannot write " + quoted(name) + ": its header reads back " +
                               std::to_string(found) + " frames, " + std::to_string(frames) +
                               " were written");
    }
    return Status::ok();
}

}  // namespace sn
