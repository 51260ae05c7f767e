#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The workbench page in headless Chromium, driven through its controls and through
window.soundnormalizer, held against the soundnormalizer tool:

  Tuning    explain JSON and curve rows of a table of values equal the tool's; every
            field's written / parsed / applied / notes shown as explained
  Controls  a control moved rewrites the value; a value typed moves the controls; a
            rejected value shows the reader's reason at its field and changes nothing else;
            a pinned curve
  Audio     files opened through the file input, processed and downloaded, and bytes
            through process(), equal the tool's output sample for sample (WAV, FLAC, AIFF)
  Errors    bad input gives a clear message and the page keeps working
  Listen    the A/B switch keeps the position; the loop region
  Tunings   the pinned tuning against the current one: both outputs played, the switch
            keeps the position and the loop, their figures side by side
  Target    the loudness target search offers a tuning that gives the loudness it says
  Fit       the reference-set panel's fit (a folder picked, classes by folder) and
            soundnormalizer.fit equal `tuning fit --json` on the same files; files that
            cannot be read named and left out; cancel

Usage: test_page.py [GROUP...] (all groups by default). Environment: SOUNDNORMALIZER (the
tool), SOUNDNORMALIZER_WEB_ROOT (the built page folder), MAV_SN_SCREENSHOT_DIR (optional:
where the page's pictures are written). Exits 77 (skipped, for CTest) when Chromium,
chromedriver, selenium, sox or the built page is missing.
"""

import base64
import csv
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workbench_browser as wb  # noqa: E402

TOOL = os.environ.get("SOUNDNORMALIZER", "")
ROOT = os.environ.get("SOUNDNORMALIZER_WEB_ROOT", "")
SHOTS = os.environ.get("MAV_SN_SCREENSHOT_DIR", "")
TOOL_TIMEOUT = 60  # seconds, every run of the tool or sox
PROCESS_TIMEOUT = 45  # seconds, one file processed in the page

BUILT_IN = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"

# Values the reader takes in its own way, each with what it exercises.
TUNINGS = [
    ("built-in", BUILT_IN),
    ("octal threshold", "2.0/true/6/false/010/1/4000/0.42/false/0"),
    ("hex threshold", "2.0/true/6/false/13500/1/0x34BC/0.42/false/0"),
    ("low 16 bits", "2.0/true/6/false/65566/1/4000/0.42/false/0"),
    ("32768 wraps", "2.0/true/6/false/32768/1/4000/0.42/false/0"),
    ("out-of-range makeup and slopes", "2.0/true/40/false/13500/1.5/4000/-1/false/0"),
    ("negative threshold", "2.0/true/6/false/-5/1/4000/0.42/false/0"),
    ("DRC mode", "2.0/true/12/true/13500/1/4000/0.42/true/0"),
    ("8 fields", "2.0/true/6/false/13500/1/4000/0.42"),
    ("11 fields", "2.0/true/6/false/13500/1/4000/0.42/false/0/7"),
    ("// separators", "2.0//true//6//false//13500//1//4000//0.42//false//0"),
    ("leading and trailing /", "/2.0/true/6/false/13500/1/4000/0.42/false/0/"),
    ("nan fields", "2.0/true/nan/false/13500/1/4000/nan/nan/nan"),
    ("text slope", "2.0/true/6/false/13500/1/4000/abc/false/0"),
    ("makeup at the ceiling", "2.0/true/30/false/13500/1/4000/0.42/false/6"),
    ("disabled", "2.0/false/6/false/13500/1/4000/0.42/false/0"),
    ("gentle curve", "2.0/true/3.5/true/12035/0.9/3277/0.5/false/-1.5"),
    ("rejected: nan", "nan"),
    ("rejected: 7 fields", "2.0/true/6/false/13500/1/4000"),
    ("rejected: collapsed //", "2.0//true//6"),
]


# The explanation's dB figures are rounded to the micro-dB where they are computed, so
# the last bits of the module's libm and the tool's never show: every float compares
# exactly (raise this to see, reported, which figures would differ without that).
FLOAT_ULPS = 0
inexact_floats = set()


def json_differences(page, tool, path=""):
    """Where two JSON values differ (floats: by more than FLOAT_ULPS)."""
    if isinstance(tool, bool) or isinstance(page, bool) or tool is None or page is None:
        return [] if type(page) is type(tool) and page == tool else [(path, page, tool)]
    if isinstance(tool, (int, float)) and isinstance(page, (int, float)):
        if page == tool:
            return []
        if isinstance(tool, float) and abs(page - tool) <= FLOAT_ULPS * math.ulp(tool):
            inexact_floats.add((path, page, tool))
            return []
        return [(path, page, tool)]
    if isinstance(tool, dict) and isinstance(page, dict):
        if sorted(page) != sorted(tool):
            return [(path + " keys", sorted(page), sorted(tool))]
        return [d for k in tool for d in json_differences(page[k], tool[k], path + "/" + k)]
    if isinstance(tool, list) and isinstance(page, list):
        if len(page) != len(tool):
            return [(path + " length", len(page), len(tool))]
        return [d for i, (a, b) in enumerate(zip(page, tool))
                for d in json_differences(a, b, "%s/%d" % (path, i))]
    return [] if page == tool else [(path, page, tool)]


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=TOOL_TIMEOUT,
                          **kwargs)


def tool_explain(value):
    r = run(TOOL, "tuning", "explain", "--json", value)
    return json.loads(r.stdout), r.returncode


def tool_curve_rows(value, directory):
    path = os.path.join(directory, "curve.csv")
    r = run(TOOL, "tuning", "curve", value, "--csv", path)
    if r.returncode != 0:
        raise AssertionError("tuning curve %r failed: %s" % (value, r.stderr))
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


class PageTest(unittest.TestCase):
    """One server and one browser per group of tests."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="sn-page-test-")
        cls.server = wb.Server(TOOL, ROOT)
        try:
            cls.page = wb.Browser(cls.server.url)
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.page.quit()
        finally:
            cls.server.stop()
            shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    # --- page helpers ---------------------------------------------------------------------

    def type_value(self, value):
        """Replaces the property value as typing would (one input event), and waits for it
        to be read."""
        self.page.js("""
            const box = document.getElementById('tuning-string');
            box.value = arguments[0];
            box.dispatchEvent(new Event('input', {bubbles: true}));
        """, value)
        self.page.idle()

    def value(self):
        return self.page.js("return document.getElementById('tuning-string').value;")

    def controls(self):
        """Every control's state: id -> value (checkboxes: true/false)."""
        return self.page.js("""
            const out = {};
            for (const e of document.querySelectorAll('#fields input')) {
                out[e.id] = e.type === 'checkbox' ? e.checked : e.value;
            }
            return out;
        """)

    def shown_value(self):
        """The value whose explanation and curve the page shows."""
        return self.page.js("return window.snApp.state.value;")

    def screenshot(self, element_id, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.page.js("document.getElementById(arguments[0]).scrollIntoView();", element_id)
            self.page.screenshot(element_id, os.path.join(SHOTS, name))


def shown(v):
    """A typed JSON value as the page's table writes it."""
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return "null"
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return str(v)


def polyline_at(line, x):
    """The y of a polyline [{x, y}] (x increasing) at x."""
    for a, b in zip(line, line[1:]):
        if a["x"] <= x <= b["x"]:
            if b["x"] == a["x"]:
                return a["y"]
            return a["y"] + (b["y"] - a["y"]) * (x - a["x"]) / (b["x"] - a["x"])
    raise AssertionError("x = %r outside the drawn curve" % x)


class Tuning(PageTest):
    def assertCurveThrough(self, line, rows):
        self.assertEqual((line[0]["x"], line[-1]["x"]), (-90, 0))
        worst = max(abs(polyline_at(line, float(r["input_dbfs"])) - float(r["output_dbfs"]))
                    for r in rows)
        self.assertLessEqual(worst, 0.0021)  # dB: far below a pixel

    def test_explain_and_curve_equal_the_tool(self):
        for name, value in TUNINGS:
            with self.subTest(name, value=value):
                expected, code = tool_explain(value)
                page = self.page.call("return await sn.explain(args[0]);", value)
                self.assertEqual(json_differences(page, expected), [])
                if code != 0:
                    self.assertIn("error", expected)
                    rejected = self.page.call("return await sn.curve(args[0], 16);", value)
                    self.assertIn("__error", rejected)
                    continue
                rows = tool_curve_rows(value, self.dir)
                page_rows = self.page.call(
                    "return (await sn.curve(args[0], 16)).concat(await sn.curve(args[0], 24));",
                    value)
                self.assertEqual(len(page_rows), len(rows))
                self.assertEqual(page_rows, rows)

    def test_fields_shown_as_the_tool_explains_them(self):
        for name, value in TUNINGS:
            with self.subTest(name, value=value):
                expected, code = tool_explain(value)
                self.type_value(value)
                if code != 0:
                    continue  # the Controls group checks rejections
                self.assertEqual(self.shown_value(), value)
                cells = self.page.js("""
                    const text = (id) => document.getElementById(id).textContent;
                    const rows = [];
                    for (let p = 1; p <= 10; ++p) {
                        rows.push([text('name-' + p), text('written-' + p), text('parsed-' + p),
                                   document.querySelector('#applied-' + p + ' .v').textContent,
                                   text('notes-' + p)]);
                    }
                    return {rows, warnings: [...document.querySelectorAll('#warnings li')]
                                               .map(e => e.textContent)};
                """)
                want = [[f["name"], f["written"] if f["present"] else "(absent)",
                         shown(f["parsed"]), shown(f["applied"]), "; ".join(f["notes"])]
                        for f in expected["fields"]]
                self.assertEqual(cells["rows"], want)
                self.assertEqual(cells["warnings"], expected["warnings"])
                mono = expected["paths"]["mono24"]
                label = self.page.text("mono24-label")
                self.assertIn("does not reach" if not mono["reached"] else "reaches", label)
                # The curve drawn is this value's: both paths, through every row of the
                # tool's curve (points on a straight stretch are left out).
                drawn = self.page.js("""
                    const c = window.snApp.state.curve.chart;
                    return [document.getElementById('curve').dataset.value,
                            c.data.datasets[0].data, c.data.datasets[1].data];
                """)
                self.assertEqual(drawn[0], value)
                rows = tool_curve_rows(value, self.dir)
                for path, line in (("16", drawn[1]), ("24", drawn[2])):
                    self.assertCurveThrough(line, [r for r in rows if r["path"] == path])

    def test_region_bands_follow_the_curve_rows(self):
        # The bands behind the curve: unity, compressor, limiter and the floor, where the
        # tool's rows say they are.
        value = "2.0/true/6/false/13500/1/4000/0.42/false/0"
        self.type_value(value)
        rows = [r for r in tool_curve_rows(value, self.dir) if r["path"] == "16"]
        bands = self.page.js("return window.snApp.state.curve.chart.$snBands;")
        kinds = [b["kind"] for b in bands["runs16"]]
        self.assertEqual(kinds, ["below", "compressor", "limiter"])
        first_compressor = next(float(r["input_dbfs"]) for r in rows if r["region"] == "compressor")
        first_limiter = next(float(r["input_dbfs"]) for r in rows if r["region"] == "limiter")
        self.assertAlmostEqual(bands["runs16"][1]["from"], first_compressor)
        self.assertAlmostEqual(bands["runs16"][2]["from"], first_limiter)
        last_floor = max(float(r["input_dbfs"]) for r in rows if int(r["level"]) <= 8)
        self.assertAlmostEqual(bands["floor16"], last_floor)
        if SHOTS:
            # The picture: a gentler tuning against the built-in one, pinned.
            self.type_value(BUILT_IN)
            self.page.element("pin").click()
            self.type_value("2.0/true/9/false/20000/0.8/2500/0.6/false/2")
            self.screenshot("curve-section", "workbench-curve.png")


class Controls(PageTest):
    def setUp(self):
        self.page.open()

    def set_box(self, element_id, text):
        """Types into a box and commits it (change event), as a user does."""
        from selenium.webdriver.common.keys import Keys
        box = self.page.element(element_id)
        box.clear()
        box.send_keys(text + Keys.TAB)
        self.page.idle()

    def test_a_control_moved_rewrites_its_field_only(self):
        from selenium.webdriver.common.keys import Keys
        self.assertEqual(self.value(), BUILT_IN)
        # Each step: (what the user does, the value expected after it).
        slider = self.page.element("field-3")
        slider.send_keys(Keys.ARROW_RIGHT)
        self.page.idle()
        self.assertEqual(self.value(), "2.0/true/6.1/false/13500/1.0/4000/0.42/false/0.0")
        steps = [
            (("field-7-dbfs", "-20"), "2.0/true/6.1/false/13500/1.0/3277/0.42/false/0.0"),
            (("field-5-raw", "12x"), None),  # not an integer: refused at the field
            (("field-5-raw", "0x10"), "2.0/true/6.1/false/0x10/1.0/3277/0.42/false/0.0"),
            (("field-5-raw", "12000"), "2.0/true/6.1/false/12000/1.0/3277/0.42/false/0.0"),
            (("field-8-ratio", "4"), "2.0/true/6.1/false/12000/1.0/3277/0.75/false/0.0"),
            (("field-6-ratio", "inf"), "2.0/true/6.1/false/12000/1/3277/0.75/false/0.0"),
            (("field-6-slope", "0.9"), "2.0/true/6.1/false/12000/0.9/3277/0.75/false/0.0"),
            (("field-10-num", "-1.5"), "2.0/true/6.1/false/12000/0.9/3277/0.75/false/-1.5"),
            (("field-1", "2.1"), "2.1/true/6.1/false/12000/0.9/3277/0.75/false/-1.5"),
        ]
        for (element_id, text), expected in steps:
            with self.subTest(element_id, text=text):
                before = self.value()
                self.set_box(element_id, text)
                if expected is None:
                    self.assertEqual(self.value(), before)
                    self.assertNotEqual(self.page.text("field-error-5"), "")
                    continue
                self.assertEqual(self.value(), expected)
                self.assertEqual(self.shown_value(), expected)
                explained = self.page.call("return await sn.explain(args[0]);", expected)
                self.assertEqual(self.page.text("parsed-7"), shown(explained["fields"][6]["parsed"]))
        # The threshold from dBFS is the integer the reader reads back at that level.
        explained, _ = tool_explain(self.value())
        self.assertEqual(explained["fields"][6]["applied"], 3277)
        self.assertAlmostEqual(explained["paths"]["16"]["compressor"]["dbfs"], -20, delta=0.01)
        # Checkboxes: DRC mode on forces the makeup to 0 and says so at field 3.
        self.page.element("field-9").click()
        self.page.idle()
        self.assertEqual(self.value(), "2.1/true/6.1/false/12000/0.9/3277/0.75/true/-1.5")
        self.assertEqual(self.page.js("return document.querySelector('#applied-3 .v').textContent;"), "0")
        self.assertIn("DRC mode", self.page.text("notes-3"))
        self.page.element("field-4").click()
        self.page.idle()
        self.assertEqual(self.value(), "2.1/true/6.1/true/12000/0.9/3277/0.75/true/-1.5")

    def test_quirks_of_other_fields_are_kept_and_absent_fields_filled(self):
        from selenium.webdriver.common.keys import Keys
        # Fields written in the reader's own ways stay as written when another moves.
        self.type_value("2.0/true/6/false/010/1/0x34BC/nan")
        self.page.element("field-3").send_keys(Keys.ARROW_LEFT)
        self.page.idle()
        self.assertEqual(self.value(), "2.0/true/5.9/false/010/1/0x34BC/nan")
        # A field past the last one written: the ones between get what the reader applied.
        self.set_box("field-10-num", "2")
        self.assertEqual(self.value(), "2.0/true/5.9/false/010/1/0x34BC/nan/false/2")

    def test_a_value_typed_moves_the_controls(self):
        box = self.page.element("tuning-string")
        box.clear()
        box.send_keys("2.0/true/12/true/0x34BC/1/2000/0.5/false/3")
        self.page.idle()
        c = self.controls()
        expected = {
            "field-1": "2.0", "field-2": True, "field-3-num": "12", "field-4": True,
            "field-5-raw": "13500", "field-5-dbfs": "-7.70", "field-6-slope": "1",
            "field-6-ratio": "inf", "field-7-raw": "2000", "field-7-dbfs": "-24.29",
            "field-8-slope": "0.5", "field-8-ratio": "2.00", "field-9": False,
            "field-10-num": "3",
        }
        for key, want in expected.items():
            self.assertEqual(c[key], want, key)
        self.assertAlmostEqual(float(c["field-3"]), 12)
        self.assertAlmostEqual(float(c["field-8"]), 0.5)
        # Absent trailing fields: the controls show what the reader applies.
        self.type_value("2.0/true/6/false/13500/1/4000/0.42")
        c = self.controls()
        self.assertEqual((c["field-9"], c["field-10-num"]), (False, "0"))
        self.assertEqual(self.page.text("written-10"), "(absent)")

    def test_a_rejected_value_shows_the_reason_at_its_field_and_changes_nothing_else(self):
        good = "2.0/true/12/false/13500/1/2000/0.5/false/3"
        self.type_value(good)
        before = self.controls()
        curve = self.page.js("return JSON.stringify(window.snApp.state.curve.chart.data.datasets[0].data);")
        cases = [
            # (value, the field named, the reader's reason)
            ("2.0/true/12/false/13500/1/2000", 8, "fail to parse SoundNormalizer:Compressor:Slope"),
            ("2.0//true//6", 4, "fail to parse SoundNormalizer:PreFilter_HPF_350Hz"),
            ("nan", 2, "fail to parse SoundNormalizer:Enable"),
            ("", 0, "Fail to detect property"),
        ]
        for value, field, reason in cases:
            with self.subTest(value=value):
                expected, code = tool_explain(value)
                self.assertEqual(code, 2)
                self.assertIn(reason, expected["error"]["message"])
                self.type_value(value)
                errors = self.page.js("""
                    const out = {};
                    for (let p = 0; p <= 10; ++p) {
                        out[p] = document.getElementById('field-error-' + p).textContent;
                    }
                    return out;
                """)
                self.assertEqual(errors[str(field)], expected["error"]["message"])
                self.assertEqual([p for p, t in errors.items() if t], [str(field)])
                self.assertEqual(self.controls(), before)
                self.assertEqual(self.shown_value(), good)
                self.assertEqual(self.page.js(
                    "return JSON.stringify(window.snApp.state.curve.chart.data.datasets[0].data);"), curve)
                self.assertEqual(self.value(), value)
                self.assertTrue(self.page.js(
                    "return document.getElementById('tuning-string').classList.contains('invalid');"))
        # A valid value again clears the reason.
        self.type_value(BUILT_IN)
        self.assertEqual(self.page.js(
            "return [...document.querySelectorAll('.field-error')].map(e => e.textContent).join('');"), "")

    def test_pinned_curve_stays_while_the_tuning_moves(self):
        from selenium.webdriver.common.keys import Keys
        self.type_value("2.0/true/6/false/13500/1/4000/0.42/false/0")
        self.page.element("pin").click()
        pinned = self.page.js("return window.snApp.state.curve.chart.data.datasets[4].data;")
        self.page.element("field-3").send_keys(Keys.ARROW_RIGHT * 20)
        self.page.idle()
        data = self.page.js("""
            const d = window.snApp.state.curve.chart.data.datasets;
            return {pinned: d[4].data, hidden: d[4].hidden, dash: d[4].borderDash, now: d[0].data};
        """)
        self.assertEqual(data["pinned"], pinned)
        self.assertFalse(data["hidden"])
        self.assertTrue(data["dash"])
        # 2 dB more makeup: the current curve lies 2 dB above the pinned one at unity.
        self.assertAlmostEqual(polyline_at(data["now"], -40) - polyline_at(pinned, -40), 2.0,
                               delta=0.01)
        self.assertEqual(self.page.js("return document.getElementById('curve').dataset.pinned;"),
                         "2.0/true/6/false/13500/1/4000/0.42/false/0")
        self.page.element("unpin").click()
        self.assertTrue(self.page.js("return window.snApp.state.curve.chart.data.datasets[4].hidden;"))


# --- audio --------------------------------------------------------------------------------

# A tone that swells from silence through both thresholds and back, twice: every region of
# the curve and the ramp's start.
SWELL = ["synth", "{seconds}", "sine", "300-3000", "sine", "200-2000", "tremolo", "0.6", "100"]
# name -> (sox output options, seconds, extra effects)
FIXTURES = {
    "stereo16.wav": (["-r", "48000", "-c", "2", "-b", "16"], 3, ["gain", "-1"]),
    "quiet16.wav": (["-r", "48000", "-c", "2", "-b", "16"], 3, ["gain", "-18"]),
    "mono24.wav": (["-r", "44100", "-c", "1", "-b", "24"], 2, ["gain", "-0.5"]),
    "float32.wav": (["-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"], 2, ["gain", "-1"]),
    "surround51.wav": (["-r", "48000", "-c", "6", "-b", "24"], 1, ["gain", "-2"]),
    "u8.wav": (["-r", "22050", "-c", "1", "-b", "8", "-e", "unsigned-integer"], 1, []),
    "stereo16.flac": (["-r", "48000", "-c", "2", "-b", "16"], 2, ["gain", "-1"]),
    "stereo24.flac": (["-r", "96000", "-c", "2", "-b", "24"], 1, ["gain", "-1"]),
    "stereo16.aiff": (["-r", "44100", "-c", "2", "-b", "16"], 2, ["gain", "-3"]),
}
DRC = "2.0/true/12/true/13500/1/4000/0.42/true/0"
GENTLE = "2.0/true/3.5/true/12035/0.9/3277/0.5/false/-1.5"
DISABLED = "2.0/false/6/false/13500/1/4000/0.42/false/0"

# process(bytes, {tuning, pcmType}) against `process IN OUT.wav --param V [--pcm-type N]`.
PROCESS_CASES = [
    ("stereo16.wav", BUILT_IN, -1),
    ("stereo16.wav", DRC, -1),
    ("stereo16.wav", "2.0/true/12/false/6000/0.8/2000/0.5/false/3", 1),
    ("mono24.wav", BUILT_IN, -1),
    ("mono24.wav", GENTLE, 0),
    ("float32.wav", BUILT_IN, -1),
    ("float32.wav", DISABLED, -1),
    ("surround51.wav", GENTLE, -1),
    ("u8.wav", BUILT_IN, -1),
    ("stereo16.flac", GENTLE, -1),
    ("stereo24.flac", BUILT_IN, 3),
    ("stereo16.aiff", BUILT_IN, -1),
]


def read_samples(path):
    """(sample rate, subtype, samples as integers or floats) of a sound file."""
    import soundfile
    info = soundfile.info(path)
    dtype = "float32" if info.subtype.startswith("FLOAT") else "int32"
    data, rate = soundfile.read(path, dtype=dtype, always_2d=True)
    return rate, info.subtype, data


class AudioTest(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            import numpy  # noqa: F401
            import soundfile  # noqa: F401
        except ImportError as e:
            raise unittest.SkipTest("numpy and soundfile are needed to read the outputs: %s" % e)
        for name, (options, seconds, effects) in FIXTURES.items():
            swell = [a.replace("{seconds}", str(seconds)) for a in SWELL]
            r = run("sox", "-n", *options, os.path.join(cls.dir, name), *swell, *effects)
            if r.returncode != 0:
                raise RuntimeError("sox could not make %s: %s" % (name, r.stderr))

    def tool_output(self, name, value, pcm_type=-1, extra=()):
        out = self.path("tool-%s.wav" % name)
        args = [TOOL, "process", self.path(name), out, "--param", value, "-q", *extra]
        if pcm_type >= 0:
            args += ["--pcm-type", str(pcm_type)]
        r = run(*args)
        if r.returncode != 0:
            raise AssertionError("the tool failed on %s: %s" % (name, r.stderr))
        return out, r.stdout

    def tool_report(self, name, value, pcm_type=-1):
        out = self.path("report-%s.wav" % name)
        args = [TOOL, "process", self.path(name), out, "--param", value, "--json"]
        if pcm_type >= 0:
            args += ["--pcm-type", str(pcm_type)]
        r = run(*args)
        if r.returncode != 0:
            raise AssertionError("the tool failed on %s: %s" % (name, r.stderr))
        return json.loads(r.stdout)

    def assertSameSamples(self, page_path, tool_path):
        import numpy
        page_rate, page_subtype, page = read_samples(page_path)
        tool_rate, tool_subtype, tool = read_samples(tool_path)
        self.assertEqual((page_rate, page_subtype, page.shape), (tool_rate, tool_subtype, tool.shape))
        if not numpy.array_equal(page, tool):
            diff = numpy.argwhere(page != tool)
            frame, channel = diff[0]
            self.fail("%d samples differ; the first at frame %d channel %d: page %r, tool %r" %
                      (len(diff), frame, channel, page[frame, channel], tool[frame, channel]))

    def open_file(self, name):
        """Opens a file through the file input; the page processes it at once."""
        self.page.js("document.body.dataset.processing = 'waiting';")
        self.page.element("file-input").send_keys(self.path(name))

    def wait_processed(self, name, value):
        self.page.wait_for(
            "document.body.dataset.processing === 'done' && "
            "document.getElementById('download').dataset.value === %s && "
            "window.snApp.state.file.name === %s" % (json.dumps(value), json.dumps(name)),
            PROCESS_TIMEOUT, "%s processed with %s" % (name, value))

    def download(self, name):
        """Clicks the download link; the path of the file it saves."""
        saved = os.path.splitext(name)[0] + ".normalized.wav"
        target = os.path.join(self.page.downloads, saved)
        if os.path.exists(target):
            os.remove(target)
        self.page.element("download").click()
        return self.page.wait_download(saved, PROCESS_TIMEOUT)

    def page_process(self, name, value, pcm_type):
        """process(bytes, {tuning, pcmType}) in the page: the path of the WAV it gives."""
        with open(self.path(name), "rb") as f:
            data = base64.b64encode(f.read()).decode()
        out = self.page.call("""
            const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
            const wav = await sn.process(bytes, {tuning: args[1], pcmType: args[2]});
            let text = '';
            for (let i = 0; i < wav.length; i += 0x8000) {
                text += String.fromCharCode.apply(null, wav.subarray(i, i + 0x8000));
            }
            return btoa(text);
        """, data, value, pcm_type)
        if isinstance(out, dict):
            raise AssertionError("process(%s) rejected: %s" % (name, out["__error"]))
        path = self.path("page-%s.wav" % name)
        with open(path, "wb") as f:
            f.write(base64.b64decode(out))
        return path


class Audio(AudioTest):
    def setUp(self):
        self.page.open()
        self.page.wait_for("document.body.dataset.ready === 'true'", 20, "the audio engine")

    def test_files_opened_processed_and_downloaded_equal_the_tool(self):
        # Through the UI: the file input, the tuning typed, the download link.
        for name, value in [("stereo16.wav", BUILT_IN), ("stereo24.flac", GENTLE),
                            ("mono24.wav", DRC)]:
            with self.subTest(name, value=value):
                self.type_value(value)
                self.open_file(name)
                self.wait_processed(name, value)
                saved = self.download(name)
                tool_out, _ = self.tool_output(name, value)
                self.assertSameSamples(saved, tool_out)
                # The loudness shown is the tool's report.
                report = self.tool_report(name, value)
                shown_loudness = self.page.js("""
                    const r = window.snApp.state.result.report;
                    const dd = (id, key) => document.querySelector('#' + id + ' dd[data-key=' + key + ']').textContent;
                    return {input: r.input_loudness, output: r.output_loudness,
                            before: dd('loudness-before', 'integrated'), after: dd('loudness-after', 'integrated'),
                            peak: dd('loudness-after', 'true-peak'), full: dd('loudness-after', 'full-scale')};
                """)
                self.assertEqual(json_differences(shown_loudness["input"], report["input_loudness"]), [])
                self.assertEqual(json_differences(shown_loudness["output"], report["output_loudness"]), [])
                out = report["output_loudness"]
                self.assertEqual(shown_loudness["before"],
                                 "%.2f LUFS" % report["input_loudness"]["integrated_lufs"])
                self.assertEqual(shown_loudness["after"], "%.2f LUFS" % out["integrated_lufs"])
                self.assertEqual(shown_loudness["peak"], "%.2f dBTP" % out["true_peak_dbtp"])
                self.assertEqual(shown_loudness["full"], str(out["full_scale_samples"]))
        self.screenshot("trace-panel", "workbench-trace.png")

    def test_a_run_started_cancels_a_scheduled_one(self):
        # A run scheduled by a tuning change (for the file open then) and a run started at
        # once, as opening another file starts one: only the second runs, so the result and
        # its download link are not replaced a moment later.
        pending = self.page.js("""
            const app = window.snApp;
            app.scheduleProcess(true);
            const before = app.pendingProcess();
            app.processNow();
            return [before, app.pendingProcess()];
        """)
        self.assertEqual(pending, [True, False])

    def test_process_bytes_equals_the_tool(self):
        for name, value, pcm_type in PROCESS_CASES:
            with self.subTest(name, value=value, pcm_type=pcm_type):
                page_out = self.page_process(name, value, pcm_type)
                tool_out, _ = self.tool_output(name, value, pcm_type)
                self.assertSameSamples(page_out, tool_out)

    def test_waveform_and_trace_drawn_from_the_result(self):
        self.open_file("stereo16.wav")
        self.wait_processed("stereo16.wav", BUILT_IN)
        drawn = self.page.js("""
            const s = window.snApp.state;
            const r = s.result;
            const t = s.trace;
            return {bins: r.waveform.before.length && r.waveform.before[0].min.length,
                    lanes: s.wave.before.min.length, after: !!s.wave.after,
                    trace: t.chart.data.datasets[1].data.length,
                    rows0: r.trace.rows.filter((x) => x.channel === 0).length,
                    start: t.start.data.datasets[1].data.length,
                    start0: r.trace.start.filter((x) => x.channel === 0).length,
                    startMax: Math.max(...t.start.data.datasets[1].data.map((p) => p.x)),
                    zoom: [t.start.options.scales.x.min, t.start.options.scales.x.max]};
        """)
        self.assertEqual(drawn["lanes"], 2)
        self.assertTrue(drawn["after"])
        self.assertGreater(drawn["bins"], 1000)
        self.assertEqual(drawn["trace"], drawn["rows0"])
        self.assertGreater(drawn["trace"], 100)
        self.assertEqual(drawn["start"], drawn["start0"])
        self.assertLess(drawn["startMax"], 0.2)
        self.assertEqual(drawn["zoom"], [0, 0.2])
        # The zoom of the first 0.2 s: the wheel narrows the window, a double click resets it.
        from selenium.webdriver.common.action_chains import ActionChains
        canvas = self.page.element("trace-start")
        self.page.js("""
            const c = document.getElementById('trace-start');
            const r = c.getBoundingClientRect();
            c.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: r.left + r.width / 2,
                                                     clientY: r.top + r.height / 2, bubbles: true,
                                                     cancelable: true}));
        """)
        zoomed = self.page.js("const x = window.snApp.state.trace.start.scales.x; return [x.min, x.max];")
        self.assertLess(zoomed[1] - zoomed[0], 0.2)
        ActionChains(self.page.driver).double_click(canvas).perform()
        reset = self.page.js("const x = window.snApp.state.trace.start.scales.x; return [x.min, x.max];")
        self.assertEqual(reset, [0, 0.2])

    def test_the_meters_in_workers_give_the_figures_of_the_module_and_the_tool(self):
        # The page's worker measures in its pool of meter workers; parallelMeters: false
        # measures in the module on the worker's own thread. Both give the tool's report.
        for name in ("stereo16.wav", "float32.wav", "surround51.wav", "stereo24.flac"):
            with self.subTest(name):
                report = self.tool_report(name, GENTLE)
                with open(self.path(name), "rb") as f:
                    data = base64.b64encode(f.read()).decode()
                figures = self.page.call("""
                    const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
                    const blob = new Blob([bytes]);
                    const out = {};
                    for (const parallelMeters of [true, false]) {
                        const r = (await sn.processFile(blob, {tuning: args[1], traceStep: -1,
                            waveform: false, parallelMeters, inputCache: false})).report;
                        out[parallelMeters ? 'pool' : 'module'] =
                            {input: r.input_loudness, output: r.output_loudness};
                    }
                    return out;
                """, data, GENTLE)
                self.assertNotIn("__error", figures)
                expected = {"input": report["input_loudness"], "output": report["output_loudness"]}
                self.assertEqual(figures["pool"], figures["module"])
                self.assertEqual(json_differences(figures["pool"], expected), [])

    def test_a_tuning_change_processes_again(self):
        self.open_file("stereo16.wav")
        self.wait_processed("stereo16.wav", BUILT_IN)
        self.type_value(GENTLE)
        self.wait_processed("stereo16.wav", GENTLE)
        saved = self.download("stereo16.wav")
        tool_out, _ = self.tool_output("stereo16.wav", GENTLE)
        self.assertSameSamples(saved, tool_out)
        # The PCM type chosen on the page reaches the stream.
        self.page.js("const s = document.getElementById('pcm-type'); s.value = '1';"
                     "s.dispatchEvent(new Event('change'));")
        self.page.wait_for("document.body.dataset.processing === 'done' && "
                           "window.snApp.state.result.report.pcm_type === 1", PROCESS_TIMEOUT,
                           "processed with PCM type 1")
        saved = self.download("stereo16.wav")
        tool_out, _ = self.tool_output("stereo16.wav", GENTLE, 1)
        self.assertSameSamples(saved, tool_out)


class Errors(AudioTest):
    # name -> bytes of a file that is not one the page can read.
    BAD = {
        "notes.wav": b"these are notes, not audio\n" * 20,
        "empty.wav": b"",
        "garbage.flac": b"fLaC" + bytes(range(256)) * 4,
        "notes.aiff": b"FORM\0\0\0\x10AIFFjunkjunk",
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for name, data in cls.BAD.items():
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)
        with open(os.path.join(cls.dir, "stereo16.wav"), "rb") as f:
            whole = f.read()
        with open(os.path.join(cls.dir, "truncated.wav"), "wb") as f:
            f.write(whole[:len(whole) // 3])
        cls.long = "long.wav"
        r = run("sox", "-n", "-r", "48000", "-c", "2", "-b", "16", os.path.join(cls.dir, cls.long),
                "synth", "60", "sine", "300-3000", "tremolo", "0.6", "100")
        if r.returncode != 0:
            raise RuntimeError("sox: " + r.stderr)

    def setUp(self):
        self.page.open()
        self.page.wait_for("document.body.dataset.ready === 'true'", 20, "the audio engine")

    def message(self):
        return self.page.js("return document.getElementById('message').hidden ? '' :"
                            " document.getElementById('message').textContent;")

    def test_bad_files_give_a_clear_message_and_the_page_keeps_working(self):
        for name in list(self.BAD) + ["truncated.wav"]:
            with self.subTest(name):
                self.open_file(name)
                self.page.wait_for("document.body.dataset.processing === 'failed'", PROCESS_TIMEOUT,
                                   "%s refused" % name)
                message = self.message()
                self.assertTrue(message.startswith(name + ": "), message)
                reason = message[len(name) + 2:]
                self.assertGreater(len(reason), 10, message)
                self.assertNotIn("undefined", message)
                self.assertNotIn("unknown error", message)
                # Nothing to download from a file that failed.
                self.assertIsNone(self.page.element("download").get_attribute("href"))
                # The same bytes through process() reject with the same reason.
                with open(self.path(name), "rb") as f:
                    data = base64.b64encode(f.read()).decode()
                rejected = self.page.call("""
                    const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
                    await sn.process(bytes, {tuning: args[1]});
                    return 'accepted';
                """, data, BUILT_IN)
                self.assertEqual(rejected, {"__error": reason})
                # The tool refuses the file too.
                r = run(TOOL, "process", self.path(name), self.path("bad-out.wav"), "-q")
                self.assertNotEqual(r.returncode, 0, name)
        # A good file processes afterwards.
        self.open_file("stereo16.wav")
        self.wait_processed("stereo16.wav", BUILT_IN)
        self.assertEqual(self.message(), "")
        tool_out, _ = self.tool_output("stereo16.wav", BUILT_IN)
        self.assertSameSamples(self.download("stereo16.wav"), tool_out)

    def test_a_rejected_value_leaves_the_last_valid_tuning_in_use(self):
        self.type_value(GENTLE)
        self.type_value("2.0/true/6/false/13500/1/4000")
        self.assertIn("Compressor:Slope", self.page.text("field-error-8"))
        self.open_file("stereo16.wav")
        self.wait_processed("stereo16.wav", GENTLE)
        tool_out, _ = self.tool_output("stereo16.wav", GENTLE)
        self.assertSameSamples(self.download("stereo16.wav"), tool_out)
        # A rejected tuning handed to process() directly: the reader's reason.
        with open(self.path("stereo16.wav"), "rb") as f:
            data = base64.b64encode(f.read()).decode()
        rejected = self.page.call("""
            const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
            await sn.process(bytes, {tuning: 'nan'});
            return 'accepted';
        """, data)
        self.assertIn("fail to parse SoundNormalizer:Enable", rejected["__error"])

    def test_cancel_stops_the_processing_and_the_page_stays_responsive(self):
        # The worker held after each block of audio: the processing stays running, whatever
        # the machine's speed, until it is cancelled.
        self.page.call("await sn.holdWorker(true);")
        try:
            self.open_file(self.long)
            self.page.wait_for("document.body.dataset.processing === 'running' && "
                               "document.getElementById('progress').value > 0", PROCESS_TIMEOUT,
                               "progress on the long file")
            # The main thread answers while the worker processes: a tuning is explained and
            # drawn at once.
            self.type_value(GENTLE)
            self.assertEqual(self.shown_value(), GENTLE)
            # The run goes on (a file with no result yet is not processed again for a tuning
            # change until it has one); cancel it.
            self.assertEqual(self.page.js("return document.body.dataset.processing;"), "running")
            self.page.element("cancel").click()
            self.page.wait_for("document.body.dataset.processing === 'cancelled'", PROCESS_TIMEOUT,
                               "the processing cancelled")
        finally:
            self.page.call("await sn.holdWorker(false);")
        self.assertIn("cancelled", self.message())
        self.assertIsNone(self.page.element("download").get_attribute("href"))
        # And a file processes afterwards.
        self.open_file("stereo16.wav")
        self.wait_processed("stereo16.wav", GENTLE)


class Listen(AudioTest):
    def setUp(self):
        self.page.open()
        self.page.wait_for("document.body.dataset.ready === 'true'", 20, "the audio engine")

    def test_before_and_after_play_the_input_and_the_library_output(self):
        import numpy
        self.open_file("stereo16.wav")
        self.wait_processed("stereo16.wav", BUILT_IN)
        self.page.wait_for("!document.getElementById('ab-toggle').disabled", PROCESS_TIMEOUT,
                           "both versions ready to play")
        played = self.page.js("""
            const b = window.snApp.player.buffers;
            const take = (buffer) => [0, 1].map((c) => Array.from(buffer.getChannelData(c)));
            return {before: take(b.before), after: take(b.after), rate: b.after.sampleRate};
        """)
        _, _, tool = read_samples(self.tool_output("stereo16.wav", BUILT_IN)[0])
        _, _, source = read_samples(self.path("stereo16.wav"))
        self.assertEqual(played["rate"], 48000)
        for key, samples in (("after", tool), ("before", source)):
            page = numpy.array(played[key], dtype=numpy.float64).T
            self.assertEqual(page.shape, samples.shape, key)
            self.assertTrue(numpy.array_equal(page * 2147483648.0, samples.astype(numpy.float64)), key)

    def set_loop(self, on):
        """The loop controls as a listener sets them: 0.5 s to 0.9 s, switched on or off."""
        self.page.js("""
            document.getElementById('loop-start').value = '0.5';
            document.getElementById('loop-end').value = '0.9';
            const on = document.getElementById('loop-enable');
            on.checked = arguments[0];
            on.dispatchEvent(new Event('change'));
        """, on)

    def test_ab_switch_keeps_the_position_and_the_loop_holds(self):
        self.open_file("stereo16.wav")
        self.wait_processed("stereo16.wav", BUILT_IN)
        self.page.wait_for("!document.getElementById('ab-toggle').disabled", PROCESS_TIMEOUT,
                           "both versions ready to play")
        # Play with the loop on: playback starts at the loop's start, and never reaches the
        # end of the file however long the steps below take.
        self.set_loop(True)
        self.page.element("play").click()
        self.page.wait_for("document.body.dataset.playback === 'playing'", PROCESS_TIMEOUT,
                           "playback started")
        self.assertEqual(self.page.js("return window.snApp.player.nodes.offset;"), 0.5)
        # The audio clock suspended: every position below is exact.
        self.page.call("await window.snApp.player.context.suspend();")
        # Switching the loop on with the position before, inside and after it: outside, to
        # the loop's start; inside, from where it is.
        for seek, start in ((0.2, 0.5), (0.7, 0.7), (1.2, 0.5)):
            with self.subTest(position=seek):
                self.set_loop(False)
                self.page.js("window.snApp.player.seek(arguments[0]);", seek)
                self.assertEqual(self.page.js("return window.snApp.player.position();"), seek)
                self.set_loop(True)
                state = self.page.js("""
                    const p = window.snApp.player;
                    const s = p.nodes.sources.after;
                    return {offset: p.nodes.offset, position: p.position(), loop: s.loop,
                            start: s.loopStart, end: s.loopEnd,
                            shown: document.getElementById('position').textContent};
                """)
                self.assertEqual(state, {"offset": start, "position": start, "loop": True,
                                         "start": 0.5, "end": 0.9,
                                         "shown": "%.2f s" % start})
        # The A/B switch at one instant of the audio clock: the position is the same before
        # and after it, and both versions keep running from one start (a change of gains).
        switch = self.page.js("""
            const p = window.snApp.player;
            const t = p.context.currentTime;
            const before = p.position(t);
            document.getElementById('ab-toggle').click();
            const g = p.nodes.gains;
            return {before, after: p.position(t), which: p.which, started: p.nodes.startedAt,
                    same: p.nodes.sources.before.buffer.length === p.nodes.sources.after.buffer.length};
        """)
        self.assertEqual(switch["which"], "after")
        self.assertEqual(switch["after"], switch["before"])
        self.assertTrue(switch["same"])
        self.assertEqual(self.page.text("ab-state"), "after")
        # The clock running again: the gains swap, and playback comes round the loop with
        # every position it reports inside it.
        self.page.call("""
            const p = window.snApp.player;
            window.seenPositions = [];
            const show = p.onPosition;
            p.onPosition = (seconds, loop) => {
                window.seenPositions.push(seconds);
                show(seconds, loop);
            };
            await p.context.resume();
        """)
        self.page.wait_for("window.snApp.player.nodes.gains.after.gain.value === 1 && "
                           "window.snApp.player.nodes.gains.before.gain.value === 0", PROCESS_TIMEOUT,
                           "the gains swapped")
        self.assertEqual(self.page.js("return window.snApp.player.nodes.startedAt;"), switch["started"])
        self.screenshot("listen-panel", "workbench-ab.png")
        self.page.wait_for("window.snApp.player.loopPasses() >= 2 && window.seenPositions.length > 0",
                           PROCESS_TIMEOUT, "playback twice round the loop")
        seen = self.page.js("return window.seenPositions;")
        self.assertTrue(all(0.5 <= p <= 0.9 for p in seen), seen)
        self.assertTrue(self.page.js("return window.snApp.player.playing;"))
        # Switching back inside the loop; then stop.
        self.page.element("ab-toggle").click()
        self.assertEqual(self.page.text("ab-state"), "before")
        self.page.element("play").click()
        self.page.wait_for("document.body.dataset.playback === 'stopped'", PROCESS_TIMEOUT,
                           "playback stopped")


class Tunings(AudioTest):
    """A/B between the pinned tuning and the current one (web/ab.js)."""

    def setUp(self):
        self.page.open()
        self.page.wait_for("document.body.dataset.ready === 'true'", 20, "the audio engine")

    def pin_and_change(self, name):
        """The built-in tuning pinned on file name, then GENTLE as the current one; both
        outputs loaded for playback."""
        self.open_file(name)
        self.wait_processed(name, BUILT_IN)
        self.page.element("pin").click()
        self.page.wait_for("document.body.dataset.pinned === 'done' && "
                           "document.body.dataset.pinnedValue === %s" % json.dumps(BUILT_IN),
                           PROCESS_TIMEOUT, "the pinned tuning processed")
        self.type_value(GENTLE)
        self.wait_processed(name, GENTLE)
        self.page.wait_for("window.snApp.player.loaded.after === window.snApp.state.result.wav && "
                           "window.snApp.player.loaded.pinned === window.snAB.state.result.wav && "
                           "!document.getElementById('tunings-toggle').disabled",
                           PROCESS_TIMEOUT, "both tunings ready to play")

    def test_both_tunings_play_their_outputs_with_their_figures_side_by_side(self):
        import numpy
        self.pin_and_change("stereo16.wav")
        played = self.page.js("""
            const b = window.snApp.player.buffers;
            const take = (buffer) => [0, 1].map((c) => Array.from(buffer.getChannelData(c)));
            return {pinned: take(b.pinned), after: take(b.after)};
        """)
        for key, value in (("pinned", BUILT_IN), ("after", GENTLE)):
            _, _, tool = read_samples(self.tool_output("stereo16.wav", value)[0])
            page = numpy.array(played[key], dtype=numpy.float64).T
            self.assertEqual(page.shape, tool.shape, key)
            self.assertTrue(numpy.array_equal(page * 2147483648.0, tool.astype(numpy.float64)), key)
        # The loudness and peaks of both, the tool's figures, side by side.
        shown = self.page.js("""
            const cells = {};
            for (const td of document.querySelectorAll('#tunings-table td[data-key]')) {
                cells[td.dataset.key] = td.textContent;
            }
            return {cells, points: document.getElementById('tunings-trace').dataset.points};
        """)
        cells = shown["cells"]
        for key, value in (("pinned", BUILT_IN), ("current", GENTLE)):
            report = self.tool_report("stereo16.wav", value)
            out = report["output_loudness"]
            self.assertEqual(cells[key + "-integrated_lufs"], "%.2f LUFS" % out["integrated_lufs"])
            self.assertEqual(cells[key + "-true_peak_dbtp"], "%.2f dBTP" % out["true_peak_dbtp"])
            self.assertEqual(cells[key + "-sample_peak_dbfs"], "%.2f dBFS" % out["sample_peak_dbfs"])
            self.assertEqual(cells[key + "-loudness_range_lu"], "%.2f LU" % out["loudness_range_lu"])
            self.assertEqual(cells[key + "-full_scale_samples"], str(out["full_scale_samples"]))
            self.assertEqual(cells["input-integrated_lufs"],
                             "%.2f LUFS" % report["input_loudness"]["integrated_lufs"])
        self.assertRegex(cells["pinned-reduction"], r"^[0-9.]+ dB$")
        # Both gain traces drawn, from the rows of each result.
        counts = self.page.js("""
            const rows = (r) => r.trace.rows.filter((x) => x.channel === 0).length;
            return rows(window.snAB.state.result) + ',' + rows(window.snApp.state.result);
        """)
        self.assertEqual(shown["points"], counts)
        self.assertNotEqual(counts.split(",")[0], "0")
        self.screenshot("tunings-panel", "workbench-tunings.png")
        # Cleared with the pin.
        self.page.element("unpin").click()
        self.page.wait_for("document.body.dataset.pinned === 'idle' && "
                           "document.getElementById('tunings-toggle').disabled && "
                           "window.snApp.player.buffers.pinned === null", PROCESS_TIMEOUT,
                           "the pinned tuning dropped")

    def test_the_switch_keeps_the_position_and_the_loop(self):
        self.pin_and_change("stereo16.wav")
        self.page.js("""
            document.getElementById('loop-start').value = '0.5';
            document.getElementById('loop-end').value = '0.9';
            const on = document.getElementById('loop-enable');
            on.checked = true;
            on.dispatchEvent(new Event('change'));
        """)
        self.page.element("ab-toggle").click()  # before -> after: the current tuning heard
        self.page.element("play").click()
        self.page.wait_for("document.body.dataset.playback === 'playing'", PROCESS_TIMEOUT,
                           "playback started")
        self.page.call("await window.snApp.player.context.suspend();")
        self.page.js("window.snApp.player.seek(0.7);")
        # The switch at one instant of the audio clock: the same position, the three versions
        # running from one start, each looping over the same region.
        switch = self.page.js("""
            const p = window.snApp.player;
            const t = p.context.currentTime;
            const before = p.position(t);
            document.getElementById('tunings-toggle').click();
            const s = p.nodes.sources;
            return {before, after: p.position(t), which: p.which, started: p.nodes.startedAt,
                    offset: p.nodes.offset,
                    loops: Object.values(s).map((x) => [x.loop, x.loopStart, x.loopEnd]),
                    names: Object.keys(s).sort(),
                    lengths: Object.values(s).map((x) => x.buffer.length),
                    shown: document.getElementById('tunings-state').textContent};
        """)
        self.assertEqual(switch["which"], "pinned")
        self.assertEqual(switch["shown"], "pinned")
        self.assertEqual(switch["after"], switch["before"])
        self.assertEqual(switch["offset"], 0.7)
        self.assertEqual(switch["names"], ["after", "before", "pinned"])
        self.assertEqual(switch["loops"], [[True, 0.5, 0.9]] * 3)
        self.assertEqual(len(set(switch["lengths"])), 1)
        self.page.call("""
            const p = window.snApp.player;
            window.seenPositions = [];
            const show = p.onPosition;
            p.onPosition = (seconds, loop) => {
                window.seenPositions.push(seconds);
                show(seconds, loop);
            };
            await p.context.resume();
        """)
        self.page.wait_for("window.snApp.player.nodes.gains.pinned.gain.value === 1 && "
                           "window.snApp.player.nodes.gains.after.gain.value === 0 && "
                           "window.snApp.player.nodes.gains.before.gain.value === 0",
                           PROCESS_TIMEOUT, "the gains swapped")
        self.assertEqual(self.page.js("return window.snApp.player.nodes.startedAt;"), switch["started"])
        self.page.wait_for("window.snApp.player.loopPasses() >= 2 && window.seenPositions.length > 0",
                           PROCESS_TIMEOUT, "playback twice round the loop")
        seen = self.page.js("return window.seenPositions;")
        self.assertTrue(all(0.5 <= p <= 0.9 for p in seen), seen)
        # The T key switches back to the current tuning; A/B still goes to 'before'.
        self.page.js("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 't', bubbles: true}));")
        self.assertEqual(self.page.js("return window.snApp.player.which;"), "after")
        self.assertEqual(self.page.text("tunings-state"), "current")
        self.page.element("ab-toggle").click()
        self.assertEqual(self.page.text("ab-state"), "before")
        self.page.element("play").click()
        self.page.wait_for("document.body.dataset.playback === 'stopped'", PROCESS_TIMEOUT,
                           "playback stopped")


class Target(AudioTest):
    def setUp(self):
        self.page.open()
        self.page.wait_for("document.body.dataset.ready === 'true'", 20, "the audio engine")

    def test_the_search_offers_the_tuning_the_tool_finds_and_applies_it(self):
        self.open_file("quiet16.wav")
        self.wait_processed("quiet16.wav", BUILT_IN)
        box = self.page.element("target-lufs")
        box.clear()
        box.send_keys("-16")
        self.page.element("target-run").click()
        self.page.wait_for("document.body.dataset.target === 'done'", PROCESS_TIMEOUT,
                           "the target search")
        found = self.page.js("return window.snApp.state.target;")
        r = run(TOOL, "tuning", "build", "--target-lufs", "-16", "--on", self.path("quiet16.wav"),
                "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        tool = json.loads(r.stdout)["target"]
        self.assertEqual((found["makeup_db"], found["makeup_q12"], found["reached"]),
                         (tool["makeup_db"], tool["makeup_q12"], tool["reached"]))
        self.assertEqual([s["makeup_q12"] for s in found["steps"]],
                         [s["makeup_q12"] for s in tool["steps"]])
        # Both searches measure the meter's full figure.
        self.assertAlmostEqual(found["lufs"], tool["result_lufs"], places=6)
        for mine, theirs in zip(found["steps"], tool["steps"]):
            self.assertAlmostEqual(mine["lufs"], theirs["lufs"], places=6)
        self.assertEqual(self.page.text("target-value"), found["value"])
        self.assertIn("%.2f LUFS" % found["lufs"], self.page.text("target-lufs-result"))
        # Applied: the value in the string, the controls, and the file processed with it,
        # which comes out at the loudness the search said.
        self.page.element("target-apply").click()
        self.page.idle()
        self.assertEqual(self.value(), found["value"])
        self.assertEqual(self.page.js("return document.getElementById('field-3-num').value;"),
                         found["makeup_db"])
        self.wait_processed("quiet16.wav", found["value"])
        report = self.tool_report("quiet16.wav", found["value"])
        self.assertAlmostEqual(report["output_loudness"]["integrated_lufs"], found["lufs"], places=3)


# --- the fit --------------------------------------------------------------------------------

# The reference set: path under the folder -> (sox output options, seconds, effects); of
# every kind the page reads (FLAC decoded by the page, float, 24-bit, AIFF), in two classes
# by folder, and two files the fit leaves out.
FIT_SET = {
    "music/loud16.wav": (["-r", "48000", "-c", "2", "-b", "16"], 2, ["gain", "-1"]),
    "music/float32.wav": (["-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"], 2,
                          ["gain", "-4"]),
    "music/tone.flac": (["-r", "44100", "-c", "2", "-b", "16"], 1.5, ["gain", "-8"]),
    "speech/quiet24.wav": (["-r", "44100", "-c", "1", "-b", "24"], 2, ["gain", "-20"]),
    "speech/quiet16.aiff": (["-r", "32000", "-c", "2", "-b", "16"], 2, ["gain", "-26"]),
    "zz-short.wav": (["-r", "48000", "-c", "1", "-b", "16"], 0.2, []),
}
FIT_JUNK = "zz-junk.wav"
FIT_FIELDS = ["makeup", "compressor-threshold"]
FIT_TIMEOUT = 120  # seconds, one fit of the small set in the page


def normalized_fit(j):
    """A fit's JSON with each file named by its path under the set's folder, and the files
    left out in name order, the reason kept where the page and the tool read alike (a file
    that is not audio: each reader says it in its own words)."""
    j = json.loads(json.dumps(j))

    def name(path):
        return path.split("refs/", 1)[-1]
    for v in j["values"]:
        for f in v["files"]:
            f["file"] = name(f["file"])
    j["left_out"] = sorted([name(b["file"]), "" if FIT_JUNK in b["file"] else b["reason"]]
                           for b in j["left_out"])
    return j


class Fit(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.refs = os.path.join(cls.dir, "refs")
        for rel, (options, seconds, effects) in FIT_SET.items():
            path = os.path.join(cls.refs, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            swell = [a.replace("{seconds}", str(seconds)) for a in SWELL]
            r = run("sox", "-n", *options, path, *swell, *effects)
            if r.returncode != 0:
                raise RuntimeError("sox could not make %s: %s" % (rel, r.stderr))
        with open(os.path.join(cls.refs, FIT_JUNK), "w") as f:
            f.write("not audio")

    def tool_fit(self, *args):
        out = self.path("tool-fit.json")
        r = run(TOOL, "tuning", "fit", "--json", out, "--skip-bad", *args)
        if r.returncode != 0:
            raise AssertionError("tuning fit failed: %s" % r.stderr)
        with open(out) as f:
            return json.load(f)

    def tool_fit_by_class(self):
        if not hasattr(Fit, "by_class"):
            Fit.by_class = self.tool_fit(
                "--class", "music=" + os.path.join(self.refs, "music"),
                "--class", "speech=" + os.path.join(self.refs, "speech"),
                "--on", os.path.join(self.refs, FIT_JUNK),
                "--on", os.path.join(self.refs, "zz-short.wav"),
                "--fields", ",".join(FIT_FIELDS))
        return Fit.by_class

    def state(self):
        return self.page.js("return document.getElementById('fit-section').dataset.fitState;")

    def pick_folder(self):
        """The set's folder through the panel's directory picker, only FIT_FIELDS moving."""
        self.page.js("document.getElementById('fit-clear').click();")
        self.page.element("fit-folder").send_keys(self.refs)
        self.page.wait_for("document.getElementById('fit-section').dataset.fitFiles === '%d'"
                           % (len(FIT_SET) + 1), FIT_TIMEOUT, "the folder's files listed")
        self.page.js("""
            for (const box of document.querySelectorAll('[id^=fit-field-]')) {
                box.checked = arguments[0].includes(box.id.slice('fit-field-'.length));
            }
        """, FIT_FIELDS)

    def fit_in_panel(self):
        self.page.element("fit-run").click()
        self.page.wait_for("['done', 'failed', 'cancelled'].includes("
                           "document.getElementById('fit-section').dataset.fitState)",
                           FIT_TIMEOUT, "the fit done")
        self.assertEqual(self.state(), "done", self.page.text("fit-error"))
        return json.loads(self.page.js("return window.snFitPanel.state.result.json;"))

    def test_panel_fit_of_a_folder_equals_the_tool(self):
        self.pick_folder()
        listed = self.page.js(
            "return window.snFitPanel.state.files.map((f) => [f.name.split('/').slice(1).join('/'),"
            " f.cls]);")
        # The folder's files in path order, each in its folder's class (none at the top).
        self.assertEqual(listed, sorted([rel, rel.split("/")[0] if "/" in rel else ""]
                                        for rel in list(FIT_SET) + [FIT_JUNK]))
        page = self.fit_in_panel()
        tool = self.tool_fit_by_class()
        self.assertEqual(json_differences(normalized_fit(page), normalized_fit(tool)), [])
        self.assertEqual([c["class"] for c in page["classes"]], ["music", "speech"])

        # The files left out, named with their reasons.
        bad = self.page.js("return [...document.querySelectorAll('#fit-bad li')]"
                           ".map((e) => e.textContent);")
        self.assertEqual(len(bad), 2)
        self.assertTrue(any(FIT_JUNK in b and "not a WAV" in b for b in bad), bad)
        self.assertTrue(any("zz-short.wav" in b and "no measurable loudness" in b for b in bad), bad)
        # The table: a row per file, the tool's figures; sorted by the loudness after.
        files = page["values"][0]["files"]

        def column(index):
            return self.page.js("return [...document.querySelectorAll('#fit-table-body tr')]"
                                ".map((r) => r.children[arguments[0]].textContent);", index)
        self.assertEqual(column(0), [f["file"] for f in files])
        self.assertEqual(column(3), ["%.2f" % f["after"]["integrated_lufs"] for f in files])
        self.page.js("document.querySelector('[data-sort=\"lufs:after\"]').click();")
        after = [float(x) for x in column(3)]
        self.assertEqual(after, sorted(after))
        self.assertEqual(len(self.page.js("return [...document.querySelectorAll("
                                          "'#fit-classes-body tr')].map((r) => r.dataset.class);")),
                         2)
        # The picture: each class's files, before against after.
        points = self.page.js("""
            return window.snFitPanel.state.chart.data.datasets
                .filter((d) => d.type === 'scatter').map((d) => [d.label, d.data.length]);
        """)
        self.assertEqual(points, [["music", 3], ["speech", 2]])
        self.screenshot("fit-section", "workbench-fit.png")
        # "Use this value": into the tuning controls.
        self.page.element("fit-use").click()
        self.page.idle()
        self.assertEqual(self.value(), tool["fitted"])
        self.assertEqual(self.shown_value(), tool["fitted"])

    def test_api_evaluates_on_two_workers_decoding_again_as_the_tool(self):
        # No cache: every clip but the FLAC one (decoded by the page) read again from its
        # file for each batch, on two workers; the PCM type and block size of process.
        names = ["music/loud16.wav", "speech/quiet24.wav", "music/tone.flac",
                 "music/float32.wav", FIT_JUNK, "speech/quiet16.aiff"]
        data = []
        for name in names:
            with open(os.path.join(self.refs, name), "rb") as f:
                data.append(base64.b64encode(f.read()).decode())
        page = self.page.call("""
            const files = args[0].map((name, i) => ({name: 'refs/' + name,
                file: new Blob([Uint8Array.from(atob(args[1][i]), (c) => c.charCodeAt(0))])}));
            const r = await sn.fit(files, {evaluate: args[2], workers: 2, cacheMb: 0,
                                            targetLufs: -20, maxTruePeak: -2, pcmType: 1,
                                            block: 256});
            return r.result;
        """, names, data, [BUILT_IN, GENTLE])
        self.assertNotIn("__error", page)
        tool = self.tool_fit("--on", *[os.path.join(self.refs, n) for n in names],
                             "--evaluate", BUILT_IN, "--evaluate", GENTLE,
                             "--target-lufs", "-20", "--max-true-peak", "-2",
                             "--pcm-type", "1", "--block", "256")
        self.assertEqual(json_differences(normalized_fit(page), normalized_fit(tool)), [])
        # A value the reader rejects, an unknown field: the reason.
        rejected = self.page.call("""
            const blob = new Blob([Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0))]);
            const out = [];
            for (const o of [{base: 'nan'}, {fields: ['loudness']}]) {
                try { await sn.fit([blob], o); out.push('accepted'); }
                catch (e) { out.push(e.message); }
            }
            return out;
        """, data[0])
        self.assertIn("fail to parse", rejected[0])
        self.assertIn("unknown field", rejected[1])

    def test_cancel_stops_the_fit_and_it_runs_again(self):
        self.pick_folder()
        self.page.call("await sn.holdFit(true);")
        try:
            self.page.element("fit-run").click()
            # Held before a batch: the fit stays running, whatever the machine's speed.
            self.page.wait_for("document.getElementById('fit-section').dataset.fitState === "
                               "'fitting' && document.getElementById('fit-section')"
                               ".dataset.fitHeld === 'true'", FIT_TIMEOUT, "the fit held")
            self.assertFalse(self.page.element("fit-cancel").get_property("disabled"))
            self.page.element("fit-cancel").click()
            self.page.wait_for("document.getElementById('fit-section').dataset.fitState === "
                               "'cancelled'", FIT_TIMEOUT, "the fit cancelled")
        finally:
            self.page.call("await sn.holdFit(false);")
        self.assertEqual(self.page.text("fit-progress"), "cancelled")
        page = self.fit_in_panel()
        self.assertEqual(json_differences(normalized_fit(page),
                                          normalized_fit(self.tool_fit_by_class())), [])


GROUPS = {"Tuning": Tuning, "Controls": Controls, "Audio": Audio, "Errors": Errors,
          "Listen": Listen, "Tunings": Tunings, "Target": Target, "Fit": Fit}


def report_inexact_floats():
    if inexact_floats:
        print("explain JSON figures that differ from the tool's in the last bits (%d):" %
              len(inexact_floats), file=sys.stderr)
        for path, page, tool in sorted(inexact_floats):
            print("  %s: page %r, tool %r" % (path, page, tool), file=sys.stderr)


def main(argv):
    why = wb.missing_requirements(TOOL, ROOT)
    if why is None and not shutil.which("sox"):
        why = "sox is missing"
    if why:
        print("SKIPPED: " + why, file=sys.stderr)
        return 77
    names = argv or list(GROUPS)
    suite = unittest.TestSuite()
    for name in names:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[name]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    report_inexact_floats()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
