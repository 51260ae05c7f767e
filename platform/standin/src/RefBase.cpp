// SPDX-License-Identifier: Apache-2.0
#include <utils/RefBase.h>

namespace android {

namespace {
// The count of an object that no sp has held yet. Far above any real count, so the
// first increment can be told apart from later ones without a separate flag.
constexpr int32_t kInitialStrong = 1 << 28;
}  // namespace

RefBase::RefBase() : mStrong(kInitialStrong) {}

RefBase::~RefBase() = default;

void RefBase::incStrong(const void* /*id*/) const {
    const int32_t previous = mStrong.fetch_add(1, std::memory_order_relaxed);
    if (previous != kInitialStrong) return;
    mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::forceIncStrong(const void* id) const { incStrong(id); }

void RefBase::decStrong(const void* id) const {
    // Release for this reference's writes, acquire so that the last one sees every write
    // made through the others before destruction. (One acq_rel operation rather than a
    // release decrement and an acquire fence: ThreadSanitizer does not model fences.)
    const int32_t previous = mStrong.fetch_sub(1, std::memory_order_acq_rel);
    if (previous != 1) return;
    RefBase* self = const_cast<RefBase*>(this);
    self->onLastStrongRef(id);
    delete self;
}

int32_t RefBase::getStrongCount() const { return mStrong.load(std::memory_order_relaxed); }

void RefBase::onFirstRef() {}

void RefBase::onLastStrongRef(const void* /*id*/) {}

bool RefBase::onIncStrongAttempted(uint32_t flags, const void* /*id*/) {
    return (flags & FIRST_INC_STRONG) != 0;
}

void RefBase::onLastWeakRef(const void* /*id*/) {}

}  // namespace android
