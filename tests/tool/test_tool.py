#!/usr/bin/env python3
"""End-to-end tests of the soundnormalizer tool (Python 3 standard library only).

Inputs are made by sox and outputs read back by sox; the tool's samples are held against
those of soundnormalizer_reference_host, a minimal host of the library fed the same blocks
with the same tuning; its loudness report is held against ffmpeg's ebur128 filter.

    test_tool.py GROUP     GROUP: Formats, Reference, Loudness, Errors, Cli or Demo

Environment: SOUNDNORMALIZER (the tool), REFERENCE_HOST, SOUNDNORMALIZER_VERSION.
Exits 77 (skipped, for CTest) when sox, or for the Loudness group ffmpeg, is missing.
"""

import array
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
import unittest

TOOL = os.environ.get("SOUNDNORMALIZER", "")
REFERENCE = os.environ.get("REFERENCE_HOST", "")
VERSION = os.environ.get("SOUNDNORMALIZER_VERSION", "")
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
            ("", "Fail to detect"),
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
        src, out = self.path("in.wav"), self.path("out.flac")
        synth(src, 2, "f32")
        self.check(["process", src, out, "--out-format", "flac"], 1, "FLAC cannot hold",
                   out=out)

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
        # open, waiting for more audio.
        for signo in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signo.name):
                fifo, out = self.path("in.raw"), self.path("out.raw")
                os.mkfifo(fifo)
                proc = subprocess.Popen(
                    [TOOL, "process", fifo, out, "--raw", "--rate", "48000", "--channels", "2",
                     "--format", "s16"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(fifo, "wb") as writer:
                    writer.write(bytes(48000 * 4))
                    writer.flush()
                    for _ in range(500):
                        if any(n.startswith("out.raw.") for n in os.listdir(self.dir)):
                            break
                        proc.poll()
                        self.assertIsNone(proc.returncode, "the tool ended early")
                        select.select([], [], [], 0.01)
                    else:
                        self.fail("no temporary output appeared")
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
            (["process", src, out, out], "needs IN and OUT"),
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
            (["process", src, out, "--out-format", "mp3"], "--out-format"),
            (["process", src, out, "--out-format", "wav:s12"], "--out-format"),
            (["process", src, out, *raw], "--raw needs"),
            (["process", src, out, *raw, "--format", "s20"], "--format"),
            (["process", src, out, "--rate", "48000"], "describe --raw"),
            (["process", src, out, "--raw", "--rate", "0", "--channels", "2", "--format",
              "s16"], "--rate"),
            (["demo", self.dir, "--raw"], "does not apply to demo"),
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

    def test_container_mismatch_note(self):
        src, out = self.path("in.wav"), self.path("out.flac")
        synth(src, 2)
        result = self.process(src, out, "--quiet")
        self.assertIn("--out-format flac", result.stderr)
        self.assertEqual(soxi(out, "-t"), "wav")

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
        seen = b""
        while True:
            ready, _, _ = select.select([master], [], [], 10)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertIn(b"100%", seen)
        self.assertIn(b"[####", seen)


# --- Demo ------------------------------------------------------------------------------------

class Demo(ToolTestCase):
    def test_demo_in_a_new_directory(self):
        folder = self.path("demo")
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


GROUPS = {cls.__name__: cls for cls in (Formats, Reference, Loudness, Errors, Cli, Demo)}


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
