// SPDX-License-Identifier: Apache-2.0
#include "AvInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace sn {
namespace {

// av_strerror writes into the zeroed buffer, so the returned string is terminated for system error
// codes and for libav's own codes alike.
std::string avReason(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

// The containers read this way, by the name of libavformat's demuxer.
const char* containerLabel(const AVFormatContext* fmt, bool webm) {
    // libavformat names a demuxer by a comma-separated list of formats, so MOV, MP4 and M4A share
    // one name that starts with "mov," and only the major brand tells them apart. Matroska and
    // WebM share a name too, which is why the caller passes webm in. The demuxer filter in open
    // lets through only names that get a label here, so open uses the result without a null check;
    // a demuxer added there needs its label here.
    const char* name = fmt->iformat->name;
    if (std::strncmp(name, "mov,", 4) == 0) {
        const AVDictionaryEntry* brand = av_dict_get(fmt->metadata, "major_brand", nullptr, 0);
        if (brand != nullptr && std::strncmp(brand->value, "qt", 2) == 0) return "MOV";
        if (brand != nullptr && std::strncmp(brand->value, "M4A", 3) == 0) return "M4A";
        return "MP4";
    }
    if (std::strncmp(name, "matroska", 8) == 0) return webm ? "WebM" : "Matroska";
    if (std::strcmp(name, "aac") == 0) return "ADTS";
    if (std::strcmp(name, "mp3") == 0) return "MPEG audio";
    return nullptr;
}

std::string codecLabel(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_AAC: return "AAC";
        case AV_CODEC_ID_OPUS: return "Opus";
        case AV_CODEC_ID_VORBIS: return "Vorbis";
        case AV_CODEC_ID_MP3: return "MP3";
        case AV_CODEC_ID_FLAC: return "FLAC";
        case AV_CODEC_ID_ALAC: return "ALAC";
        case AV_CODEC_ID_AC3: return "AC-3";
        case AV_CODEC_ID_EAC3: return "E-AC-3";
        default: break;
    }
    // Codecs without a short label fall back to libavcodec's long description, then to its plain
    // codec name, so a message has some text for any id.
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d != nullptr && d->long_name != nullptr ? d->long_name : avcodec_get_name(id);
}

const char* mediaTypeName(AVMediaType type) {
    // av_get_media_type_string gives null for a type it does not know, and the result is appended
    // to a std::string, which must not receive a null pointer.
    const char* name = av_get_media_type_string(type);
    return name != nullptr ? name : "data";
}

// Container and stream tags that travel to the output's text fields.
struct Tag {
    const char* key;
    int id;
};
// The order here is the order in which open appends the texts to the metadata. av_dict_get ignores
// case unless told otherwise, so "TITLE" matches "title".
constexpr Tag kTags[] = {
    {"title", SF_STR_TITLE},         {"artist", SF_STR_ARTIST},     {"album", SF_STR_ALBUM},
    {"comment", SF_STR_COMMENT},     {"date", SF_STR_DATE},         {"genre", SF_STR_GENRE},
    {"copyright", SF_STR_COPYRIGHT}, {"track", SF_STR_TRACKNUMBER},
};

// Reads n bytes, most significant first, as box sizes are stored: 00 00 01 00 gives 256. n may be
// at most 8, or the upper bytes are shifted out.
uint64_t readBe(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The bytes that the file's top-level structure declares, when more than it holds: the
// ISO media boxes (MP4, MOV), Matroska's Segment. 0 when the file is whole (or says
// nothing: a Segment of unknown size).
int64_t declaredBeyond(int fd, int64_t size, bool matroska) {
    // Sixteen bytes hold the longest header read here: a box's 32-bit size, its type and a 64-bit
    // size. An EBML element needs 12 at most, 4 for the ID and 8 for the size.
    uint8_t b[16];
    if (!matroska) {
        int64_t at = 0;
        // Hops from box to box by the declared sizes without reading their contents. The count
        // limit bounds the work on a file made of very many tiny boxes, and a tail shorter than 8
        // bytes ends the walk.
        for (int n = 0; n < 4096 && at + 8 <= size; ++n) {
            if (pread(fd, b, 16, at) < 8) return 0;
            uint64_t box = readBe(b, 4);
            // A 32-bit size of 1 means that the real size follows the type as a 64-bit number. If
            // the file ends before those 16 header bytes, the header alone already reaches past
            // the end, and b beyond the bytes read is not looked at.
            if (box == 1) {
                if (at + 16 > size) return at + 16;
                box = readBe(b + 8, 8);
            } else if (box == 0) {
                return 0;  // to the end of the file
            }
            // A size counts its own header, so less than 8 is impossible; stopping here also keeps
            // the walk from standing still.
            if (box < 8) return 0;  // not a box layout this check knows
            // With size 1000, a box at 32 that declares 2000 bytes exceeds the 968 left, and the
            // result is 2032, the length the file would need. The comparison uses the remaining
            // bytes, so a huge box value is caught before it is added to at.
            if (box > static_cast<uint64_t>(size - at)) return at + static_cast<int64_t>(box);
            at += static_cast<int64_t>(box);
        }
        return 0;
    }
    // EBML element: an ID of 1 to 4 bytes, then a size as a variable-length integer.
    const auto element = [&](int64_t at, int64_t& body, uint64_t& length, bool& unknown) {
        if (pread(fd, b, 12, at) < 2) return false;
        // The number of leading zero bits in the first byte gives the ID's length: 0x1A is 0001
        // 1010, three zeros, so the ID takes 4 bytes. Five or more zeros is not an ID this check
        // accepts.
        int idBytes = 1;
        while (idBytes <= 4 && (b[0] & (0x80 >> (idBytes - 1))) == 0) ++idBytes;
        if (idBytes > 4) return false;
        int sizeBytes = 1;
        const uint8_t first = b[idBytes];
        while (sizeBytes <= 8 && (first & (0x80 >> (sizeBytes - 1))) == 0) ++sizeBytes;
        if (sizeBytes > 8) return false;
        // The size is coded the same way, and its marker bit is masked off. For the bytes 42 86,
        // sizeBytes is 2, the mask is 0x3F, and the length becomes 0x02 << 8 | 0x86 = 646.
        length = first & (0xFF >> sizeBytes);
        // A size whose value bits are all ones means "unknown", as live recordings write it; the
        // single byte FF is the shortest form. With 8 size bytes the first holds no value bits, so
        // the bytes after it decide.
        bool allOnes = length == (0xFFu >> sizeBytes);
        for (int i = 1; i < sizeBytes; ++i) {
            length = length << 8 | b[idBytes + i];
            allOnes = allOnes && b[idBytes + i] == 0xFF;
        }
        unknown = allOnes;
        body = at + idBytes + sizeBytes;
        return true;
    };
    int64_t body = 0;
    uint64_t length = 0;
    bool unknown = false;
    if (!element(0, body, length, unknown) || unknown) return 0;  // the EBML header
    // The Segment is expected right behind the EBML header, so the header's body is skipped by its
    // length. An unknown length there leaves nothing to locate the Segment by, and the check gives
    // up with 0.
    const int64_t segment = body + static_cast<int64_t>(length);
    if (!element(segment, body, length, unknown) || unknown) return 0;
    // min keeps the subtraction from going negative when the element's body would start past the
    // end of the file; any nonzero length then counts as too long.
    if (length > static_cast<uint64_t>(size - std::min(size, body))) {
        return body + static_cast<int64_t>(length);
    }
    return 0;
}

}  // namespace

// Holds the state from open to the last read: the libav objects, the callbacks through which
// libavformat reads fd, and the decoded samples waiting for read. The I/O context keeps a raw
// pointer to this object, so it lives on the heap and must not move.
struct AvInput::Impl {
    int fd = -1;
    int64_t size = 0;
    // The read offset of the I/O callbacks. It is kept here because they use pread, which leaves
    // the descriptor's own file offset alone.
    int64_t position = 0;
    std::string name;
    AVIOContext* io = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int channels = 0;
    // Decoded frames not yet handed out, interleaved.
    std::vector<double> pending;
    // Index of the next sample in pending, counted in doubles and not in frames; equal to
    // pending.size() when nothing is left.
    size_t pendingAt = 0;
    bool demuxed = false;  // the container has given its last packet
    bool checkGaps = false;
    int64_t nextPts = AV_NOPTS_VALUE;  // where the next packet starts, in the stream's time base
    double timeBase = 0.0;
    double statedSeconds = 0.0;  // the stream's duration as the container states it; 0 unknown
    bool finished = false;

