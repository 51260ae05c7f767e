// SPDX-License-Identifier: Apache-2.0
// Reader of a fuzz input from the front: bytes, little-endian integers and values picked
// from a table. Reading past the end gives zeros, so every input is a valid program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mav_fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // One of table's N entries, or (one choice in N + 1) a raw value made by raw().
    template <typename T, size_t N, typename Raw>
    T pick(const T (&table)[N], Raw raw) {
        const size_t choice = byte() % (N + 1);
        return choice < N ? table[choice] : static_cast<T>(raw());
    }

    // The bytes not read yet.
    const uint8_t* rest() const { return mData + (mPos < mSize ? mPos : mSize); }
    size_t restSize() const { return mPos < mSize ? mSize - mPos : 0; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

}  // namespace mav_fuzz
