// SPDX-License-Identifier: Apache-2.0
#include "FitSource.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "AudioFile.h"
#include "StreamProcessor.h"

namespace sn {
namespace {

// The extensions of the audio files taken from a folder.
bool audioExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // and a byte of a non-ASCII name can be negative as a char. ".WAV" is compared as ".wav".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kKnown[] = {".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc",
                                         ".caf", ".au",   ".snd",  ".w64", ".rf64", ".ogg",
                                         ".oga", ".opus", ".mp3",  ".m4a", ".aac"};
    return std::any_of(std::begin(kKnown), std::end(kKnown),
                       [&](const char* k) { return ext == k; });
}

}  // namespace

// Appends to files without clearing it, so entries already there stay and a path given twice is
// listed twice.
Status collectFitFiles(const std::vector<FitInput>& paths, std::vector<FitInput>& files) {
    namespace fs = std::filesystem;
    for (const FitInput& input : paths) {
        std::error_code ec;
        const fs::file_status st = fs::status(input.path, ec);
        if (ec || !fs::exists(st)) {
            return Status::usage("cannot read " + quoted(input.path) + ": no such file or folder");
        }
        // A file named directly is taken whatever its extension; only the contents of folders are
        // filtered.
        if (!fs::is_directory(st)) {
            files.push_back(input);
            continue;
        }
        std::vector<std::string> found;
        // Errors arrive in ec instead of as exceptions. A subfolder that cannot be opened ends the
        // loop and fails the whole collection, because the default options do not skip denied
        // folders.
        for (fs::recursive_directory_iterator it(input.path, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file(ec) && audioExtension(it->path())) {
                found.push_back(it->path().string());
            }
        }
        if (ec)
            return Status::failure("cannot read the folder " + quoted(input.path) + ": " +
                                   ec.message());
        // Directory iteration has no defined order, so sorting gives the same file order on each
        // run.
        std::sort(found.begin(), found.end());
        for (const std::string& f : found) files.push_back({f, input.cls});
    }
    return Status::ok();
}

// The index must be below count(); it is not checked here. The whole file is decoded into memory,
// and a failure part way leaves the samples read so far in clip.
Status FileClipSource::load(size_t index, FitClip& clip) const {
    const FitInput& file = mFiles[index];
    clip = FitClip{};
    clip.name = file.path;
    clip.cls = file.cls;
    AudioReader reader;
    std::vector<std::string> warnings;
    Status status = reader.open(file.path, mSettings.raw, warnings);
    if (!status.isOk()) return status;
    const AudioFormat& in = reader.format();
    clip.channels = in.channels;
    clip.samplerate = in.samplerate;
    clip.block = mSettings.block;
    clip.type = mSettings.pcmType ? static_cast<android::NORMALIZER_PCM_TYPE>(*mSettings.pcmType)
                                  : naturalPcmType(in.isFloat(), in.integerBits());
    // process keeps the input's format: its precision is what it writes.
    clip.outputFloat = in.isFloat();
    clip.outputBits = in.isFloat() ? 32 : in.precisionBits();
    clip.inputMeterBits = meterFullScaleBits(in.isFloat(), clip.outputBits, 32);
    clip.outputMeterBits = clip.inputMeterBits;
    // The frame count only sizes the reservation. The loop below reads up to 65536 frames at a
    // time until an empty block, so a count of 0 still loads the file.
    if (in.frames > 0) {
        clip.samples.reserve(static_cast<size_t>(in.frames) * static_cast<size_t>(in.channels));
    }
    DecodedBlock block;
    for (;;) {
        status = reader.read(block, 1 << 16);
        if (!status.isOk()) return status;
        if (block.frames == 0) break;
        const auto n = static_cast<size_t>(block.frames) * static_cast<size_t>(in.channels);
        clip.samples.insert(clip.samples.end(), block.samples.data(), block.samples.data() + n);
    }
    return Status::ok();
}

}  // namespace sn
