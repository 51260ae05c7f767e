// SPDX-License-Identifier: Apache-2.0
// The files of a fit (`tuning fit --on`, `--class NAME=PATH`): folders read recursively,
// each file decoded by the tool's reader into the clip `process` would run, with the PCM
// type `process` chooses (or --pcm-type) and the precision `process` writes.
#pragma once

#include <string>
#include <vector>

#include "Fit.h"
#include "Settings.h"
#include "Status.h"

namespace sn {

struct FitInput {
    std::string path;
    std::string cls;  // "" without classes
};

// The files under each path (a file as it is; a folder: its audio files, by extension,
// recursively, in name order). A path that does not exist is a usage error.
Status collectFitFiles(const std::vector<FitInput>& paths, std::vector<FitInput>& files);

class FileClipSource final : public ClipSource {
public:
    FileClipSource(std::vector<FitInput> files, FileSettings settings)
        : mFiles(std::move(files)), mSettings(std::move(settings)) {}
    size_t count() const override { return mFiles.size(); }
    Status load(size_t index, FitClip& clip) const override;

private:
    std::vector<FitInput> mFiles;
    FileSettings mSettings;
};

}  // namespace sn
