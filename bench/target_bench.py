#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Each file to a loudness target: `soundnormalizer process --target-lufs L` beside ffmpeg's
two-pass `loudnorm` in linear mode, on the same files.

    bench/target_bench.py [--tool PATH] [--files N] [--seconds S] [--target L]

N files of S seconds (default 8 of 60 s; 48 kHz stereo 16-bit; speech-like and music-like
from fixed seeds, each at its own level from -40 to -12 dBFS). For each tool: the wall time
of the whole set (one file after the other), and each output's integrated loudness
measured by `soundnormalizer analyze` (the report's meter), its distance to L and its true
peak. loudnorm runs as two passes: a measurement (print_format=json), then
`linear=true` with the measured values, at I=L, TP=-1, LRA=20 (wide, so that linear mode
is not refused for the range). Prints Markdown tables for docs/benchmarks.md. Uses
/usr/bin/python3's standard library and ffmpeg; work files go to a temporary folder.
"""

import argparse
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import wave


def write_reference(path, seconds, seed):
    r = random.Random(seed)
    rate = 48000
    gain = 10 ** ((-40 + 28 * r.random()) / 20)
    speech = seed % 2 == 0
    env = lp = 0.0
    segment = 0
    target = 0.0
    frames = bytearray()
    f1 = 110 * 2 ** (r.randrange(24) / 12)
    for i in range(int(seconds * rate)):
        if speech:
            segment -= 1
            if segment <= 0:
                pause = r.random() < 0.3
                target = 0.0 if pause else 0.3 + 0.7 * r.random()
                segment = int(rate * (0.05 + 0.4 * r.random()))
            env += (target - env) * 0.002
            lp += (r.uniform(-1, 1) - lp) * 0.15
            v = 3 * lp * env
        else:
            t = i / rate
            v = 0.6 * (math.sin(2 * math.pi * f1 * t) + 0.5 * math.sin(3 * math.pi * f1 * t))
            v *= 0.55 + 0.45 * math.sin(2 * math.pi * 0.07 * t)
            if t % 0.5 < 0.03:
                v += 1.2 * (1 - (t % 0.5) / 0.03) * r.uniform(-1, 1)
        s = max(-32768, min(32767, int(v * gain * 32768)))
        frames += struct.pack("<hh", s, s)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True)


def loudnorm(src, dst, target):
    first = run(["ffmpeg", "-hide_banner", "-nostats", "-i", src, "-af",
                 "loudnorm=I=%g:TP=-1:LRA=20:print_format=json" % target, "-f", "null", "-"])
    text = first.stderr
    m = json.loads(text[text.rindex("{"):text.rindex("}") + 1])
    af = ("loudnorm=I=%g:TP=-1:LRA=20:measured_I=%s:measured_TP=%s:measured_LRA=%s:"
          "measured_thresh=%s:offset=%s:linear=true:print_format=summary"
          % (target, m["input_i"], m["input_tp"], m["input_lra"], m["input_thresh"],
             m["target_offset"]))
    second = run(["ffmpeg", "-hide_banner", "-nostats", "-y", "-i", src, "-af", af, "-ar",
                  "48000", "-c:a", "pcm_s16le", dst])
    return "Dynamic" not in second.stderr.split("Normalization Type:")[-1][:20]


def measure(tool, path):
    j = json.loads(run([tool, "analyze", "--json", path]).stdout)["loudness"]
    return j["integrated_lufs"], j["true_peak_dbtp"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", default="build/tools/soundnormalizer")
    p.add_argument("--files", type=int, default=8)
    p.add_argument("--seconds", type=float, default=60.0)
    p.add_argument("--target", type=float, default=-16.0)
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as work:
        sources = []
        for i in range(a.files):
            path = os.path.join(work, "ref%02d.wav" % i)
            write_reference(path, a.seconds, 100 + i)
            sources.append(path)
        rows = []
        start = time.perf_counter()
        ours = []
        for src in sources:
            dst = src.replace(".wav", "-sn.wav")
            j = json.loads(run([a.tool, "process", src, dst, "-y", "--target-lufs",
                                str(a.target), "--json"]).stdout)
            ours.append((dst, j["target"]))
        ours_time = time.perf_counter() - start
        start = time.perf_counter()
        theirs = []
        for src in sources:
            dst = src.replace(".wav", "-ln.wav")
            theirs.append((dst, loudnorm(src, dst, a.target)))
        theirs_time = time.perf_counter() - start
        print("| file | input LUFS | soundnormalizer LUFS (makeup dB, reached) | dBTP | "
              "loudnorm LUFS (linear kept) | dBTP |")
        print("|---|---:|---:|---:|---:|---:|")
        dist_ours, dist_theirs = [], []
        for src, (d1, t), (d2, linear) in zip(sources, ours, theirs):
            i0, _ = measure(a.tool, src)
            i1, tp1 = measure(a.tool, d1)
            i2, tp2 = measure(a.tool, d2)
            if t["reached"]:
                dist_ours.append(abs(i1 - a.target))
            dist_theirs.append(abs(i2 - a.target))
            print("| %s | %.2f | %.2f (%s, %s) | %.2f | %.2f (%s) | %.2f |"
                  % (os.path.basename(src), i0, i1, t["makeup_db"], "yes" if t["reached"] else
                     "no", tp1, i2, "yes" if linear else "no", tp2))
        print()
        print("| tool | wall time, %d files of %g s (s) | largest distance to %g LUFS (LU) |"
              % (a.files, a.seconds, a.target))
        print("|---|---:|---:|")
        print("| `soundnormalizer process --target-lufs` | %.2f | %.4f (files that reach it) |"
              % (ours_time, max(dist_ours) if dist_ours else float("nan")))
        print("| `ffmpeg` two-pass `loudnorm` (linear) | %.2f | %.4f |"
              % (theirs_time, max(dist_theirs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
