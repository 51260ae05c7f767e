// SPDX-License-Identifier: Apache-2.0
#include "TuningCurve.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "TraceWriter.h"

namespace sn {
namespace {

using json = nlohmann::ordered_json;

// Appends one path's points from the lowest level up. 90 dB in steps of 0.1 dB gives 900 steps, so
// 901 points with both ends included.
void addPath(const PathTuning& p, int path, std::vector<CurvePoint>& points) {
    // Rounded because 0.1 has no exact binary form, and a quotient slightly under 900 would
    // otherwise lose the 0 dBFS point.
    const int steps = static_cast<int>(std::lround(-kCurveLowDbfs / kCurveStepDb));
    for (int i = 0; i <= steps; ++i) {
        CurvePoint c;
        c.path = path;
        // Computed from i and not by adding steps, so the rounding errors don't pile up along the
        // curve.
        c.inputDbfs = kCurveLowDbfs + i * kCurveStepDb;
        c.level = levelOfDbfs(c.inputDbfs, p.is24);
        c.gainQ14 = p.gainQ14(c.level);
        c.makeupQ12 = p.makeupQ12;
        // Adding decibels multiplies the gains. The sum starts from the rounded level, not from
        // inputDbfs: on the 16-bit path -90 dBFS is 1.04, kept as level 1, which counts as -90.31
        // dBFS.
        c.outputDbfs = dbfsOf(c.level, p.fullScale()) + q14Db(c.gainQ14) + q12Db(c.makeupQ12);
        // The product reaches the path's limit: the output saturates there.
        c.clips = static_cast<double>(c.level) * c.gainQ14 / 16384.0 * c.makeupQ12 / 4096.0 >=
                  p.fullScale() - 1;
        // The thresholds are taken in the path's own sample units, so that they compare directly
        // with c.level.
        const int32_t compressor =
            p.is24 ? p.curve.getCompressorThreshold24() : p.curve.getCompressorThreshold();
        const int32_t limiter =
            p.is24 ? p.curve.getLimiterThreshold24() : p.curve.getLimiterThreshold();
        c.region = regionName(regionOf(c.level, compressor, limiter));
        points.push_back(c);
    }
}

}  // namespace

// At -6 dBFS the 16-bit level is 16422.9, rounded to 16423. At 0 dBFS and above the result is held
// at the largest sample, 32767 or 8388607.
int32_t levelOfDbfs(double dbfs, bool is24) {
    const double fullScale = is24 ? 8388608.0 : 32768.0;
    const long level = std::lround(fullScale * std::pow(10.0, dbfs / 20.0));
    return static_cast<int32_t>(std::min<long>(level, static_cast<long>(fullScale) - 1));
}

std::vector<CurvePoint> curvePoints(const Explanation& e) {
    std::vector<CurvePoint> points;
    addPath(e.path16, 16, points);
    addPath(e.path24, 24, points);
    return points;
}

std::string curveCsv(const std::vector<Explanation>& tunings) {
    std::string s =
        "tuning,path,input_dbfs,level,gain_q14,gain_db,makeup_q12,makeup_db,output_dbfs,clips,"
        "region\n";
    // snprintf cuts a longer row, its newline included, so check this size when adding columns.
    char line[256];
    for (size_t t = 0; t < tunings.size(); ++t) {
        for (const CurvePoint& c : curvePoints(tunings[t])) {
            // Tunings are numbered from 1. The strings made by fixed live until the end of this
            // statement, which keeps their c_str pointers valid during the call.
            std::snprintf(line, sizeof(line), "%zu,%d,%s,%d,%d,%s,%d,%s,%s,%d,%s\n", t + 1, c.path,
                          fixed(c.inputDbfs, 1).c_str(), c.level, c.gainQ14,
                          fixed(q14Db(c.gainQ14), 4).c_str(), c.makeupQ12,
                          fixed(q12Db(c.makeupQ12), 4).c_str(), fixed(c.outputDbfs, 4).c_str(),
                          c.clips ? 1 : 0, c.region);
            s += line;
        }
    }
    return s;
}

std::string curvePlotJson(const std::vector<Explanation>& tunings) {
    json j;
    json list = json::array();
    for (const Explanation& e : tunings) {
        json t;
        t["value"] = e.value;
        // Holds the points of both paths; the loop below picks out each path's own by c.path.
        const std::vector<CurvePoint> points = curvePoints(e);
        for (const PathTuning* p : {&e.path16, &e.path24}) {
            const int path = p->is24 ? 24 : 16;
            json d;
            d["compressor_dbfs"] = p->compressorDbfs;
            d["limiter_dbfs"] = p->limiterDbfs;
            d["compressor_ratio"] = ratioText(p->compressorSlopeQ14);
            d["limiter_ratio"] = ratioText(p->limiterSlopeQ14);
            d["makeup_db"] = q12Db(p->makeupQ12);
            json in = json::array();
            json out = json::array();
            json gain = json::array();
            for (const CurvePoint& c : points) {
                if (c.path != path) continue;
                in.push_back(c.inputDbfs);
                out.push_back(c.outputDbfs);
                // Makeup included, unlike the CSV's gain_db, which is the curve's gain alone.
                gain.push_back(q14Db(c.gainQ14) + q12Db(c.makeupQ12));
            }
            d["input_dbfs"] = in;
            d["output_dbfs"] = out;
            d["gain_db"] = gain;
            t["paths"][std::to_string(path)] = d;
        }
        list.push_back(t);
    }
    j["tunings"] = list;
    // Bytes that are not valid UTF-8 in a tuning value are replaced; the library's default would
    // throw. A figure of minus infinity is written as null.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace sn
