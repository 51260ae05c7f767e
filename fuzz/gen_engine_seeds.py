#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of EngineFuzzer into fuzz/corpus/EngineFuzzer/ (seed-*).

Usage: /usr/bin/python3 fuzz/gen_engine_seeds.py

An input is a count byte, 6-byte operation records (opcode, then the choice byte of the
value tables in EngineFuzzer.cpp, or for raw values the choice one past the table's end
followed by the little-endian value) and sample data. The seeds reach every operation:
each PCM type and layout with and without the pre-filter, hostile setter values, odd
channel counts and rates, the conversion and fold helpers.
"""
import math
import os
import struct

OPS = ["SetPcmType", "SetNumChannels", "SetSamplerate", "SetMakeupGain", "SetMakeupGainBias24",
       "SetLimiterSlope", "SetCompressorSlope", "SetLimiterThreshold",
       "SetCompressorThreshold", "SetFeaturePreFilter", "SetNumSampleLenPerCh",
       "SetDefaultSettings", "SetDefaultSettings24", "Initialize", "Initialize24",
       "FlushFilters", "Process", "Process16", "Process24", "Conversion", "Fold"]
OP = {name: i for i, name in enumerate(OPS)}
# Table sizes in EngineFuzzer.cpp: the choice byte N selects a raw value.
N_FRAMES, N_RATES, N_CHANNELS, N_FLOATS = 18, 18, 13, 26


def rec(op, *args):
    body = bytes([OP[op]]) + bytes(args)
    return (body + bytes(6))[:6]


def raw_int(op, n, value):
    return rec(op, n, *struct.pack("<i", value))


def pcm(t):
    return raw_int("SetPcmType", 8, t)


def channels(c):
    return raw_int("SetNumChannels", N_CHANNELS, c)


def rate(r):
    return raw_int("SetSamplerate", N_RATES, r)


def flt(op, v):
    return rec(op, N_FLOATS, *struct.pack("<f", v))


def frames(op, f, swap=0):
    """A processing record with f frames (raw u16)."""
    if op == "Process" or op == "Process16" or op == "Process24":
        return rec(op, swap, N_FRAMES, *struct.pack("<H", f))
    raise ValueError(op)


def helper(op, which, n):
    return rec(op, which, N_FRAMES, *struct.pack("<H", n))


def music(nbytes, seed):
    out = bytearray()
    for i in range(nbytes // 2):
        env = 0.3 + 0.7 * abs(math.sin(i / 900.0 + seed))
        v = env * (0.6 * math.sin(i * 0.031 * (1 + seed)) + 0.3 * math.sin(i * 0.17))
        out += struct.pack("<h", int(max(-1.0, min(1.0, v)) * 32000))
    return bytes(out)


def seed(records, samples):
    assert len(records) <= 64
    return bytes([len(records)]) + b"".join(records) + samples


def main():
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "EngineFuzzer")
    os.makedirs(out_dir, exist_ok=True)
    seeds = {}
    for t in range(4):
        for c in (1, 2, 6, 8):
            for pf in (0, 1):
                recs = [pcm(t), channels(c), rate(48000), rec("SetFeaturePreFilter", pf),
                        flt("SetMakeupGainBias24", 1.5), flt("SetMakeupGain", 6.0)]
                recs += [frames("Process", 480, k & 1) for k in range(4)]
                recs += [frames("Process", 7), frames("Process16", 64), frames("Process24", 65, 1),
                         rec("FlushFilters"), rec("Initialize"), rec("Initialize24"),
                         frames("Process", 481)]
                seeds[f"seed-type{t}-ch{c}-pf{pf}"] = seed(recs, music(3000, t + c + pf))
    hostile = [flt(op, v) for op in ("SetMakeupGain", "SetMakeupGainBias24", "SetLimiterSlope",
                                     "SetCompressorSlope")
               for v in (float("nan"), float("inf"), -float("inf"), 3.4e38, -3.4e38)]
    recs = [rec("SetFeaturePreFilter", 1)]
    for i, h in enumerate(hostile[:16]):
        recs += [h, pcm(i % 4), frames("Process", 97 + i, i & 1)]
    seeds["seed-hostile-floats"] = seed(recs[:64], music(2000, 7))
    recs = []
    for i, th in enumerate((-32768, -1, 0, 1, 29, 30, 32767, 13500)):
        recs += [rec("SetLimiterThreshold", 11, *struct.pack("<h", th)),
                 rec("SetCompressorThreshold", 11, *struct.pack("<h", -th if th > -32768 else 0)),
                 pcm(i % 4), frames("Process", 200, i & 1)]
    seeds["seed-hostile-thresholds"] = seed(recs, music(2000, 3))
    recs = []
    for i, r in enumerate((1, 2, 0, -1, 2147483647, -2147483648, 1000, 8000, 384000, 44100)):
        recs += [rate(r), rec("SetFeaturePreFilter", 1), pcm(i % 4), frames("Process", 480, i & 1)]
    seeds["seed-hostile-rates"] = seed(recs[:64], music(2000, 5))
    recs = []
    for i, c in enumerate((3, 5, 7, 9, 0, -1, 2147483647, 4, 1, 2, 6, 8)):
        recs += [channels(c), pcm(i % 4), frames("Process", 33, i & 1), frames("Process24", 9)]
    seeds["seed-odd-channels"] = seed(recs[:64], music(1000, 2))
    recs = [rec("SetNumChannels", 3), rec("SetDefaultSettings24"), rec("SetNumChannels", 4),
            pcm(1), frames("Process", 100), frames("Process24", 50, 1), rec("SetDefaultSettings"),
            pcm(3), frames("Process", 100), rec("SetNumSampleLenPerCh", 0, 255, 255, 255, 127)]
    seeds["seed-defaults-mono"] = seed(recs, music(1000, 4))
    recs = [pcm(t) for t in (4, -1, -2147483648, 2147483647)]
    recs += [frames("Process", 0), frames("Process", 65535), raw_int("SetPcmType", 8, 2),
             rec("Process", 0, 0), rec("Process", 1, 1), rec("Process16", 0, 1)]
    seeds["seed-frames-edges"] = seed(recs, b"")
    recs = [helper("Conversion", w, n) for w in range(4) for n in (0, 1, 5, 8, 12, 999)]
    seeds["seed-conversions"] = seed(recs, music(1000, 6))
    recs = [helper("Fold", w, n) for w in range(8) for n in (0, 1, 3, 480)]
    seeds["seed-folds"] = seed(recs, music(1500, 8))
    for name, data in seeds.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {out_dir}")


if __name__ == "__main__":
    main()
