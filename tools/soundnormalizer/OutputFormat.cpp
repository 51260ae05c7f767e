// SPDX-License-Identifier: Apache-2.0
#include "OutputFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace sn {
namespace {

// One row of the table that is read in both directions: from OUT's extension to container and
// codec, and from a container back to an extension.
struct Extension {
    const char* name;
    int container;
    int codec;  // the subtype a lossy container is written with; 0 for the others
};

// Order matters where a container occurs more than once: extensionForContainer returns the first
// match, so "aiff" must precede "aif", and "ogg" its siblings. Names are lower case, as
// lowerExtension delivers them.
constexpr Extension kExtensions[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"au", SF_FORMAT_AU, 0},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
};

// Formats that the tool reads (or that are common) but does not write.
constexpr const char* kUnwritable[] = {"m4a", "m4b", "mp4", "aac", "mkv", "mka",  "webm", "mov",
                                       "3gp", "avi", "wma", "ac3", "mp2", "alac", "wv",   "ape"};

std::string lowerExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory: "mix.v2/song" has no extension.
    // "Song.FLAC" gives "flac", and a name ending in a dot gives an empty string like one without
    // a dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // Converts ASCII letters only, so the result does not depend on the locale.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

// Points into the static table, so the result stays valid and is not to be freed; nullptr when the
// extension has no row.
const Extension* extensionOf(const std::string& path) {
    const std::string ext = lowerExtension(path);
    for (const Extension& e : kExtensions) {
        if (ext == e.name) return &e;
    }
    return nullptr;
}

