// SPDX-License-Identifier: Apache-2.0
// The tuning value that gives a curve in engineer's units: thresholds in dBFS, ratios,
// makeup and bias in dB. The reader takes integer thresholds and the curve keeps slopes
// in Q14, so the request is rounded to the nearest value each can hold; the rounding is
// reported, and the result is explained by the library itself (TuningExplain.h).
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "Status.h"
#include "TuningExplain.h"

namespace sn {

struct BuildRequest {
    double makeupDb = 6.0;
    double compressorDbfs = 0.0;
    double compressorRatio = 1.0;  // >= 1; infinity: hold
    double limiterDbfs = 0.0;
    double limiterRatio = std::numeric_limits<double>::infinity();
    bool preFilter = false;
    bool drcMode = false;
    double gainBias24Db = 0.0;
};

// The request of the built-in tuning (6 dB, 4000 / 0.42, 13500 / 1.0, no bias).
BuildRequest defaultBuildRequest();

// The options of `tuning build` as typed: numbers as text ("" keeps the built-in
// tuning's field; "inf" for a ratio), the flags.
struct BuildOptions {
    std::string makeup, compDbfs, compRatio, limitDbfs, limitRatio, bias;
    bool preFilter = false;
    bool drc = false;
};

// A whole number of text for an option ("" leaves value alone): no leading white space,
// nothing after it, no NaN, infinity only where allowed (a ratio), else a usage error that
// names the option.
Status readOptionNumber(const std::string& option, const std::string& text, bool allowInf,
                        double& value);

// The built-in tuning's request with the options given applied (the tool's command line
// and the page read them alike).
Status readBuildRequest(const BuildOptions& options, BuildRequest& request);

struct BuildResult {
    std::string value;                  // the property value
    std::vector<std::string> rounding;  // one line per rounded quantity
    Explanation explanation;            // of value
};

// A request that no value can give (threshold above 0 dBFS or below the reader's minimum,
// ratio below 1, makeup outside 0 to 30 dB, a number that is not finite) is a usage error.
Status buildTuning(const BuildRequest& request, BuildResult& result);

// The shortest decimal text whose slope the curve stores as slopeQ14 (0 to 16384).
std::string slopeTextForQ14(int slopeQ14);

}  // namespace sn

namespace sn {
// {"value": ..., "rounding": [...], "explanation": {...}}
std::string buildJson(const BuildResult& result);
}  // namespace sn
