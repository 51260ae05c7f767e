// SPDX-License-Identifier: Apache-2.0
// Host controls of the platform log: minimum priority for stderr, captures. The same over
// the stand-in's log and over the platform's liblog (LogRoute.h says how lines get here).
#include <android/log.h>
#include <hostplatform/HostLog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "LogRoute.h"

namespace mav::host {

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

// Every live capture; each logged line is appended to all of them.
struct CaptureRegistry {
    std::mutex mutex;
    std::vector<LogCapture*> captures;

    static CaptureRegistry& get() {
        static CaptureRegistry instance;
        return instance;
    }
    void deliver(const LogLine& line) {
        std::lock_guard<std::mutex> lock(mutex);
        for (LogCapture* capture : captures) {
            std::lock_guard<std::mutex> stateLock(capture->mState->mutex);
            capture->mState->lines.push_back(line);
        }
    }
};

namespace {

std::atomic<int> gMinPriority{ANDROID_LOG_DEBUG};

char priorityLetter(int priority) {
    switch (priority) {
        case ANDROID_LOG_VERBOSE: return 'V';
        case ANDROID_LOG_DEBUG: return 'D';
        case ANDROID_LOG_INFO: return 'I';
        case ANDROID_LOG_WARN: return 'W';
        case ANDROID_LOG_ERROR: return 'E';
        case ANDROID_LOG_FATAL: return 'F';
        case ANDROID_LOG_SILENT: return 'S';
        default: return '?';
    }
}

// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message", as logcat's threadtime format.
void writeToStderr(int priority, const char* tag, const std::string& text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
#ifdef SYS_gettid
    const long tid = syscall(SYS_gettid);
#else
    const long tid = getpid();  // a single-threaded host (WebAssembly) has one thread id
#endif
    std::fprintf(stderr, "%s.%03ld %5d %5ld %c %s: %s\n", stamp, now.tv_nsec / 1000000L,
                 static_cast<int>(getpid()), tid, priorityLetter(priority), tag, text.c_str());
}

}  // namespace

void setLogMinPriority(int priority) {
    detail::routePlatformLog();
    gMinPriority.store(priority, std::memory_order_relaxed);
}

int getLogMinPriority() {
    detail::routePlatformLog();
    return gMinPriority.load(std::memory_order_relaxed);
}

LogCapture::LogCapture() : mState(new State) {
    detail::routePlatformLog();
    CaptureRegistry& registry = CaptureRegistry::get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.captures.push_back(this);
}

LogCapture::~LogCapture() {
    {
        CaptureRegistry& registry = CaptureRegistry::get();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto& list = registry.captures;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete mState;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->lines;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->lines.clear();
}

}  // namespace mav::host

namespace mav::host::detail {

void logLine(int priority, const char* tag, std::string text) {
    const LogLine line{priority, tag, std::move(text)};
    CaptureRegistry::get().deliver(line);
    if (priority >= gMinPriority.load(std::memory_order_relaxed)) {
        writeToStderr(priority, tag, line.text);
    }
}

}  // namespace mav::host::detail