    // Works after an open that stopped at any step, since the libav free functions accept null
    // objects. avformat_close_input leaves a caller-supplied I/O context alone, so it is freed
    // here, after the demuxer that uses it. The buffer is taken from io and not from the pointer
    // first allocated, because libavformat may have replaced it while probing. fd is owned by this
    // object and closed last.
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
    }

    static int readPacket(void* self, uint8_t* buf, int size) {
        auto* d = static_cast<Impl*>(self);
        const ssize_t got = pread(d->fd, buf, static_cast<size_t>(size), d->position);
        // libavformat expects AVERROR_EOF at the end of the data, not a count of 0.
        if (got <= 0) return AVERROR_EOF;
        d->position += got;
        return static_cast<int>(got);
    }
    static int64_t seek(void* self, int64_t offset, int whence) {
        auto* d = static_cast<Impl*>(self);
        // AVSEEK_SIZE asks for the file's size and must not move the position. AVSEEK_FORCE is
        // only a flag added to whence, so it is stripped before the comparison.
        if ((whence & AVSEEK_SIZE) != 0) return d->size;
        const int64_t from = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? d->position
                             : (whence & ~AVSEEK_FORCE) == SEEK_END ? d->size
                                                                    : 0;
        const int64_t to = from + offset;
        if (to < 0) return AVERROR(EINVAL);
        // A position past the end is accepted; the next readPacket then gets no bytes and reports
        // the end.
        d->position = to;
        return to;
    }

