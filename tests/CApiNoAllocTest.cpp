// SPDX-License-Identifier: Apache-2.0
// mav_sn_process allocates nothing for PCM types 0, 1 and 3, and reports a refused scratch
// array of type 2 as MAV_SN_ERR_NO_MEMORY with `out` untouched. This binary replaces the
// global operator new / delete to count (and, on request, refuse) allocations.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "soundnormalizer.h"

// Measures how many times the C interface reaches operator new, by reading a counter before and
// after a run of calls. The replaced forms of new share one helper that counts first and then
// either refuses or calls malloc. Each test creates and configures its handle and builds its
// vectors before the first reading, so that setup stays out of the difference. The counter and the
// refusal flag are plain globals, so the tests must stay on one thread.
#define MAV_TEST_EXPORT __attribute__((visibility("default")))

namespace {

size_t gAllocations = 0;
bool gRefuse = false;  // every form returns null (or throws)

void* allocate(size_t size) noexcept {
    // Counted before the refusal, so a refused request also adds one.
    ++gAllocations;
    if (gRefuse) return nullptr;
    // malloc(0) may return null, which allocateOrThrow would take for a failed request; one byte
    // gives the non-null pointer that operator new owes even for size 0.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(size_t size) {
    void* p = allocate(size);
    // The ordinary forms must throw, as their callers do not test for null.
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

MAV_TEST_EXPORT void* operator new(size_t size) { return allocateOrThrow(size); }
MAV_TEST_EXPORT void* operator new[](size_t size) { return allocateOrThrow(size); }
MAV_TEST_EXPORT void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
MAV_TEST_EXPORT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
// The forms of new above get their memory from malloc, so the deletes must all end in free, which
// ignores null.
MAV_TEST_EXPORT void operator delete(void* p) noexcept { std::free(p); }
MAV_TEST_EXPORT void operator delete[](void* p) noexcept { std::free(p); }
MAV_TEST_EXPORT void operator delete(void* p, size_t) noexcept { std::free(p); }
MAV_TEST_EXPORT void operator delete[](void* p, size_t) noexcept { std::free(p); }
MAV_TEST_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
MAV_TEST_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr int kFrames = 128;

TEST(CApiNoAlloc, Types013AllocateNothing) {
    for (int type : {0, 1, 3}) {
        for (int channels : {1, 2, 6, 8}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << channels << " ch");
            mav_sn_normalizer* h = mav_sn_create();
            ASSERT_NE(h, nullptr);
            mav_sn_config c;
            mav_sn_config_init(&c);
            c.pcm_type = type;
            c.channels = channels;
            c.pre_filter = 1;
            ASSERT_EQ(mav_sn_configure(h, &c), MAV_SN_OK);
            // Room for the widest case, 8 channels of 32-bit samples; type 0 uses only the front
            // half.
            std::vector<int32_t> in(8 * kFrames, 1000), out(8 * kFrames);
            // A sample at zero lets the bias test keep the pre-filter on.
            in[0] = 0;
            const size_t before = gAllocations;
            int failures = 0;
            for (int b = 0; b < 10; ++b) {
                // Results are summed and checked later, which keeps gtest's own code out of the
                // counted span.
                failures += mav_sn_process(h, in.data(), in.data(), kFrames) != MAV_SN_OK;
                failures += mav_sn_process(h, in.data(), out.data(), kFrames) != MAV_SN_OK;
            }
            EXPECT_EQ(gAllocations - before, 0u);
            EXPECT_EQ(failures, 0);
            mav_sn_destroy(h);
        }
    }
}

// Type 2 with the buffer that max_frames reserves: nothing per call, up to max_frames.
TEST(CApiNoAlloc, Type2WithReservedBufferAllocatesNothing) {
    for (int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(channels);
        mav_sn_normalizer* h = mav_sn_create();
        ASSERT_NE(h, nullptr);
        mav_sn_config c;
        mav_sn_config_init(&c);
        c.pcm_type = MAV_SN_PCM_24_PACKED;
        c.channels = channels;
        c.max_frames = kFrames;
        ASSERT_EQ(mav_sn_configure(h, &c), MAV_SN_OK);
        std::vector<uint8_t> in(3 * 8 * kFrames, 0x21), out(3 * 8 * kFrames);
        const size_t before = gAllocations;
        int failures = 0;
        for (int b = 0; b < 10; ++b) {
            // Runs from 128 frames down to 119, within the reserved size.
            failures += mav_sn_process(h, in.data(), out.data(), kFrames - b) != MAV_SN_OK;
            failures += mav_sn_configure(h, &c) != MAV_SN_OK;  // the same size: kept
        }
        EXPECT_EQ(gAllocations - before, 0u);
        // A longer block takes its scratch array.
        failures += mav_sn_process(h, in.data(), out.data(), kFrames / 2) != MAV_SN_OK;
        // With 32 frames reserved, the next block of 64 no longer fits the buffer. The counter is
        // read again after this configure, so the one allocation expected belongs to the process
        // call alone.
        c.max_frames = kFrames / 4;
        failures += mav_sn_configure(h, &c) != MAV_SN_OK;
        const size_t kept = gAllocations;
        failures += mav_sn_process(h, in.data(), out.data(), kFrames / 2) != MAV_SN_OK;
        EXPECT_EQ(gAllocations - kept, 1u);
        EXPECT_EQ(failures, 0);
        mav_sn_destroy(h);
    }
}

TEST(CApiNoAlloc, RefusedMemoryIsReported) {
    // The flag refuses gtest's and std::vector's requests too, so it has to be down again before
    // anything else needs memory.
    gRefuse = true;
    EXPECT_EQ(mav_sn_create(), nullptr);
    gRefuse = false;

    mav_sn_normalizer* h = mav_sn_create();
    ASSERT_NE(h, nullptr);
    mav_sn_config c;
    mav_sn_config_init(&c);
    c.pcm_type = MAV_SN_PCM_24_PACKED;
    ASSERT_EQ(mav_sn_configure(h, &c), MAV_SN_OK);
    // The 0x77 fill makes a write by the refused call visible in the comparison below.
    std::vector<uint8_t> in(3 * 2 * kFrames, 0x11), out(3 * 2 * kFrames, 0x77);
    gRefuse = true;
    EXPECT_EQ(mav_sn_process(h, in.data(), out.data(), kFrames), MAV_SN_ERR_NO_MEMORY);
    EXPECT_EQ(mav_sn_reset(h), MAV_SN_ERR_NO_MEMORY);
    gRefuse = false;
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x77));
    // The handle still works after both refusals.
    EXPECT_EQ(mav_sn_process(h, in.data(), out.data(), kFrames), MAV_SN_OK);
    EXPECT_EQ(mav_sn_reset(h), MAV_SN_OK);
    mav_sn_destroy(h);
}

}  // namespace
