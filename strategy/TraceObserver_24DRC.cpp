// SPDX-License-Identifier: Apache-2.0
// Out-of-line destructor of the observer interface (its key function).
#include "TraceObserver_24DRC.h"

TraceObserver_24DRC::~TraceObserver_24DRC() = default;