    Status corrupt(const std::string& reason) const {
        return Status::failure(name + ": corrupt or truncated audio data (" + reason + ")");
    }

    // Appends the frame's samples, interleaved, as doubles: one loop per sample format.
    bool take(const AVFrame* f) {
        const auto frames = static_cast<size_t>(f->nb_samples);
        const auto ch = static_cast<size_t>(channels);
        const size_t base = pending.size();
        // Makes room behind what is already pending, so the result is appended. An unsupported
        // sample format shrinks the vector back to base and leaves pending as it was.
        pending.resize(base + frames * ch);
        double* out = pending.data() + base;
        const auto format = static_cast<AVSampleFormat>(f->format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        // The first argument only carries the sample type; its value is unused. Planar data has
        // one plane per channel, interleaved data a single plane. For stereo, channel 1 of frame 2
        // is in[2] of plane 1 or in[1 + 2 * 2] = in[5] of plane 0, and both go to out[5].
        // extended_data is used because data holds only a limited number of planes.
        const auto convert = [&](auto sample, auto scale) {
            using T = decltype(sample);
            for (size_t c = 0; c < ch; ++c) {
                const T* in = reinterpret_cast<const T*>(f->extended_data[planar ? c : 0]);
                const size_t step = planar ? 1 : ch;
                const size_t first = planar ? 0 : c;
                for (size_t i = 0; i < frames; ++i) {
                    out[i * ch + c] = scale(in[first + i * step]);
                }
            }
        };
        switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_U8:
                // Unsigned 8-bit samples have their zero at 128: 0 becomes -1.0, 128 becomes 0.0
                // and 255 becomes 0.9921875. The signed formats divide by the magnitude of their
                // lowest value, so they too stay within -1.0 and just below 1.0.
                convert(uint8_t{}, [](uint8_t v) { return (v - 128) / 128.0; });
                break;
            case AV_SAMPLE_FMT_S16:
                convert(int16_t{}, [](int16_t v) { return v / 32768.0; });
                break;
            case AV_SAMPLE_FMT_S32:
                convert(int32_t{}, [](int32_t v) { return v / 2147483648.0; });
                break;
            case AV_SAMPLE_FMT_S64:
                convert(int64_t{},
                        [](int64_t v) { return static_cast<double>(v) / 9223372036854775808.0; });
                break;
            case AV_SAMPLE_FMT_FLT:
                convert(float{}, [](float v) { return static_cast<double>(v); });
                break;
            case AV_SAMPLE_FMT_DBL: convert(double{}, [](double v) { return v; }); break;
            default: pending.resize(base); return false;
        }
        return true;
    }

