#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Wall time of the soundnormalizer tool on lossy inputs beside ffmpeg: 10 minutes of MP3 and
of AAC (M4A) processed to WAV.

    bench/lossy_bench.py [--tool PATH] [--minutes M] [--repeat N]

The music-like M-minute 48 kHz stereo signal of tool_bench.py is encoded once by ffmpeg to
MP3 (LAME, 192 kbit/s) and to AAC in M4A (ffmpeg's encoder, 192 kbit/s), and kept as a
16-bit WAV and as a 32-bit float WAV. Each file then goes N times through

- `soundnormalizer process IN out.wav --no-report` (decode, process, write),
- `soundnormalizer process IN out.wav` (with the full report: loudness in and out),
- `ffmpeg -i IN -af acompressor out.wav`,
- `ffmpeg -i IN out.wav` (the decode and the WAV writing alone, for what the tools add),

and the median wall time is printed as a Markdown table with the ratio to ffmpeg's
acompressor on the same input, for docs/benchmarks.md. A decoded stream takes the float
path to a 24-bit WAV, as the float WAV does (written with --out-format s24 here): the
tool's time on MP3 or AAC less its time on the float WAV is what decoding costs it, to be
held against ffmpeg's decode-only time less its time on the float WAV. Uses
/usr/bin/python3's standard library, sox and ffmpeg; work files go to a temporary folder
that is removed at the end.
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_bench import music, wall  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default="build/tools/soundnormalizer")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    for program in ("sox", "ffmpeg"):
        if shutil.which(program) is None:
            sys.exit("%s is not installed" % program)
    work = tempfile.mkdtemp(prefix="sn-lossy-bench-")
    try:
        src = os.path.join(work, "src.wav")
        music(src, int(args.minutes * 60))
        floats = os.path.join(work, "src-f32.wav")
        wall(["sox", src, "-e", "floating-point", "-b", "32", floats], 1)
        inputs = [("WAV (16-bit)", src, []), ("WAV (32-bit float)", floats, ["--out-format", "s24"])]
        for label, name, codec in (("MP3 192k", "in.mp3", ["-c:a", "libmp3lame"]),
                                   ("AAC 192k (M4A)", "in.m4a", ["-c:a", "aac"])):
            path = os.path.join(work, name)
            subprocess_args = ["ffmpeg", "-v", "error", "-y", "-i", src] + codec + [
                "-b:a", "192k", path]
            wall(subprocess_args, 1)
            inputs.append((label, path, []))
        out = os.path.join(work, "out.wav")
        print("\n%g-minute 48 kHz stereo, median of %d runs, %d cores\n" % (
            args.minutes, args.repeat, os.cpu_count()))
        print("| input | soundnormalizer --no-report (s) | soundnormalizer, full report (s) "
              "| ffmpeg -af acompressor (s) | ffmpeg, decode to WAV only (s) "
              "| --no-report / acompressor |")
        print("|---|---:|---:|---:|---:|---:|")
        for label, path, extra in inputs:
            quick = wall([args.tool, "process", path, out, "--no-report"] + extra, args.repeat)
            full = wall([args.tool, "process", path, out] + extra, args.repeat)
            compressor = wall(["ffmpeg", "-v", "error", "-y", "-i", path, "-af", "acompressor",
                               out], args.repeat)
            decode = wall(["ffmpeg", "-v", "error", "-y", "-i", path, out], args.repeat)
            print("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |" % (
                label, quick, full, compressor, decode, quick / compressor))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
