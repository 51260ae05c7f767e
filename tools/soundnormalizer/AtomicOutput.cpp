// SPDX-License-Identifier: Apache-2.0
#include "AtomicOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "Settings.h"

namespace sn {

// Writes output files so that a destination is replaced only once its new content is complete. For
// a regular file the data goes into a temporary file in the directory of the final target, which
// is synced and then renamed over it. Standard output, FIFOs and devices cannot be renamed over,
// so their data is collected in an unnamed temporary file and copied out at publishing. The order
// is create, write, then commit, or sync and publish as separate steps. Failures and the
// destructor go through discard, which removes what is left of the temporary file.
std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

std::string errnoText() { return std::strerror(errno); }

std::string shownName(const std::string& destination) {
    return destination == kStdStream ? std::string("standard output") : quoted(destination);
}

// The path that a chain of symbolic links ends in (which need not exist yet); the path
// itself when it is no link. False after too many links (a loop).
bool followLinks(const std::string& path, std::string& target) {
    target = path;
    // The bound of 40 ends a loop such as a -> b -> a, which would otherwise never finish.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        // lstat looks at the link itself, not at what it points to. A path that does not exist
        // also ends the chain with success, since the output may still have to be created.
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = readlink(target.c_str(), buffer.data(), PATH_MAX);
        if (n < 0) return false;
        const std::string link(buffer.data(), static_cast<size_t>(n));
        // A relative link counts from the directory that holds it: music/out.wav pointing to
        // ../b.wav gives music/../b.wav.
        target = !link.empty() && link.front() == '/' ? link : directoryOf(target) + "/" + link;
    }
    // Callers build their message from errno, so the loop case has to set it itself.
    errno = ELOOP;
    return false;
}

}  // namespace

// Returns a descriptor to a file without a name, or -1 with errno set. O_TMPFILE never gives it a
// name; where that is not supported, a named file is made and unlinked at once. Either way the
// space is freed when the descriptor closes, even if the process is killed.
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

// createBeside builds names from these constants and parseTempName takes them apart again, so a
// change to the format has to be made in both.
constexpr char kTempMarker[] = ".partial-";
constexpr size_t kTempLetters = 6;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Creates "<path>.partial-<pid>-XXXXXX" (six random letters) exclusively, mode 0666 less
// the umask.
int createBeside(const std::string& path, std::string& created) {
    std::random_device random;
    const std::string prefix = path + kTempMarker + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (size_t i = 0; i < kTempLetters; ++i) {
            // sizeof counts the terminating NUL, so one is subtracted to pick only among the 62
            // letters and digits.
            name += kLetters[random() % (sizeof(kLetters) - 1)];
        }
        // O_EXCL makes the open fail when the name exists, so another file is never truncated.
        // Only that case is worth a new name; any other error would come back on each attempt.
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For "<base>.partial-<pid>-XXXXXX": base and pid; false for any other name.
bool parseTempName(const std::string& name, std::string& base, pid_t& pid) {
    // Searches from the end, because the base may contain the marker itself. In
    // song.wav.partial-4321-aB3xY9 the marker is at 8, the rest is 4321-aB3xY9, the dash is at 4
    // and the size is 4 + 1 + 6 = 11.
    const auto marker = name.rfind(kTempMarker);
    if (marker == std::string::npos || marker == 0) return false;
    const std::string rest = name.substr(marker + sizeof(kTempMarker) - 1);
    const auto dash = rest.find('-');
    // At most nine digits keep the value at 999999999 or less, which fits a 32-bit pid.
    if (dash == std::string::npos || dash == 0 || dash > 9) return false;
    if (rest.size() != dash + 1 + kTempLetters) return false;
    long value = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        value = value * 10 + (rest[i] - '0');
    }
    for (size_t i = dash + 1; i < rest.size(); ++i) {
        if (std::strchr(kLetters, rest[i]) == nullptr) return false;
    }
    if (value <= 0) return false;
    base = name.substr(0, marker);
    pid = static_cast<pid_t>(value);
    return true;
}

// No process of this pid exists (one that belongs to another user still counts).
bool processGone(pid_t pid) { return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH; }

