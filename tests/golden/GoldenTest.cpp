// SPDX-License-Identifier: Apache-2.0
// The output bits are frozen: every case of golden.txt is run again and its per-block
// digests must equal the stored ones. On a difference the test names the case and the first
// differing span of blocks. The file changes only through the golden-regenerate target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "GoldenCase.h"
#include "dsp/X86Dispatch.h"

namespace {

struct Stored {
    int line = 0;
    golden::Case c;
    int frames = 0, blocks = 0, span = 0;
    std::vector<uint32_t> digests;
};

std::vector<Stored> readGolden() {
    std::vector<Stored> all;
    std::ifstream in(MAV_SN_GOLDEN_FILE);
    EXPECT_TRUE(in.good()) << "cannot read " << MAV_SN_GOLDEN_FILE;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        const size_t colon = text.find(" :");
        Stored s;
        s.line = line;
        std::string error;
        if (colon == std::string::npos || !golden::parse(text.substr(0, colon), &s.c, &error)) {
            ADD_FAILURE() << "golden.txt:" << line << ": malformed (" << error << ")";
            continue;
        }
        std::istringstream head(text.substr(0, colon));
        for (std::string w; head >> w;) {
            if (w.rfind("frames=", 0) == 0) s.frames = std::stoi(w.substr(7));
            if (w.rfind("blocks=", 0) == 0) s.blocks = std::stoi(w.substr(7));
            if (w.rfind("span=", 0) == 0) s.span = std::stoi(w.substr(5));
        }
        std::istringstream tail(text.substr(colon + 2));
        for (std::string h; tail >> h;)
            s.digests.push_back(static_cast<uint32_t>(std::stoul(h, nullptr, 16)));
        all.push_back(s);
    }
    return all;
}

TEST(Golden, EveryCaseReproducesItsDigests) {
    const std::vector<Stored> all = readGolden();
    ASSERT_GT(all.size(), 100u);
    int failures = 0;
    for (const Stored& s : all) {
        const golden::Result r = golden::run(s.c);
        const std::string where =
            "golden.txt:" + std::to_string(s.line) + " [" + s.c.describe() + "]";
        ASSERT_TRUE(r.ok) << where << ": process() returned 0";
        ASSERT_EQ(golden::caseFrames(s.c), s.frames) << where;
        ASSERT_EQ(r.blocks, s.blocks) << where;
        ASSERT_EQ(r.blocksPerSpan, s.span) << where;
        ASSERT_EQ(r.digests.size(), s.digests.size()) << where;
        for (size_t k = 0; k < r.digests.size(); ++k) {
            if (r.digests[k] == s.digests[k]) continue;
            const size_t first = k * static_cast<size_t>(s.span);
            const size_t last =
                std::min(first + static_cast<size_t>(s.span), static_cast<size_t>(s.blocks)) - 1;
            if (first == last) {
                ADD_FAILURE() << where << ": output differs from block " << first << " on";
            } else {
                ADD_FAILURE() << where << ": output differs from blocks " << first << ".." << last
                              << " on";
            }
            ++failures;
            break;
        }
    }
    EXPECT_EQ(failures, 0) << failures << " of " << all.size() << " cases changed";
}

// The digests above were reproduced by the x86 level MAV_SN_X86_LEVEL names (CI runs this
// test once per level); a level the CPU lacks is clamped to the CPU's, and then skipped here.
TEST(Golden, RanAtTheRequestedX86Level) {
    const char* request = std::getenv("MAV_SN_X86_LEVEL");
    const mav::x86::Level asked = mav::x86::parseLevel(request);
    std::printf("[ x86      ] golden digests computed at level %s\n",
                mav::x86::levelName(mav::x86::activeLevel()));
    if (asked == mav::x86::Level::kNone) GTEST_SKIP() << "MAV_SN_X86_LEVEL names no level";
    if (static_cast<int>(asked) > static_cast<int>(mav::x86::cpuLevel())) {
        GTEST_SKIP() << "this CPU has no " << request;
    }
    EXPECT_EQ(mav::x86::activeLevel(), asked);
}

// The stored matrix holds every type x channel count and every pair of values of any two
// factors, so a regeneration cannot silently lose coverage.
TEST(Golden, CasesCoverEveryPairOfFactorValues) {
    using Row = std::vector<std::string>;
    std::vector<Row> rows;
    for (const Stored& s : readGolden()) {
        if (s.c.direct) continue;
        rows.push_back({std::to_string(s.c.type) + "x" + std::to_string(s.c.channels),
                        std::to_string(s.c.rate), std::to_string(s.c.preFilter),
                        std::to_string(s.c.dcOffset), s.c.tuning, s.c.signal, s.c.schedule});
    }
    const std::vector<size_t> sizes = golden::factorSizes();
    for (size_t i = 0; i < sizes.size(); ++i) {
        for (size_t j = i + 1; j < sizes.size(); ++j) {
            std::set<std::pair<std::string, std::string>> seen;
            for (const Row& r : rows) seen.insert({r[i], r[j]});
            EXPECT_EQ(seen.size(), sizes[i] * sizes[j]) << "factors " << i << " and " << j;
        }
    }
}

// Only the first block is special (the one-time bias test); with it fixed, any split of the
// rest gives the same output.
TEST(Golden, OutputDoesNotDependOnTheSplitAfterTheFirstBlock) {
    constexpr int kFirst = 480;
    constexpr int kRest = 4321;
    uint32_t seed = 99u;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int type : golden::kTypes) {
        for (int channels : golden::kChannels) {
            for (bool pre : {false, true}) {
                golden::Case c;
                c.type = type;
                c.channels = channels;
                c.preFilter = pre;
                SCOPED_TRACE(c.describe());
                const auto whole = golden::runWithBlocks(c, {kFirst, kRest});
                ASSERT_TRUE(whole.has_value()) << "process() returned 0";
                std::vector<int> ones(static_cast<size_t>(kRest), 1);
                ones.insert(ones.begin(), kFirst);
                EXPECT_TRUE(golden::runWithBlocks(c, ones) == whole) << "blocks of 1";
                std::vector<int> random = {kFirst};
                for (int left = kRest; left > 0;) {
                    const int n = std::min(left, 1 + static_cast<int>((next() >> 8) % 700u));
                    random.push_back(n);
                    left -= n;
                }
                EXPECT_TRUE(golden::runWithBlocks(c, random) == whole) << "random split";
            }
        }
    }
}

}  // namespace
