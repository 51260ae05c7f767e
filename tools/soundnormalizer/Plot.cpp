// SPDX-License-Identifier: Apache-2.0
#include "Plot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AtomicOutput.h"
#include "Settings.h"

#ifndef SOUNDNORMALIZER_PLOT_SCRIPT
// Draws a picture by running a Python script in a child process, and supplies the self-deleting
// temporary files that this needs. checkPlotFile can refuse an output name before any work is
// done; runPlot does the drawing. It makes a temporary picture, lets drawPlot have the script fill
// it, and copies it to the destination only after the script has succeeded. One Status links these
// steps: the first failure skips the rest and is returned to the caller.
#define SOUNDNORMALIZER_PLOT_SCRIPT ""
#endif

// posix_spawn takes the environment as an argument; handing it this one gives the script the
// tool's own.
extern char** environ;

namespace sn {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
// The script's exit status when matplotlib cannot be imported.
constexpr int kMissingMatplotlib = 3;

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// Installed: <prefix>/share/soundnormalizer/plot_tuning.py beside <prefix>/bin; in the
// build tree: the source file.
std::string scriptPath() {
    // readlink writes no terminating null, so the string below is built from the returned length.
    // On failure n is -1 and the built-in path is used.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        std::string exe(self, static_cast<size_t>(n));
        const auto slash = exe.find_last_of('/');
        if (slash != std::string::npos) {
            // The path is relative to the directory of the executable, so an installed tree can be
            // moved as a whole: /opt/x/bin/tool looks in /opt/x/bin/../share/soundnormalizer.
            const std::string installed =
                exe.substr(0, slash) + "/../share/soundnormalizer/plot_tuning.py";
            if (readable(installed)) return installed;
        }
    }
    // Returned without a check; drawPlot tests whether it can be read and names it in the message.
    return SOUNDNORMALIZER_PLOT_SCRIPT;
}

// Draws into the file `picture`; messages name `destination`.
Status drawPlot(const std::string& kind, const std::string& jsonFile, const std::string& picture,
                const std::string& destination) {
    const std::string output = destination == kStdStream ? "standard output" : destination;
    if (access(kPython, X_OK) != 0) {
        return Status::failure(std::string("cannot draw ") + output + ": " + kPython +
                               " is missing (Debian: apt-get install python3-matplotlib)");
    }
    const std::string script = scriptPath();
    if (!readable(script)) {
        return Status::failure("cannot draw " + output + ": the plotting script " + quoted(script) +
                               " is missing");
    }
    // -I: isolated from PYTHON* variables and the user's site-packages.
    std::vector<std::string> args = {kPython, "-I", script, kind, jsonFile, picture};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn.
    // The list ends with a null pointer, as exec requires.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Whatever the script prints goes to stderr: standard output may be the picture.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the message uses that value and not errno.
    const int spawned = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return Status::failure("cannot run " + std::string(kPython) + ": " +
                               std::strerror(spawned));
    }
    int status = 0;
    // A signal handler can interrupt the wait with EINTR while the script still runs; only other
    // errors end the loop.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Status::failure("cannot wait for the plotting script");
    }
    // A script killed by a signal has no exit status, so WIFEXITED guards both tests and such a
    // death ends in the general failure below.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status::ok();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kMissingMatplotlib) {
        return Status::failure("cannot draw " + quoted(output) +
                               ": matplotlib is missing for /usr/bin/python3 (Debian: apt-get "
                               "install python3-matplotlib)");
    }
    return Status::failure("the plotting script failed to draw " + quoted(output));
}

// "-" is drawn as PNG.
std::string extensionOf(const std::string& file) {
    if (file == kStdStream) return "png";
    const auto dot = file.find_last_of('.');
    // "out/a.svg" gives "svg", and a name without a dot gives an empty string. Case is kept, so
    // checkPlotFile refuses "a.PNG".
    return dot == std::string::npos ? "" : file.substr(dot + 1);
}

}  // namespace

Status checkPlotFile(const std::string& option, const std::string& file) {
    if (file == kStdStream && isatty(STDOUT_FILENO) != 0) {
        return Status::usage(option +
                             " -: not writing a PNG picture to the terminal; redirect standard "
                             "output to a file or a pipe, or give FILE.png or FILE.svg");
    }
    const std::string ext = extensionOf(file);
    if (ext == "png" || ext == "svg") return Status::ok();
    return badValue(option, file, "a file name ending in .png or .svg, or - for standard output");
}

Status runPlot(const std::string& kind, const std::string& jsonFile, const std::string& output) {
    // The script draws into a temporary file, which then becomes the output.
    TempFile picture;
    Status status = picture.create("." + extensionOf(output));
    if (status.isOk()) status = drawPlot(kind, jsonFile, picture.path(), output);
    if (status.isOk()) status = copyToOutput(output, picture.path());
    return status;
}

TempFile::~TempFile() {
    // The path is empty when create never succeeded or release gave the file away; then there is
    // nothing to remove.
    if (!mPath.empty()) unlink(mPath.c_str());
}

Status TempFile::create(const std::string& suffix) {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, otherwise the file would land in the root directory.
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                          "/soundnormalizer-XXXXXX" + suffix;
    // mkstemps replaces the X's in place, so it needs a writable, null-terminated copy. The suffix
    // length tells it where they end: 4 for ".csv".
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        return Status::failure("cannot create a temporary file: " + std::string(strerror(errno)));
    }
    // Only the name is kept; the file now exists, empty, and is later opened again by path.
    close(fd);
    mPath = buffer.data();
    return Status::ok();
}

Status TempFile::write(const std::string& text) {
    std::FILE* f = std::fopen(mPath.c_str(), "w");
    if (f == nullptr) return Status::failure("cannot write " + quoted(mPath));
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It runs even
    // after a short fwrite, so the stream is not leaked.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) return Status::failure("cannot write " + quoted(mPath));
    return Status::ok();
}

}  // namespace sn
