// Output that appears only when complete: the data goes to a temporary file beside the
// destination (same directory, so the final rename stays on one file system), which is
// synced and renamed over the destination on success and removed on any failure,
// including SIGINT, SIGTERM and SIGHUP while it is open.
#pragma once

#include <string>

#include "Status.h"

namespace sn {

// Refuses an output that is the input (same path, or the same file through another name)
// or a directory, and an output whose directory does not exist.
Status checkOutputPath(const std::string& input, const std::string& output);

class AtomicOutput {
public:
    AtomicOutput() = default;
    ~AtomicOutput();  // removes the temporary file unless commit() succeeded
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the temporary file "<destination>.XXXXXX".
    Status create(const std::string& destination);
    int fd() const { return mFd; }
    const std::string& destination() const { return mDestination; }

    // Syncs, closes and renames the temporary file to the destination.
    Status commit();
    // Closes and removes the temporary file.
    void discard();

private:
    std::string mDestination;
    std::string mTempPath;
    int mFd = -1;
};

}  // namespace sn
