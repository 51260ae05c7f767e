// SPDX-License-Identifier: Apache-2.0
// Writes the frozen output vectors: the case matrix (every type x channel count, crossed
// pairwise with the other factors, plus direct process16/process24 cases) and the digests
// of today's output. Run only on purpose, through the golden-regenerate target:
//
//   cmake --build build --target golden-regenerate
//
// which overwrites tests/golden/golden.txt in the source tree. The test never writes it.
#include <cstdio>
#include <set>
#include <tuple>
#include <vector>

#include "GoldenCase.h"

namespace {

using golden::Case;

Case toCase(const std::vector<int>& row) {
    Case c;
    c.type = golden::kTypes[static_cast<size_t>(row[0]) / golden::kChannels.size()];
    c.channels = golden::kChannels[static_cast<size_t>(row[0]) % golden::kChannels.size()];
    c.rate = golden::kRates[static_cast<size_t>(row[1])];
    c.preFilter = row[2] == 1;
    c.dcOffset = row[3] == 1;
    c.tuning = golden::kTunings[static_cast<size_t>(row[4])];
    c.signal = golden::kSignals[static_cast<size_t>(row[5])];
    c.schedule = golden::kSchedules[static_cast<size_t>(row[6])];
    return c;
}

// Greedy pairwise covering array, deterministic: each new row starts from the first pair
// not yet covered and fills the other factors with the value that covers most new pairs
// (the lowest value on ties).
std::vector<std::vector<int>> pairwiseRows() {
    std::vector<int> sizes;
    for (const size_t n : golden::factorSizes()) sizes.push_back(static_cast<int>(n));
    const int k = static_cast<int>(sizes.size());
    using Pair = std::tuple<int, int, int, int>;
    std::set<Pair> uncovered;
    for (int i = 0; i < k; ++i) {
        for (int j = i + 1; j < k; ++j) {
            for (int a = 0; a < sizes[static_cast<size_t>(i)]; ++a) {
                for (int b = 0; b < sizes[static_cast<size_t>(j)]; ++b)
                    uncovered.insert({i, a, j, b});
            }
        }
    }
    std::vector<std::vector<int>> rows;
    while (!uncovered.empty()) {
        const auto [i0, a0, j0, b0] = *uncovered.begin();
        std::vector<int> row(static_cast<size_t>(k), -1);
        row[static_cast<size_t>(i0)] = a0;
        row[static_cast<size_t>(j0)] = b0;
        for (int f = 0; f < k; ++f) {
            if (row[static_cast<size_t>(f)] >= 0) continue;
            int best = 0, bestGain = -1;
            for (int v = 0; v < sizes[static_cast<size_t>(f)]; ++v) {
                int gain = 0;
                for (int g = 0; g < k; ++g) {
                    const int w = row[static_cast<size_t>(g)];
                    if (g == f || w < 0) continue;
                    gain += static_cast<int>(g < f ? uncovered.count({g, w, f, v})
                                                   : uncovered.count({f, v, g, w}));
                }
                if (gain > bestGain) {
                    best = v;
                    bestGain = gain;
                }
            }
            row[static_cast<size_t>(f)] = best;
        }
        for (int i = 0; i < k; ++i) {
            for (int j = i + 1; j < k; ++j) {
                uncovered.erase({i, row[static_cast<size_t>(i)], j, row[static_cast<size_t>(j)]});
            }
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::vector<Case> cases;
    for (const auto& row : pairwiseRows()) cases.push_back(toCase(row));
    // process16 and process24 called directly, for the layouts they serve.
    for (int type : {0, 1}) {
        for (int channels : {1, 2}) {
            Case a;
            a.type = type;
            a.channels = channels;
            a.rate = 48000;
            a.preFilter = true;
            a.schedule = "random";
            a.direct = true;
            cases.push_back(a);
            Case b = a;
            b.rate = 44100;
            b.preFilter = false;
            b.dcOffset = true;
            b.tuning = "makeup-30dB";
            b.signal = "sweep";
            b.schedule = "7";
            cases.push_back(b);
        }
    }

    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "# Frozen output of the normalizer: one case per line, its configuration, then "
                 "FNV-1a digests\n"
                 "# of the output bytes of each span of `span` consecutive blocks. Written by "
                 "tests/golden/golden_gen.cpp\n"
                 "# (cmake --build BUILD --target golden-regenerate); change only on purpose.\n");
    for (const Case& c : cases) {
        const golden::Result r = golden::run(c);
        if (!r.ok) {
            std::fprintf(stderr, "process() failed for %s\n", c.describe().c_str());
            return 1;
        }
        std::fprintf(out, "%s\n", golden::formatLine(c, r).c_str());
    }
    std::fclose(out);
    std::printf("%zu cases written to %s\n", cases.size(), argv[1]);
    return 0;
}
