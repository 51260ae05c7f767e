// SPDX-License-Identifier: Apache-2.0
// A strategy whose operations do nothing: tests derive probes from it to reach the base's
// protected kernels and gain fields without a real frame loop.
#pragma once

#include "ProcessingStrategy_24DRC.h"

class InertStrategy : public android::ProcessingStrategy_24DRC {
public:
    InertStrategy() : ProcessingStrategy_24DRC(44100) {}
    void process(short*, short*, int) override {}
    void process24(int*, int*, int, bool) override {}
    void preFiltering(short*, short*, int) override {}
    void setSamplerate(int) override {}
    void setLimiterThreshold(short) override {}
    void setLimiterSlope(float) override {}
    void setCompressorThreshold(short) override {}
    void setCompressorSlope(float) override {}
    bool checkBiased(short*, int) override { return false; }
    bool checkBiased24(int*, int) override { return false; }
    void flushFilters() override {}
};
