// SPDX-License-Identifier: Apache-2.0
// Host platform layer: reference counting, property store, log. Runs over the stand-ins
// and over the platform's own libutils and liblog (MAV_SN_PLATFORM=system, which defines
// MAV_SN_TEST_PLATFORM_SYSTEM for this test): the RefBase tests hold the stand-in to the
// platform's behaviour, the log tests show the host controls working over either log.
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hostplatform/HostLog.h>
#include <hostplatform/HostProperties.h>
#include <utils/RefBase.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ThreadSupport.h"

namespace {

using android::RefBase;
using android::sp;

#ifdef MAV_SN_TEST_PLATFORM_SYSTEM
constexpr bool kPlatformSystem = true;
#else
constexpr bool kPlatformSystem = false;
#endif

// What getStrongCount() reports for an object that no sp has held yet (the platform's
// INITIAL_STRONG_VALUE).
constexpr int32_t kNeverHeld = 1 << 28;

// The destruction count lives outside the object, because it is read after the object is gone; it
// must outlive the object, which does not own it. firstRefs and lastRefs are members and can be
// read just while the object exists.
struct Tracked : public virtual RefBase {
    explicit Tracked(std::atomic<int>* destroyed) : mDestroyed(destroyed) {}
    ~Tracked() override { ++*mDestroyed; }
    void onFirstRef() override { ++firstRefs; }
    void onLastStrongRef(const void*) override { ++lastRefs; }
    std::atomic<int>* mDestroyed;
    int firstRefs = 0;
    int lastRefs = 0;
};

TEST(RefBaseTest, LastStrongReferenceDeletesOnce) {
    std::atomic<int> destroyed{0};
    {
        sp<Tracked> a = sp<Tracked>(new Tracked(&destroyed));
        EXPECT_EQ(a->getStrongCount(), 1);
        EXPECT_EQ(a->firstRefs, 1);
        sp<Tracked> b = a;
        sp<Tracked> c;
        c = b;
        EXPECT_EQ(a->getStrongCount(), 3);
        // A move hands over the reference without changing the count: b becomes empty, and a, c
        // and moved make up the three.
        sp<Tracked> moved = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(a->getStrongCount(), 3);
        c.clear();
        moved = nullptr;
        // Clearing an sp and assigning nullptr each give up one reference. With a still holding
        // the object, neither the last-reference hook nor the destructor may have run.
        EXPECT_EQ(a->getStrongCount(), 1);
        EXPECT_EQ(a->lastRefs, 0);
        EXPECT_EQ(destroyed.load(), 0);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefBaseTest, SelfAssignmentAndBaseConversionKeepCount) {
    std::atomic<int> destroyed{0};
    sp<Tracked> a = sp<Tracked>(new Tracked(&destroyed));
    sp<Tracked>& alias = a;
    // Both names mean the same sp. An assignment that dropped the old reference before taking the
    // new one would delete the object here, as this is its sole reference.
    a = alias;
    EXPECT_EQ(a->getStrongCount(), 1);
    // The conversion adds a reference to the same object, so the count is shared between sp types.
    // The last release then happens through the base pointer and must still run ~Tracked.
    sp<RefBase> base = a;
    EXPECT_EQ(a->getStrongCount(), 2);
    a.clear();
    EXPECT_EQ(destroyed.load(), 0);
    base.clear();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefBaseTest, FirstReferenceEndsTheInitialCount) {
    std::atomic<int> destroyed{0};
    Tracked* raw = new Tracked(&destroyed);
    EXPECT_EQ(raw->getStrongCount(), kNeverHeld);
    EXPECT_EQ(raw->firstRefs, 0);
    {
        sp<Tracked> held(raw);
        // The large initial value has to be removed on the first reference; otherwise the count
        // would read 2^28 + 1 here and never fall to 0.
        EXPECT_EQ(raw->getStrongCount(), 1);
        EXPECT_EQ(raw->firstRefs, 1);
    }
    // raw is dangling from here on, so the external counter is the one thing left to ask.
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefBaseTest, ObjectNeverHeldCanBeDestroyedDirectly) {
    if (kPlatformSystem) {
        GTEST_SKIP() << "the platform's RefBase logs a call stack and keeps its weak-reference "
                        "record when an object that no sp held is destroyed directly; the "
                        "project never destroys one so";
    }
    std::atomic<int> destroyed{0};
    {
        // Lives on the stack and must not be given to an sp, whose last release would call delete
        // on it. The end of the block runs the destructor.
        Tracked onStack(&destroyed);
        EXPECT_EQ(onStack.getStrongCount(), kNeverHeld);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefBaseTest, ConcurrentCopiesReleaseExactlyOnce) {
    MAV_SN_SKIP_WITHOUT_THREADS();
    std::atomic<int> destroyed{0};
    sp<Tracked> shared = sp<Tracked>(new Tracked(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread owns a reference through its captured copy, so the object cannot die while
        // the loop runs. The loop then raises and lowers the shared count 10000 times per thread;
        // an update lost between threads would leave a wrong count.
        threads.emplace_back([copy = shared]() mutable {
            for (int i = 0; i < 10000; ++i) {
                sp<Tracked> local = copy;
                local.clear();
            }
        });
    }
    // The captured copies are gone once the threads are joined, which leaves shared as the single
    // owner.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared->getStrongCount(), 1);
    shared.clear();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(PropertiesTest, DefaultWhenUnsetValueWhenSet) {
    char value[PROPERTY_VALUE_MAX];
    // The store is common to the whole process, so values set by other tests are removed first.
    mav::host::clearProperties();
    // The result is the length of the text copied without its terminator, for a default as well as
    // for a stored value: 8 for "fallback", 5 for "a/b/c". A null default gives an empty string
    // and 0.
    EXPECT_EQ(property_get("test.key", value, "fallback"), 8);
    EXPECT_STREQ(value, "fallback");
    EXPECT_EQ(property_get("test.key", value, nullptr), 0);
    EXPECT_STREQ(value, "");
    ASSERT_EQ(property_set("test.key", "a/b/c"), 0);
    EXPECT_EQ(property_get("test.key", value, "fallback"), 5);
    EXPECT_STREQ(value, "a/b/c");
    mav::host::unsetProperty("test.key");
    property_get("test.key", value, "");
    EXPECT_STREQ(value, "");
    EXPECT_EQ(property_set(nullptr, "x"), -1);
    EXPECT_EQ(property_set("", "x"), -1);
}

TEST(PropertiesTest, LongValueIsTruncatedAndTerminated) {
    // Guard bytes around the buffer catch any write past its end.
    struct {
        char value[PROPERTY_VALUE_MAX];
        char guard[16];
    } buffer;
    // Both members are char arrays, which need no padding, so the guard begins at the byte right
    // after the value buffer.
    std::memset(buffer.guard, 0x5A, sizeof buffer.guard);
    const std::string longValue(2000, 'x');
    ASSERT_EQ(property_set("test.long", longValue.c_str()), 0);
    // The store accepts the 2000 characters, and the cut happens on reading. The result counts
    // what was copied, not the full length, and the last byte of the buffer is kept for the
    // terminator.
    EXPECT_EQ(property_get("test.long", buffer.value, ""), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::strlen(buffer.value), size_t{PROPERTY_VALUE_MAX - 1});
    for (char g : buffer.guard) EXPECT_EQ(g, 0x5A);
    // A long default is truncated the same way.
    EXPECT_EQ(property_get("test.unset", buffer.value, longValue.c_str()), PROPERTY_VALUE_MAX - 1);
}

TEST(PropertiesTest, ConcurrentSetAndGet) {
    MAV_SN_SKIP_WITHOUT_THREADS();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            char value[PROPERTY_VALUE_MAX];
            // Each thread has a key of its own, so it must read back exactly what it has just set,
            // while the store behind the keys is used by four threads at once.
            const std::string key = "test.thread." + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                property_set(key.c_str(), std::to_string(i).c_str());
                property_get(key.c_str(), value, "");
                ASSERT_EQ(std::stoi(value), i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

TEST(LogTest, CaptureSeesEveryLineInOrderWithFormatting) {
    // The capture receives the verbose line too, although the default minimum priority keeps such
    // lines off stderr. The text is stored as formatted, with its trailing space and newline.
    mav::host::LogCapture capture;
    __android_log_print(ANDROID_LOG_VERBOSE, "Tag", "value = %.1f", 6.0);
    __android_log_print(ANDROID_LOG_ERROR, "Other", "fail %s \n", "x");
    const std::vector<mav::host::LogLine> expected = {
        {ANDROID_LOG_VERBOSE, "Tag", "value = 6.0"},
        {ANDROID_LOG_ERROR, "Other", "fail x \n"},
    };
    EXPECT_EQ(capture.lines(), expected);
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogTest, StderrShowsLinesAtOrAboveMinimumPriority) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "a WebAssembly program's stderr cannot be captured in-process";
#endif
    // Saved so that the changed priority can be put back below; otherwise later tests would print
    // their verbose lines.
    const int saved = mav::host::getLogMinPriority();
    EXPECT_EQ(saved, ANDROID_LOG_DEBUG);  // verbose hidden by default
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_VERBOSE, "Tag", "hidden");
    __android_log_print(ANDROID_LOG_WARN, "Tag", "shown %d", 5);
    mav::host::setLogMinPriority(ANDROID_LOG_VERBOSE);
    __android_log_print(ANDROID_LOG_VERBOSE, "Tag", "now shown");
    mav::host::setLogMinPriority(saved);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("hidden"), std::string::npos);
    // Searches for the end of the line, from the priority letter on, so whatever is printed before
    // it does not matter.
    EXPECT_NE(err.find(" W Tag: shown 5\n"), std::string::npos);
    EXPECT_NE(err.find(" V Tag: now shown\n"), std::string::npos);
}

TEST(LogTest, LongMessageIsNotCut) {
    // The platform's liblog formats a message into a buffer of 1024 bytes and returns what its
    // logger returned; the stand-in has no limit and returns the message's length.
    mav::host::LogCapture capture;
    // 1023 characters and the terminator fill the platform's 1024-byte buffer exactly, making this
    // the longest text that comes through whole there.
    const std::string longText(kPlatformSystem ? 1023 : 5000, 'y');
    const int written = __android_log_print(ANDROID_LOG_INFO, "Tag", "%s", longText.c_str());
    if (kPlatformSystem) {
        EXPECT_GT(written, 0);
    } else {
        EXPECT_EQ(written, 5000);
    }
    // Stops the test if the number of lines is wrong, so that the next check does not index an
    // empty list. The size of 1 also shows that the long text was not split.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, longText);
}

}  // namespace
