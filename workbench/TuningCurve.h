// SPDX-License-Identifier: Apache-2.0
// The static curve of a tuning: input level -> output level of the 16-bit and the 24-bit
// path from -90 dBFS to 0 dBFS, from the gain curves and makeup gains of a normalizer that
// the library configured (TuningExplain.h), called at every level.
//
// CSV columns: tuning, path, input_dbfs, level, gain_q14, gain_db, makeup_q12, makeup_db,
// output_dbfs, clips, region.
#pragma once

#include <string>
#include <vector>

#include "TuningExplain.h"

namespace sn {

struct CurvePoint {
    int path = 16;
    double inputDbfs = 0.0;
    int32_t level = 0;  // the path's sample units
    int16_t gainQ14 = 0;
    int16_t makeupQ12 = 0;
    double outputDbfs = 0.0;  // level x gain x makeup, before saturation
    bool clips = false;       // above full scale after makeup
    const char* region = "";
};

inline constexpr double kCurveLowDbfs = -90.0;
inline constexpr double kCurveStepDb = 0.1;

// Both paths at every kCurveStepDb from kCurveLowDbfs to 0 dBFS.
std::vector<CurvePoint> curvePoints(const Explanation& e);
// The level of the path closest to a dBFS figure (full scale itself is one step below).
int32_t levelOfDbfs(double dbfs, bool is24);

std::string curveCsv(const std::vector<Explanation>& tunings);
// What the plotting script draws.
std::string curvePlotJson(const std::vector<Explanation>& tunings);

}  // namespace sn
