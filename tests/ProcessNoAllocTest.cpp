// SPDX-License-Identifier: Apache-2.0
// process() allocates nothing for PCM types 0, 1 and 3, and exactly one scratch array per
// call for type 2, which it releases before returning; when that array cannot be had,
// process() returns 0 before touching anything.
//
// This binary replaces the global operator new / delete to count (and, on request, refuse)
// allocations.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "ProcessingStrategyStereo_24DRC.h"
#include "SoundNormalizer_24DRC.h"
#include "utils/RefBase.h"

#define MAV_TEST_EXPORT __attribute__((visibility("default")))

#if defined(__SANITIZE_ADDRESS__)
#define MAV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAV_TEST_ASAN 1
#endif
#endif

#ifdef MAV_TEST_ASAN
// Requests far beyond any heap must fail with null here, as they do without ASan, instead
// of aborting the test.
extern "C" MAV_TEST_EXPORT const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

size_t gAllocations = 0;
size_t gReleases = 0;
bool gRefuseNothrow = false;  // the non-throwing forms return null

void* allocate(size_t size) {
    ++gAllocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocateNothrow(size_t size) noexcept {
    if (gRefuseNothrow) {
        ++gAllocations;
        return nullptr;
    }
    return allocate(size);
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    ++gReleases;
    std::free(p);
}

}  // namespace

MAV_TEST_EXPORT void* operator new(size_t size) { return allocateOrThrow(size); }
MAV_TEST_EXPORT void* operator new[](size_t size) { return allocateOrThrow(size); }
MAV_TEST_EXPORT void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocateNothrow(size);
}
MAV_TEST_EXPORT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocateNothrow(size);
}
MAV_TEST_EXPORT void operator delete(void* p) noexcept { release(p); }
MAV_TEST_EXPORT void operator delete[](void* p) noexcept { release(p); }
MAV_TEST_EXPORT void operator delete(void* p, size_t) noexcept { release(p); }
MAV_TEST_EXPORT void operator delete[](void* p, size_t) noexcept { release(p); }
MAV_TEST_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
MAV_TEST_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using android::NORMALIZER_PCM_TYPE;
using android::SoundNormalizer_24DRC;
using android::sp;

constexpr int kFrames = 128;
constexpr int kBlocks = 20;

// Buffers for the largest layout (8 samples per frame), full-range content with zeros at
// the start so the bias guard keeps the pre-filter on.
struct Buffers {
    Buffers() : s16(8 * kFrames), s32(8 * kFrames), packed(3 * 8 * kFrames) {
        uint32_t seed = 12345u;
        for (size_t k = 8; k < s16.size(); ++k) {
            seed = seed * 1664525u + 1013904223u;
            s16[k] = static_cast<int16_t>(static_cast<int32_t>(seed) >> 16);
            s32[k] = static_cast<int32_t>(seed) >> 8;
        }
        for (size_t k = 0; k < packed.size(); ++k) packed[k] = static_cast<unsigned char>(k * 7);
    }
    void* data(int type) {
        if (type == 0) return s16.data();
        if (type == 2) return packed.data();
        return s32.data();
    }
    std::vector<int16_t> s16;
    std::vector<int32_t> s32;
    std::vector<unsigned char> packed;
};

struct Case {
    int type;
    int channels;
};
constexpr Case kCases[] = {
    {0, 1}, {0, 2}, {0, 6}, {0, 8}, {1, 1}, {1, 2}, {1, 6},
    {1, 8}, {3, 1}, {3, 2}, {3, 6}, {3, 8}, {0, 4}, {3, 4},
};

// After a warm-up block, in place and out of place, with the pre-filter on.
TEST(ProcessNoAlloc, Types013AllocateNothing) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.channels << " ch");
        auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
        ASSERT_EQ(n->SetPCMtype(static_cast<NORMALIZER_PCM_TYPE>(c.type)), 1);
        n->setNumChannels(c.channels);
        n->setFeaturePreFilter(true);
        Buffers in, out;
        ASSERT_EQ(n->process(in.data(c.type), in.data(c.type), kFrames), 1);

        const size_t before = gAllocations;
        int results = 0;
        for (int b = 0; b < kBlocks; ++b) {
            results += n->process(in.data(c.type), in.data(c.type), kFrames);
            results += n->process(in.data(c.type), out.data(c.type), kFrames);
        }
        const size_t allocations = gAllocations - before;
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(results, 2 * kBlocks);
        EXPECT_TRUE(n->getFeaturePreFilter() && n->getFeaturePreFilter24());
    }
}

