#include "AtomicOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Settings.h"

namespace sn {

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

std::string errnoText() { return std::strerror(errno); }

// The path that a chain of symbolic links ends in (which need not exist yet); the path
// itself when it is no link. False after too many links (a loop).
bool followLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = readlink(target.c_str(), buffer.data(), PATH_MAX);
        if (n < 0) return false;
        const std::string link(buffer.data(), static_cast<size_t>(n));
        target = !link.empty() && link.front() == '/' ? link : directoryOf(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

int anonymousTempFile() {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = dir + "/soundnormalizer.XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
    return fd;
}

namespace {

// Creates "<path>.XXXXXX" (six random letters) exclusively, mode 0666 less the umask.
int createBeside(const std::string& path, std::string& created) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Status checkOutputPath(const std::string& input, const std::string& output, bool noClobber) {
    const std::string name = quoted(output);
    if (output.empty()) return Status::usage("the output file name is empty");
    if (output == kStdStream) return Status::ok();
    if (output.back() == '/') {
        return Status::failure("cannot write " + name + ": it is a directory");
    }
    struct stat outStat {};
    const bool exists = stat(output.c_str(), &outStat) == 0;
    if (exists && S_ISDIR(outStat.st_mode)) {
        return Status::failure("cannot write " + name + ": it is a directory");
    }
    struct stat inStat {};
    if (exists && !input.empty() && input != kStdStream && stat(input.c_str(), &inStat) == 0 &&
        inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino) {
        return Status::failure("refusing to write " + name + ": it is the input file " +
                               quoted(input) + " (the input is never modified)");
    }
    // A FIFO or a device is written through: its directory does not matter.
    if (exists && !S_ISREG(outStat.st_mode)) return Status::ok();
    if (exists && noClobber) {
        return Status::failure("not writing " + name + ": it exists (-n never overwrites)");
    }
    std::string target;
    if (!followLinks(output, target)) {
        return Status::failure("cannot write " + name + ": " + errnoText());
    }
    const std::string dir = directoryOf(target);
    struct stat dirStat {};
    if (stat(dir.c_str(), &dirStat) != 0) {
        return Status::failure(
            "cannot write " + name + ": directory " + quoted(dir) +
            (errno == ENOENT ? std::string(" does not exist") : ": " + errnoText()));
    }
    if (!S_ISDIR(dirStat.st_mode)) {
        return Status::failure("cannot write " + name + ": " + quoted(dir) + " is not a directory");
    }
    return Status::ok();
}

AtomicOutput::~AtomicOutput() { discard(); }

Status AtomicOutput::create(const std::string& destination, bool noClobber) {
    mDestination = destination;
    mNoClobber = noClobber;
    const std::string name = quoted(destination);
    struct stat st {};
    if (destination == kStdStream) {
        mStreamed = true;
    } else if (stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Opened by its own name: the kernel follows links such as /dev/stdout.
        mStreamed = true;
        mTarget = destination;
    } else if (!followLinks(destination, mTarget)) {
        return Status::failure("cannot write " + name + ": " + errnoText());
    }
    if (mStreamed) {
        mFd = anonymousTempFile();
        if (mFd < 0) {
            return Status::failure("cannot create a temporary file for " + name + ": " +
                                   errnoText());
        }
        return Status::ok();
    }

    mFd = createBeside(mTarget, mTempPath);
    if (mFd < 0) {
        return Status::failure("cannot create a file beside " + name + ": " + errnoText());
    }
    if (mRegistry != nullptr) mSlot = mRegistry->add(mTempPath);

    // The new file has the mode the umask gives (open applies it, so no thread has to
    // change the process's umask); one that replaces a file keeps that file's mode.
    struct stat existing {};
    if (stat(mTarget.c_str(), &existing) == 0 && fchmod(mFd, existing.st_mode & 07777) != 0) {
        const Status status =
            Status::failure("cannot write " + quoted(mTempPath) + ": " + errnoText());
        discard();
        return status;
    }
    return Status::ok();
}

Status AtomicOutput::commit() { return mStreamed ? commitCopy() : commitRename(); }

Status AtomicOutput::commitRename() {
    const std::string name = quoted(mDestination);
    auto failed = [&]() {
        const Status status = Status::failure("cannot write " + name + ": " + errnoText());
        discard();
        return status;
    };
    if (fsync(mFd) != 0) return failed();
    const int fd = mFd;
    mFd = -1;
    if (close(fd) != 0) return failed();
    const int moved = mNoClobber ? renameat2(AT_FDCWD, mTempPath.c_str(), AT_FDCWD, mTarget.c_str(),
                                             RENAME_NOREPLACE)
                                 : rename(mTempPath.c_str(), mTarget.c_str());
    if (moved != 0) {
        if (errno == EEXIST) {
            const Status status =
                Status::failure("not writing " + name + ": it exists (-n never overwrites)");
            discard();
            return status;
        }
        return failed();
    }
    if (mRegistry != nullptr && mSlot >= 0) mRegistry->remove(mSlot);
    mSlot = -1;
    mTempPath.clear();
    // Make the new directory entry durable too; a failure here loses nothing already done.
    const int dirFd = open(directoryOf(mTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return Status::ok();
}

Status AtomicOutput::commitCopy() {
    const std::string name = mDestination == kStdStream ? "standard output" : quoted(mDestination);
    const bool toStdout = mDestination == kStdStream;
    const int out = toStdout ? STDOUT_FILENO : open(mTarget.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        const Status status = Status::failure("cannot write " + name + ": " + errnoText());
        discard();
        return status;
    }
    bool ok = lseek(mFd, 0, SEEK_SET) == 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t n = read(mFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, buffer.data(), static_cast<size_t>(n));
    }
    const int err = errno;
    if (!toStdout && close(out) != 0 && ok) ok = false;
    if (!ok) {
        errno = err;
        const Status status = Status::failure("cannot write " + name + ": " + errnoText());
        discard();
        return status;
    }
    discard();
    return Status::ok();
}

void AtomicOutput::discard() {
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
    if (!mTempPath.empty()) {
        unlink(mTempPath.c_str());
        mTempPath.clear();
    }
    if (mRegistry != nullptr && mSlot >= 0) mRegistry->remove(mSlot);
    mSlot = -1;
}

}  // namespace sn
