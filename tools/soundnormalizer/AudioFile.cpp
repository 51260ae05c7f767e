#include "AudioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PcmConvert.h"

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
        case SF_FORMAT_DOUBLE: return true;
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

// libsndfile quietly shortens WAV and AIFF files whose audio chunk is cut off, so the
// tool compares the size the header declares for the audio data with the bytes present.
// Returns false, with a description, when the file ends early. Sizes that streaming
// writers put in a header they cannot come back to (0, and 0x7FFFF000 and above) are
// not judged.
bool audioChunkComplete(int fd, int64_t fileSize, std::string& problem) {
    uint8_t header[12];
    if (pread(fd, header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) return true;
    const bool riff = std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RF64", 4) == 0;
    const bool rifx = std::memcmp(header, "RIFX", 4) == 0;
    const bool aiff =
        std::memcmp(header, "FORM", 4) == 0 &&
        (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
    if (!riff && !rifx && !aiff) return true;
    const bool bigEndian = rifx || aiff;
    const char* dataId = aiff ? "SSND" : "data";

    uint64_t ds64DataSize = 0;  // RF64: the real data size lives in the ds64 chunk
    int64_t offset = 12;
    for (int chunk = 0; chunk < 64 && offset + 8 <= fileSize; ++chunk) {
        uint8_t head[16];
        if (pread(fd, head, 8, offset) != 8) return true;
        const uint64_t size = bigEndian ? readBe32(head + 4) : readLe32(head + 4);
        if (std::memcmp(head, "ds64", 4) == 0 && pread(fd, head + 8, 8, offset + 8 + 8) == 8) {
            ds64DataSize = readLe64(head + 8);
        }
        if (std::memcmp(head, dataId, 4) == 0) {
            uint64_t declared = size;
            if (!aiff && size == 0xFFFFFFFFu && ds64DataSize != 0) declared = ds64DataSize;
            if (declared == 0 || (declared >= 0x7FFFF000u && declared <= 0xFFFFFFFFu)) return true;
            const auto present = static_cast<uint64_t>(fileSize - offset - 8);
            if (declared > present) {
                problem = "truncated: the header declares " + std::to_string(declared) +
                          " bytes of audio data, the file holds " + std::to_string(present);
                return false;
            }
            return true;
        }
        offset += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return true;
}

}  // namespace

bool AudioFormat::isFloat() const {
    return sample() == SF_FORMAT_FLOAT || sample() == SF_FORMAT_DOUBLE;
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
        default: return libsndfileFormatName(sample);
    }
}

AudioReader::~AudioReader() {
    if (mFile != nullptr) sf_close(mFile);
}

Status AudioReader::open(const std::string& path, const Options& options) {
    mPath = path;
    const std::string name = quoted(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::failure("cannot open " + name + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Status::failure("cannot read " + name + ": it is a directory");
    }

    SF_INFO info{};
    if (options.raw) {
        info.samplerate = options.rawRate;
        info.channels = options.rawChannels;
        info.format = SF_FORMAT_RAW | rawSubtype(options.rawFormat) | SF_ENDIAN_LITTLE;
        const int64_t frameBytes =
            int64_t{options.rawChannels} * (options.rawFormat == RawFormat::S16   ? 2
                                            : options.rawFormat == RawFormat::S24 ? 3
                                                                                  : 4);
        if (S_ISREG(st.st_mode) && frameBytes > 0 && st.st_size % frameBytes != 0) {
            ::close(fd);
            return Status::failure(name + ": truncated: " + std::to_string(st.st_size) +
                                   " bytes is not a whole number of " + std::to_string(frameBytes) +
                                   "-byte frames");
        }
    } else if (S_ISREG(st.st_mode)) {
        std::string problem;
        if (!audioChunkComplete(fd, st.st_size, problem)) {
            ::close(fd);
            return Status::failure(name + ": " + problem);
        }
    }
    if (options.raw && (info.channels < 1 || sf_format_check(&info) == 0)) {
        ::close(fd);
        return Status::failure(name + ": cannot read headerless PCM with these settings");
    }

    mFile = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd on failure too
    if (mFile == nullptr) {
        return Status::failure(name + ": not a readable audio file (" +
                               libsndfileReason(sf_strerror(nullptr)) + ")");
    }
    mFormat.sfFormat = info.format;
    mFormat.channels = info.channels;
    mFormat.samplerate = info.samplerate;
    mFormat.frames = (info.frames < 0 || info.frames == SF_COUNT_MAX) ? -1 : info.frames;

    if (!isSupportedSample(mFormat.sample())) {
        return Status::failure(name + ": unsupported sample format " +
                               sampleName(mFormat.sample()) +
                               " (supported: 8, 16, 24 and 32-bit PCM, 32 and 64-bit float)");
    }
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
    const auto samples = static_cast<size_t>(maxFrames) * static_cast<size_t>(mFormat.channels);
    block.samples.resize(samples);
    sf_count_t got = 0;
    if (mFormat.isFloat()) {
        block.floats.resize(samples);
        got = sf_readf_double(mFile, block.floats.data(), maxFrames);
        const auto n = static_cast<size_t>(got) * static_cast<size_t>(mFormat.channels);
        for (size_t i = 0; i < n; ++i) block.samples[i] = floatToLeftJustified24(block.floats[i]);
    } else {
        got = sf_readf_int(mFile, block.samples.data(), maxFrames);
    }
    if (got < 0) got = 0;
    block.frames = got;
    mFramesRead += got;
    if (sf_error(mFile) != SF_ERR_NO_ERROR) {
        return Status::failure(quoted(mPath) + ": corrupt or truncated audio data (" +
                               libsndfileReason(sf_strerror(mFile)) + ")");
    }
    if (got == 0 && mFormat.frames >= 0 && mFramesRead < mFormat.frames) {
        return Status::failure(quoted(mPath) + ": corrupt or truncated: decoded " +
                               std::to_string(mFramesRead) + " of the " +
                               std::to_string(mFormat.frames) + " frames its header states");
    }
    return Status::ok();
}

AudioWriter::~AudioWriter() {
    if (mFile != nullptr) sf_close(mFile);
}

Status AudioWriter::open(int fd, const std::string& name, const AudioFormat& format) {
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
    return Status::ok();
}

void AudioWriter::quantize(int32_t* samples, size_t n) const {
    if (!mFormat.isFloat()) truncateToBits(samples, n, mFormat.integerBits());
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
    if (sf_writef_double(mFile, samples, frames) != frames) return writeError();
    return Status::ok();
}

Status AudioWriter::close() {
    errno = 0;
    sf_write_sync(mFile);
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

Status outputFormat(const AudioFormat& input, const OutFormat& requested, const std::string& out,
                    AudioFormat& result) {
    result = input;
    const int container = requested.container != 0 ? requested.container : input.container();
    const int sample = requested.sample != 0 ? requested.sample : input.sample();
    int endian = input.sfFormat & SF_FORMAT_ENDMASK;
    if (container == SF_FORMAT_RAW) {
        endian = SF_ENDIAN_LITTLE;
    } else if (container != input.container()) {
        endian = SF_ENDIAN_FILE;
    }
    result.sfFormat = container | sample | endian;
    SF_INFO info{};
    info.format = result.sfFormat;
    info.channels = result.channels;
    info.samplerate = result.samplerate;
    if (sf_format_check(&info) == 0) {
        return Status::failure("cannot write " + quoted(out) + ": " + containerName(container) +
                               " cannot hold " + std::to_string(result.channels) + "-channel " +
                               sampleName(sample) + " audio; choose another --out-format");
    }
    return Status::ok();
}

}  // namespace sn
