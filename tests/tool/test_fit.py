#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of soundnormalizer tuning fit and process --target-lufs, as a user runs
them: the table of a value equals process then analyze of each file, the result does not
depend on -j, bad files are named and left out, Ctrl-C leaves no half-written output.

Environment: SOUNDNORMALIZER (the tool). Standard library only; the picture is checked
only when /usr/bin/python3 has matplotlib.
"""

import json
import math
import os
import pty
import random
import select
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

TOOL = os.environ.get("SOUNDNORMALIZER", "")
DEFAULT = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def write_wav(path, seconds, seed, kind, channels=2, rate=16000):
    """Speech-like (noise in syllables and pauses) or music-like (partials that swell),
    16-bit, at a level of its own from a fixed seed."""
    r = random.Random(seed)
    gain = 10 ** ((-36 + 24 * r.random()) / 20)
    frames = int(seconds * rate)
    env = lp = 0.0
    segment = 0
    target = 0.0
    data = bytearray()
    for i in range(frames):
        if kind == "speech":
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
            v = 0.6 * (math.sin(2 * math.pi * 220 * t) + 0.5 * math.sin(2 * math.pi * 331 * t))
            v *= 0.55 + 0.45 * math.sin(2 * math.pi * 0.3 * t)
        s = max(-32768, min(32767, int(v * gain * 32768)))
        data += struct.pack("<h", s) * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data))


class Fit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        os.makedirs(os.path.join(d, "speech", "more"))
        os.makedirs(os.path.join(d, "music"))
        write_wav(os.path.join(d, "speech", "a.wav"), 2.5, 1, "speech", channels=1)
        write_wav(os.path.join(d, "speech", "more", "b.wav"), 2.5, 2, "speech")
        write_wav(os.path.join(d, "music", "c.wav"), 2.5, 3, "music")
        with open(os.path.join(d, "music", "notes.txt"), "w") as f:
            f.write("not audio, and not taken from the folder")
        cls.speech = os.path.join(d, "speech")
        cls.music = os.path.join(d, "music")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_fit_with_classes_json_csv_and_threads(self):
        args = ["tuning", "fit", "--class", "speech=" + self.speech, "--class",
                "music=" + self.music, "--fields", "makeup,limiter-slope",
                "--target-lufs", "-18"]
        one = tool(*args, "-j", "1", "--json", self.path("one.json"), "--csv",
                   self.path("table.csv"))
        self.assertEqual(one.returncode, 0, one.stderr)
        many = tool(*args, "-j", "4", "--json", self.path("many.json"))
        self.assertEqual(many.returncode, 0, many.stderr)
        with open(self.path("one.json")) as f:
            text = f.read()
        with open(self.path("many.json")) as f:
            self.assertEqual(text, f.read())  # the same value, table and counts
        j = json.loads(text)
        self.assertEqual(j["fields"], ["makeup", "limiter-slope"])
        self.assertGreater(j["evaluations"], 10)
        self.assertEqual(len(j["values"]), 1)
        self.assertEqual(j["values"][0]["value"], j["fitted"])
        names = [(f["class"], os.path.basename(f["file"])) for f in j["values"][0]["files"]]
        self.assertEqual(sorted(names), [("music", "c.wav"), ("speech", "a.wav"),
                                         ("speech", "b.wav")])
        self.assertEqual(sorted(c["class"] for c in j["classes"]), ["music", "speech"])
        self.assertEqual(j["left_out"], [])
        # The text names the value and the evaluations; --csv has a row per file.
        self.assertIn("fitted: " + j["fitted"], one.stdout)
        self.assertIn("evaluations: %d" % j["evaluations"], one.stdout)
        self.assertIn("class speech alone:", one.stdout)
        with open(self.path("table.csv")) as f:
            self.assertEqual(len(f.read().splitlines()), 1 + 3)

    def test_evaluate_equals_process_then_analyze(self):
        values = [DEFAULT, "2.0/true/11.5/true/9000/0.9/2500/0.7/false/0"]
        r = tool("tuning", "fit", "--on", self.speech, self.music, "--evaluate", *values,
                 "--json", "-")
        self.assertEqual(r.returncode, 0, r.stderr)
        j = json.loads(r.stdout)
        self.assertNotIn("fitted", j)
        self.assertEqual([v["value"] for v in j["values"]], values)
        for v in j["values"]:
            for f in v["files"]:
                out = self.path("processed.wav")
                p = tool("process", "--param", v["value"], "-y", "-q", f["file"], out)
                self.assertEqual(p.returncode, 0, p.stderr)
                after = json.loads(tool("analyze", "--json", out).stdout)["loudness"]
                before = json.loads(tool("analyze", "--json", f["file"]).stdout)["loudness"]
                for key in ("integrated_lufs", "loudness_range_lu", "true_peak_dbtp",
                            "sample_peak_dbfs", "full_scale_samples"):
                    self.assertEqual(f["after"][key], after[key], (v["value"], f["file"], key))
                    self.assertEqual(f["before"][key], before[key], (f["file"], key))

    def test_bad_inputs_are_named_and_left_out(self):
        bad = os.path.join(self.tmp.name, "bad")
        os.makedirs(bad, exist_ok=True)
        with wave.open(os.path.join(bad, "silent.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(b"\0\0" * 16000)
        write_wav(os.path.join(bad, "short.wav"), 0.2, 9, "music")
        with open(os.path.join(bad, "broken.wav"), "wb") as f:
            f.write(b"RIFF....WAVEjunk")
        args = ["tuning", "fit", "--on", self.music, bad, "--fields", "makeup"]
        r = tool(*args, "--json", self.path("bad.json"))
        self.assertEqual(r.returncode, 1, r.stderr)
        for name, reason in (("silent.wav", "no measurable loudness"),
                             ("short.wav", "no measurable loudness"), ("broken.wav", "")):
            self.assertIn(name, r.stderr)
            self.assertIn(reason, r.stderr)
        with open(self.path("bad.json")) as f:
            j = json.load(f)
        self.assertEqual(sorted(os.path.basename(b["file"]) for b in j["left_out"]),
                         ["broken.wav", "short.wav", "silent.wav"])
        self.assertEqual(len(j["values"][0]["files"]), 1)
        self.assertEqual(tool(*args, "--skip-bad").returncode, 0)
        # Nothing measurable at all: a failure, no output.
        r = tool("tuning", "fit", "--on", os.path.join(bad, "silent.wav"), "--skip-bad")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no file of the set can be measured", r.stderr)

    def test_usage_errors(self):
        for args, message in (
                (["--on", self.music, "--fields", "makeup,loudness"], "--fields"),
                (["--class", "speech"], "NAME=PATH"),
                (["--on", self.path("nowhere")], "no such file or folder"),
                (["--on", self.music, "--target-lufs", "3"], "--target-lufs"),
                (["--on", self.music, "--base", "2.0/true/6"], "invalid tuning"),
                (["--on", self.music, "--json", "-", "--csv", "-"], "standard output"),
                ([], "needs files")):
            r = tool("tuning", "fit", *args)
            self.assertEqual(r.returncode, 2, (args, r.stderr))
            self.assertIn(message, r.stderr, args)

    def test_ctrl_c_writes_no_output(self):
        """SIGINT once the progress line is on the terminal: the tool stops, and neither the
        JSON nor the CSV file exists, nor any temporary file beside them."""
        long = os.path.join(self.tmp.name, "long")
        os.makedirs(long, exist_ok=True)
        for i in range(4):
            write_wav(os.path.join(long, "m%d.wav" % i), 6.0, 20 + i, "music")
        out = os.path.join(self.tmp.name, "out")
        os.makedirs(out, exist_ok=True)
        master, slave = pty.openpty()
        proc = subprocess.Popen(
            [TOOL, "tuning", "fit", "--on", long, "-j", "1", "--json",
             os.path.join(out, "r.json"), "--csv", os.path.join(out, "r.csv")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = b""
        while b"evaluations" not in seen:
            ready = select.select([master], [], [], 60)[0]
            self.assertTrue(ready, "no progress line")
            chunk = os.read(master, 4096)
            self.assertTrue(chunk, "the tool ended before reporting progress")
            seen += chunk
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=60)
        os.close(master)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual(os.listdir(out), [])

    def makeup_text(self, q12):
        """A makeup text the reader turns into this Q12 step on the 16-bit path."""
        nominal = 20 * math.log10(q12 / 4096.0)
        for decimals in range(2, 8):
            text = "%.*f" % (decimals, nominal)
            r = tool("tuning", "explain", "--json", "2.0/true/%s/false/13500/1.0/4000/0.42" % text)
            if json.loads(r.stdout)["paths"]["16"]["makeup"]["q12"] == q12:
                return text
        self.fail("no text for Q12 %d" % q12)

    def test_process_target_lufs_takes_the_nearest_step(self):
        source = os.path.join(self.speech, "more", "b.wav")
        out = self.path("targeted.wav")
        r = tool("process", source, out, "--target-lufs", "-15", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        j = json.loads(r.stdout)
        t = j["target"]
        self.assertTrue(t["reached"], t)
        self.assertEqual(j["warnings"], [])
        self.assertEqual(j["tuning"].split("/")[2], t["makeup_db"])
        analyzed = json.loads(tool("analyze", "--json", out).stdout)["loudness"]
        self.assertEqual(analyzed["integrated_lufs"], t["reached_lufs"])
        self.assertEqual(j["output_loudness"]["integrated_lufs"], t["reached_lufs"])
        # No neighbouring Q12 step is nearer to the target.
        values = ["2.0/true/%s/false/13500/1.0/4000/0.42/false/0.0" % self.makeup_text(q)
                  for q in (t["makeup_q12"] - 1, t["makeup_q12"] + 1)]
        e = json.loads(tool("tuning", "fit", "--on", source, "--evaluate", *values,
                            "--json", "-").stdout)
        for v in e["values"]:
            neighbour = v["files"][0]["after"]["integrated_lufs"]
            self.assertGreaterEqual(abs(neighbour + 15), abs(t["reached_lufs"] + 15), v["value"])
        # A batch: each file its own makeup; the file that cannot reach the level gets the
        # nearest it can and a warning naming it.
        quiet = os.path.join(self.speech, "a.wav")
        outdir = self.path("batch")
        os.makedirs(outdir, exist_ok=True)
        r = tool("process", source, quiet, "-o", outdir, "-y", "--target-lufs", "-15", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [json.loads(l) for l in r.stdout.splitlines() if '"target"' in l]
        self.assertEqual(len(lines), 2)
        byname = {os.path.basename(l["input"]): l["target"] for l in lines}
        self.assertTrue(byname["b.wav"]["reached"])
        self.assertFalse(byname["a.wav"]["reached"])
        self.assertEqual(byname["a.wav"]["makeup_q12"], 32767)
        self.assertIn("a.wav': cannot reach -15.0 LUFS", r.stderr)
        for args, message in ((["-", out], "standard input"), ([source, out, "--target-lufs", "x"], "--target-lufs")):
            r = tool("process", *args, *(["--target-lufs", "-15"] if "-" in args else []))
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(message, r.stderr)

    def test_plot(self):
        try:
            subprocess.run(["/usr/bin/python3", "-c", "import matplotlib"], check=True,
                           capture_output=True)
        except (OSError, subprocess.CalledProcessError):
            self.skipTest("no matplotlib for /usr/bin/python3")
        png = self.path("fit.png")
        r = tool("tuning", "fit", "--on", self.music, "--evaluate", DEFAULT, "--plot", png)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    if not TOOL:
        sys.exit("SOUNDNORMALIZER is not set")
    unittest.main(verbosity=2)
