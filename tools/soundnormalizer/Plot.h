// SPDX-License-Identifier: Apache-2.0
// Pictures through matplotlib: the tool writes the data, and tools/plot_tuning.py (run with
// Debian's /usr/bin/python3, headless) draws it to PNG or SVG.
#pragma once

#include <string>
#include <utility>

#include "Status.h"

namespace sn {

// A usage error unless the file's extension names a picture format the plotting script
// draws: .png or .svg (option names the option in the message). "-" is a PNG picture on
// standard output, refused when that is a terminal.
Status checkPlotFile(const std::string& option, const std::string& file);

// Runs the plotting script: `kind` (curve or trace), the JSON description of the picture
// and the output file ("-": standard output). The picture appears whole or not at all. A
// clear failure when Python or matplotlib is missing.
Status runPlot(const std::string& kind, const std::string& jsonFile, const std::string& output);

// A temporary file for the script's input; removed by the destructor.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    Status create(const std::string& suffix);
    Status write(const std::string& text);
    const std::string& path() const { return mPath; }
    // Hands the file over to the caller: it is no longer removed.
    std::string release() { return std::exchange(mPath, std::string()); }

private:
    std::string mPath;
};

}  // namespace sn
