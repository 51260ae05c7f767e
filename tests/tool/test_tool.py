#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of the soundnormalizer tool (Python 3 standard library only).

Inputs are made by sox and outputs read back by sox; the tool's samples are held against
those of soundnormalizer_reference_host, a minimal host of the library fed the same blocks
with the same tuning; its loudness report is held against ffmpeg's ebur128 filter.

    test_tool.py GROUP     GROUP: Formats, Reference, Loudness, Errors, Cli or Demo

Environment: SOUNDNORMALIZER (the tool), REFERENCE_HOST, SOUNDNORMALIZER_VERSION.
Exits 77 (skipped, for CTest) when sox, or for the Loudness group ffmpeg, is missing.
"""

import array
import fcntl
import hashlib
import json
import math
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = os.environ.get("SOUNDNORMALIZER", "")
REFERENCE = os.environ.get("REFERENCE_HOST", "")
VERSION = os.environ.get("SOUNDNORMALIZER_VERSION", "")
MAN_PAGE = os.environ.get("SOUNDNORMALIZER_MAN_PAGE", "")
COMPLETION = os.environ.get("SOUNDNORMALIZER_COMPLETION", "")
SKIP = 77

DEFAULT_TUNING = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"
# Differs from the built-in tuning in every field that shapes the sound: pre-filter on,
# other gains, thresholds and slopes, a 24-bit gain bias.
OTHER_TUNING = "2.0/true/3.5/true/12000/0.9/3000/0.5/false/1.5"
DISABLED_TUNING = "2.0/false/6.0/false/13500/1.0/4000/0.42/false/0.0"

# Sample formats: sox encoding arguments, bits, floating point.
FORMATS = {
    "s16": (["-e", "signed-integer", "-b", "16"], 16, False),
    "s24": (["-e", "signed-integer", "-b", "24"], 24, False),
    "s32": (["-e", "signed-integer", "-b", "32"], 32, False),
    "f32": (["-e", "floating-point", "-b", "32"], 32, True),
}
# The PCM type the tool picks for each format.
NATURAL_TYPE = {"s16": 0, "s24": 2, "s32": 3, "f32": 1}
CHANNEL_COUNTS = (1, 2, 6, 8)
FREQUENCIES = ("300", "500", "700", "1100", "1300", "1700", "1900", "2300")


# --- running programs -------------------------------------------------------------------

def drain_pty(master, limit=60):
    """All that a pseudo-terminal's master side reads until its other side is closed (the
    program on it has ended); closes the master. The `limit` in seconds only bounds a
    program that never ends."""
    seen = b""
    deadline = time.monotonic() + limit
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([master], [], [], left)[0]:
                raise AssertionError("the terminal is still open after %d s; it showed %r"
                                     % (limit, seen[-200:]))
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the slave side is closed
                break
            if not chunk:
                break
            seen += chunk
    finally:
        os.close(master)
    return seen


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def tool(*args, **kwargs):
    return run([TOOL, *args], **kwargs)


def sox(*args):
    subprocess.run(["sox", "-R", "-D", *args], check=True, capture_output=True)


def synth(path, channels, fmt="s16", seconds=0.5, rate=48000, remix=None):
    """A sine of its own frequency per channel, its level swept by a deep tremolo so that
    the signal crosses the compressor and limiter thresholds."""
    sines = []
    for c in range(channels):
        sines += ["sine", FREQUENCIES[c % len(FREQUENCIES)]]
    effects = ["synth", str(seconds), *sines, "tremolo", "3", "90"]
    if remix:
        effects += ["remix", *remix]
    sox("-n", "-r", str(rate), "-c", str(channels), *FORMATS[fmt][0], path, *effects)


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], check=True, capture_output=True,
                          text=True).stdout.strip()


# --- samples ------------------------------------------------------------------------------

def as_le_ints(data, typecode="i"):
    values = array.array(typecode)
    values.frombytes(data)
    if sys.byteorder != "little":
        values.byteswap()
    return values


def to_le_bytes(values):
    if sys.byteorder != "little":
        values = array.array(values.typecode, values)
        values.byteswap()
    return values.tobytes()


def decode_left_justified(path):
    """The file's samples as sox decodes them to 32-bit integers: full scale 2^31."""
    data = subprocess.run(["sox", "-D", path, "-t", "raw", "-e", "signed-integer", "-b", "32",
                           "-L", "-"], check=True, capture_output=True).stdout
    return as_le_ints(data)


def wav_float_data(path):
    """The 32-bit float samples of a WAV file, read directly (sox would round small values
    through its 32-bit integer samples)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    offset = 12
    while offset + 8 <= len(data):
        size = int.from_bytes(data[offset + 4:offset + 8], "little")
        if data[offset:offset + 4] == b"data":
            return as_le_ints(data[offset + 8:offset + 8 + size], "f")
        offset += 8 + size + (size & 1)
    raise AssertionError("no data chunk in " + path)


def float_to_left_justified(values):
    """The host's conversion of float input: nearest 24-bit value, saturated."""
    out = array.array("i")
    for v in values:
        x = min(max(v * 8388608.0, -8388608.0), 8388607.0) if v == v else 0.0
        out.append(round(x) * 256)
    return out


def decoded_input(path, fmt):
    if FORMATS[fmt][2]:
        return float_to_left_justified(wav_float_data(path))
    return decode_left_justified(path)


def to_pcm(samples, pcm_type):
    """Left-justified samples into the buffer layout of a PCM type."""
    if pcm_type == 0:
        return to_le_bytes(array.array("h", (s >> 16 for s in samples)))
    if pcm_type == 1:
        return to_le_bytes(array.array("i", (s >> 8 for s in samples)))
    words = to_le_bytes(samples)
    if pcm_type == 3:
        return words
    packed = bytearray(len(samples) * 3)
    packed[0::3], packed[1::3], packed[2::3] = words[1::4], words[2::4], words[3::4]
    return bytes(packed)


def from_pcm(data, pcm_type):
    if pcm_type == 0:
        return array.array("i", (s << 16 for s in as_le_ints(data, "h")))
    if pcm_type == 1:
        return array.array("i", (((s << 8) + 2**31) % 2**32 - 2**31 for s in as_le_ints(data)))
    if pcm_type == 3:
        return as_le_ints(data)
    words = bytearray(len(data) // 3 * 4)
    words[1::4], words[2::4], words[3::4] = data[0::3], data[1::3], data[2::3]
    return as_le_ints(bytes(words))


def truncate(samples, bits):
    if bits >= 32:
        return samples
    mask = -(1 << (32 - bits))
    return array.array("i", (s & mask for s in samples))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class ToolTestCase(unittest.TestCase):
    maxDiff = 2000

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="sn-tool-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def process(self, *args, **kwargs):
        result = tool("process", *args, **kwargs)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def reference(self, samples, pcm_type, channels, rate=48000, block=480,
                  tuning=DEFAULT_TUNING):
        """What the library makes of these left-justified samples, left-justified."""
        raw_in, raw_out = self.path("ref-in.raw"), self.path("ref-out.raw")
        with open(raw_in, "wb") as f:
            f.write(to_pcm(samples, pcm_type))
        result = run([REFERENCE, str(pcm_type), str(channels), str(rate), str(block), tuning,
                      raw_in, raw_out])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(raw_out, "rb") as f:
            return from_pcm(f.read(), pcm_type)

    def assert_matches_library(self, in_path, out_path, fmt, channels, pcm_type=None,
                               out_bits=None, block=480, tuning=DEFAULT_TUNING):
        """OUT holds exactly the library's samples for IN (read back by sox), narrowed to
        OUT's precision."""
        pcm_type = NATURAL_TYPE[fmt] if pcm_type is None else pcm_type
        source = decoded_input(in_path, fmt)
        expected = self.reference(source, pcm_type, channels, block=block, tuning=tuning)
        bits = FORMATS[fmt][1] if out_bits is None else out_bits
        if not (FORMATS[fmt][2] and out_bits is None):
            expected = truncate(expected, bits)
        actual = decode_left_justified(out_path)
        self.assertEqual(len(actual), len(source))
        if actual != expected:
            first = next(i for i in range(len(actual)) if actual[i] != expected[i])
            self.fail("sample %d (frame %d): tool %d, library %d" % (
                first, first // channels, actual[first], expected[first]))
        self.assertNotEqual(actual, source, "the output is the unprocessed input")

    def assert_no_output(self, out_path):
        base = os.path.basename(out_path)
        folder = os.path.dirname(out_path) or "."
        if os.path.isdir(folder):
            left = [n for n in os.listdir(folder) if n.startswith(base)]
            self.assertEqual(left, [], "output or temporary file left behind")


# --- Formats: every sample format and channel count, and other containers -------------

class Formats(ToolTestCase):
    def test_every_sample_format_and_channel_count(self):
        for fmt in FORMATS:
            for channels in CHANNEL_COUNTS:
                with self.subTest(format=fmt, channels=channels):
                    src, out = self.path("in.wav"), self.path("out.wav")
                    synth(src, channels, fmt)
                    self.process(src, out, "--quiet")
                    for flag in ("-r", "-c", "-b", "-e"):
                        self.assertEqual(soxi(out, flag), soxi(src, flag), flag)
                    self.assert_matches_library(src, out, fmt, channels)

    def test_flac_and_aiff(self):
        cases = [("in.flac", "s24", 2), ("in.flac", "s16", 6), ("in.aiff", "s16", 2),
                 ("in.aiff", "s24", 1)]
        for name, fmt, channels in cases:
            with self.subTest(file=name, format=fmt, channels=channels):
                src = self.path(name)
                out = self.path("out" + os.path.splitext(name)[1])
                synth(src, channels, fmt)
                self.process(src, out, "--quiet")
                self.assertEqual(soxi(out, "-t"), soxi(src, "-t"))
                self.assertEqual(soxi(out, "-b"), soxi(src, "-b"))
                self.assert_matches_library(src, out, fmt, channels)

    def test_multichannel_output_keeps_only_the_processed_pairs(self):
        # 5.1 comes back on the front and surround pairs, 7.1 on the front pair only.
        for channels, live in ((6, {0, 1, 4, 5}), (8, {0, 1})):
            with self.subTest(channels=channels):
                src, out = self.path("in.wav"), self.path("out.wav")
                synth(src, channels)
                self.process(src, out, "--quiet")
                samples = decode_left_justified(out)
                for c in range(channels):
                    peak = max(abs(s) for s in samples[c::channels])
                    if c in live:
                        self.assertGreater(peak, 0, "channel %d" % c)
                    else:
                        self.assertEqual(peak, 0, "channel %d" % c)


# --- Reference: the samples equal the library's for the same blocks ----------------------

class Reference(ToolTestCase):
    def test_raw_input_equals_library_bytes(self):
        for fmt, pcm_type, channels in (("s16", 0, 2), ("s24", 2, 6), ("s32", 3, 1),
                                        ("s16", 0, 8)):
            with self.subTest(format=fmt, channels=channels):
                wav, raw, out = self.path("in.wav"), self.path("in.raw"), self.path("out.raw")
                synth(wav, channels, fmt)
                sox(wav, "-t", "raw", "-L", raw)
                self.process(raw, out, "--raw", "--rate", "48000", "--channels", str(channels),
                             "--format", fmt, "--quiet")
                expected = self.reference(decode_left_justified(wav), pcm_type, channels)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), to_pcm(expected, pcm_type))

    def test_forced_pcm_type(self):
        for fmt in ("s16", "s24", "f32"):
            for pcm_type in range(4):
                with self.subTest(format=fmt, pcm_type=pcm_type):
                    src, out = self.path("in.wav"), self.path("out.wav")
                    synth(src, 2, fmt)
                    result = self.process(src, out, "--pcm-type", str(pcm_type), "--json")
                    self.assertEqual(json.loads(result.stdout)["pcm_type"], pcm_type)
                    self.assert_matches_library(src, out, fmt, 2, pcm_type=pcm_type)

    def test_block_sizes(self):
        # With the pre-filter on, the bias test looks at the first block only: a signal that
        # starts at its crest and crosses zero later is "biased" in a 1-frame first block
        # and not in longer ones, so the block size shows in the output.
        src = self.path("in.wav")
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", src, "synth", "0.5", "sine", "440", "0",
            "25", "sine", "660", "0", "25", "tremolo", "3", "90")
        outputs = {}
        for block in (1, 333, 480, 48000):
            with self.subTest(block=block):
                out = self.path("out-%d.wav" % block)
                self.process(src, out, "--block", str(block), "--param", OTHER_TUNING, "--quiet")
                self.assert_matches_library(src, out, "s16", 2, block=block, tuning=OTHER_TUNING)
                outputs[block] = decode_left_justified(out)
        self.assertNotEqual(outputs[1], outputs[480])

    def test_param_reaches_the_library(self):
        for fmt, channels in (("s16", 2), ("s24", 1), ("f32", 6)):
            with self.subTest(format=fmt, channels=channels):
                src, out, plain = self.path("in.wav"), self.path("out.wav"), self.path("p.wav")
                synth(src, channels, fmt)
                self.process(src, out, "--param", OTHER_TUNING, "--quiet")
                self.process(src, plain, "--quiet")
                self.assertNotEqual(decode_left_justified(out), decode_left_justified(plain))
                self.assert_matches_library(src, out, fmt, channels, tuning=OTHER_TUNING)

    def test_out_format_narrows_by_truncation(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2, "s24")
        self.process(src, out, "--out-format", "s16", "--quiet")
        self.assertEqual(soxi(out, "-b"), "16")
        self.assert_matches_library(src, out, "s24", 2, out_bits=16)


