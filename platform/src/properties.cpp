// SPDX-License-Identifier: Apache-2.0
#include <cutils/properties.h>
#include <hostplatform/HostProperties.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

struct PropertyStore {
    std::mutex mutex;
    // The transparent std::less<> lets find() compare a const char* key directly, without building
    // a temporary std::string.
    std::map<std::string, std::string, std::less<>> values;
};

PropertyStore& store() {
    static PropertyStore instance;  // constructed on first use, thread-safe
    return instance;
}

// Copies src into a PROPERTY_VALUE_MAX buffer, truncating; returns the copied length.
int copyValue(char* dst, const char* src, size_t length) {
    // One byte is kept for the NUL: a 600-character value is cut to 511 characters, and dst[511]
    // ends it.
    const size_t n = length < PROPERTY_VALUE_MAX - 1 ? length : PROPERTY_VALUE_MAX - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return -1;
    if (key != nullptr) {
        PropertyStore& s = store();
        // Held until the copy is done, since another thread could otherwise replace or erase the
        // string being read. A key set to "" counts as found and yields "", not the default.
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto it = s.values.find(key);
        if (it != s.values.end()) return copyValue(value, it->second.data(), it->second.size());
    }
    if (default_value == nullptr) default_value = "";
    return copyValue(value, default_value, std::strlen(default_value));
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0') return -1;
    // Building the strings or the map node can throw; the exception is turned into -1 here so that
    // it does not cross the C interface.
    try {
        PropertyStore& s = store();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.values.insert_or_assign(std::string(key), std::string(value != nullptr ? value : ""));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

namespace mav::host {

void unsetProperty(const char* key) {
    if (key == nullptr) return;
    PropertyStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.values.find(key);
    // Erasing through the iterator reuses the lookup; for a key that is not set nothing happens.
    if (it != s.values.end()) s.values.erase(it);
}

void clearProperties() {
    PropertyStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.values.clear();
}

}  // namespace mav::host