std::string number(double value) {
    char text[32];
    // %g drops trailing zeros, so 192.0 reads "192" and 5.5 stays "5.5" in messages and in the
    // encoding text.
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// MPEG audio's bitrates (kbit/s) at a sample rate: MPEG-1 from 32 kHz, MPEG-2 from 16 kHz,
// MPEG-2.5 below; the last is the highest, the first the lowest.
std::vector<int> mp3Bitrates(int rate) {
    // Each list must stay ascending, as encoderSettings takes its limits from the first and last
    // entries.
    if (rate >= 32000) return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    if (rate >= 16000) return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    return {8, 16, 24, 32, 40, 48, 56, 64};
}

// -C in the output format's terms, as libsndfile's compression level (0 best .. 1 smallest)
// and bitrate mode. libsndfile 1.2.0 maps the level linearly: FLAC's level 0..8; MP3 at a
// constant rate from the highest bitrate of the MPEG version down to its lowest (LAME takes
// the nearest valid one); Vorbis's quality 10..0; Opus's bitrate 256..6 kbit/s per channel.
Status encoderSettings(const std::optional<double>& compression, const std::string& name,
                       AudioFormat& result) {
    // Container and codec are read from result, so the caller must have settled sfFormat, as well
    // as the rate and channels, before calling.
    const int container = result.container();
    const int codec = result.sample();
    const bool given = compression.has_value();
    // The 0.0 is only a filler. Each branch tests given or supplies its own default before it uses
    // c.
    const double c = given ? *compression : 0.0;
    const auto refuse = [&](const std::string& meaning) {
        return Status::failure("cannot write " + name + ": -C " + number(c) +
                               " is out of range: " + meaning);
    };
    if (container == SF_FORMAT_FLAC) {
        if (!given) return Status::ok();  // libsndfile's default, level 5
        // The comparison with floor refuses fractions such as 5.5, and NaN as well, since NaN is
        // unequal to itself. Level 5 becomes 5 / 8 = 0.625.
        if (c != std::floor(c) || c < 0 || c > 8) {
            return refuse("FLAC's compression level is a whole number from 0 to 8");
        }
        result.compressionLevel = c / 8.0;
        result.encoding = "level " + number(c);
        return Status::ok();
    }
    // Worked example for 192 kbit/s at 44.1 kHz: the range is 32 to 320, so the level is 1 -
    // 160.25 / 288, about 0.4436. Mapped back, 320 - 0.4436 * 288 is about 192.25, which truncates
    // to 192. At 320 the quarter pushes the level just below 0, which is why it is clamped.
    if (container == SF_FORMAT_MPEG) {
        const std::vector<int> rates = mp3Bitrates(result.samplerate);
        const int lowest = rates.front();
        const int highest = rates.back();
        // Each default must occur in the list for its rate, because it passes through the same
        // validity test as a given value.
        const int fallback = result.samplerate >= 32000   ? 192
                             : result.samplerate >= 16000 ? 128
                                                          : 64;
        const double kbps = given ? c : fallback;
        bool valid = false;
        // Exact comparison is intended: whole numbers are exact in a double, and anything between
        // two listed bitrates is to be refused.
        for (const int r : rates) valid = valid || kbps == r;
        if (!valid) {
            std::string list;
            for (const int r : rates) list += (list.empty() ? "" : " ") + std::to_string(r);
            return refuse("MP3 at " + std::to_string(result.samplerate) +
                          " Hz is written at a constant bitrate of " + list + " kbit/s");
        }
        // A quarter kbit/s above the bitrate: libsndfile's rate, truncated, is the bitrate.
        result.compressionLevel =
            std::clamp(1.0 - (kbps + 0.25 - lowest) / (highest - lowest), 0.0, 1.0);
        result.bitrateMode = SF_BITRATE_MODE_CONSTANT;
        result.encoding = number(kbps) + " kbit/s CBR";
        return Status::ok();
    }
    if (container == SF_FORMAT_OGG && codec == SF_FORMAT_VORBIS) {
        // Fractions are allowed here, unlike for FLAC. The scale is turned round because
        // libsndfile's 0 is the best: quality 5 gives 0.5, quality 10 gives 0.
        const double quality = given ? c : 5.0;
        if (quality < 0 || quality > 10) return refuse("Vorbis's quality is from 0 to 10");
        result.compressionLevel = 1.0 - quality / 10.0;
        result.encoding = "quality " + number(quality);
        return Status::ok();
    }
    if (container == SF_FORMAT_OGG && codec == SF_FORMAT_OPUS) {
        // The value is the total for all channels, while libsndfile's scale is per channel. Stereo
        // defaults to 128 kbit/s, that is 64 per channel, and the level becomes 1 - 58 / 250 =
        // 0.768.
        const double kbps = given ? c : 64.0 * result.channels;
        const double perChannel = kbps / result.channels;
        if (perChannel < 6 || perChannel > 256) {
            return refuse("Opus's bitrate is from 6 to 256 kbit/s per channel (" +
                          std::to_string(6 * result.channels) + " to " +
                          std::to_string(256 * result.channels) + " for " +
                          std::to_string(result.channels) + " channels)");
        }
        result.compressionLevel = 1.0 - (perChannel - 6.0) / 250.0;
        result.encoding = number(kbps) + " kbit/s VBR";
        return Status::ok();
    }
    // A compression value that would have no effect is an error instead of being silently dropped.
    if (given) {
        return Status::failure("cannot write " + name + ": -C applies to FLAC, MP3, Ogg Vorbis " +
                               "and Opus output, not " + containerName(container));
    }
    return Status::ok();
}

// WAV, extensible WAV and RF64 are one family.
int family(int container) {
    // Lets chooseOutputFormat see that a .wav name already suits the input's container.
    return container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ? SF_FORMAT_WAV : container;
}

bool writable(int sfFormat, int channels, int samplerate) {
    SF_INFO info{};
    info.format = sfFormat;
    info.channels = channels;
    info.samplerate = samplerate;
    // Asks libsndfile about the combination of format, channels and rate without opening a file.
    // It does not prove that an encoder will start, hence the separate MP3 rate check in
    // chooseOutputFormat.
    return sf_format_check(&info) != 0;
}

// Sample formats in the order of preference when the container cannot hold `sample`:
// first those that lose nothing, then the widest that remains.
std::vector<int> substitutes(int sample) {
    // The caller takes the first entry that the container accepts, so the order within each list
    // decides the result.
    switch (sample) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
                    SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_32:
            return {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24,
                    SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_24:
            return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE,
                    SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            // Both 8-bit codings hold the same 256 levels, so it costs nothing to use whichever
            // one the container takes.
            return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};
        // Serves 16-bit input and every code without a case of its own.
        default: return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT};
    }
}

}  // namespace

int containerForExtension(const std::string& path) {
    const Extension* e = extensionOf(path);
    return e != nullptr ? e->container : 0;
}

std::string extensionForContainer(int container, int sample) {
    // WAVEX and RAW have no row in the table, and Opus shares its container with the earlier "ogg"
    // row, so these three are answered before the search.
    if (container == SF_FORMAT_WAVEX) return "wav";
    if (container == SF_FORMAT_RAW) return "raw";
    if (container == SF_FORMAT_OGG && sample == SF_FORMAT_OPUS) return "opus";
    for (const Extension& e : kExtensions) {
        if (e.container == container) return e.name;
    }
    return "";
}