# --- Loudness: the report against ffmpeg's ebur128 filter --------------------------------

def ffmpeg_integrated(path):
    result = run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128",
                  "-f", "null", "-"])
    assert result.returncode == 0, result.stderr
    summary = result.stderr[result.stderr.rindex("Summary:"):]
    return float(re.search(r"I:\s+(-?[0-9.]+) LUFS", summary).group(1))


class Loudness(ToolTestCase):
    def test_integrated_loudness_agrees_with_ffmpeg(self):
        # 7.1: ffmpeg weighs the back pair like the side pair (+1.5 dB); BS.1770-4 and the
        # tool weigh channels at +-135 degrees 1.0, so the back pair is silent here.
        cases = [(1, "s16", None), (2, "s24", None), (6, "f32", None),
                 (8, "s16", ["1", "2", "3", "4", "0", "0", "7", "8"])]
        for channels, fmt, remix in cases:
            with self.subTest(channels=channels, format=fmt):
                src, out = self.path("in.wav"), self.path("out.wav")
                synth(src, channels, fmt, seconds=3, remix=remix)
                report = json.loads(self.process(src, out, "--json").stdout)
                measured_in = report["input_loudness"]["integrated_lufs"]
                measured_out = report["output_loudness"]["integrated_lufs"]
                self.assertLessEqual(abs(measured_in - ffmpeg_integrated(src)), 0.1)
                self.assertLessEqual(abs(measured_out - ffmpeg_integrated(out)), 0.1)
                self.assertAlmostEqual(report["integrated_change_lu"],
                                       measured_out - measured_in, places=3)

    def test_sample_peak_is_the_largest_output_sample(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2, "s16", seconds=1)
        report = json.loads(self.process(src, out, "--json").stdout)
        for key, path in (("input_loudness", src), ("output_loudness", out)):
            peak = max(abs(s) for s in decode_left_justified(path)) / 2**31
            self.assertAlmostEqual(report[key]["sample_peak_dbfs"], 20 * math.log10(peak),
                                   places=3)
            self.assertGreaterEqual(report[key]["true_peak_dbtp"],
                                    report[key]["sample_peak_dbfs"] - 0.01)

    def test_short_input_has_no_integrated_loudness(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2, "s16", seconds=0.2)
        report = json.loads(self.process(src, out, "--json").stdout)
        self.assertIsNone(report["input_loudness"]["integrated_lufs"])
        self.assertIsNone(report["integrated_change_lu"])
        text = self.process(src, out).stdout
        self.assertIn("-inf", text)
        self.assertIn("not measurable", text)


# --- Errors: one message, the exit code, no output -----------------------------------------