    // Decodes until at least one frame is pending or the stream has ended.
    Status decodeMore() {
        while (!finished) {
            // Output is asked for before input is given. A packet is therefore sent only after the
            // decoder has answered EAGAIN, when it must accept one, so a failing send below is a
            // real error and needs no retry.
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0) {
                // take indexes planes and sizes its output by channels, which is fixed at open, so
                // a frame with another count must not reach it.
                if (frame->ch_layout.nb_channels != channels) {
                    av_frame_unref(frame);
                    return corrupt("the channel count changes within the stream");
                }
                const bool taken = take(frame);
                // The format's name is fetched before the unref, which resets the frame's fields.
                const char* sampleFormat =
                    av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
                av_frame_unref(frame);
                if (!taken) {
                    return Status::failure(name + ": the decoder gives samples as " +
                                           (sampleFormat != nullptr ? sampleFormat : "?") +
                                           ", which the tool does not convert");
                }
                // Returns after one frame, even one without samples; read sees that nothing is
                // pending and calls again.
                return Status::ok();
            }
            if (received == AVERROR_EOF) {
                finished = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) return corrupt(avReason(received));
            if (demuxed) {
                finished = true;  // drained
                break;
            }
            const int read = av_read_frame(fmt, packet);
            if (read == AVERROR_EOF) {
                // ... and at a damaged last cluster, it ends the stream there.
                if (checkGaps && statedSeconds > 0 && nextPts != AV_NOPTS_VALUE &&
                    static_cast<double>(nextPts) * timeBase < statedSeconds - 0.1) {
                    // With times in milliseconds, a last packet ending at 9500 against a stated
                    // 10.0 s gives 9.5 < 9.9 and is reported; an end at 9.95 s passes. The 0.1 s
                    // of slack covers rounding and padding. Without a stated duration or any
                    // packet time the check is skipped.
                    char text[96];
                    std::snprintf(text, sizeof(text),
                                  "the stream ends at %.3f s, the file states %.3f s",
                                  static_cast<double>(nextPts) * timeBase, statedSeconds);
                    return corrupt(text);
                }
                demuxed = true;
                // A null packet tells the decoder that no more input comes. It then hands out the
                // frames it still holds back, which would otherwise be missing from the end, until
                // it answers AVERROR_EOF.
                const int sent = avcodec_send_packet(codec, nullptr);  // drain
                if (sent < 0 && sent != AVERROR_EOF) return corrupt(avReason(sent));
                continue;
            }
            if (read < 0) return corrupt(avReason(read));
            // The demuxer can still deliver packets of other streams, and those must not reach
            // this stream's decoder or the time check.
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            // A packet that the file ends inside of.
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                av_packet_unref(packet);
                return corrupt("the file ends inside a packet");
            }
            if (checkGaps && packet->pts != AV_NOPTS_VALUE) {
                // Matroska's demuxer steps over damaged clusters to the next one it finds:
                // the packets' times show the hole.
                if (nextPts != AV_NOPTS_VALUE) {
                    // The difference is positive for a hole and negative for an overlap, which
                    // passes. In milliseconds, a packet at 1020 where 1000 was due is 0.02 s late
                    // and accepted; one at 1100 is 0.1 s late and ends the read with an error.
                    const double gap = static_cast<double>(packet->pts - nextPts) * timeBase;
                    if (gap > 0.05) {
                        av_packet_unref(packet);
                        char text[96];
                        std::snprintf(text, sizeof(text), "a gap of %.3f s in the stream at %.3f s",
                                      gap, static_cast<double>(nextPts) * timeBase);
                        return corrupt(text);
                    }
                }
                nextPts = packet->pts + packet->duration;
            }
            const int sent = avcodec_send_packet(codec, packet);
            // The decoder keeps its own reference to the data it needs, so the packet is released
            // at once, also when the send failed, and can be reused for the next read.
            av_packet_unref(packet);
            if (sent < 0) return corrupt(avReason(sent));
        }
        return Status::ok();
    }
};

// Constructor and destructor are defined here because destroying mImpl needs the complete Impl
// type.
AvInput::AvInput() = default;
AvInput::~AvInput() = default;

bool AvInput::available() { return true; }

