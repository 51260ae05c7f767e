// SPDX-License-Identifier: Apache-2.0
// Per-call timing helpers of the call-cost benchmarks: one call timed with steady_clock,
// the median, 99th percentile and largest of a set of times, and a Markdown table row.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace mav_bench {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median, p99, max;  // microseconds
};

inline Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    return {at(0.5), at(0.99), v.back()};
}

template <typename F>
inline double micros(F&& f) {
    const auto t0 = Clock::now();
    f();
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

inline void row(const char* what, const std::string& variant, int frames, const Stats& s) {
    std::printf("| %s | %s | %d | %.2f | %.2f | %.2f |\n", what, variant.c_str(), frames, s.median,
                s.p99, s.max);
}

constexpr int kSizes[] = {32, 64, 256, 1024};

}  // namespace mav_bench
