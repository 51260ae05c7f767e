// SPDX-License-Identifier: Apache-2.0
// Visibility of the host platform layer's symbols (the layer is built with hidden
// visibility by default, like the library).
#pragma once

#define MAV_HOST_EXPORT __attribute__((visibility("default")))
