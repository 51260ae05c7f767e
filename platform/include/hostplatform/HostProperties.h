// SPDX-License-Identifier: Apache-2.0
// Host-side control of the system-property store. Not part of the device platform.
#pragma once

#include <hostplatform/Export.h>

namespace mav::host {

// Removes key, so that property_get returns the default again.
MAV_HOST_EXPORT void unsetProperty(const char* key);
// Removes every property.
MAV_HOST_EXPORT void clearProperties();

}  // namespace mav::host
