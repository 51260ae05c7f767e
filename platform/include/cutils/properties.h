// SPDX-License-Identifier: Apache-2.0
// System-property service of the host: an in-process, thread-safe key/value store.
#pragma once

#include <hostplatform/Export.h>

// Size of a value buffer, terminating NUL included.
#define PROPERTY_VALUE_MAX 512

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of key (or default_value when key is unset; "" for a null default)
// into value, a buffer of PROPERTY_VALUE_MAX bytes: at most PROPERTY_VALUE_MAX - 1
// characters, always NUL-terminated. Returns the length of the copied string.
MAV_HOST_EXPORT int property_get(const char* key, char* value, const char* default_value);

// Sets key to value (null counts as ""). Returns 0, or -1 for a null or empty key.
MAV_HOST_EXPORT int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