AvInput::Probe AvInput::open(int fd, const std::string& name, int stream, AudioFormat& format,
                             AudioMetadata& metadata, Status& status, bool mpeg) {
    // The log level belongs to the whole process, not to one reader, so it is set once, and
    // std::call_once makes that safe when several threads open files.
    static std::once_flag quiet;
    // The library's own log lines would reach stderr beside the tool's messages.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    // From here on the Impl owns fd, whatever the outcome, and closes it when it is destroyed; a
    // second open on the same object releases the first one's state. NotMine leaves status
    // untouched, Failed has set it, and format and metadata are written only on the way to Opened.
    mImpl = std::make_unique<Impl>();
    Impl& d = *mImpl;
    d.fd = fd;
    d.name = name;
    struct stat st {};
    // The size check and the seek callback need a file of known size that can be read at any
    // offset, which a pipe cannot offer.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Probe::NotMine;
    d.size = st.st_size;
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (buffer == nullptr) return Probe::NotMine;
    d.io = avio_alloc_context(buffer, kBuffer, 0, &d, Impl::readPacket, nullptr, Impl::seek);
    if (d.io == nullptr) {
        // Until the I/O context exists the buffer belongs to no one else, and ~Impl would not find
        // it.
        av_free(buffer);
        return Probe::NotMine;
    }
    // First what the content is, from its first bytes only.
    const AVInputFormat* probed = nullptr;
    // Probing puts the bytes it has read back into the I/O context, so avformat_open_input below
    // still starts at the beginning of the file.
    if (av_probe_input_buffer2(d.io, &probed, nullptr, nullptr, 0, 0) < 0 || probed == nullptr) {
        return Probe::NotMine;
    }
    const char* demuxer = probed->name;
    // MPEG audio is taken only when the caller asks for it through mpeg; otherwise such a file is
    // NotMine.
    const bool mp3 = mpeg && std::strcmp(demuxer, "mp3") == 0;
    if (std::strncmp(demuxer, "mov,", 4) != 0 && std::strncmp(demuxer, "matroska", 8) != 0 &&
        std::strcmp(demuxer, "aac") != 0 && !mp3) {
        return Probe::NotMine;
    }
    if (std::strcmp(demuxer, "aac") != 0 && !mp3) {
        // Runs before the demuxer is opened, so a shortened file gets a message with both sizes
        // rather than a general demuxer error. ADTS and MPEG audio are plain runs of frames with
        // no overall size to compare.
        const int64_t declared =
            declaredBeyond(fd, d.size, std::strncmp(demuxer, "matroska", 8) == 0);
        if (declared > d.size) {
            status = Status::failure(name + ": truncated: its structure declares " +
                                     std::to_string(declared) + " bytes, the file holds " +
                                     std::to_string(d.size));
            return Probe::Failed;
        }
    }
    d.fmt = avformat_alloc_context();
    if (d.fmt == nullptr) return Probe::NotMine;
    d.fmt->pb = d.io;
    int err = avformat_open_input(&d.fmt, nullptr, probed, nullptr);  // frees fmt on failure
    if (err < 0) {
        const char* kind = std::strncmp(demuxer, "mov,", 4) == 0 ? "MP4/M4A/MOV"
                           : std::strcmp(demuxer, "aac") == 0    ? "ADTS AAC"
                           : mp3                                 ? "MP3"
                                                                 : "Matroska/WebM";
        status =
            Status::failure(name + ": not a readable " + kind + " file (" + avReason(err) + ")");
        return Probe::Failed;
    }
    // Matroska's DocType, near the start of its EBML header, tells WebM.
    char head[64] = {};
    const ssize_t headBytes = pread(fd, head, sizeof(head), 0);
    const bool webm =
        headBytes > 0 && memmem(head, static_cast<size_t>(headBytes), "webm", 4) != nullptr;
    const char* label = containerLabel(d.fmt, webm);
    err = avformat_find_stream_info(d.fmt, nullptr);
    if (err < 0) {
        status = Status::failure(name + ": cannot read the streams of this " + label + " file (" +
                                 avReason(err) + ")");
        return Probe::Failed;
    }
    const auto count = static_cast<int>(d.fmt->nb_streams);
    std::string audio;
    for (int i = 0; i < count; ++i) {
        if (d.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // Collects the audio stream indexes for the messages, such as "1, 2" for a file with
            // video at 0. In that file the default choice is stream 1, the first audio stream.
            audio += (audio.empty() ? "" : ", ") + std::to_string(i);
            if (stream < 0 && d.stream < 0) d.stream = i;
        }
    }
    if (audio.empty()) {
        status =
            Status::failure(name + ": this " + std::string(label) + " file holds no audio stream");
        return Probe::Failed;
    }
    if (stream >= 0) {
        if (stream >= count) {
            status = Status::failure(name + ": there is no stream " + std::to_string(stream) +
                                     " (streams 0 to " + std::to_string(count - 1) +
                                     "; audio: " + audio + ")");
            return Probe::Failed;
        }
        const AVMediaType type = d.fmt->streams[stream]->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO) {
            status = Status::failure(name + ": stream " + std::to_string(stream) + " is " +
                                     mediaTypeName(type) + ", not audio (audio: " + audio + ")");
            return Probe::Failed;
        }
        d.stream = stream;
    }
    AVStream* s = d.fmt->streams[d.stream];
    const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
    const std::string codecName = codecLabel(s->codecpar->codec_id);
    if (decoder == nullptr) {
        status = Status::failure(name + ": no decoder for its " + codecName + " audio");
        return Probe::Failed;
    }
    d.codec = avcodec_alloc_context3(decoder);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.codec == nullptr || d.packet == nullptr || d.frame == nullptr ||
        avcodec_parameters_to_context(d.codec, s->codecpar) < 0) {
        status = Status::failure(name + ": out of memory");
        return Probe::Failed;
    }
    // Tells the decoder the unit of the packets' timestamps, which it cannot know from the codec
    // parameters.
    d.codec->pkt_timebase = s->time_base;
    d.timeBase = av_q2d(s->time_base);
    d.checkGaps = std::strncmp(demuxer, "matroska", 8) == 0;
    // Matroska: the track's DURATION tag (ffmpeg writes one), else the file's duration when
    // this is its only stream.
    if (const AVDictionaryEntry* e = av_dict_get(s->metadata, "DURATION", nullptr, 0)) {
        int h = 0;
        int m = 0;
        double sec = 0;
        // "00:01:30.500" gives 0, 1 and 30.5, so 90.5 s. A tag in another form leaves the duration
        // unknown, which turns off the check at the end of the stream. With several streams the
        // file's duration may be that of a longer one, so it is not used for the audio.
        if (std::sscanf(e->value, "%d:%d:%lf", &h, &m, &sec) == 3) {
            d.statedSeconds = h * 3600.0 + m * 60.0 + sec;
        }
    } else if (count == 1 && d.fmt->duration > 0) {
        d.statedSeconds = static_cast<double>(d.fmt->duration) / AV_TIME_BASE;
    }
    // Damage in the stream is an error, not something to hide.
    d.codec->err_recognition |= AV_EF_EXPLODE;
    err = avcodec_open2(d.codec, decoder, nullptr);
    if (err < 0) {
        status = Status::failure(name + ": cannot decode its " + codecName + " audio (" +
                                 avReason(err) + ")");
        return Probe::Failed;
    }
    // Read from the opened decoder, which may have corrected what the container states; take
    // compares each frame with this count.
    d.channels = d.codec->ch_layout.nb_channels;
    // Only this stream's packets are wanted.
    for (int i = 0; i < count; ++i) {
        if (i != d.stream) d.fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    // sfFormat stays 0, which marks a stream decoded by libavcodec, and the frame count stays
    // unknown because the container's duration is not an exact count.
    format = AudioFormat{};
    format.channels = d.channels;
    format.samplerate = d.codec->sample_rate;
    format.frames = -1;
    format.avContainer = label;
    format.avCodec = codecName;
    metadata = AudioMetadata{};
    for (const Tag& tag : kTags) {
        const AVDictionaryEntry* e = av_dict_get(d.fmt->metadata, tag.key, nullptr, 0);
        // The container's tag wins and the stream's is only a fallback. A container tag that
        // exists but is empty still hides the stream's, and no text is added.
        if (e == nullptr) e = av_dict_get(s->metadata, tag.key, nullptr, 0);
        if (e != nullptr && e->value != nullptr && e->value[0] != '\0') {
            metadata.texts.emplace_back(tag.id, e->value);
        }
    }
    return Probe::Opened;
}

