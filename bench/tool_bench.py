#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Wall time of the soundnormalizer tool beside sox and ffmpeg, and how a batch scales.

    bench/tool_bench.py [--tool PATH] [--minutes M] [--repeat N] [--files F]
                        [--file-seconds S] [--jobs 1,8,15,default] [--skip-scaling]
                        [--skip-tools]

1. Three tools on one file: a synthesized M-minute 48 kHz stereo 16-bit WAV goes through
   `soundnormalizer process --no-report`, `soundnormalizer process` with its full report,
   `sox ... compand` and `ffmpeg -af acompressor`; each runs N times and the median wall
   time is printed with its ratio to ffmpeg's.
2. Scaling: F files of S seconds each (default 64 of 10 s) through `soundnormalizer
   process ... -o DIR -j J` for J = 1, 8, 15 and the default (no -j: the number of cores),
   with --no-report (one thread per file) and with the JSON report (whose meters run on
   threads of their own while cores are left over, so that one file already keeps several
   cores busy at small J); the median wall time of N runs, the speed-up over J = 1 in the
   same run and the efficiency (speed-up / J). Every output is on disk before its name
   appears, so the data written (here 123 MB) must reach the disk within the wall time.

Both tables are printed as Markdown, for docs/tool.md (Speed). Uses /usr/bin/python3's standard
library, sox and ffmpeg; work files go to a temporary folder that is removed at the end.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def wall(args, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def music(path, seconds, seed=0):
    """A chord with a slow tremolo over pink noise: loud and quiet passages, every channel
    different (the seed shifts the pitches so that files differ)."""
    base = 110 + 7 * seed
    subprocess.run(["sox", "-R", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth",
                    str(seconds), "sine", str(base), "sine", str(base * 1.26), "pinknoise",
                    "remix", "1,3", "2,3", "tremolo", "0.3", "70", "gain", "-3"], check=True,
                   capture_output=True)


def three_tools(tool, work, minutes, repeat):
    src = os.path.join(work, "long.wav")
    music(src, minutes * 60)
    out = os.path.join(work, "out.wav")
    rows = [
        ("soundnormalizer --no-report", [tool, "process", src, out, "--no-report"]),
        ("soundnormalizer (full report)", [tool, "process", src, out]),
        ("sox compand", ["sox", src, out, "compand", "0.01,0.2", "-60,-60,-30,-20,0,-10"]),
        ("ffmpeg -af acompressor", ["ffmpeg", "-v", "error", "-y", "-i", src, "-af",
                                    "acompressor", out]),
    ]
    times = [(label, wall(args, repeat)) for label, args in rows]
    reference = times[-1][1]
    print("\n%d-minute 48 kHz stereo 16-bit WAV, median of %d runs, %d cores\n" % (
        minutes, repeat, os.cpu_count()))
    print("| command | wall time (s) | ratio to ffmpeg |")
    print("|---|---:|---:|")
    for label, seconds in times:
        print("| %s | %.2f | %.2f |" % (label, seconds, seconds / reference))
    sys.stdout.flush()


def scaling(tool, work, files, file_seconds, repeat, job_counts):
    inputs = []
    for i in range(files):
        path = os.path.join(work, "in%02d.wav" % i)
        music(path, file_seconds, seed=i)
        inputs.append(path)
    cores = os.cpu_count() or 1
    print("\n%d files of %d s (48 kHz stereo 16-bit), process -o DIR [-j J], median of %d "
          "runs, %d cores; speed-up: J = 1's time over J's, measured in this run\n" % (
              files, file_seconds, repeat, cores))
    print("| J | --no-report (s) | speed-up | efficiency | --json report (s) | speed-up |")
    print("|---:|---:|---:|---:|---:|---:|")
    first = {}
    for j in job_counts:
        row = []
        for label, extra in (("plain", ["--no-report"]), ("report", ["-q", "--json"])):
            jobs = [] if j is None else ["-j", str(j)]
            times = []
            for r in range(repeat):
                # A new folder each time, and the last one's removal on disk before the
                # clock starts: freeing its blocks would otherwise join this run's flushes.
                out = os.path.join(work, "out-%s-%s-%d" % (label, j, r))
                os.sync()
                times.append(wall([tool, "process", *inputs, "-o", out, *jobs, *extra], 1))
                shutil.rmtree(out)
            seconds = statistics.median(times)
            first.setdefault(label, seconds)
            row.append((seconds, first[label] / seconds))
        # The default job count is the number of cores.
        effective = cores if j is None else j
        name = "default (%d)" % cores if j is None else str(j)
        print("| %s | %.2f | %.2f | %.0f %% | %.2f | %.2f |" % (
            name, row[0][0], row[0][1], 100 * row[0][1] / effective, row[1][0], row[1][1]))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default="build/tools/soundnormalizer")
    parser.add_argument("--minutes", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--file-seconds", type=int, default=10)
    parser.add_argument("--jobs", default="1,8,15,default",
                        help="the job counts of the scaling table, 'default' for no -j")
    parser.add_argument("--skip-scaling", action="store_true")
    parser.add_argument("--skip-tools", action="store_true")
    args = parser.parse_args()
    for program in ("sox", "ffmpeg"):
        if shutil.which(program) is None:
            sys.exit("%s is not installed" % program)
    tool = os.path.abspath(args.tool)
    # Other work on the machine changes every figure: say how busy it was.
    print("load average at the start: %.1f %.1f %.1f" % os.getloadavg())
    with tempfile.TemporaryDirectory(prefix="sn-bench-") as work:
        if not args.skip_tools:
            three_tools(tool, work, args.minutes, args.repeat)
        if not args.skip_scaling:
            job_counts = [None if j == "default" else int(j) for j in args.jobs.split(",")]
            if job_counts[0] != 1:
                sys.exit("--jobs must start with 1: the speed-ups are taken against it")
            scaling(tool, work, args.files, args.file_seconds, args.repeat, job_counts)
    print("\nload average at the end: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
