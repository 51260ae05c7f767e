// SPDX-License-Identifier: Apache-2.0
// android::sp<T>: strong pointer to an object with an intrusive reference count
// (incStrong/decStrong, as android::RefBase provides). The object deletes itself on the
// last release. Copying and destroying sp values is thread-safe; one sp value must not be
// assigned from two threads at once.
//
// A stand-in for the platform's <utils/StrongPointer.h> of Android 10: what the project
// uses has the same form there. (That one has no sp<T>::make, which came later: an object
// is made with sp<T>(new T(...)). And that header uses uintptr_t without including
// <cstdint>: the project includes it through <utils/RefBase.h>, as the platform does.)
#pragma once

#include <cstddef>
#include <utility>

namespace android {

template <typename T>
class sp {
public:
    constexpr sp() noexcept = default;
    constexpr sp(std::nullptr_t) noexcept {}
    sp(T* other) : mPtr(other) { acquire(); }
    sp(const sp& other) : mPtr(other.mPtr) { acquire(); }
    sp(sp&& other) noexcept : mPtr(std::exchange(other.mPtr, nullptr)) {}
    template <typename U>
    sp(const sp<U>& other) : mPtr(other.mPtr) {
        acquire();
    }
    template <typename U>
    sp(sp<U>&& other) noexcept : mPtr(std::exchange(other.mPtr, nullptr)) {}
    ~sp() { release(); }

    sp& operator=(const sp& other) {
        sp(other).swap(*this);
        return *this;
    }
    sp& operator=(sp&& other) noexcept {
        sp(std::move(other)).swap(*this);
        return *this;
    }
    sp& operator=(T* other) {
        sp(other).swap(*this);
        return *this;
    }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }
    template <typename U>
    sp& operator=(const sp<U>& other) {
        sp(other).swap(*this);
        return *this;
    }

    void clear() {
        release();
        mPtr = nullptr;
    }
    void swap(sp& other) noexcept { std::swap(mPtr, other.mPtr); }

    T* get() const { return mPtr; }
    T& operator*() const { return *mPtr; }
    T* operator->() const { return mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }

    template <typename U>
    bool operator==(const sp<U>& other) const {
        return mPtr == other.get();
    }
    bool operator==(const T* other) const { return mPtr == other; }
    bool operator==(std::nullptr_t) const { return mPtr == nullptr; }

private:
    template <typename U>
    friend class sp;

    void acquire() const {
        if (mPtr != nullptr) mPtr->incStrong(this);
    }
    void release() const {
        if (mPtr != nullptr) mPtr->decStrong(this);
    }

    T* mPtr = nullptr;
};

}  // namespace android
