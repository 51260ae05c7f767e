// SPDX-License-Identifier: Apache-2.0
// One small host program over the platform services, used as the project uses them:
// compiled against the project's stand-ins (platform/standin) and against the platform's own
// headers and libraries (Debian's android-libutils-dev, android-liblog-dev), so that the
// stand-ins keep the names, signatures and behaviour that the project relies on. The
// property service and the host controls (hostplatform/) are the project's in both.
#include <android/log.h>
#include <cutils/properties.h>
#include <hostplatform/HostLog.h>
#include <utils/RefBase.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef MAV_SN_HOST_PROGRAM_VARIANT
#error "build with MAV_SN_HOST_PROGRAM_VARIANT, the name of the header set"
#endif

// The signatures, as the project calls them. (A function pointer converts only from a
// function of exactly its type; the printf attribute of __android_log_print keeps it out of
// a template argument.)
[[maybe_unused]] int (*const kLogPrint)(int, const char*, const char*, ...) = &__android_log_print;
static_assert(std::is_same_v<decltype(&property_get), int (*)(const char*, char*, const char*)>);
static_assert(std::is_same_v<decltype(&android::RefBase::incStrong),
                             void (android::RefBase::*)(const void*) const>);
static_assert(std::is_same_v<decltype(&android::RefBase::decStrong),
                             void (android::RefBase::*)(const void*) const>);
static_assert(std::is_same_v<decltype(&android::RefBase::getStrongCount),
                             int32_t (android::RefBase::*)() const>);
static_assert(std::has_virtual_destructor_v<android::RefBase>);
static_assert(!std::is_copy_constructible_v<android::RefBase>);
// The priorities, by value: the library passes them as plain ints.
static_assert(ANDROID_LOG_VERBOSE == 2 && ANDROID_LOG_DEBUG == 3 && ANDROID_LOG_INFO == 4 &&
              ANDROID_LOG_WARN == 5 && ANDROID_LOG_ERROR == 6 && ANDROID_LOG_SILENT == 8);

namespace {

int gFailures = 0;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "host program (%s): %s\n", MAV_SN_HOST_PROGRAM_VARIANT, what);
    ++gFailures;
}

// A reference-counted object as the library's are: virtual base, hooks overridden.
class Stream : public virtual android::RefBase {
public:
    explicit Stream(int* destroyed) : mDestroyed(destroyed) {}
    int firstRefs = 0;
    int lastRefs = 0;

protected:
    ~Stream() override { ++*mDestroyed; }
    void onFirstRef() override { ++firstRefs; }
    void onLastStrongRef(const void* /*id*/) override { ++lastRefs; }

private:
    int* mDestroyed;
};

class FileStream : public Stream {
public:
    using Stream::Stream;
};

void referenceCounting() {
    int destroyed = 0;
    {
        // Made and held the way the project makes its objects (no sp<T>::make on Android 10).
        android::sp<FileStream> file = android::sp<FileStream>(new FileStream(&destroyed));
        check(file->firstRefs == 1 && file->getStrongCount() == 1, "first reference");
        android::sp<Stream> base = file;  // conversion to a base
        android::sp<Stream> copy;
        copy = base;
        check(file->getStrongCount() == 3, "copies count");
        android::sp<Stream> moved = std::move(copy);
        check(!copy && moved == base && moved.get() == file.get(), "move, comparison, get");
        check(file->getStrongCount() == 3, "a move does not count");
        moved.clear();
        base = nullptr;
        check(base == nullptr && file != nullptr && static_cast<bool>(file), "null tests");
        Stream& stream = *file;
        check(&stream == file.get() && file->lastRefs == 0 && destroyed == 0, "still held");
        android::sp<FileStream> last = std::move(file);
        check(last->getStrongCount() == 1, "one left");
    }
    check(destroyed == 1, "the last release destroys the object once");
}

void propertyService() {
    char value[PROPERTY_VALUE_MAX];
    check(property_get("product.mav.host_program", value, "fallback") == 8 &&
              std::strcmp(value, "fallback") == 0,
          "property_get returns the default of an unset key");
    check(property_get("product.mav.host_program", value, "") == 0 && value[0] == '\0',
          "an empty default");
}

void platformLog() {
    mav::host::setLogMinPriority(ANDROID_LOG_SILENT);  // captured, not written to stderr
    mav::host::LogCapture capture;
    // As the library logs: a priority, a tag, "%s" and the text.
    __android_log_print(ANDROID_LOG_WARN, "HostProgram", "%s", "field 3 out of range");
    __android_log_print(ANDROID_LOG_VERBOSE, "HostProgram", "gain %.1f dB", 6.0);
    const std::vector<mav::host::LogLine> expected = {
        {ANDROID_LOG_WARN, "HostProgram", "field 3 out of range"},
        {ANDROID_LOG_VERBOSE, "HostProgram", "gain 6.0 dB"},
    };
    check(capture.lines() == expected, "the capture sees every line, verbose too");
}

}  // namespace

int main() {
    referenceCounting();
    propertyService();
    platformLog();
    if (gFailures != 0) return 1;
    std::printf("host program (%s): reference counting, property service and log as expected\n",
                MAV_SN_HOST_PROGRAM_VARIANT);
    return 0;
}