// Loops because write may take only part of the data, as pipes often do. On failure errno is left
// for the caller's message.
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

// Checks a destination before any work is spent on it and creates nothing. Ok is no reservation:
// the file system can change afterwards, so create and publish still report their own errors.
Status checkOutputPath(const std::string& input, const std::string& output, bool noClobber) {
    const std::string name = quoted(output);
    if (output.empty()) return Status::usage("the output file name is empty");
    if (output == kStdStream) return Status::ok();
    if (output.back() == '/') {
        return Status::failure("cannot write " + name + ": it is a directory");
    }
    struct stat outStat {};
    // stat follows links, so a link whose target is missing counts as not existing and goes on to
    // the directory check below.
    const bool exists = stat(output.c_str(), &outStat) == 0;
    if (exists && S_ISDIR(outStat.st_mode)) {
        return Status::failure("cannot write " + name + ": it is a directory");
    }
    struct stat inStat {};
    // Comparing device and inode finds the same file under another spelling, through a symbolic
    // link or as a hard link, where comparing the paths would not.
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
    // The directory that matters is that of the link's final target, because the temporary file is
    // created there.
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

// Deletes temporary files left by processes that ended before cleaning up, and returns the paths
// removed. A file goes only if its name parses, its base is one of the destinations and its
// process is gone. Errors are skipped, so a directory that cannot be opened is passed over.
std::vector<std::string> removeStaleTemporaries(const std::vector<std::string>& destinations) {
    // The names written into each directory (after links, where the temporary files are).
    std::map<std::string, std::set<std::string>> names;
    for (const std::string& destination : destinations) {
        if (destination.empty() || destination == kStdStream) continue;
        std::string target;
        if (!followLinks(destination, target)) continue;
        // Grouping by directory means each one is read once, however many destinations it holds.
        names[directoryOf(target)].insert(baseNameOf(target));
    }
    std::vector<std::string> removed;
    for (const auto& [dir, bases] : names) {
        DIR* stream = opendir(dir.c_str());
        if (stream == nullptr) continue;
        while (const dirent* entry = readdir(stream)) {
            const std::string name = entry->d_name;
            std::string base;
            pid_t pid = 0;
            if (!parseTempName(name, base, pid) || bases.count(base) == 0) continue;
            // A live process may still be writing its file. If the pid has since been reused, the
            // file is kept too.
            if (!processGone(pid)) continue;
            if (unlinkat(dirfd(stream), name.c_str(), 0) == 0) {
                removed.push_back(dir == "." ? name : dir + "/" + name);
            }
        }
        closedir(stream);
    }
    return removed;
}

// Makes a rename in this directory durable, since syncing a file does not cover its directory
// entry. The errno of fsync is kept across close.
bool syncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    const int err = errno;
    close(fd);
    errno = err;
    return synced;
}

// If create or write fails, commit is not reached and the destination keeps its old content.
Status writeOutputText(const std::string& destination, const std::string& text,
                       TempFileRegistry* registry) {
    AtomicOutput out(registry);
    Status status = out.create(destination);
    if (status.isOk()) status = out.write(text);
    return status.isOk() ? out.commit() : status;
}

Status copyToOutput(const std::string& destination, const std::string& sourcePath,
                    TempFileRegistry* registry) {
    AtomicOutput out(registry);
    Status status = out.create(destination);
    if (status.isOk()) status = out.writeFrom(sourcePath);
    return status.isOk() ? out.commit() : status;
}

// After a successful publish there is no descriptor or temporary path left, so this removes
// nothing.
AtomicOutput::~AtomicOutput() { discard(); }

// Chooses between the two ways of writing and opens the temporary file for it. Only the rename way
// sets mTempPath and, with a registry, mSlot; the streamed way leaves both unset.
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
    // For a new file the stat fails and the mode stays as created. The mask drops the file type
    // bits: 0100640 becomes 0640.
    if (stat(mTarget.c_str(), &existing) == 0 && fchmod(mFd, existing.st_mode & 07777) != 0) {
        const Status status =
            Status::failure("cannot write " + quoted(mTempPath) + ": " + errnoText());
        discard();
        return status;
    }
    return Status::ok();
}