TEST(ProcessNoAlloc, Type2TakesAndReleasesOneArrayPerCall) {
    for (int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(channels);
        auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
        ASSERT_EQ(n->SetPCMtype(android::NORMALIZER_PCM_24_BIT_PACKED), 1);
        n->setNumChannels(channels);
        Buffers in, out;
        ASSERT_EQ(n->process(in.data(2), out.data(2), kFrames), 1);

        const size_t allocations = gAllocations, releases = gReleases;
        int results = 0;
        for (int b = 0; b < kBlocks; ++b) results += n->process(in.data(2), out.data(2), kFrames);
        const size_t taken = gAllocations - allocations, given = gReleases - releases;
        EXPECT_EQ(taken, static_cast<size_t>(kBlocks));
        EXPECT_EQ(given, static_cast<size_t>(kBlocks));
        EXPECT_EQ(results, kBlocks);
    }
}

// Refused scratch array: result 0, buffers, flags and strategy untouched, and the pending
// 24-bit bias check is still pending for the next block.
TEST(ProcessNoAlloc, Type2RefusedAllocationChangesNothing) {
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    ASSERT_EQ(n->SetPCMtype(android::NORMALIZER_PCM_24_BIT_PACKED), 1);
    n->setFeaturePreFilter(true);
    Buffers in, out;
    std::vector<unsigned char> constantBias(3 * 2 * kFrames);
    for (size_t k = 0; k < constantBias.size(); k += 3) constantBias[k + 2] = 0x40;  // 4194304
    const auto out0 = out.packed;

    gRefuseNothrow = true;
    const int refused = n->process(constantBias.data(), out.data(2), kFrames);
    gRefuseNothrow = false;
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(out.packed, out0);
    EXPECT_TRUE(n->isBiasCheckPending24());
    EXPECT_TRUE(n->getFeaturePreFilter24());
    EXPECT_EQ(n->getStereoStrategy()->getFrameCount24(), 0u);
    EXPECT_EQ(n->getStereoStrategy()->getEscalationGain24(), 8192);

    // The next block that gets its array runs the test: this one is biased.
    EXPECT_EQ(n->process(constantBias.data(), out.data(2), kFrames), 1);
    EXPECT_FALSE(n->isBiasCheckPending24());
    EXPECT_FALSE(n->getFeaturePreFilter24());
    EXPECT_EQ(n->getStereoStrategy()->getFrameCount24(), static_cast<uint32_t>(kFrames));
}

// Channel counts so large that channels x frames words cannot be allocated (the request
// fails in the allocator), or cannot even be sized (beyond PTRDIFF_MAX bytes): result 0,
// nothing read or written, the bias check still pending. Which of the two a block meets
// depends on the width of pointers: with 32-bit pointers every block of more than 2^31 bytes
// is refused before any request, among them those whose word or byte count would wrap
// 32 bits (2^32 words, 2^32 bytes) to a small buffer.
constexpr bool kPointers64 = sizeof(void*) == 8;

struct Huge {
    const char* name;
    int channels;
    int frames;
    size_t requests;  // allocation requests made
};

void expectHugeBlockRefused(const Huge& h) {
    SCOPED_TRACE(h.name);
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    ASSERT_EQ(n->SetPCMtype(android::NORMALIZER_PCM_24_BIT_PACKED), 1);
    n->setNumChannels(h.channels);
    ASSERT_EQ(n->getNumChannels(), h.channels);
    std::vector<unsigned char> in(48, 0x11), out(48, 0x22);
    const size_t before = gAllocations;
    const int result = n->process(in.data(), out.data(), h.frames);
    const size_t requests = gAllocations - before;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(requests, h.requests);
    EXPECT_EQ(in, std::vector<unsigned char>(48, 0x11));
    EXPECT_EQ(out, std::vector<unsigned char>(48, 0x22));
    EXPECT_TRUE(n->isBiasCheckPending24());
}

TEST(ProcessNoAlloc, Type2HugeBlocksReturnZero) {
    const Huge kHuge[] = {
        {kPointers64 ? "about 8 EiB: the allocator refuses"
                     : "about 8 EiB: beyond PTRDIFF_MAX bytes, not even requested",
         1 << 30, INT_MAX, kPointers64 ? 1u : 0u},
        {"beyond PTRDIFF_MAX bytes: not even requested", INT_MAX, INT_MAX, 0},
    };
    for (const Huge& h : kHuge) expectHugeBlockRefused(h);
}

// Blocks that 64-bit pointers can size (and an allocator may grant, after which the test
// would read past its small buffers), but 32-bit ones cannot.
TEST(ProcessNoAlloc, Type2BlocksBeyond32BitSizesReturnZero) {
    if (kPointers64) GTEST_SKIP() << "needs 32-bit pointers: these blocks fit 64-bit sizes";
    constexpr Huge kHuge[] = {
        {"2^32 words: the word count wraps 32 bits to 0", 1 << 30, 4, 0},
        {"2^32 bytes: the byte count wraps 32 bits to 0", 1 << 28, 4, 0},
        {"2^32 + 12 bytes: the byte count wraps 32 bits to 12", (1 << 30) + 3, 1, 0},
        {"2^31 bytes: one byte beyond PTRDIFF_MAX", 1 << 29, 1, 0},
    };
    for (const Huge& h : kHuge) expectHugeBlockRefused(h);
}

}  // namespace