Status AvInput::read(double* out, int64_t maxFrames, int64_t& got) {
    // Needs an open that returned Opened, and room in out for maxFrames times the channel count. A
    // short count means the end of the stream, and 0 with an ok status means nothing was left.
    Impl& d = *mImpl;
    const auto ch = static_cast<size_t>(d.channels);
    const auto want = static_cast<size_t>(maxFrames) * ch;
    size_t done = 0;
    got = 0;
    while (done < want) {
        if (d.pendingAt == d.pending.size()) {
            d.pending.clear();
            d.pendingAt = 0;
            if (d.finished) break;
            const Status status = d.decodeMore();
            // got is still 0 here, so samples already copied in this call are not reported when
            // decoding fails.
            if (!status.isOk()) return status;
            continue;
        }
        // Decoder frames and requests need not match in size. For 1500 stereo frames from decoder
        // frames of 1024, want is 3000: the first gives 2048 doubles, the second 952, and its
        // other 1096 wait for the next call.
        const size_t n = std::min(want - done, d.pending.size() - d.pendingAt);
        std::memcpy(out + done, d.pending.data() + d.pendingAt, n * sizeof(double));
        done += n;
        d.pendingAt += n;
    }
    // Divides evenly, because pending is filled in whole frames and want is a multiple of the
    // channel count.
    got = static_cast<int64_t>(done / ch);
    return Status::ok();
}

}  // namespace sn