def limit_file_size():
    """In the child: writes beyond 64 KiB fail. SIGXFSZ keeps its default action, which
    would kill the process; the tool ignores it itself."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


class Errors(ToolTestCase):
    def check(self, args, code, *fragments, out=None, **kwargs):
        result = tool(*args, **kwargs)
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = [l for l in result.stderr.splitlines() if not l.startswith("Try ")]
        self.assertEqual(len(lines), 1, result.stderr)
        for fragment in fragments:
            self.assertIn(fragment, lines[0])
        if out is not None:
            self.assert_no_output(out)
        return lines[0]

    def test_bad_inputs(self):
        good = self.path("good.wav")
        synth(good, 2, "s16", seconds=1)
        with open(good, "rb") as f:
            wav = f.read()
        flac = self.path("good.flac")
        synth(flac, 2, "s16", seconds=1)
        with open(flac, "rb") as f:
            flac_data = f.read()

        def write(name, data):
            with open(self.path(name), "wb") as f:
                f.write(data)
            return self.path(name)

        three = self.path("three.wav")
        synth(three, 3, "s16")
        ulaw = self.path("ulaw.wav")
        sox("-n", "-r", "8000", "-c", "1", "-e", "u-law", ulaw, "synth", "0.5", "sine", "440")
        odd_raw = write("odd.raw", bytes(1001))
        cases = [
            ("missing", self.path("missing.wav"), [], "No such file or directory"),
            ("not audio", write("text.wav", b"this is not audio\n" * 50), [],
             "not a readable audio file"),
            ("empty", write("empty.wav", b""), [], "not a readable audio file"),
            ("truncated wav", write("cut.wav", wav[:len(wav) // 2]), [], "truncated"),
            ("odd wav", write("odd.wav", wav[:len(wav) // 2 + 1]), [], "truncated"),
            ("truncated flac", write("cut.flac", flac_data[:len(flac_data) // 2]), [],
             "corrupt or truncated"),
            ("corrupt flac", write("bad.flac", flac_data[:2000] + bytes(3000) +
                                   flac_data[5000:]), [], "corrupt or truncated"),
            ("truncated raw", odd_raw, ["--raw", "--rate", "48000", "--channels", "2",
                                        "--format", "s16"], "not a whole number"),
            ("3 channels", three, [], "unsupported channel count 3"),
            ("4 raw channels", write("four.raw", bytes(800)),
             ["--raw", "--rate", "48000", "--channels", "4", "--format", "s16"],
             "unsupported channel count 4"),
            ("u-law", ulaw, [], "unsupported sample format"),
        ]
        for label, src, extra, fragment in cases:
            with self.subTest(label):
                out = self.path("out.wav")
                message = self.check(["process", src, out, *extra], 1, fragment, out=out)
                self.assertIn(os.path.basename(src), message)

    def test_bad_param_stops_before_any_output(self):
        src = self.path("in.wav")
        synth(src, 2)
        cases = [
            ("2.0/true/6.0/false/13500/1.0/4000", "Compressor:Slope"),
            ("2.0", "Enable"),
            ("2.0/true", "Parameter"),
            ("////", "version"),
            ("", "the value is empty"),
            ("x" * 600, "longer than"),
        ]
        for value, fragment in cases:
            with self.subTest(param=value[:40]):
                out = self.path("out.wav")
                self.check(["process", src, out, "--param", value], 2, "invalid --param",
                           fragment, out=out)

    def test_bad_output_paths(self):
        src = self.path("in.wav")
        synth(src, 2)
        digest = sha256(src)
        os.link(src, self.path("hardlink.wav"))
        os.symlink(src, self.path("symlink.wav"))
        os.mkdir(self.path("folder"))
        missing = self.path("nodir/out.wav")
        self.check(["process", src, missing], 1, "does not exist", "nodir", out=missing)
        for other in (src, self.path("hardlink.wav"), self.path("symlink.wav"),
                      os.path.join(self.dir, ".", "in.wav")):
            with self.subTest(out=other):
                self.check(["process", src, other], 1, "is the input file")
        self.check(["process", src, self.path("folder")], 1, "is a directory")
        self.assertEqual(sha256(src), digest)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["folder", "hardlink.wav", "in.wav", "symlink.wav"])

    def test_unwritable_output_format(self):
        # Only an explicitly requested sample format that the container cannot hold fails;
        # a container alone takes the nearest sample format (see Keep).
        src = self.path("in.wav")
        synth(src, 2, "f32")
        for name, value in (("out.flac", "flac:f32"), ("out.wav", "flac:f64")):
            with self.subTest(out_format=value):
                out = self.path(name)
                self.check(["process", src, out, "--out-format", value], 1, "cannot write",
                           "32-bit float" if value.endswith("f32") else "64-bit float", out=out)

    def test_failed_write_leaves_nothing(self):
        # A file-size limit makes the writes fail (EFBIG), as a full disk does (ENOSPC).
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2, "s16", seconds=2)
        self.check(["process", src, out], 1, "cannot write", "out.wav", "File too large",
                   out=out, preexec_fn=limit_file_size)

    def test_failure_keeps_an_existing_output(self):
        # Both failures happen while the output is being written.
        src, flac = self.path("in.wav"), self.path("in.flac")
        synth(src, 2, "s16", seconds=2)
        synth(flac, 2, "s16", seconds=2)
        with open(flac, "rb") as f:
            data = f.read()
        with open(flac, "wb") as f:
            f.write(data[:len(data) // 2])
        for label, args, fragment, limit in (
                ("truncated flac", [flac], "corrupt or truncated", None),
                ("write error", [src, "--out-format", "wav"], "File too large",
                 limit_file_size)):
            with self.subTest(label):
                out = self.path("out.wav")
                with open(out, "wb") as f:
                    f.write(b"previous result")
                self.check(["process", args[0], out, *args[1:]], 1, fragment,
                           preexec_fn=limit)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"previous result")
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.flac", "in.wav", "out.wav"])

    def test_interrupted_run_leaves_nothing(self):
        # The input is a FIFO, so the tool is caught mid-file with its temporary output
        # open, waiting for more audio. A write of more than the pipe holds returns only
        # once the tool has read the rest: by then it has passed the creation of its
        # output, which comes before it reads any audio.
        for signo in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signo.name):
                fifo, out = self.path("in.raw"), self.path("out.raw")
                os.mkfifo(fifo)
                proc = subprocess.Popen(
                    [TOOL, "process", fifo, out, "--raw", "--rate", "48000", "--channels", "2",
                     "--format", "s16"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(fifo, "wb") as writer:
                    held = fcntl.fcntl(writer.fileno(), getattr(fcntl, "F_GETPIPE_SZ", 1032))
                    writer.write(bytes(held + 48000 * 4))
                    writer.flush()
                    self.assertIsNone(proc.poll(), "the tool ended early")
                    temporary = re.compile(r"^out\.raw\.partial-%d-[A-Za-z0-9]{6}$" % proc.pid)
                    names = os.listdir(self.dir)
                    self.assertEqual(len([n for n in names if temporary.match(n)]), 1, names)
                    proc.send_signal(signo)
                    self.assertEqual(proc.wait(timeout=10), -signo)
                self.assert_no_output(out)
                os.unlink(fifo)

    def test_bad_usage(self):
        src = self.path("in.wav")
        synth(src, 2)
        out = self.path("out.wav")
        raw = ["--raw", "--rate", "48000", "--channels", "2"]
        cases = [
            ([], "missing command"),
            (["normalize", src, out], "unknown command"),
            (["process", src], "needs IN and OUT"),
            (["process", src, out, out], "one name too many"),
            (["process", src, out, out, out], "2 names too many"),
            (["process", src, out, "-y", "-n"], "exclude each other"),
            (["process", src, out, "-j", "0"], "--jobs"),
            (["analyze"], "needs a FILE"),
            (["process", "-", "-", "-o", self.dir], "standard input"),
            (["process", src, out, "--bogus"], "unknown option --bogus"),
            (["process", src, out, "-x"], "unknown option -x"),
            (["process", src, out, "--block"], "needs a value"),
            (["process", src, out, "--block", "0"], "--block"),
            (["process", src, out, "--block", "12x"], "--block"),
            (["process", src, out, "--block", " 12"], "--block"),
            (["process", src, out, "--block", "99999999999999999999"], "--block"),
            (["process", src, out, "--pcm-type", "4"], "--pcm-type"),
            (["process", src, out, "--pcm-type=-1"], "--pcm-type"),
            (["process", src, out, "--json=yes"], "takes no value"),
            (["process", src, out, "--out-format", "m4a"], "--out-format"),
            (["process", src, out, "--out-format", "wav:s12"], "--out-format"),
            (["process", src, out, *raw], "--raw needs"),
            (["process", src, out, *raw, "--format", "s20"], "--format"),
            (["process", src, out, "--rate", "48000"], "describe --raw"),
            (["process", src, out, "--raw", "--rate", "0", "--channels", "2", "--format",
              "s16"], "--rate"),
            (["demo", self.dir, "--raw"], "does not apply to demo"),
            (["demo", self.dir, "-j", "2"], "option -j does not apply to demo"),
            (["demo", self.dir, "--trace=t.csv"], "option --trace does not apply to demo"),
            (["analyze", src, "--suffix", "-n"], "option --suffix does not apply to analyze"),
            (["frobnicate"], "(process, analyze, demo, tuning or workbench)"),
            (["analyze", "-", src, "-"], "standard input ('-') can be given only once"),
            (["demo", self.dir, "other"], "at most one"),
        ]
        for args, fragment in cases:
            with self.subTest(args=" ".join(args[:1] + args[3:])):
                self.check(args, 2, fragment, out=out)


# --- Cli: help, version, tuning, formats, report, progress bar ----------------------------

class Cli(ToolTestCase):
    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["process", "--help"]):
            result = tool(*args)
            self.assertEqual(result.returncode, 0)
            self.assertIn("Usage:", result.stdout)
            self.assertIn(DEFAULT_TUNING, result.stdout)
            self.assertIn("Exit status", result.stdout)
        result = tool("--version")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(VERSION)
        self.assertIn("soundnormalizer " + VERSION, result.stdout)

    def test_version_names_the_x86_level(self):
        """On x86 --version names the vector kernels in use; MAV_SN_X86_LEVEL=sse2 forces the
        portable ones (and says so where the CPU has more), a level the CPU lacks is clamped
        to the CPU's with a note."""
        if not re.match(r"(x86_64|i.86|amd64)$", os.uname().machine):
            self.skipTest("not an x86 machine")
        env = dict(os.environ)
        env.pop("MAV_SN_X86_LEVEL", None)
        native = tool("--version", env=env)
        self.assertEqual(native.returncode, 0)
        level = re.search(r"^x86 kernels: (sse2|sse41|avx2)$", native.stdout, re.M)
        self.assertTrue(level, native.stdout)
        forced = tool("--version", env={**env, "MAV_SN_X86_LEVEL": "sse2"})
        self.assertIn("x86 kernels: sse2", forced.stdout)
        if level.group(1) != "sse2":
            self.assertIn("forced by MAV_SN_X86_LEVEL; this CPU has " + level.group(1),
                          forced.stdout)
        unknown = tool("--version", env={**env, "MAV_SN_X86_LEVEL": "avx512"})
        self.assertIn("x86 kernels: " + level.group(1) + "\n", unknown.stdout)
        self.assertIn("MAV_SN_X86_LEVEL=avx512 is not sse2, sse41 or avx2", unknown.stderr)
        if level.group(1) != "avx2":
            above = tool("--version", env={**env, "MAV_SN_X86_LEVEL": "avx2"})
            self.assertIn("is above what this CPU has; using " + level.group(1), above.stderr)

    def test_short_and_long_options_agree(self):
        src = self.path("in.wav")
        synth(src, 2)
        os.mkdir(self.path("a"))
        short = tool("process", src, "-o", self.path("a"), "-q", "-v", "-j", "1", "-y")
        long = tool("process", src, "--out-dir=" + self.path("b"), "--quiet", "--verbose",
                    "--jobs=1", "--overwrite")
        self.assertEqual((short.returncode, long.returncode), (0, 0), short.stderr + long.stderr)
        self.assertEqual(sha256(self.path("a/in.wav")), sha256(self.path("b/in.wav")))
        self.assertIn("SoundNormalizerUtil", short.stderr)
        # After --, a name that looks like an option is a file.
        dashed = self.path("-x.wav")
        shutil.copy(src, dashed)
        self.process("--", dashed, self.path("c.wav"), cwd=self.dir)

    def test_man_page_and_completion(self):
        if not MAN_PAGE or not os.path.exists(MAN_PAGE):
            self.skipTest("the man page was not built (help2man missing)")
        with open(MAN_PAGE) as f:
            page = f.read()
        for fragment in (".TH SOUNDNORMALIZER", "process", "analyze", "workbench", "out\\-format",
                         DEFAULT_TUNING):
            self.assertIn(fragment, page)
        if shutil.which("bash") is None:
            self.skipTest("bash is not installed")
        for line, expected in (("soundnormalizer ", "--help --help-all --version analyze demo process tuning workbench"),
                               ("soundnormalizer workbench --", "--help --port --root"),
                               ("soundnormalizer tuning ", "--help -h build curve explain fit"),
                               ("soundnormalizer tuning build --comp-r", "--comp-ratio"),
                               ("soundnormalizer process x.wav --trace-", "--trace-step"),
                               ("soundnormalizer process --out-f", "--out-format"),
                               ("soundnormalizer process x.wav --pcm-type ", "0 1 2 3"),
                               ("soundnormalizer analyze --js", "--json")):
            with self.subTest(line=line):
                script = ('source "%s"; COMP_WORDS=(%s); [[ "%s" == *" " ]] && COMP_WORDS+=(""); '
                          'COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _soundnormalizer; '
                          'printf "%%s\\n" "${COMPREPLY[@]}" | sort | tr "\\n" " "'
                          % (COMPLETION, line, line))
                result = run(["bash", "-c", script])
                self.assertEqual(result.stdout.strip(), expected, result.stderr)

    def test_built_in_tuning_is_the_one_printed(self):
        src, out, explicit = self.path("in.wav"), self.path("a.wav"), self.path("b.wav")
        synth(src, 2)
        report = json.loads(self.process(src, out, "--json").stdout)
        self.assertEqual(report["tuning"], DEFAULT_TUNING)
        self.process(src, explicit, "--param", DEFAULT_TUNING, "--quiet")
        self.assertEqual(sha256(out), sha256(explicit))

    def test_disabled_tuning_copies_audio(self):
        for fmt in ("s16", "s24", "f32"):
            with self.subTest(format=fmt):
                src, out = self.path("in.wav"), self.path("out.wav")
                synth(src, 2, fmt)
                result = self.process(src, out, "--param", DISABLED_TUNING, "--json")
                self.assertFalse(json.loads(result.stdout)["normalizer_active"])
                if FORMATS[fmt][2]:
                    self.assertEqual(wav_float_data(out), wav_float_data(src))
                else:
                    self.assertEqual(decode_left_justified(out), decode_left_justified(src))

    def test_verbose_shows_the_reader_log(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2)
        quiet = self.process(src, out, "--quiet")
        self.assertEqual(quiet.stderr, "")
        self.assertEqual(quiet.stdout, "")
        verbose = self.process(src, out, "--verbose", "--quiet",
                               "--param", "2.0/true/45/false/13500/1.0/4000/0.42")
        self.assertIn("SoundNormalizerUtil", verbose.stderr)
        self.assertIn("normalizerMakeupGain set to default value (6.0)", verbose.stderr)

    def test_out_format(self):
        src = self.path("in.wav")
        synth(src, 2, "s16")
        cases = [("flac", "out.flac", "flac", "16"), ("wav:f32", "out.wav", "wav", "32"),
                 ("aiff:s24", "out.aiff", "aiff", "24"), ("f64", "out.wav", "wav", "64")]
        for value, name, kind, bits in cases:
            with self.subTest(out_format=value):
                out = self.path(name)
                self.process(src, out, "--out-format", value, "--quiet")
                self.assertEqual(soxi(out, "-t"), kind)
                self.assertEqual(soxi(out, "-b"), bits)
                self.assertEqual(decode_left_justified(out), decode_left_justified(
                    self.make_default_output(src)))

    def make_default_output(self, src):
        out = self.path("default.wav")
        if not os.path.exists(out):
            self.process(src, out, "--quiet")
        return out

    def test_raw_output_from_wav(self):
        src, out = self.path("in.wav"), self.path("out.raw")
        synth(src, 2, "s16")
        self.process(src, out, "--out-format", "raw", "--quiet")
        with open(out, "rb") as f:
            raw = f.read()
        self.assertEqual(as_le_ints(raw, "h").tolist(),
                         [s >> 16 for s in decode_left_justified(self.make_default_output(src))])

    def test_text_report(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2, seconds=1)
        text = self.process(src, out).stdout
        for label in ("integrated", "loudness range", "sample peak", "true peak", "LUFS",
                      "dBTP", "change in integrated loudness", "PCM type 0"):
            self.assertIn(label, text)

    def test_progress_bar_only_on_a_terminal(self):
        src, out = self.path("long.wav"), self.path("out.wav")
        synth(src, 1, "s16", seconds=31, rate=8000)
        piped = self.process(src, out, "--quiet")
        self.assertEqual(piped.stderr, "")
        self.assertNotIn("%", self.process(src, out).stderr)

        master, slave = pty.openpty()
        proc = subprocess.Popen([TOOL, "process", src, out], stdout=subprocess.DEVNULL,
                                stderr=slave)
        os.close(slave)
        seen = drain_pty(master)
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertIn(b"100%", seen)
        self.assertIn(b"[####", seen)


