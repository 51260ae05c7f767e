#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""ns per frame of process() at each x86 level beside sox compand and ffmpeg acompressor on
the same clip, as ratios, in one run.

    bench/level_bench.py BUILD_DIR [--seconds S] [--repeat N] [--levels sse2,sse41,avx2]

BUILD_DIR is a Release build with -DMAV_SN_BUILD_BENCH=ON (mav_sn_bench and
mav_sn_instr_driver). For each variant (16-bit stereo, packed 24-bit stereo, 16-bit 5.1,
packed 24-bit 7.1):

1. Google Benchmark's BM_Process of that variant (blocks of 480 frames of the music-like
   clip of bench/BenchSignal.h), once per level with MAV_SN_X86_LEVEL set, the median of N
   repetitions of per_frame.
2. The same music-like clip (mav_sn_instr_driver write-clip) as raw samples, S seconds long,
   through `sox ... compand 0.01,0.2 -60,-60,-30,-20,0,-10` and `ffmpeg -af acompressor`
   into raw samples of the same format. Each tool's time per frame is the difference of the
   median wall times of the S-second clip and of a one-second clip, divided by the frames
   between them, so process start-up and file opening cancel out.

Prints a Markdown table: ns per frame per level and per tool, and each level's ratio to
sox and to ffmpeg. The tools do different dynamics (sox and ffmpeg in floating point): this
compares cost, not sound. Uses /usr/bin/python3's standard library, sox and ffmpeg.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

from tool_bench import wall  # median wall time of a command (bench/ is on sys.path)

VARIANTS = [
    # name in the table, BM_Process capture, PCM type, channels, sox/ffmpeg sample format
    ("16-bit stereo", "t0_stereo", 0, 2, ("16", "s16le")),
    ("24 packed stereo", "t2_stereo", 2, 2, ("24", "s24le")),
    ("16-bit 5.1", "t0_5p1", 0, 6, ("16", "s16le")),
    ("24 packed 7.1", "t2_7p1", 2, 8, ("24", "s24le")),
]
RATE = 48000


def bench_ns(build, capture, level, repeat):
    env = dict(os.environ, MAV_SN_X86_LEVEL=level)
    out = subprocess.run(
        [os.path.join(build, "bench", "mav_sn_bench"), f"--benchmark_filter=BM_Process/{capture}/",
         f"--benchmark_repetitions={repeat}", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True)
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            return b["per_frame"] * 1e9
    raise RuntimeError(f"no median for {capture}")


def tool_ns(commands, short, long, frames, repeat):
    """ns per frame of one tool: (t(long) - t(short)) / (frames(long) - frames(short))."""
    t_short = wall(commands(short), repeat)
    t_long = wall(commands(long), repeat)
    return (t_long - t_short) / (frames - RATE) * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--levels", default="sse2,sse41,avx2")
    args = parser.parse_args()
    levels = args.levels.split(",")
    driver = os.path.join(args.build, "bench", "mav_sn_instr_driver")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name, capture, pcm, channels, (bits, ff) in VARIANTS:
            clips = {}
            for seconds in (1, args.seconds):
                path = os.path.join(work, f"clip{pcm}x{channels}s{seconds}.raw")
                subprocess.run([driver, "write-clip", str(pcm), str(channels), str(seconds), path],
                               check=True)
                clips[seconds] = path
            out = os.path.join(work, "out.raw")
            raw = ["-t", "raw", "-r", str(RATE), "-e", "signed", "-b", bits, "-c", str(channels)]

            def sox(path):
                return ["sox", *raw, path, *raw, out, "compand", "0.01,0.2", "-60,-60,-30,-20,0,-10"]

            def ffmpeg(path):
                fmt = ["-f", ff, "-ar", str(RATE), "-ac", str(channels)]
                return ["ffmpeg", "-v", "error", "-y", *fmt, "-i", path, "-af", "acompressor",
                        *fmt, out]

            frames = args.seconds * RATE
            sox_ns = tool_ns(sox, clips[1], clips[args.seconds], frames, args.repeat)
            ffmpeg_ns = tool_ns(ffmpeg, clips[1], clips[args.seconds], frames, args.repeat)
            ours = {level: bench_ns(args.build, capture, level, args.repeat) for level in levels}
            rows.append((name, ours, sox_ns, ffmpeg_ns))
            print(f"{name}: done", file=sys.stderr)

    head = " | ".join(f"{level} (ns)" for level in levels)
    ratios = " | ".join(f"{level} / sox | {level} / ffmpeg" for level in levels)
    print(f"| variant | {head} | sox compand (ns) | ffmpeg acompressor (ns) | {ratios} |")
    print("|---|" + "---:|" * (3 * len(levels) + 2))
    for name, ours, sox_ns, ffmpeg_ns in rows:
        cells = " | ".join(f"{ours[level]:.1f}" for level in levels)
        rel = " | ".join(f"{ours[level] / sox_ns:.3f} | {ours[level] / ffmpeg_ns:.3f}"
                         for level in levels)
        print(f"| {name} | {cells} | {sox_ns:.1f} | {ffmpeg_ns:.1f} | {rel} |")


if __name__ == "__main__":
    main()
