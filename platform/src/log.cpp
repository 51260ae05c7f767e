/*
 * Formats printf-style log messages and hands each one to two outputs: the live captures, which
 * get it whatever its priority, and stderr, which gets it only at or above an atomic minimum.
 * Captures enter a process-wide registry when constructed and leave it when destroyed, and
 * delivery walks that registry. Locks nest in one order, the registry's first and then a capture's
 * own, so reading or clearing a capture needs only its own mutex.
 */
#include <android/log.h>
#include <hostplatform/HostLog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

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
        // Held for the whole walk, so that a capture cannot leave the list, and its state cannot
        // be deleted, while a line is being appended to it.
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
    // Milliseconds are cut, not rounded, and zero-padded: 45678901 ns prints as 045.
    std::fprintf(stderr, "%s.%03ld %5d %5ld %c %s: %s\n", stamp, now.tv_nsec / 1000000L,
                 static_cast<int>(getpid()), tid, priorityLetter(priority), tag, text.c_str());
}

}  // namespace

void setLogMinPriority(int priority) { gMinPriority.store(priority, std::memory_order_relaxed); }

int getLogMinPriority() { return gMinPriority.load(std::memory_order_relaxed); }

LogCapture::LogCapture() : mState(new State) {
    CaptureRegistry& registry = CaptureRegistry::get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.captures.push_back(this);
}

LogCapture::~LogCapture() {
    {
        // Unregistering must come before the delete: once this lock is released, no delivery can
        // still reach mState.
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

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    if (fmt == nullptr) return -1;
    if (tag == nullptr) tag = "";
    try {
        va_list args;
        va_start(args, fmt);
        // The measuring pass consumes its argument list, so it works on a copy and leaves args
        // intact for the formatting pass.
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, fmt, measure);
        va_end(measure);
        if (length < 0) {
            va_end(args);
            return length;
        }
        std::string text(static_cast<size_t>(length), '\0');
        // The limit counts the terminating NUL, which lands on the string's own terminator: "%d"
        // with 42 gives length 2, a text of 2 characters and a limit of 3.
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
        va_end(args);

        mav::host::CaptureRegistry::get().deliver(mav::host::LogLine{prio, tag, text});
        if (prio >= mav::host::getLogMinPriority()) mav::host::writeToStderr(prio, tag, text);
        return length;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
