// SPDX-License-Identifier: Apache-2.0
// Output that appears only when complete. The encoder always writes into a seekable
// temporary file, which on success becomes the destination:
//
// - a regular file, or a name not yet taken: the temporary file sits beside it (same
//   directory, so the final rename stays on one file system) and is synced and renamed
//   over it; an existing file keeps its mode. A symbolic link is followed: the file it
//   points to is replaced, the link stays.
// - anything else (a FIFO, a character device such as /dev/stdout or /dev/null, "-" for
//   standard output): the temporary file is unlinked at once, and its bytes are copied
//   into the destination, opened for writing only then. Such a destination is never
//   renamed over, and on failure it receives nothing.
//
// On any failure the temporary file is removed and an existing destination is untouched.
//
// The temporary file beside the destination is named "<name>.partial-<pid>-XXXXXX". One
// left by a run that was killed (SIGKILL, a power cut) is removed by a later run that
// writes the same destination, once no process of that pid is alive.
//
// One output is committed by commit(): synced, renamed, and its directory synced. Many
// outputs share those flushes through sync(), publish() and syncDirectory(): all are
// synced (at once, on several threads), then renamed, then each directory synced once, so
// that a name never appears before its bytes are on disk.
#pragma once

#include <string>
#include <vector>

#include "Status.h"

namespace sn {

// Where a temporary file is announced while it exists, so that whoever handles signals
// can remove it (see main.cpp). Both calls must be async-signal-safe towards the handler.
class TempFileRegistry {
public:
    virtual ~TempFileRegistry() = default;
    // Returns a slot, or -1 when the path cannot be held (the file is then not cleaned up
    // on a signal).
    virtual int add(const std::string& path) = 0;
    virtual void remove(int slot) = 0;
};

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

// A temporary file without a name (in $TMPDIR, else /tmp), readable and writable; -1 with
// errno on failure.
int anonymousTempFile();

// Refuses an output that is the input (same path, or the same file through another name)
// or a directory, an output whose directory does not exist, and with noClobber an output
// that exists.
Status checkOutputPath(const std::string& input, const std::string& output, bool noClobber);

// Removes the temporary files that interrupted runs left beside these destinations (see
// above; one scan per directory) and returns their paths. Failures are ignored: a file
// that stays is still plainly named as temporary.
std::vector<std::string> removeStaleTemporaries(const std::vector<std::string>& destinations);

// Makes a directory's entries durable (fsync); false with errno on failure.
bool syncDirectory(const std::string& directory);

// A whole output in one step, complete or not at all (through AtomicOutput): text, or the
// bytes of the file at sourcePath. "-" is standard output.
Status writeOutputText(const std::string& destination, const std::string& text,
                       TempFileRegistry* registry = nullptr);
Status copyToOutput(const std::string& destination, const std::string& sourcePath,
                    TempFileRegistry* registry = nullptr);

class AtomicOutput {
public:
    explicit AtomicOutput(TempFileRegistry* registry = nullptr) : mRegistry(registry) {}
    ~AtomicOutput();  // removes the temporary file unless commit() succeeded
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the temporary file for destination (see above). With noClobber the final
    // step never replaces a file that appeared meanwhile.
    Status create(const std::string& destination, bool noClobber = false);
    // The temporary file: readable, writable and seekable.
    int fd() const { return mFd; }
    // Appends to the temporary file: text, or the bytes of the file at sourcePath. A
    // failure discards the temporary file.
    Status write(const std::string& text);
    Status writeFrom(const std::string& sourcePath);
    // True when the destination is written through (FIFO, device, standard output).
    bool streamed() const { return mStreamed; }

    // Moves the finished temporary file to the destination: sync(), publish(), then
    // syncDirectory(directory()).
    Status commit();

    // The steps of commit() apart, for many outputs at once. sync() makes the finished
    // temporary file's bytes durable and may run on any thread, several outputs at once;
    // publish() then renames it to the destination (or copies it into a stream); the
    // caller then syncs directory(). A failing step discards the temporary file.
    Status sync();
    // Asks the kernel to start writing the finished file to disk, without waiting, so that
    // the disk is busy while other work goes on and sync() later has less to wait for.
    void startWriteback();
    Status publish();
    // The directory in which publish() renames ("" for a stream).
    std::string directory() const;

    // Closes and removes the temporary file.
    void discard();

private:
    Status failed();
    Status publishRename();
    Status publishCopy();

    TempFileRegistry* mRegistry;
    std::string mDestination;  // as given, for messages
    std::string mTarget;       // the path renamed over or opened (symbolic links resolved)
    std::string mTempPath;     // empty once unlinked
    int mSlot = -1;
    int mFd = -1;
    bool mStreamed = false;
    bool mNoClobber = false;
};

}  // namespace sn