// Built from the table, so the error messages follow it when a row is added.
std::string writableExtensions() {
    std::string list;
    for (const Extension& e : kExtensions) {
        if (!list.empty()) list += ' ';
        list += '.';
        list += e.name;
    }
    return list;
}

Status checkOutputExtension(const std::string& out, const OutFormat& requested) {
    // An explicit container overrides the name, so "x.m4a" is accepted with --out-format wav.
    // Standard output has no name to judge.
    if (requested.container != 0 || out == kStdStream) return Status::ok();
    const std::string ext = lowerExtension(out);
    for (const char* name : kUnwritable) {
        // Only the listed extensions are refused. An unknown one such as ".xyz" passes, and
        // chooseOutputFormat then keeps the input's container.
        if (ext != name) continue;
        return Status::failure("cannot write " + quoted(out) + ": the tool does not write ." + ext +
                               " files; it writes " + writableExtensions() +
                               " (or give --out-format)");
    }
    return Status::ok();
}

// The container comes from the request, else from OUT's extension, else from the input. Lossy
// containers then need a codec and the others a sample format and byte order; each successful path
// ends in encoderSettings. Notes are appended to what the caller already has.
Status chooseOutputFormat(const AudioFormat& input, const OutFormat& requested,
                          const std::string& out, AudioFormat& result,
                          std::vector<std::string>& notes) {
    // Rate and channels carry over from here. Input is still read after fields of result are
    // cleared, so the two must be different objects.
    result = input;
    result.validBits = 0;  // kept below where the output can say it
    result.avContainer.clear();
    result.avCodec.clear();
    int container = input.container();
    // A lossy container's codec: from --out-format, OUT's extension, or the input.
    int codec = input.isLossy() ? input.sample() : 0;
    if (requested.container != 0) {
        container = requested.container;
        // For a lossy container the requested sample is the codec. For other containers codec is
        // not read again.
        codec = requested.sample;
    } else if (const Extension* byName = extensionOf(out); byName != nullptr) {
        // A .wav name keeps an extensible or RF64 input as it is.
        if (byName->container != SF_FORMAT_WAV || family(container) != SF_FORMAT_WAV) {
            // A FLAC input named out.wav becomes WAV, while an RF64 input named out.wav stays
            // RF64.
            container = byName->container;
        }
        // The name decides the codec even when the container stays the same: Opus input written to
        // "x.ogg" becomes Vorbis, and only ".opus" selects Opus.
        codec = byName->codec;
    }
    // The input's byte order is worth keeping only within the same container. Raw output has no
    // header to state its order, so it is fixed as little-endian; a changed container uses its own
    // default.
    int endian = input.sfFormat & SF_FORMAT_ENDMASK;
    if (container == SF_FORMAT_RAW) {
        endian = SF_ENDIAN_LITTLE;
    } else if (container != input.container()) {
        endian = SF_ENDIAN_FILE;
    }
    const std::string name = quoted(out == kStdStream ? std::string("standard output") : out);

    if (container == 0) {
        // The input's container is one the tool reads only (MP4, Matroska, ...).
        return Status::failure(
            "cannot write " + name + ": the tool does not write " +
            (input.avContainer.empty() ? std::string("this input's format") : input.avContainer) +
            " files; name OUT with one of " + writableExtensions() + " or give --out-format");
    }
    if (container == SF_FORMAT_MPEG || container == SF_FORMAT_OGG) {
        // A sample format without a container, such as s24 for "song.mp3", contradicts a lossy
        // output and is refused. When a container was requested too, the sample has already been
        // taken as the codec.
        if (requested.container == 0 && requested.sample != 0) {
            return Status::failure("cannot write " + name + ": " +
                                   (codec == SF_FORMAT_MPEG_LAYER_III ? "MP3" : sampleName(codec)) +
                                   " has no sample format to choose; drop --out-format " +
                                   "or choose a container for it");
        }
        if (container == SF_FORMAT_OGG && codec == SF_FORMAT_OPUS) {
            const int r = result.samplerate;
            // Tested before the general format check so that the message can name the usable
            // rates; 44.1 kHz input is the common case that ends here.
            if (r != 8000 && r != 12000 && r != 16000 && r != 24000 && r != 48000) {
                return Status::failure(
                    "cannot write " + name + ": Opus is written at 8, 12, 16, 24 or 48 kHz, the " +
                    "input is at " + std::to_string(r) +
                    " Hz (the tool does not resample; resample first, e.g. sox IN -r 48k out.wav)");
            }
        }
        if (container == SF_FORMAT_MPEG) {
            // libsndfile 1.2.0 accepts other rates in its format check, then fails to open
            // the encoder (and leaks LAME's state).
            const int r = result.samplerate;
            bool mpeg = false;
            for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
                mpeg = mpeg || r == rate;
            }
            if (!mpeg) {
                return Status::failure("cannot write " + name +
                                       ": MP3 is written at 8, 11.025, 12, 16, 22.05, 24, 32, "
                                       "44.1 or 48 kHz, the input is at " +
                                       std::to_string(r) +
                                       " Hz (the tool does not resample; resample first, e.g. "
                                       "sox IN -r 48k out.wav)");
            }
        }
        // No byte order is added, as these are compressed streams.
        result.sfFormat = container | codec;
        if (!writable(result.sfFormat, result.channels, result.samplerate)) {
            return Status::failure("cannot write " + name + ": libsndfile cannot write " +
                                   std::to_string(result.channels) + "-channel audio at " +
                                   std::to_string(result.samplerate) + " Hz as " +
                                   (codec == SF_FORMAT_MPEG_LAYER_III ? "MP3" : sampleName(codec)));
        }
        return encoderSettings(requested.compression, name, result);
    }

    // A requested sample format is met exactly or the call fails; the substitutes further down are
    // not tried.
    if (requested.sample != 0) {
        result.sfFormat = container | requested.sample | endian;
        if (writable(result.sfFormat, result.channels, result.samplerate))
            return encoderSettings(requested.compression, name, result);
        // Only the byte order may give way, and the user is told. If it was already the default,
        // this would repeat the test that has just failed.
        if (endian != SF_ENDIAN_FILE &&
            writable(container | requested.sample, result.channels, result.samplerate)) {
            result.sfFormat = container | requested.sample;
            notes.push_back(name + ": libsndfile writes " + containerName(container) + " " +
                            sampleName(requested.sample) +
                            " only in its default byte order; written so");
            return encoderSettings(requested.compression, name, result);
        }
        return Status::failure("cannot write " + name + ": libsndfile cannot write " +
                               std::to_string(result.channels) + "-channel " +
                               sampleName(requested.sample) + " audio as " +
                               containerName(container) + "; choose another --out-format");
    }

    // A decoded stream goes out at the 24 bits that the processing path keeps.
    const std::vector<int> order = input.isDecoded()
                                       ? std::vector<int>{SF_FORMAT_PCM_24, SF_FORMAT_FLOAT,
                                                          SF_FORMAT_PCM_32, SF_FORMAT_PCM_16}
                                       : substitutes(input.sample());
    // Samples form the outer loop, so keeping the preferred sample format counts for more than
    // keeping the byte order: both orders are tried before the next format.
    for (const int sample : order) {
        for (const int byteOrder : {endian, static_cast<int>(SF_ENDIAN_FILE)}) {
            const int format = container | sample | byteOrder;
            if (!writable(format, result.channels, result.samplerate)) continue;
            result.sfFormat = format;
            // Valid bits, for example 20 in a 24-bit sample, mean something only while the sample
            // format is unchanged. WAVEX can record them; elsewhere they end up in a note.
            if (sample == input.sample() && input.validBits > 0) {
                if (container == SF_FORMAT_WAVEX) {
                    result.validBits = input.validBits;
                } else {
                    notes.push_back(name + ": " + containerName(container) + " cannot mark " +
                                    std::to_string(input.validBits) + " valid bits; written as " +
                                    sampleName(sample));
                }
            }
            // A decoded stream has no sample format of its own to preserve, so picking one is not
            // reported. Otherwise a changed format is noted, and that note takes the place of the
            // one on byte order.
            if (sample != input.sample() && !input.isDecoded()) {
                notes.push_back(name + ": " + containerName(container) + " cannot hold " +
                                sampleName(input.sample()) + "; written as " + sampleName(sample));
            } else if (byteOrder != endian) {
                notes.push_back(name + ": libsndfile writes " + containerName(container) + " " +
                                sampleName(sample) + " only in its default byte order; written so");
            }
            return encoderSettings(requested.compression, name, result);
        }
    }
    // Reached when no candidate in either byte order was accepted, for instance because the
    // container cannot take this many channels.
    return Status::failure("cannot write " + name + ": libsndfile cannot write " +
                           std::to_string(result.channels) + "-channel audio as " +
                           containerName(container) + "; choose another --out-format");
}

}  // namespace sn
