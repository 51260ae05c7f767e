// SPDX-License-Identifier: Apache-2.0
// The container and sample format of OUT, chosen as sox and ffmpeg choose them: the
// container that OUT's extension names, else the input's; the input's sample format where
// that container holds it, else the nearest one it does; --out-format overrides both.
#pragma once

#include <string>
#include <vector>

#include "AudioFile.h"
#include "Settings.h"
#include "Status.h"

namespace sn {

// The container that a file name's extension names among those the tool writes (.wav
// .flac .aiff .aif .caf .w64 .rf64 .au .mp3 .ogg .oga .opus); 0 for any other name.
int containerForExtension(const std::string& path);
// The extension that names a container ("flac"; with sample SF_FORMAT_OPUS, Ogg's "opus"),
// for output names in batch mode.
std::string extensionForContainer(int container, int sample = 0);
// The formats the tool writes, for messages: ".wav .flac ... .opus".
std::string writableExtensions();
// Refuses, before anything is read, an OUT whose extension names a format the tool reads
// but does not write (.m4a .mp4 .mkv .webm .mov .aac ...), unless --out-format chooses one.
Status checkOutputExtension(const std::string& out, const OutFormat& requested);

// Fails only when an explicitly requested combination cannot be written. Replacements
// that the tool makes on its own (sample format, byte order) are described in `notes`.
Status chooseOutputFormat(const AudioFormat& input, const OutFormat& requested,
                          const std::string& out, AudioFormat& result,
                          std::vector<std::string>& notes);

}  // namespace sn
