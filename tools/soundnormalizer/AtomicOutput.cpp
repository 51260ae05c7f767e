#include "AtomicOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sn {
namespace {

// The temporary file that a signal handler must remove: a fixed buffer, since the
// handler may only make async-signal-safe calls.
char gPendingTemp[4096];
volatile sig_atomic_t gHavePendingTemp = 0;

extern "C" void removeTempAndReraise(int signo) {
    if (gHavePendingTemp != 0) unlink(gPendingTemp);
    signal(signo, SIG_DFL);
    raise(signo);
}

void registerPending(const std::string& path) {
    if (path.size() >= sizeof(gPendingTemp)) return;
    gHavePendingTemp = 0;
    std::memcpy(gPendingTemp, path.c_str(), path.size() + 1);
    gHavePendingTemp = 1;
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = removeTempAndReraise;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
}

void clearPending() { gHavePendingTemp = 0; }

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

Status checkOutputPath(const std::string& input, const std::string& output) {
    const std::string name = quoted(output);
    if (output.empty()) return Status::usage("the output file name is empty");
    if (output.back() == '/')
        return Status::failure("cannot write " + name + ": it is a directory");
    const std::string dir = directoryOf(output);
    struct stat dirStat {};
    if (stat(dir.c_str(), &dirStat) != 0) {
        return Status::failure(
            "cannot write " + name + ": directory " + quoted(dir) +
            (errno == ENOENT ? std::string(" does not exist") : ": " + errnoText()));
    }
    if (!S_ISDIR(dirStat.st_mode)) {
        return Status::failure("cannot write " + name + ": " + quoted(dir) + " is not a directory");
    }
    struct stat outStat {};
    if (stat(output.c_str(), &outStat) == 0) {
        if (S_ISDIR(outStat.st_mode)) {
            return Status::failure("cannot write " + name + ": it is a directory");
        }
        struct stat inStat {};
        if (!input.empty() && stat(input.c_str(), &inStat) == 0 &&
            inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino) {
            return Status::failure("refusing to write " + name + ": it is the input file " +
                                   quoted(input) + " (the input is never modified)");
        }
    }
    return Status::ok();
}

AtomicOutput::~AtomicOutput() { discard(); }

Status AtomicOutput::create(const std::string& destination) {
    mDestination = destination;
    std::string pattern = destination + ".XXXXXX";
    mFd = mkostemp(pattern.data(), O_CLOEXEC);
    if (mFd < 0) {
        return Status::failure("cannot create a file beside " + quoted(destination) + ": " +
                               errnoText());
    }
    mTempPath = pattern;
    registerPending(mTempPath);

    // mkstemp creates the file private (0600); give it the mode a new file would get, or
    // keep the mode of the file it replaces.
    mode_t mode = 0;
    struct stat existing {};
    if (stat(destination.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(mFd, mode) != 0) {
        const Status status =
            Status::failure("cannot write " + quoted(mTempPath) + ": " + errnoText());
        discard();
        return status;
    }
    return Status::ok();
}

Status AtomicOutput::commit() {
    const std::string name = quoted(mDestination);
    if (fsync(mFd) != 0) {
        const Status status = Status::failure("cannot write " + name + ": " + errnoText());
        discard();
        return status;
    }
    const int fd = mFd;
    mFd = -1;
    if (close(fd) != 0) {
        const Status status = Status::failure("cannot write " + name + ": " + errnoText());
        discard();
        return status;
    }
    if (rename(mTempPath.c_str(), mDestination.c_str()) != 0) {
        const Status status = Status::failure("cannot write " + name + ": " + errnoText());
        discard();
        return status;
    }
    clearPending();
    mTempPath.clear();
    // Make the new directory entry durable too; a failure here loses nothing already done.
    const int dirFd = open(directoryOf(mDestination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return Status::ok();
}

void AtomicOutput::discard() {
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
    if (!mTempPath.empty()) {
        unlink(mTempPath.c_str());
        clearPending();
        mTempPath.clear();
    }
}

}  // namespace sn
