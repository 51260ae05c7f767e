#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of the tuning workbench of soundnormalizer: tuning explain, build and
curve, and process --trace/--plot, as a user runs them. The pictures are checked for
format, size and content with matplotlib, the plotting library the tool uses.

Environment: SOUNDNORMALIZER (the tool). Exits 77 (skipped, for CTest) when
/usr/bin/python3 has no matplotlib.
"""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave
import math
import struct

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.image
except ImportError:
    print("matplotlib is missing for /usr/bin/python3: skipped")
    sys.exit(77)

TOOL = os.environ.get("SOUNDNORMALIZER", "")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "plot_tuning.py")
DEFAULT = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"
OTHER = "2.0/true/3.5/true/12000/0.9/3000/0.5/false/1.5"
PNG_SIZE = (700, 1000)  # rows, columns: 10 x 7 inches at 100 dpi


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def write_tone(path, seconds=1.0, rate=48000):
    """Stereo 16-bit: a 440 Hz tone that swells through both thresholds."""
    frames = int(seconds * rate)
    data = bytearray()
    for i in range(frames):
        v = (0.05 + 0.9 * i / frames) * math.sin(2 * math.pi * 440 * i / rate)
        data += struct.pack("<hh", int(v * 32767), int(-0.5 * v * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data))


class Workbench(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def assertPicture(self, path):
        """A PNG of the stated size with more than a few colours, or an SVG with drawn
        paths and text."""
        self.assertTrue(os.path.exists(path), path)
        if path.endswith(".png"):
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            image = matplotlib.image.imread(path)
            self.assertEqual(image.shape[:2], PNG_SIZE)
            colours = {tuple(p) for p in image[::7, ::7].reshape(-1, image.shape[2]).tolist()}
            self.assertGreater(len(colours), 20)
        else:
            with open(path) as f:
                svg = f.read()
            self.assertIn("<svg", svg)
            self.assertGreater(svg.count("<path"), 20)
            # Text is drawn as glyph paths in groups named text_N.
            self.assertTrue("<text" in svg or 'id="text_' in svg)

    def test_explain_text_json_and_rejection(self):
        r = tool("tuning", "explain", "2.0/true/12.5dB/false/010/1.0/65566/0.42")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("a leading 0 means octal: read as 8", r.stdout)
        self.assertIn("65566 kept as its low 16 bits = 30", r.stdout)
        self.assertIn("the rest 'dB' ignored", r.stdout)
        self.assertIn("mono 24-bit path", r.stdout)
        r = tool("tuning", "explain", DEFAULT, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        j = json.loads(r.stdout)
        self.assertEqual(j["paths"]["16"]["compressor"]["ratio"], "1.72:1")
        self.assertEqual(j["paths"]["16"]["limiter"]["ratio"], "inf:1")
        self.assertEqual(j["paths"]["16"]["makeup"]["q12"], 8172)
        self.assertFalse(j["paths"]["mono24"]["reached"])
        self.assertEqual(j["fields"][4]["applied"], 13500)
        self.assertEqual(j["fields"][7]["applied"], 0.42)
        self.assertIs(j["fields"][1]["applied"], True)
        self.assertEqual(j["log"][0]["text"], "product.mav.normalizer.param = " + DEFAULT)
        for value, reason in (("2.0/true", "Parameter"), ("", "Fail to detect")):
            r = tool("tuning", "explain", value, "--json")
            self.assertEqual(r.returncode, 2)
            self.assertIn(reason, r.stderr)
            self.assertEqual(json.loads(r.stdout)["error"]["exit_code"], 2)

    def test_usage_errors_name_the_tuning_command(self):
        for args, message in (
                ([], "tuning needs a command: explain, build, curve or fit"),
                (["foo"], "unknown tuning command 'foo' (explain, build, curve or fit)"),
                (["explain"], "tuning explain needs a VALUE"),
                (["curve", "--csv", "x.csv"], "tuning curve needs at least one VALUE"),
                (["curve", DEFAULT, "--bogus"], "unknown option --bogus for tuning curve"),
                (["explain", DEFAULT, "extra"], "unexpected argument 'extra' for tuning explain"),
                (["build", "--makeup"], "option --makeup needs a value")):
            with self.subTest(args=args):
                r = tool("tuning", *args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("soundnormalizer: " + message + "\n", r.stderr)

    def test_script_reports_missing_matplotlib(self):
        """The first python3 on PATH may lack matplotlib: the script then exits 3, which
        the tool turns into its message."""
        for python in ("python3", "/usr/local/bin/python3"):
            found = shutil.which(python)
            if found and os.path.realpath(found) != os.path.realpath("/usr/bin/python3"):
                has = subprocess.run([found, "-c", "import matplotlib"], capture_output=True)
                if has.returncode != 0:
                    r = subprocess.run([found, "-I", SCRIPT, "curve", "x.json", "x.png"],
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 3)
                    self.assertIn("python3-matplotlib", r.stderr)
                    return
        self.skipTest("no python3 without matplotlib to try")

    def test_build_prints_a_value_that_explain_accepts(self):
        r = tool("tuning", "build", "--makeup", "3.5", "--comp-dbfs", "-20", "--comp-ratio",
                 "2", "--limit-dbfs", "-8.7", "--limit-ratio", "10", "--bias", "1.5",
                 "--prefilter")
        self.assertEqual(r.returncode, 0, r.stderr)
        value = r.stdout.splitlines()[0]
        self.assertEqual(value, "2.0/true/3.5/true/12035/0.9/3277/0.5/false/1.5")
        self.assertIn("rounding:", r.stdout)
        self.assertEqual(tool("tuning", "explain", value).returncode, 0)
        r = tool("tuning", "build", "--json")
        self.assertEqual(json.loads(r.stdout)["value"],
                         "2.0/true/6/false/13500/1/4000/0.42/false/0")
        for args in (["--comp-ratio", "0.5"], ["--limit-dbfs", "3"], ["--makeup", "x"]):
            self.assertEqual(tool("tuning", "build", *args).returncode, 2, args)

    def integrated(self, wav, value):
        """The integrated loudness that process reports for wav with tuning value."""
        r = tool("process", wav, self.path("out.wav"), "--param", value, "--json", "-y")
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)["output_loudness"]["integrated_lufs"]

    def test_build_target_lufs_finds_the_nearest_makeup_step(self):
        quiet, loud = self.path("quiet.wav"), self.path("loud.wav")
        write_tone(quiet, seconds=2.0)
        subprocess.run(["sox", "-v", "2.5", quiet, loud], capture_output=True, check=True)
        subprocess.run(["sox", "-v", "0.3", quiet, self.path("q.wav")], check=True)
        quiet = self.path("q.wav")
        r = tool("tuning", "build", "--target-lufs", "-18", "--on", quiet, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        target = json.loads(r.stdout)["target"]
        value = json.loads(r.stdout)["value"]
        self.assertTrue(target["reached"], target)
        # What process gives with the offered value is what the search measured, and the
        # Q12 steps on either side fall on either side of the target.
        self.assertAlmostEqual(self.integrated(quiet, value), target["result_lufs"], places=4)
        steps = {s["makeup_q12"]: s["lufs"] for s in target["steps"]}
        below = max(q for q, l in steps.items() if l is not None and l < -18)
        above = min(q for q, l in steps.items() if l is not None and l >= -18)
        self.assertEqual(above - below, 1)
        self.assertIn(target["makeup_q12"], (below, above))
        # Several files: the loudest one or their mean meets the target.
        for match in ("loudest", "mean"):
            with self.subTest(match=match):
                r = tool("tuning", "build", "--target-lufs", "-20", "--on", quiet, loud,
                         "--match", match, "--json")
                self.assertEqual(r.returncode, 0, r.stderr)
                t = json.loads(r.stdout)["target"]
                lufs = [f["integrated_lufs"] for f in t["files"]]
                got = max(lufs) if match == "loudest" else sum(lufs) / len(lufs)
                self.assertAlmostEqual(got, t["result_lufs"], places=6)
        # Targets out of reach: the end of the range, with the reason.
        for lufs, makeup, reason in (("-60", "0", "lowest the tuning holds"),
                                     ("-1", None, "highest makeup gain")):
            r = tool("tuning", "build", "--target-lufs", lufs, "--on", quiet, "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            t = json.loads(r.stdout)["target"]
            self.assertFalse(t["reached"])
            self.assertIn(reason, t["note"])
            if makeup is not None:
                self.assertEqual(t["makeup_db"], makeup)

    def test_build_target_lufs_usage_errors(self):
        wav = self.path("t.wav")
        write_tone(wav, seconds=0.5)
        silent = self.path("silent.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", silent, "trim", "0",
                        "1"], check=True)
        for args, message in (
                (["--target-lufs", "-16"], "--target-lufs needs --on FILE"),
                (["--on", wav], "--on needs --target-lufs"),
                (["--target-lufs", "-16", "--on", wav, "--makeup", "3"], "exclude each other"),
                (["--target-lufs", "-16", "--on", wav, "--match", "max"], "--match"),
                (["--target-lufs", "x", "--on", wav], "--target-lufs"),
                (["--target-lufs", "3", "--on", wav], "at or below 0 LUFS"),
                (["--target-lufs", "-16", "--on", wav, "--drc"], "DRC mode"),
                (["--target-lufs", "-16", "--on", self.path("missing.wav")], "missing.wav")):
            with self.subTest(args=args):
                r = tool("tuning", "build", *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
        r = tool("tuning", "build", "--target-lufs", "-16", "--on", silent, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no measurable loudness", json.loads(r.stdout)["target"]["note"])

    def test_curve_csv_and_pictures(self):
        for ext in ("png", "svg"):
            out = self.path("curve." + ext)
            r = tool("tuning", "curve", DEFAULT, OTHER, "--plot", out, "--csv",
                     self.path("curve.csv"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertPicture(out)
        with open(self.path("curve.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 2 * 2 * 901)  # two tunings, two paths, 0.1 dB steps
        self.assertEqual({r["region"] for r in rows}, {"below", "compressor", "limiter"})
        r = tool("tuning", "curve", DEFAULT, "--plot", self.path("curve.pdf"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(".png or .svg", r.stderr)
        self.assertEqual(tool("tuning", "curve", DEFAULT).returncode, 2)
        self.assertEqual(tool("tuning", "curve", DEFAULT, "2.0", "--csv",
                              self.path("x.csv")).returncode, 2)

    def test_plot_to_a_pipe_is_a_png(self):
        """--plot - writes the PNG picture to standard output (a pipe here), nothing else,
        and no file named '-'."""
        src = self.path("in.wav")
        write_tone(src, seconds=0.5)
        for args in (["tuning", "curve", DEFAULT, OTHER, "--plot", "-"],
                     ["process", src, self.path("out.wav"), "--plot", "-"]):
            with self.subTest(args=args[:2]):
                r = subprocess.run([TOOL, *args], capture_output=True, cwd=self.dir.name)
                self.assertEqual(r.returncode, 0, r.stderr)
                picture = self.path("piped.png")
                with open(picture, "wb") as f:
                    f.write(r.stdout)
                self.assertPicture(picture)
                self.assertFalse(os.path.exists(self.path("-")))

    def test_process_trace_and_plot(self):
        src = self.path("in.wav")
        write_tone(src)
        for ext in ("png", "svg"):
            r = tool("process", src, self.path("out.wav"), "--trace", self.path("t.csv"),
                     "--plot", self.path("trace." + ext))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertPicture(self.path("trace." + ext))
        self.assertIn("max gain reduction", r.stderr)
        with open(self.path("t.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual({r["channel"] for r in rows}, {"0", "1"})
        frames = sorted({int(r["frame"]) for r in rows})
        self.assertEqual(frames[1], 48)  # 1 ms at 48 kHz
        self.assertIn(480, frames)  # a block start (--block 480)
        r = tool("process", src, self.path("out.wav"), "--trace", self.path("t.csv"),
                 "--trace-step", "480", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        with open(self.path("t.csv"), newline="") as f:
            self.assertEqual(len(list(csv.DictReader(f))), 2 * 100)
        # Misuse.
        for args, fragment in (
                (["--trace-step", "0", "--trace", self.path("t.csv")], "--trace-step"),
                (["--trace-step", "10"], "needs --trace"),
                (["--plot", self.path("t.jpg")], ".png or .svg")):
            r = tool("process", src, self.path("out.wav"), *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(fragment, r.stderr)
        for name in (src, self.path("out.wav")):
            r = tool("process", src, self.path("out.wav"), "--trace", name)
            self.assertEqual(r.returncode, 2, name)
            self.assertIn("may not be IN or OUT", r.stderr)
        self.assertGreater(os.path.getsize(src), 1000)  # the input is untouched
        # A trace that cannot be written is a failure of the run.
        for name in ("/dev/full", self.path("missing/t.csv")):
            r = tool("process", src, self.path("out.wav"), "--trace", name, "-q")
            self.assertEqual(r.returncode, 1, name)
            self.assertIn("cannot write the trace", r.stderr)
        r = tool("process", src, "-o", self.path("batch"), "--trace", self.path("t.csv"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("not a batch", r.stderr)


if __name__ == "__main__":
    if not TOOL:
        sys.exit("SOUNDNORMALIZER is not set")
    unittest.main()
