#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Draws the pictures of the soundnormalizer tuning workbench with matplotlib (Agg).

    plot_tuning.py curve DATA.json OUT.png|OUT.svg
    plot_tuning.py trace DATA.json OUT.png|OUT.svg
    plot_tuning.py fit DATA.json OUT.png|OUT.svg

The tool computes every number with the library and writes DATA.json (for a trace, it
names the trace CSV); this script only draws. Exits 3 when matplotlib is missing, 2 on
bad arguments.
"""

import csv
import json
import math
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    sys.stderr.write("plot_tuning.py: matplotlib is missing (Debian: python3-matplotlib)\n")
    sys.exit(3)

FLOOR_DB = -100.0  # where silence is drawn
REGION_COLOURS = {"below": "#e8f4e8", "compressor": "#fff3d6", "limiter": "#fbe0e0"}
SIZE_INCHES = (10, 7)
DPI = 100


def finite(values, floor=FLOOR_DB):
    return [v if v is not None and math.isfinite(v) else floor for v in values]


def shade_regions(ax, compressor, limiter, low):
    """The curve's regions along the input axis: below, compressor, limiter."""
    top = max(compressor, limiter)
    ax.axvspan(low, compressor, color=REGION_COLOURS["below"], zorder=0)
    if limiter > compressor:
        ax.axvspan(compressor, limiter, color=REGION_COLOURS["compressor"], zorder=0)
    ax.axvspan(top if limiter > compressor else compressor, 0,
               color=REGION_COLOURS["limiter"], zorder=0)


def plot_curve(data, out):
    tunings = data["tunings"]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=SIZE_INCHES, sharex=True,
                                      gridspec_kw={"height_ratios": [3, 2]})
    low = -90.0
    first = tunings[0]["paths"]["16"]
    shade_regions(top, first["compressor_dbfs"], first["limiter_dbfs"], low)
    shade_regions(bottom, first["compressor_dbfs"], first["limiter_dbfs"], low)
    top.plot([low, 0], [low, 0], color="grey", linestyle=":", linewidth=1, label="unity")
    top.axhspan(0, 30, color="#f4c0c0", zorder=0)
    top.axhline(0, color="red", linewidth=1.2, label="full scale (above: clips)")
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for i, t in enumerate(tunings):
        colour = colours[i % len(colours)]
        for path, style in (("16", "-"), ("24", "--")):
            p = t["paths"][path]
            label = "%s-bit  %s" % (path, t["value"]) if len(tunings) > 1 or path == "16" \
                else "24-bit"
            if len(tunings) == 1:
                label = "%s-bit path" % path
            top.plot(p["input_dbfs"], finite(p["output_dbfs"]), style, color=colour,
                     linewidth=1.6, label=label)
            bottom.plot(p["input_dbfs"], finite(p["gain_db"]), style, color=colour,
                        linewidth=1.6)
        p = t["paths"]["16"]
        for x, name in ((p["compressor_dbfs"], "compressor %s" % p["compressor_ratio"]),
                        (p["limiter_dbfs"], "limiter %s" % p["limiter_ratio"])):
            for ax in (top, bottom):
                ax.axvline(x, color=colour, linewidth=0.8, linestyle="-.")
            top.annotate(name, (x, low + 5 + 6 * i), rotation=90, fontsize=8, color=colour,
                         ha="right", va="bottom")
    top.set_xlim(low, 0)
    top.set_ylim(low, 12)
    top.set_ylabel("output level (dBFS)")
    top.set_title("Static curve" + ("" if len(tunings) > 1 else ": " + tunings[0]["value"]))
    top.grid(True, alpha=0.3)
    top.legend(loc="upper left", fontsize=8)
    bottom.set_xlabel("input level (dBFS)")
    bottom.set_ylabel("gain incl. makeup (dB)")
    bottom.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(out, dpi=DPI)


def read_trace(path):
    channels = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            channels.setdefault(int(row["channel"]), []).append(row)
    return channels


def column(rows, name):
    return [float(r[name]) for r in rows]


def band_regions(ax, times, regions):
    """Colours the time axis by the curve region of each row."""
    if not times:
        return
    start = 0
    for i in range(1, len(times) + 1):
        if i == len(times) or regions[i] != regions[start]:
            end = times[i] if i < len(times) else times[-1]
            ax.axvspan(times[start], end, color=REGION_COLOURS.get(regions[start], "white"),
                       zorder=0, linewidth=0)
            start = i


