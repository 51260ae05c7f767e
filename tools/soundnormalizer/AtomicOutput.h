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
#pragma once

#include <string>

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
    // True when the destination is written through (FIFO, device, standard output).
    bool streamed() const { return mStreamed; }

    // Moves the finished temporary file to the destination.
    Status commit();
    // Closes and removes the temporary file.
    void discard();

private:
    Status commitRename();
    Status commitCopy();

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