# --- Demo ------------------------------------------------------------------------------------

class Demo(ToolTestCase):
    def test_demo_in_a_new_directory(self):
        # The whole missing path is created.
        folder = self.path("new/sub/demo")
        result = tool("demo", folder, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        demo_in, demo_out = os.path.join(folder, "demo-in.wav"), os.path.join(folder,
                                                                               "demo-out.wav")
        for path in (demo_in, demo_out):
            self.assertEqual(soxi(path, "-r"), "48000")
            self.assertEqual(soxi(path, "-c"), "2")
            self.assertEqual(soxi(path, "-b"), "16")
            self.assertAlmostEqual(float(soxi(path, "-D")), 10.0, delta=0.5)
        self.assertEqual(report["input"], demo_in)
        # Quiet and loud passages: the input has a wide loudness range, which the
        # normalizer narrows.
        self.assertGreater(report["input_loudness"]["loudness_range_lu"], 5.0)
        self.assertLess(report["output_loudness"]["loudness_range_lu"],
                        report["input_loudness"]["loudness_range_lu"])
        self.assertEqual(sorted(os.listdir(folder)), ["demo-in.wav", "demo-out.wav"])

    def test_demo_in_the_current_directory_is_repeatable(self):
        first = tool("demo", cwd=self.dir)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn("change in integrated loudness", first.stdout)
        digests = [sha256(self.path(n)) for n in ("demo-in.wav", "demo-out.wav")]
        second = tool("demo", ".", "--quiet", cwd=self.dir)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, "")
        self.assertEqual([sha256(self.path(n)) for n in ("demo-in.wav", "demo-out.wav")],
                         digests)


# --- helpers for the chunks of RIFF and AIFF files -------------------------------------------

def riff_chunks(data):
    """(id, offset of the body, size) of each chunk of a RIFF file."""
    chunks, offset = [], 12
    while offset + 8 <= len(data):
        size = int.from_bytes(data[offset + 4:offset + 8], "little")
        chunks.append((data[offset:offset + 4], offset + 8, size))
        offset += 8 + size + (size & 1)
    return chunks


def riff_chunk(data, ident):
    for cid, body, size in riff_chunks(data):
        if cid == ident:
            return data[body:body + size]
    return None


def with_riff_chunk(data, chunk_id, body):
    """The RIFF file with one more chunk before its data chunk."""
    data = bytearray(data)
    at = data.find(b"data", 12)
    if len(body) & 1:
        body += b"\0"
    data[at:at] = chunk_id + len(body).to_bytes(4, "little") + body
    data[4:8] = (len(data) - 8).to_bytes(4, "little")
    return bytes(data)


def channel_mask(path):
    with open(path, "rb") as f:
        fmt = riff_chunk(f.read(), b"fmt ")
    if fmt is None or int.from_bytes(fmt[0:2], "little") != 0xFFFE:
        return None
    return int.from_bytes(fmt[20:24], "little")


def set_channel_mask(path, mask):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for cid, body, size in riff_chunks(data):
        if cid == b"fmt ":
            assert int.from_bytes(data[body:body + 2], "little") == 0xFFFE, "not extensible"
            data[body + 20:body + 24] = mask.to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(data)


def info_list(fields):
    body = b"INFO"
    for key, value in fields.items():
        text = value.encode() + b"\0"
        if len(text) & 1:
            text += b"\0"
        body += key + len(text).to_bytes(4, "little") + text
    return body


def read_info_list(data):
    chunk = riff_chunk(data, b"LIST")
    fields, offset = {}, 4
    while chunk is not None and offset + 8 <= len(chunk):
        size = int.from_bytes(chunk[offset + 4:offset + 8], "little")
        fields[chunk[offset:offset + 4]] = chunk[offset + 8:offset + 8 + size].rstrip(b"\0").decode()
        offset += 8 + size + (size & 1)
    return fields


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class FifoReader:
    """Reads a FIFO on a thread until its writer closes it."""

    def __init__(self, path):
        import threading
        self.data = b""
        self.thread = threading.Thread(target=self._read, args=(path,))
        self.thread.start()

    def _read(self, path):
        with open(path, "rb") as f:
            self.data = f.read()

    def join(self):
        self.thread.join(timeout=30)
        return self.data


# --- Outputs: symbolic links, FIFOs, standard output; never replace a non-regular file ---------