def plot_trace(data, out):
    channels = read_trace(data["csv"])
    fig, (env, gain) = plt.subplots(2, 1, figsize=SIZE_INCHES, sharex=True)
    styles = ["-", "--"]
    if not channels:
        env.text(0.5, 0.5, "no audio went through the normalizer", ha="center",
                 transform=env.transAxes)
    for ch, rows in sorted(channels.items()):
        t = column(rows, "time_s")
        style = styles[ch % 2]
        env.plot(t, finite(column(rows, "in_peak_dbfs")), style, color="tab:blue",
                 linewidth=0.8, label="input, channel %d" % ch)
        env.plot(t, finite(column(rows, "out_peak_dbfs")), style, color="tab:orange",
                 linewidth=0.8, label="output, channel %d" % ch)
        gain.plot(t, finite(column(rows, "gain_db")), style, color="tab:red", linewidth=1,
                  label="curve gain, channel %d" % ch)
        gain.plot(t, finite(column(rows, "total_gain_db")), style, color="tab:green",
                  linewidth=0.8, label="total gain, channel %d" % ch)
    if channels:
        rows = channels[min(channels)]
        times = column(rows, "time_s")
        band_regions(gain, times, [r["region"] for r in rows])
        env.axhline(float(rows[0]["compressor_dbfs"]), color="goldenrod", linewidth=0.8,
                    linestyle="-.", label="compressor threshold")
        env.axhline(float(rows[0]["limiter_dbfs"]), color="firebrick", linewidth=0.8,
                    linestyle="-.", label="limiter threshold")
        # The first 200 ms: the start-up ramp.
        inset = gain.inset_axes([0.62, 0.08, 0.36, 0.4])
        early = [r for r in rows if float(r["time_s"]) <= 0.2]
        et = [float(r["time_s"]) * 1000 for r in early]
        inset.plot(et, finite([float(r["ramp_db"]) for r in early]), color="tab:purple",
                   linewidth=1, label="ramp")
        inset.plot(et, finite([float(r["total_gain_db"]) for r in early]), color="tab:green",
                   linewidth=0.8, label="total")
        inset.set_title("first 200 ms (ms)", fontsize=8)
        inset.tick_params(labelsize=7)
        inset.grid(True, alpha=0.3)
        inset.legend(fontsize=6, loc="lower right")
    env.axhline(0, color="red", linewidth=1, label="full scale")
    env.set_ylim(-80, 3)
    env.set_ylabel("peak in step (dBFS)")
    env.set_title("Gain over time (%d-bit path, %d Hz)" % (data["path"], data["samplerate"]))
    env.grid(True, alpha=0.3)
    env.legend(loc="lower left", fontsize=7, ncol=2)
    gain.set_ylabel("gain (dB)")
    gain.set_xlabel("time (s)")
    gain.grid(True, alpha=0.3)
    if channels:
        gain.legend(loc="lower left", fontsize=7, ncol=2)
    fig.text(0.01, 0.005, "\n".join(data.get("summary", [])), fontsize=7, va="bottom")
    fig.tight_layout(rect=(0, 0.06, 1, 1))
    fig.savefig(out, dpi=DPI)


def plot_fit(data, out):
    """Each file's loudness before against after, by class, with the target window; the
    true peaks and the loudness range beside it. One colour per value evaluated."""
    fig, (left, right) = plt.subplots(1, 2, figsize=SIZE_INCHES,
                                      gridspec_kw={"width_ratios": [3, 2]})
    target, window = data["target_lufs"], data["window_lu"]
    values = data["values"]
    befores = [f["before"]["integrated_lufs"] for v in values for f in v["files"]]
    low = min(finite(befores) + [target - 10]) - 2
    high = max(finite(befores) + [target + 4]) + 2
    left.axhspan(target - window, target + window, color="#e8f4e8", zorder=0,
                 label="target %.1f +- %.1f LUFS" % (target, window))
    left.axhline(target, color="green", linewidth=0.8)
    left.plot([low, high], [low, high], color="grey", linestyle=":", linewidth=1,
              label="unchanged")
    markers = ["o", "s", "^", "D", "v", "P", "X"]
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    classes = []
    for v in values:
        for f in v["files"]:
            if f["class"] not in classes:
                classes.append(f["class"])
    for i, v in enumerate(values):
        colour = colours[i % len(colours)]
        for k, name in enumerate(classes):
            files = [f for f in v["files"] if f["class"] == name]
            if not files:
                continue
            label = v["value"] if len(values) > 1 else "files"
            if len(classes) > 1:
                label += " (%s)" % name
            left.scatter(finite([f["before"]["integrated_lufs"] for f in files]),
                         finite([f["after"]["integrated_lufs"] for f in files]),
                         color=colour, marker=markers[k % len(markers)], label=label)
    left.set_xlim(low, high)
    left.set_xlabel("integrated loudness before (LUFS)")
    left.set_ylabel("integrated loudness after (LUFS)")
    left.set_title("Loudness" + ("" if len(values) > 1 else ": " + values[0]["value"]),
                   fontsize=9)
    left.grid(True, alpha=0.3)
    left.legend(loc="upper left", fontsize=7)
    # The peaks and the loudness range of each file: before (hollow) and after (filled).
    for i, v in enumerate(values):
        colour = colours[i % len(colours)]
        files = v["files"]
        xs = list(range(len(files)))
        if i == 0:
            right.scatter(xs, finite([f["before"]["true_peak_dbtp"] for f in files]),
                          facecolors="none", edgecolors="grey", label="true peak before")
        right.scatter(xs, finite([f["after"]["true_peak_dbtp"] for f in files]), color=colour,
                      label="true peak after" + (" " + v["value"] if len(values) > 1 else ""))
        right.bar([x + 0.2 * i for x in xs],
                  [-(f["after"]["loudness_range_lu"] or 0) for f in files], width=0.2,
                  color=colour, alpha=0.3, label="- loudness range after (LU)")
    right.axhline(data["max_true_peak_dbtp"], color="red", linewidth=1,
                  label="ceiling %.1f dBTP" % data["max_true_peak_dbtp"])
    right.set_xlabel("file (in the table's order)")
    right.set_ylabel("dBTP / -LU")
    right.set_title("Peaks and loudness range", fontsize=9)
    right.grid(True, alpha=0.3)
    right.legend(loc="lower left", fontsize=7)
    fig.tight_layout()
    fig.savefig(out, dpi=DPI)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("curve", "trace", "fit"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2]) as f:
        data = json.load(f)
    if argv[1] == "curve":
        plot_curve(data, argv[3])
    elif argv[1] == "fit":
        plot_fit(data, argv[3])
    else:
        plot_trace(data, argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
