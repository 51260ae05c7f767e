// SPDX-License-Identifier: Apache-2.0
// android::RefBase: intrusive, thread-safe strong reference counting with a virtual
// destructor, for objects held through android::sp<T>.
//
// A new object has no strong reference yet. The first incStrong() calls onFirstRef();
// the decStrong() that releases the last strong reference calls onLastStrongRef() and
// then deletes the object. An object that is never held by an sp may be destroyed
// directly. Counting is atomic; the hooks run on the thread that made the transition.
//
// A stand-in for the platform's <utils/RefBase.h> of Android 10 (Debian:
// android-libutils-dev), with the members the project uses, of the same form.
#pragma once

#include <hostplatform/Export.h>
#include <utils/StrongPointer.h>

#include <atomic>
#include <cstdint>

namespace android {

class MAV_HOST_EXPORT RefBase {
public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    // Like incStrong, for callers that know the object is alive.
    void forceIncStrong(const void* id) const;
    // Current number of strong references; before the first one, the initial value
    // 1 << 28, as the platform's RefBase reports it.
    int32_t getStrongCount() const;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

protected:
    RefBase();
    virtual ~RefBase();

    // Flag passed to onIncStrongAttempted for an object that has never been referenced.
    enum : uint32_t { FIRST_INC_STRONG = 0x0001 };

    // Hooks; the defaults do nothing (onIncStrongAttempted: allow only a first reference).
    virtual void onFirstRef();
    virtual void onLastStrongRef(const void* id);
    virtual bool onIncStrongAttempted(uint32_t flags, const void* id);
    virtual void onLastWeakRef(const void* id);

private:
    mutable std::atomic<int32_t> mStrong;
};

}  // namespace android