Status AtomicOutput::write(const std::string& text) {
    // A failed write discards the descriptor, so further writes end here with an error rather than
    // resuming a partial file.
    if (mFd < 0) {
        errno = EBADF;
        return failed();
    }
    return writeAll(mFd, text.data(), text.size()) ? Status::ok() : failed();
}

// Appends the source in blocks of 64 KiB. A read error discards the output as well, so a shortened
// copy cannot be published.
Status AtomicOutput::writeFrom(const std::string& sourcePath) {
    const int in = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        const Status status =
            Status::failure("cannot read " + quoted(sourcePath) + ": " + errnoText());
        discard();
        return status;
    }
    std::vector<char> buffer(1 << 16);
    Status status;
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = Status::failure("cannot read " + quoted(sourcePath) + ": " + errnoText());
            discard();
        }
        if (n <= 0) break;
        if (mFd < 0) errno = EBADF;
        if (mFd < 0 || !writeAll(mFd, buffer.data(), static_cast<size_t>(n))) {
            status = failed();
            break;
        }
    }
    close(in);
    return status;
}

Status AtomicOutput::commit() {
    if (mStreamed) return publishCopy();
    // The data has to reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    Status status = sync();
    if (status.isOk()) status = publish();
    // A failure to sync the new directory entry loses nothing already done.
    if (status.isOk()) syncDirectory(directory());
    return status;
}

// Builds the message before discarding, because the close and unlink in discard can change errno.
Status AtomicOutput::failed() {
    const Status status =
        Status::failure("cannot write " + shownName(mDestination) + ": " + errnoText());
    discard();
    return status;
}

Status AtomicOutput::sync() {
    if (mStreamed) return Status::ok();
    if (mFd < 0) {
        errno = EBADF;
        return failed();
    }
    return fsync(mFd) == 0 ? Status::ok() : failed();
}

void AtomicOutput::startWriteback() {
    // Best effort: a file system that cannot start early leaves it all to sync().
    if (!mStreamed && mFd >= 0) sync_file_range(mFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Does no syncing itself: a caller that does not use commit calls sync first and syncs directory()
// afterwards.
Status AtomicOutput::publish() { return mStreamed ? publishCopy() : publishRename(); }

// Empty for a streamed output, which has no directory entry to sync.
std::string AtomicOutput::directory() const {
    return mStreamed ? std::string() : directoryOf(mTarget);
}

Status AtomicOutput::publishRename() {
    const std::string name = quoted(mDestination);
    if (mFd < 0) {
        errno = EBADF;
        return failed();
    }
    const int fd = mFd;
    // Cleared before close so that discard, run when close fails, does not close the same number a
    // second time.
    mFd = -1;
    if (close(fd) != 0) return failed();
    // RENAME_NOREPLACE tests and renames in one step, so a file that appeared after the earlier
    // check is still not overwritten. It fails with EEXIST, which gets its own message below.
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
    // The temporary name is gone after the rename. Clearing the slot and the path keeps discard
    // from acting on them again.
    if (mRegistry != nullptr && mSlot >= 0) mRegistry->remove(mSlot);
    mSlot = -1;
    mTempPath.clear();
    return Status::ok();
}

// Sends the collected data to the real destination. Nothing reaches it before this point, so a
// failure while writing leaves a pipe or device untouched; a failure during this copy can leave
// part of the data there.
Status AtomicOutput::publishCopy() {
    const std::string name = shownName(mDestination);
    const bool toStdout = mDestination == kStdStream;
    const int out = toStdout ? STDOUT_FILENO : open(mTarget.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        const Status status = Status::failure("cannot write " + name + ": " + errnoText());
        discard();
        return status;
    }
    // Writing left the file offset at the end, so without the rewind the first read would return
    // nothing.
    bool ok = lseek(mFd, 0, SEEK_SET) == 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t n = read(mFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the data and success; a negative count is a read error.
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

// Can be called repeatedly, since each part resets its own marker: descriptor -1, empty path, slot
// -1. The file is unlinked before its registry entry is removed, so it stays registered for as
// long as it may exist.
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