class Outputs(ToolTestCase):
    def reference_bytes(self, src):
        out = self.path("reference.wav")
        if not os.path.exists(out):
            self.process(src, out, "--quiet")
        return file_bytes(out)

    def test_outputs_that_are_not_plain_names(self):
        src = self.path("in.wav")
        synth(src, 2)
        expected = self.reference_bytes(src)
        os.mkdir(self.path("d"))

        def link_to_file():
            with open(self.path("d/target.wav"), "wb") as f:
                f.write(b"old")
            os.symlink("target.wav", self.path("d/link.wav"))
            return self.path("d/link.wav"), self.path("d/target.wav"), None

        def dangling_link():
            os.symlink("new.wav", self.path("d/dangling.wav"))
            return self.path("d/dangling.wav"), self.path("d/new.wav"), None

        def fifo():
            os.mkfifo(self.path("d/pipe"))
            return self.path("d/pipe"), None, self.path("d/pipe")

        def link_to_fifo():
            # The shape of /dev/stdout: a symbolic link to something that is not a file.
            os.mkfifo(self.path("d/pipe2"))
            os.symlink(self.path("d/pipe2"), self.path("d/stdout"))
            return self.path("d/stdout"), None, self.path("d/pipe2")

        for label, make in (("link to a file", link_to_file), ("dangling link", dangling_link),
                            ("fifo", fifo), ("link to a fifo", link_to_fifo)):
            with self.subTest(label):
                out, written, pipe = make()
                reader = FifoReader(pipe) if pipe else None
                result = self.process(src, out, "--quiet")
                self.assertEqual(result.stdout, "")
                if reader:
                    self.assertEqual(reader.join(), expected)
                    self.assertTrue(os.path.exists(pipe) and not os.path.isfile(pipe))
                else:
                    self.assertEqual(file_bytes(written), expected)
                    self.assertTrue(os.path.islink(out), "the link was replaced")
        leftovers = [n for n in os.listdir(self.path("d")) if "." in n and n.count(".") > 1]
        self.assertEqual(leftovers, [])

    def test_standard_output(self):
        src = self.path("in.wav")
        synth(src, 2)
        expected = self.reference_bytes(src)
        for extra in ([], ["--json"], ["--quiet"]):
            with self.subTest(options=extra):
                result = subprocess.run([TOOL, "process", src, "-", *extra], capture_output=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)
                if "--json" in extra:
                    self.assertEqual(json.loads(result.stderr)["output"], "-")
                elif not extra:
                    self.assertIn(b"change in integrated loudness", result.stderr)
        # Through a pipe, as a user would: `... - | wc -c`.
        piped = subprocess.run("%s process %s - --quiet | wc -c" % (TOOL, src), shell=True,
                               capture_output=True, text=True)
        self.assertEqual(int(piped.stdout), len(expected))

    def test_failure_sends_nothing_down_a_fifo(self):
        fifo = self.path("pipe")
        os.mkfifo(fifo)
        bad = self.path("bad.wav")
        with open(bad, "wb") as f:
            f.write(b"RIFF" + bytes(40))
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            result = tool("process", bad, fifo)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(os.read(fd, 100), b"")
        finally:
            os.close(fd)
        self.assertFalse(os.path.isfile(fifo))

    def test_dash_is_standard_output_for_every_output_file(self):
        """--csv, --trace and --plot take '-' as OUT does: the bytes go to standard output
        and no file named '-' appears; the report then goes to stderr."""
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2)
        csv_header = re.compile(r"^[a-z_0-9]+(,[a-z_0-9]+)+$")
        for args, first_field, report in (
                (["tuning", "curve", DEFAULT_TUNING, "--csv", "-"], "tuning", None),
                (["process", src, out, "--trace", "-"], "frame", "change in integrated loudness"),
                (["process", src, out, "--trace", "-", "--json"], "frame", '"output"')):
            with self.subTest(args=args[:1] + args[3:]):
                result = tool(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertRegex(lines[0], csv_header)
                self.assertEqual(lines[0].split(",")[0], first_field)
                self.assertGreater(len(lines), 100)
                commas = lines[0].count(",")
                self.assertEqual({l.count(",") for l in lines}, {commas}, "not only CSV rows")
                if report:
                    self.assertIn(report, result.stderr)
                self.assertFalse(os.path.exists(self.path("-")))

        # Two streams cannot share standard output, and a picture is not for a terminal.
        for args, fragment in (
                (["process", src, "-", "--trace", "-"], "only one of OUT, --trace and --plot"),
                (["process", src, out, "--trace", "-", "--plot", "-"], "only one of OUT"),
                (["tuning", "curve", DEFAULT_TUNING, "--csv", "-", "--plot", "-"],
                 "cannot both be '-'")):
            with self.subTest(refused=args):
                result = tool(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertIn(fragment, result.stderr)
                self.assertEqual(result.stdout, "")
        os.unlink(out)
        for args in (["tuning", "curve", DEFAULT_TUNING, "--plot", "-"],
                     ["process", src, out, "--plot", "-"]):
            with self.subTest(terminal=args):
                master, slave = pty.openpty()
                proc = subprocess.Popen([TOOL, *args], stdout=slave, stderr=subprocess.PIPE,
                                        cwd=self.dir)
                os.close(slave)
                _, err = proc.communicate(timeout=30)
                seen = drain_pty(master)
                self.assertEqual(proc.returncode, 2)
                self.assertIn(b"not writing a PNG picture to the terminal", err)
                self.assertEqual(seen, b"")
                self.assertFalse(os.path.exists(out))

    def test_trace_appears_whole_or_not_at_all(self):
        bad, trace = self.path("bad.wav"), self.path("t.csv")
        synth(bad, 2, seconds=1)
        with open(bad, "r+b") as f:
            f.truncate(os.path.getsize(bad) // 2)
        result = tool("process", bad, self.path("out.wav"), "--trace", trace)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.wav"])

    def test_standard_input(self):
        src = self.path("in.wav")
        synth(src, 2)
        expected = self.reference_bytes(src)
        raw = self.path("in.raw")
        sox(src, "-t", "raw", "-L", raw)
        raw_reference = self.path("raw-reference.raw")
        raw_args = ["--raw", "--rate", "48000", "--channels", "2", "--format", "s16"]
        self.process(raw, raw_reference, *raw_args, "--quiet")
        for label, data, args, out, reference in (
                ("wav", file_bytes(src), [], "out.wav", expected),
                ("raw", file_bytes(raw), raw_args, "out.raw", file_bytes(raw_reference))):
            with self.subTest(label):
                result = subprocess.run([TOOL, "process", "-", self.path(out), *args, "--json"],
                                        input=data, capture_output=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout)["input"], "-")
                self.assertEqual(file_bytes(self.path(out)), reference)
        # Containers that libsndfile cannot read from a pipe itself (FLAC) are taken in
        # first; sox writes them to a pipe with sizes it could not fill in.
        for container in ("flac", "aiff", "au", "wav"):
            with self.subTest(container=container):
                piped = subprocess.run("sox %s -t %s - | %s process - %s --json" % (
                    src, container, TOOL, self.path("piped.wav")), shell=True,
                    capture_output=True, text=True)
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(json.loads(piped.stdout)["frames"], 24000)
                # (Samples: the FLAC's comment field travels along into the WAV.)
                self.assertEqual(decode_left_justified(self.path("piped.wav")),
                                 decode_left_justified(self.path("reference.wav")))
        both = subprocess.run([TOOL, "process", "-", "-", "--quiet"], input=file_bytes(src),
                              capture_output=True)
        self.assertEqual(both.returncode, 0, both.stderr)
        self.assertEqual(both.stdout, expected)

    def test_modes(self):
        src, new, old = self.path("in.wav"), self.path("new.wav"), self.path("old.wav")
        synth(src, 2)
        with open(old, "wb") as f:
            f.write(b"x")
        os.chmod(old, 0o604)
        for out in (new, old):
            self.process(src, out, "-q", preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(os.stat(new).st_mode & 0o777, 0o644)
        self.assertEqual(os.stat(old).st_mode & 0o777, 0o604)

    def test_no_overwrite(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2)
        with open(out, "wb") as f:
            f.write(b"keep me")
        result = tool("process", src, out, "-n")
        self.assertEqual(result.returncode, 1)
        self.assertIn("exists", result.stderr)
        self.assertEqual(file_bytes(out), b"keep me")
        self.process(src, out, "-y", "-q")
        self.assertEqual(file_bytes(out), self.reference_bytes(src))


# --- Inputs: a header that declares no data, big-endian WAV -------------------------------------

class Inputs(ToolTestCase):
    def test_header_declaring_no_audio_data(self):
        src = self.path("in.wav")
        synth(src, 2, seconds=0.5)
        data = bytearray(file_bytes(src))
        at = data.find(b"data", 12)
        size = int.from_bytes(data[at + 4:at + 8], "little")
        data[at + 4:at + 8] = bytes(4)
        broken = self.path("crashed.wav")
        with open(broken, "wb") as f:
            f.write(data)
        empty = self.path("empty.wav")
        with open(empty, "wb") as f:
            f.write(data[:at + 8])
        intact_out = self.path("intact-out.wav")
        self.process(src, intact_out, "--quiet")
        # CAF: the data chunk holds only its 4-byte edit count by its size.
        caf = self.path("in.caf")
        sox(src, caf)
        data = bytearray(file_bytes(caf))
        at = data.find(b"data", 8)
        data[at + 4:at + 12] = (4).to_bytes(8, "big")
        crashed_caf = self.path("crashed.caf")
        with open(crashed_caf, "wb") as f:
            f.write(data)
        # AIFF: the SSND chunk holds only its offset and block size by its size.
        aiff = self.path("in.aiff")
        sox(src, aiff)
        data = bytearray(file_bytes(aiff))
        at = data.find(b"SSND", 12)
        data[at + 4:at + 8] = (8).to_bytes(4, "big")
        crashed_aiff = self.path("crashed.aiff")
        with open(crashed_aiff, "wb") as f:
            f.write(data)
        for label, path, frames, warned in (("audio after the header", broken, 24000, True),
                                            ("caf", crashed_caf, 24000, True),
                                            ("aiff", crashed_aiff, 24000, True),
                                            ("really empty", empty, 0, False)):
            with self.subTest(label):
                out = self.path("out.wav")
                result = self.process(path, out, "--json")
                report = json.loads(result.stdout)
                self.assertEqual(report["frames"], frames)
                self.assertEqual(int(soxi(out, "-s")), frames)
                if warned:
                    self.assertIn("declares 0 bytes", result.stderr)
                    self.assertIn("%d bytes" % size, result.stderr)
                    self.assertEqual(decode_left_justified(out), decode_left_justified(intact_out))
                else:
                    self.assertEqual(result.stderr, "")

    def test_big_endian_wav(self):
        plain, extensible = self.path("rifx16.wav"), self.path("rifx32.wav")
        sox("-n", "-r", "48000", "-c", "1", "-b", "16", "-B", plain, "synth", "0.3", "sine", "440")
        sox("-n", "-r", "48000", "-c", "2", "-b", "32", "-B", extensible, "synth", "0.3", "sine",
            "440")
        out = self.path("out.wav")
        self.process(plain, out, "--out-format", "s32", "--quiet")
        self.assertEqual(soxi(out, "-b"), "32")
        self.assertEqual(len(decode_left_justified(out)), 14400)
        result = tool("process", extensible, out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("RIFX", result.stderr)
        self.assertIn("extensible", result.stderr)


# --- Keep: container by extension, sample format, channel mask, metadata --------------------------

class Keep(ToolTestCase):
    def test_container_follows_the_extension(self):
        src = self.path("in.wav")
        synth(src, 2, "s24")
        cases = [("out.flac", [], "flac"), ("out.aiff", [], "aiff"), ("out.aif", [], "aiff"),
                 ("out.caf", [], "caf"), ("out.w64", [], "w64"), ("out.au", [], "au"),
                 ("out.FLAC", [], "flac"), ("out.xyz", [], "wav"),
                 ("out2.flac", ["--out-format", "wav"], "wav")]
        for name, extra, kind in cases:
            with self.subTest(out=name, options=extra):
                out = self.path(name)
                self.process(src, out, "--quiet", *extra)
                self.assertEqual(soxi(out, "-t"), kind)
                self.assertEqual(soxi(out, "-b"), "24")
                self.assert_matches_library(src, out, "s24", 2)
        rf64 = self.path("out.rf64")
        self.process(src, rf64, "--quiet")
        self.assertEqual(file_bytes(rf64)[:4], b"RF64")

    def test_nearest_sample_format(self):
        cases = [("f32", "out.flac", "24", "written as 24-bit PCM"),
                 ("s32", "out.flac", "24", "written as 24-bit PCM"),
                 ("s24", "out.caf", "24", None), ("s32", "out.aiff", "32", None),
                 ("f32", "out.caf", "32", None)]
        for fmt, name, bits, note in cases:
            with self.subTest(format=fmt, out=name):
                src, out = self.path("in.wav"), self.path(name)
                synth(src, 2, fmt)
                result = self.process(src, out, "--quiet")
                self.assertEqual(soxi(out, "-b"), bits)
                if note:
                    self.assertIn(note, result.stderr)
                else:
                    self.assertEqual(result.stderr, "")

    def test_20_bit_input_stays_20_bit(self):
        # sox writes no 20-bit WAV: a 24-bit extensible one is marked 20 valid bits, with
        # its samples cut to 20 bits.
        src = self.path("in24.wav")
        synth(src, 2, "s24")
        data = bytearray(file_bytes(src))
        fmt = data.find(b"fmt ") + 8
        self.assertEqual(int.from_bytes(data[fmt:fmt + 2], "little"), 0xFFFE)
        data[fmt + 18:fmt + 20] = (20).to_bytes(2, "little")
        at = data.find(b"data") + 8
        for i in range(at, len(data), 3):
            data[i] &= 0xF0
        twenty = self.path("in20.wav")
        with open(twenty, "wb") as f:
            f.write(data)
        out = self.path("out.wav")
        report = json.loads(self.process(twenty, out, "--json").stdout)
        self.assertIn("20 valid bits", report["input_format"])
        self.assertIn("20 valid bits", report["output_format"])
        written = file_bytes(out)
        body = written.find(b"fmt ") + 8
        self.assertEqual(int.from_bytes(written[body + 18:body + 20], "little"), 20)
        # sox reads no WAV with padded samples: the samples are read here.
        def samples24(blob):
            pcm = riff_chunk(blob, b"data")
            words = bytearray(len(pcm) // 3 * 4)
            words[1::4], words[2::4], words[3::4] = pcm[0::3], pcm[1::3], pcm[2::3]
            return as_le_ints(bytes(words))
        actual = samples24(written)
        self.assertTrue(all(v & 0xFFF == 0 for v in actual))
        expected = truncate(self.reference(samples24(bytes(data)), 2, 2), 20)
        self.assertEqual(actual, expected)
        result = self.process(twenty, self.path("out.flac"), "--quiet")
        self.assertIn("cannot mark 20 valid bits", result.stderr)

    def test_channel_mask(self):
        # 7.1 with the side pair (0x63F: FL FR FC LFE BL BR SL SR), 5.1 with side
        # surrounds (0x60F), and a mono file with a front-centre mask.
        for channels, mask in ((8, 0x63F), (6, 0x60F), (8, 0x6CF)):
            with self.subTest(channels=channels, mask=hex(mask)):
                src, out = self.path("in.wav"), self.path("out.wav")
                synth(src, channels)
                set_channel_mask(src, mask)
                self.process(src, out, "--quiet")
                self.assertEqual(channel_mask(out), mask)
                self.assert_matches_library(src, out, "s16", channels)

    def test_text_fields_and_broadcast_extension(self):
        src = self.path("plain.wav")
        synth(src, 2)
        fields = {b"INAM": "A title", b"IART": "An artist", b"ICMT": "A comment",
                  b"ICRD": "2026-12-31", b"ISFT": "recorder 1.0"}
        description = b"Take 3, booth B"
        bext = (description.ljust(256, b"\0") + b"orig".ljust(32, b"\0") +
                b"ref".ljust(32, b"\0") + b"2026-12-31" + b"12:00:00" + bytes(8) +
                (1).to_bytes(2, "little") + bytes(64) + bytes(10) + bytes(180))
        data = with_riff_chunk(with_riff_chunk(file_bytes(src), b"LIST", info_list(fields)),
                               b"bext", bext)
        tagged = self.path("tagged.wav")
        with open(tagged, "wb") as f:
            f.write(data)
        out = self.path("out.wav")
        self.process(tagged, out, "--quiet")
        written = file_bytes(out)
        kept = read_info_list(written)
        for key, value in fields.items():
            # libsndfile appends its own name to the software field.
            self.assertTrue(kept.get(key, "").startswith(value), (key, kept.get(key)))
        self.assertEqual(riff_chunk(written, b"bext")[:len(description)], description)

        flac = self.path("out.flac")
        self.process(tagged, flac, "--quiet")
        comments = subprocess.run(["soxi", "-a", flac], capture_output=True,
                                  text=True).stdout.lower()
        self.assertIn("title=a title", comments)
        self.assertIn("artist=an artist", comments)

        au = self.path("out.au")
        result = self.process(tagged, au, "--quiet")
        self.assertIn("cannot hold the input's", result.stderr)


# --- Faults of libsndfile that the tool guards against --------------------------------------------

class KnownFaults(ToolTestCase):
    def test_empty_input_as_flac(self):
        src = self.path("empty.wav")
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", src, "trim", "0", "0")
        out = self.path("out.flac")
        result = tool("process", src, out, "--out-format", "flac")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no FLAC header", result.stderr)
        self.assert_no_output(out)
        wav = self.path("out.wav")
        self.assertEqual(json.loads(self.process(src, wav, "--json").stdout)["frames"], 0)
        self.assertEqual(soxi(wav, "-s"), "0")

    def test_aiff_8bit_mono_frame_count(self):
        for seconds, frames in (("0.05", 1103), ("0.04", 882)):
            with self.subTest(frames=frames):
                src, out = self.path("in.wav"), self.path("out.aiff")
                sox("-n", "-r", "22050", "-c", "1", "-b", "16", src, "synth", seconds, "sine",
                    "440")
                self.assertEqual(soxi(src, "-s"), str(frames))
                result = self.process(src, out, "--out-format", "aiff:s8", "--json")
                self.assertEqual(json.loads(result.stdout)["frames"], frames)
                self.assertEqual(soxi(out, "-s"), str(frames))
                self.assertEqual(len(decode_left_justified(out)), frames)
                if frames % 2:
                    self.assertIn("mended the AIFF header", result.stderr)
                else:
                    self.assertEqual(result.stderr, "")


# --- Messages: effective tuning, warnings, JSON -----------------------------------------------------

class Messages(ToolTestCase):
    def test_effective_tuning(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2)
        value = "2.0/true/45/false/20/1.5/4000/2/false/nan"
        result = self.process(src, out, "--param", value, "--json")
        report = json.loads(result.stdout)
        self.assertEqual(report["tuning"], value)
        self.assertEqual(report["effective_tuning"], {
            "version": "2.0", "enable": True, "makeup_gain_db": 6.0, "pre_filter": False,
            "limiter_threshold": 13500, "limiter_slope": 1.0, "compressor_threshold": 4000,
            "compressor_slope": 0.42, "drc_mode": False, "gain_bias24_db": 0.0})
        warnings = [l for l in result.stderr.splitlines() if "warning" in l]
        self.assertEqual(len(warnings), 5, result.stderr)
        for fragment in ("field 3 (makeup gain) '45'", "field 5 (limiter threshold) '20'",
                         "field 6 (limiter slope) '1.5'", "field 8 (compressor slope) '2'",
                         "using the default 0.42", "field 10"):
            self.assertIn(fragment, result.stderr)
        # The same file with the defaults written out gives the same samples.
        again = self.path("again.wav")
        self.process(src, again, "--param", DEFAULT_TUNING, "--quiet")
        self.assertEqual(sha256(out), sha256(again))
        text = self.process(src, out, "--param", "2.0/true/4.5/false/13500/1.0/4000/0.33/true")
        self.assertIn("tuning applied 2.0/true/0/false/13500/1/4000/0.33/true/0", text.stdout)

    def test_mono_24_bit_warning(self):
        cases = [("s24", 1, [], True), ("f32", 1, [], True), ("s32", 1, [], True),
                 ("s16", 1, [], False), ("s24", 1, ["--pcm-type", "0"], False),
                 ("s16", 1, ["--pcm-type", "1"], True), ("s24", 2, [], False),
                 ("s24", 1, ["--param", DISABLED_TUNING], False)]
        for fmt, channels, extra, warned in cases:
            with self.subTest(format=fmt, channels=channels, options=extra):
                src, out = self.path("in.wav"), self.path("out.wav")
                synth(src, channels, fmt)
                result = self.process(src, out, "--quiet", *extra)
                if warned:
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                    self.assertIn("--pcm-type 0", result.stderr)
                else:
                    self.assertEqual(result.stderr, "")

    def test_json_stays_with_quiet_and_no_negative_zero(self):
        src, out = self.path("in.wav"), self.path("out.wav")
        synth(src, 2)
        quiet = self.process(src, out, "--json", "--quiet", "--param", DISABLED_TUNING)
        # The number tokens themselves: the names in the report (of a random temporary
        # folder) may hold "-0".
        negative_zeros = []

        def number(token, kind):
            if token.startswith("-") and kind(token) == 0:
                negative_zeros.append(token)
            return kind(token)

        report = json.loads(quiet.stdout, parse_int=lambda t: number(t, int),
                            parse_float=lambda t: number(t, float))
        self.assertEqual(report["version"], VERSION)
        self.assertEqual(report["integrated_change_lu"], 0.0)
        self.assertEqual(negative_zeros, [], quiet.stdout)
        negative_zero = re.compile(r"(?<![\w.-])-0(\.0*)?(?![\w.])")
        text = self.process(src, out, "--param", DISABLED_TUNING).stdout
        self.assertIsNone(negative_zero.search(text.replace(self.dir, "DIR")), text)
        self.assertIn("change in integrated loudness: 0.0 LU", text)
        self.assertEqual(self.process(src, out, "--quiet").stdout, "")
        self.assertEqual(self.process(src, out, "--no-report").stdout, "")

    def test_json_for_names_that_are_not_utf8(self):
        src = os.path.join(os.fsencode(self.dir), b"caf\xe9.wav")
        synth(os.fsdecode(src), 2)
        out = os.path.join(os.fsencode(self.dir), b"out\xff.wav")
        result = subprocess.run([os.fsencode(TOOL), b"process", src, out, b"--json"],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout.decode("utf-8"))
        self.assertTrue(report["input"].endswith("caf\ufffd.wav"))

    def test_json_error_objects(self):
        src = self.path("in.wav")
        synth(src, 2)
        for args, code, fragment in ((["process", self.path("missing.wav"), self.path("o.wav")],
                                      1, "No such file"),
                                     (["process", src, self.path("o.wav"), "--block", "0"], 2,
                                      "--block"),
                                     (["process", src, self.path("o.wav"), "--param", "2.0"], 2,
                                      "invalid --param")):
            with self.subTest(args=args[-2:]):
                result = tool(*args, "--json")
                self.assertEqual(result.returncode, code)
                error = json.loads(result.stdout)
                self.assertEqual(error["error"]["exit_code"], code)
                self.assertIn(fragment, error["error"]["message"])
                self.assertEqual(error["version"], VERSION)

    def test_extra_report_fields(self):
        # A square wave at full scale with a DC offset: the input has many samples at full
        # scale, and its mean is the offset.
        src, out = self.path("in.wav"), self.path("out.wav")
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", src, "synth", "1", "square", "200",
            "dcshift", "0.1")
        report = json.loads(self.process(src, out, "--json").stdout)
        for key, path in (("input_loudness", src), ("output_loudness", out)):
            samples = decode_left_justified(path)
            at_full_scale = sum(1 for v in samples if v >= 0x7FFF0000 or v == -2**31)
            self.assertEqual(report[key]["full_scale_samples"], at_full_scale, key)
            for c in range(2):
                mean = sum(samples[c::2]) / (len(samples) // 2) / 2**31
                self.assertAlmostEqual(report[key]["dc_offset"][c], mean, places=4)
        self.assertGreater(report["input_loudness"]["full_scale_samples"], 1000)
        measured = report["input_loudness"]
        self.assertAlmostEqual(measured["gating_threshold_lufs"], measured["integrated_lufs"] - 10,
                               delta=0.5)


# --- Analyze ----------------------------------------------------------------------------------------

class Analyze(ToolTestCase):
    def test_analyze_files(self):
        a, b = self.path("a.wav"), self.path("b.flac")
        synth(a, 2, seconds=1)
        synth(b, 6, "s24", seconds=1)
        bad = self.path("bad.wav")
        with open(bad, "wb") as f:
            f.write(b"not audio")
        before = sorted(os.listdir(self.dir))
        expected = [json.loads(self.process(p, self.path("x.wav"), "--json").stdout)
                    ["input_loudness"] for p in (a, b)]
        os.unlink(self.path("x.wav"))
        lines = tool("analyze", a, bad, b, "--json", "-j", "2")
        self.assertEqual(lines.returncode, 1)
        objects = [json.loads(l) for l in lines.stdout.splitlines()]
        self.assertEqual([o["input"] for o in objects], [a, bad, b])
        self.assertEqual(objects[1]["error"]["exit_code"], 1)
        self.assertEqual([objects[0]["loudness"], objects[2]["loudness"]], expected)
        table = tool("analyze", a, b)
        self.assertEqual(table.returncode, 0, table.stderr)
        rows = table.stdout.splitlines()
        self.assertIn("integrated", rows[0])
        self.assertTrue(rows[2].endswith(a) and rows[3].endswith(b), table.stdout)
        self.assertIn("%.1f" % expected[0]["integrated_lufs"], rows[2])
        self.assertEqual(sorted(os.listdir(self.dir)), before)


# --- Batch -------------------------------------------------------------------------------------------

NOBODY = 65534
PARTIAL = re.compile(r"\.partial-(\d+)-[A-Za-z0-9]{6}$")


def as_unprivileged():
    """In the child: root becomes nobody, so that file modes bind as for a user."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def partial_files(folder):
    """The temporary files under folder, as (path, pid)."""
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            m = PARTIAL.search(name)
            if m:
                found.append((os.path.join(root, name), int(m.group(1))))
    return found


class SmallFileSystem:
    """A file system of a few hundred KiB mounted at path: tmpfs, else an ext2 loop file;
    None from mount() when neither can be mounted here (not root, no mount rights)."""

    def __init__(self, path, kib):
        self.path, self.kib, self.mounted = path, kib, False

    def mount(self):
        os.makedirs(self.path, exist_ok=True)
        tried = run(["mount", "-t", "tmpfs", "-o", "size=%dk" % self.kib, "tmpfs", self.path])
        if tried.returncode != 0 and shutil.which("mkfs.ext2"):
            image = self.path + ".img"
            with open(image, "wb") as f:
                f.truncate(self.kib * 1024)
            run(["mkfs.ext2", "-q", "-F", image])
            tried = run(["mount", "-o", "loop", image, self.path])
        self.mounted = tried.returncode == 0
        return tried.stderr.strip() if not self.mounted else None

    def unmount(self):
        if self.mounted:
            run(["umount", self.path])
            self.mounted = False


class Batch(ToolTestCase):
    def make_inputs(self):
        os.mkdir(self.path("in"))
        inputs = []
        for i, (channels, fmt) in enumerate(((2, "s16"), (1, "s24"), (6, "s16"), (2, "f32"))):
            path = self.path("in/f%d.wav" % i)
            synth(path, channels, fmt, seconds=0.5)
            inputs.append(path)
        broken = self.path("in/broken.wav")
        with open(inputs[0], "rb") as f:
            data = f.read()
        with open(broken, "wb") as f:
            f.write(data[:len(data) // 2])
        inputs.insert(2, broken)
        return inputs

    def single_runs(self, inputs, folder, *extra):
        os.mkdir(folder)
        for path in inputs:
            if "broken" not in path:
                self.process(path, os.path.join(folder, os.path.basename(path)), "-q", *extra)

    def test_batch_into_a_folder(self):
        inputs = self.make_inputs()
        self.single_runs(inputs, self.path("single"))
        result = tool("process", *inputs, "-o", self.path("out"), "-j", "3", "--json")
        self.assertEqual(result.returncode, 1)
        lines = [json.loads(l) for l in result.stdout.splitlines()]
        self.assertEqual([l.get("input") for l in lines[:-1]], inputs)
        self.assertIn("error", lines[2])
        self.assertEqual(lines[-1]["summary"], {"files": 5, "succeeded": 4, "failed": 1})
        self.assertIn("broken.wav", result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         sorted(os.listdir(self.path("single"))))
        for name in os.listdir(self.path("single")):
            self.assertEqual(sha256(self.path("out/" + name)), sha256(self.path("single/" + name)))

        text = tool("process", *inputs, "-o", self.path("out2"))
        self.assertEqual(text.returncode, 1)
        self.assertIn("5 files: 4 written, 1 failed", text.stdout)
        self.assertEqual(len(text.stdout.splitlines()), 5)

    def test_batch_all_good_and_suffix(self):
        inputs = [p for p in self.make_inputs() if "broken" not in p]
        # New files get the mode the umask gives, in every thread.
        result = tool("process", *inputs, "--suffix", "-norm", "--out-format", "flac", "-q",
                      "-j", "4", preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        for path in inputs:
            out = path[:-4] + "-norm.flac"
            self.assertEqual(soxi(out, "-t"), "flac")
            self.assertEqual(os.stat(out).st_mode & 0o777, 0o640, out)

    def lone_runs(self, inputs, *extra):
        """Each input processed alone: its output's bytes."""
        os.makedirs(self.path("lone"), exist_ok=True)
        expected = {}
        for i, path in enumerate(inputs):
            out = self.path("lone/%d.wav" % i)
            self.process(path, out, "-q", *extra)
            with open(out, "rb") as f:
                expected[path] = f.read()
        return expected

    def test_batch_failures_leave_the_others_done(self):
        """Each case: a batch in which some inputs fail. The exit code is 1, the summary
        names each failed input with its reason, every other output equals a lone run's,
        a failed input's output is absent (or, with -n, the old file as it was), and no
        temporary file stays."""
        root_user = os.geteuid() == 0
        os.chmod(self.dir, 0o755)  # nobody walks in (as root, modes bind only for nobody)

        def case_dir(name):
            folder = self.path(name)
            os.makedirs(folder + "/in")
            os.chmod(folder, 0o777)
            os.chmod(folder + "/in", 0o777)
            good = []
            for i in range(2):
                path = "%s/in/g%d.wav" % (folder, i)
                synth(path, 2, "s16", seconds=0.3 + 0.1 * i)
                good.append(path)
            return folder, good

        def unreadable_input():
            folder, good = case_dir("unreadable")
            locked = folder + "/in/locked.wav"
            shutil.copy(good[0], locked)
            os.chmod(locked, 0)
            return dict(args=[good[0], locked, good[1], "-o", folder + "/out"], failed=[locked],
                        outputs={g: folder + "/out/" + os.path.basename(g) for g in good},
                        fragment="Permission denied", unprivileged=True)

        def unwritable_directory():
            folder, good = case_dir("unwritable")
            os.mkdir(folder + "/ro")
            stuck = folder + "/ro/r.wav"
            shutil.copy(good[0], stuck)
            os.chmod(folder + "/ro", 0o555)
            return dict(args=[good[0], stuck, good[1], "--suffix", "-n"], failed=[stuck],
                        outputs={g: g[:-4] + "-n.wav" for g in good},
                        fragment="cannot create a file beside", unprivileged=True)

        def disk_full():
            folder, good = case_dir("full")
            big = folder + "/in/big.wav"
            synth(big, 2, "s16", seconds=6)  # 1.1 MiB: more than the file system holds
            small = SmallFileSystem(folder + "/out", 640)
            refused = small.mount()
            if refused is not None:
                return dict(skip="no small file system can be mounted here (%s)" % refused)
            # One job: the small files are on the file system before and after the big one.
            return dict(args=[good[0], big, good[1], "-o", folder + "/out", "-j", "1"],
                        failed=[big],
                        outputs={g: folder + "/out/" + os.path.basename(g) for g in good},
                        fragment="No space left on device", cleanup=small.unmount)

        def name_collision():
            folder, good = case_dir("collision")
            twins = []
            for sub, src in (("a", good[0]), ("b", good[1])):
                os.mkdir("%s/%s" % (folder, sub))
                twins.append("%s/%s/x.wav" % (folder, sub))
                shutil.copy(src, twins[-1])
            return dict(args=[good[0], twins[0], twins[1], good[1], "-o", folder + "/out"],
                        failed=twins,
                        outputs={g: folder + "/out/" + os.path.basename(g) for g in good},
                        fragment="would both be written to", absent=[folder + "/out/x.wav"])

        def output_is_another_input():
            folder, good = case_dir("chain")
            # g0 -> g0-n.wav, which is an input of the same batch.
            chained = folder + "/in/g0-n.wav"
            shutil.copy(good[1], chained)
            return dict(args=[good[0], chained, good[1], "--suffix", "-n"], failed=[good[0]],
                        outputs={chained: folder + "/in/g0-n-n.wav",
                                 good[1]: folder + "/in/g1-n.wav"},
                        fragment="it is also an input of this batch")

        def existing_output_with_no_overwrite():
            folder, good = case_dir("existing")
            os.mkdir(folder + "/out")
            kept = folder + "/out/g1.wav"
            with open(kept, "wb") as f:
                f.write(b"old result")
            return dict(args=[good[0], good[1], "-o", folder + "/out", "-n"], failed=[good[1]],
                        outputs={good[0]: folder + "/out/g0.wav"},
                        fragment="it exists (-n never overwrites)", old={kept: b"old result"})

        for make in (unreadable_input, unwritable_directory, disk_full, name_collision,
                     output_is_another_input, existing_output_with_no_overwrite):
            with self.subTest(make.__name__):
                case = make()
                try:
                    self.check_failed_batch(case, root_user)
                finally:
                    case.get("cleanup", lambda: None)()

    def check_failed_batch(self, case, root_user):
        if "skip" in case:
            print("\nSKIPPED: %s" % case["skip"], file=sys.stderr)
            self.skipTest(case["skip"])
        preexec = None
        if case.get("unprivileged") and root_user:
            preexec = as_unprivileged
            # File modes bind only for another user, who must be able to run the tool: a
            # build inside a folder only root may enter (a private temporary one) cannot.
            try:
                reachable = tool("--version", preexec_fn=preexec).returncode == 0
            except OSError:
                reachable = False
            if not reachable:
                reason = "the user nobody cannot run %s (a folder above it is private)" % TOOL
                print("\nSKIPPED: %s" % reason, file=sys.stderr)
                self.skipTest(reason)
        expected = self.lone_runs(list(case["outputs"]))
        result = tool("process", *case["args"], preexec_fn=preexec)
        self.assertEqual(result.returncode, 1, result.stderr)
        inputs = [a for a in case["args"] if a.endswith(".wav")]
        self.assertIn("%d files: %d written, %d failed" % (
            len(inputs), len(inputs) - len(case["failed"]), len(case["failed"])),
            result.stdout)
        summary = result.stderr[result.stderr.index("files failed:"):].splitlines()[1:]
        self.assertEqual([l.split(": ", 1)[0].strip() for l in summary], case["failed"])
        for line in summary:
            self.assertIn(case["fragment"], line)
        for src, out in case["outputs"].items():
            with open(out, "rb") as f:
                self.assertEqual(f.read(), expected[src], out)
        for out in case.get("absent", []):
            self.assertFalse(os.path.exists(out), out)
        for out, data in case.get("old", {}).items():
            with open(out, "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertEqual(partial_files(self.dir), [])

    def test_killed_batch_leaves_each_output_absent_or_whole(self):
        """SIGKILL at each point the batch reports, from its start to its last file: after
        the lines of k files (k = 0 to all). Each output is then absent, the old file
        (replaced with -y, the default) or byte for byte a lone run's output, never a part,
        and the k files reported are written; what stays besides is a plainly temporary
        file of the killed process, which the next run removes. The other workers are
        mid-file when the kill comes, wherever the machine's speed has them."""
        os.mkdir(self.path("in"))
        inputs = []
        for i in range(12):
            inputs.append(self.path("in/k%02d.wav" % i))
            synth(inputs[-1], 2, "s16", seconds=1.5)
        expected = self.lone_runs(inputs)
        names = [os.path.basename(p) for p in inputs]
        old = b"the previous result"

        def fresh(folder):
            os.mkdir(folder)
            for name in names[::2]:  # half of the outputs exist already
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(old)

        def batch(folder):
            return [TOOL, "process", *inputs, "-o", folder, "-j", "4"]

        leftovers = 0
        for k in range(len(inputs) + 1):
            folder = self.path("killed%d" % k)
            fresh(folder)
            proc = subprocess.Popen(batch(folder), stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            # Each file's line comes in input order, once that file is written.
            reported = [proc.stdout.readline().decode() for _ in range(k)]
            proc.kill()
            proc.wait()
            proc.stdout.close()
            context = "killed after the lines of %d of %d files" % (k, len(inputs))
            for src, line in zip(inputs, reported):
                self.assertTrue(line.startswith(src + " -> "), "%s: line %r" % (context, line))
            temporaries = partial_files(folder)
            for path, pid in temporaries:
                self.assertEqual(pid, proc.pid, context)
                self.assertIn(PARTIAL.sub("", os.path.basename(path)), names, context)
            leftovers += len(temporaries)
            present = [n for n in os.listdir(folder) if not PARTIAL.search(n)]
            for name in names[:k]:
                self.assertIn(name, present, "%s: a reported file is missing" % context)
            for name in present:
                self.assertIn(name, names, context)
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                allowed = [expected[inputs[names.index(name)]]]
                if names.index(name) % 2 == 0 and names.index(name) >= k:
                    allowed.append(old)
                # Not assertIn: its message would hold the bytes.
                self.assertTrue(data in allowed, "%s: %d bytes, neither a lone run's output "
                                "nor the old file; %s" % (name, len(data), context))
            # The next run completes the batch and removes what the killed one left.
            again = run(batch(folder))
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(partial_files(folder), [], context)
            self.assertEqual(again.stderr.count("left by an interrupted run"), len(temporaries))
            for name, src in zip(names, inputs):
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), expected[src], context)
        print("\n%d kills left %d temporary files, each removed by the next run"
              % (len(inputs) + 1, leftovers), file=sys.stderr)

    def test_gnu_parallel_gives_the_same_files(self):
        if shutil.which("parallel") is None:
            self.skipTest("GNU parallel is not installed")
        inputs = [p for p in self.make_inputs() if "broken" not in p]
        os.mkdir(self.path("spread"))
        # The command line of docs/tool.md (Batch), with this machine (":") as the only host.
        hosts = self.path("hosts.txt")
        with open(hosts, "w") as f:
            f.write("2/:\n")
        result = run(["parallel", "--sshloginfile", hosts, "--will-cite", "-j", "100%", TOOL,
                      "process", "{}", self.path("spread") + "/{/}", "-q", ":::", *inputs])
        self.assertEqual(result.returncode, 0, result.stderr)
        batch = tool("process", *inputs, "-o", self.path("batch"), "-q")
        self.assertEqual(batch.returncode, 0, batch.stderr)
        for path in inputs:
            name = os.path.basename(path)
            self.assertEqual(sha256(self.path("spread/" + name)), sha256(self.path("batch/" + name)))


GROUPS = {cls.__name__: cls for cls in (Formats, Reference, Loudness, Errors, Cli, Demo, Outputs,
                                          Inputs, Keep, KnownFaults, Messages, Analyze, Batch)}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        print("usage: test_tool.py {%s}" % "|".join(GROUPS), file=sys.stderr)
        return 2
    group = sys.argv[1]
    for name, program in (("SOUNDNORMALIZER", TOOL), ("REFERENCE_HOST", REFERENCE)):
        if not program or not os.access(program, os.X_OK):
            print("%s is not an executable: %r" % (name, program), file=sys.stderr)
            return 1
    needed = ["sox", "soxi"] + (["ffmpeg"] if group == "Loudness" else [])
    missing = [p for p in needed if shutil.which(p) is None]
    if missing:
        print("skipped: %s not installed" % ", ".join(missing), file=sys.stderr)
        return SKIP
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
