// soundnormalizer: normalizes audio files with libmav_soundnormalizerV2 the way a device's
// host would, and reports what it did to the loudness. See usageText() in Options.cpp.
#include <ebur128.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Demo.h"
#include "Normalize.h"
#include "Options.h"
#include "Status.h"
#include "Tuning.h"

#ifndef SOUNDNORMALIZER_VERSION
#define SOUNDNORMALIZER_VERSION "unknown"
#endif

namespace {

int fail(const sn::Status& status) {
    std::fprintf(stderr, "soundnormalizer: %s\n", status.message.c_str());
    if (status.exitCode == sn::kExitUsage) {
        std::fprintf(stderr, "Try 'soundnormalizer --help' for more information.\n");
    }
    return status.exitCode;
}

void printVersion() {
    int major = 0;
    int minor = 0;
    int patch = 0;
    ebur128_get_version(&major, &minor, &patch);
    std::printf("soundnormalizer %s (libmav_soundnormalizerV2 %s)\n", SOUNDNORMALIZER_VERSION,
                SOUNDNORMALIZER_VERSION);
    std::printf("using %s, libebur128 %d.%d.%d\n", sf_version_string(), major, minor, patch);
}

sn::Status ensureDirectory(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return sn::Status::ok();
        return sn::Status::failure("cannot use " + sn::quoted(dir) + ": it is not a directory");
    }
    if (mkdir(dir.c_str(), 0777) != 0) {
        return sn::Status::failure("cannot create the directory " + sn::quoted(dir) + ": " +
                                   std::strerror(errno));
    }
    return sn::Status::ok();
}

int run(const sn::Options& options) {
    const std::string tuning = options.param.value_or(sn::kDefaultTuning);
    sn::Job job;
    job.tuning = tuning;
    sn::Status status = sn::loadTuning(tuning, options.verbose, job.tuningResult);
    if (!status.isOk()) return fail(status);

    if (options.command == sn::Command::Demo) {
        std::string dir = options.directory;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        status = ensureDirectory(dir);
        if (!status.isOk()) return fail(status);
        job.input = dir + "/demo-in.wav";
        job.output = dir + "/demo-out.wav";
        status = sn::writeDemoInput(job.input);
        if (!status.isOk()) return fail(status);
    } else {
        job.input = options.input;
        job.output = options.output;
    }

    std::string report;
    status = sn::normalizeFile(options, job, report);
    if (!status.isOk()) return fail(status);
    if (!options.quiet) std::fputs(report.c_str(), stdout);
    if (std::fflush(stdout) != 0) {
        return fail(
            sn::Status::failure(std::string("cannot write the report: ") + std::strerror(errno)));
    }
    return sn::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then makes write() fail with EFBIG, which is reported and cleaned
    // up like a full disk, instead of killing the process mid-file.
    std::signal(SIGXFSZ, SIG_IGN);

    const std::vector<std::string> args(argv + 1, argv + argc);
    sn::Options options;
    const sn::Status status = sn::parseOptions(args, options);
    if (!status.isOk()) return fail(status);

    switch (options.command) {
        case sn::Command::Help: std::fputs(sn::usageText().c_str(), stdout); return sn::kExitOk;
        case sn::Command::Version: printVersion(); return sn::kExitOk;
        case sn::Command::Process:
        case sn::Command::Demo: return run(options);
    }
    return sn::kExitFailure;
}
