#!/usr/bin/python3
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
  Target    the loudness target search offers a tuning that gives the loudness it says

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


# The module's libm and the tool's differ in the last bits of some dB figures of the
# explanation (log10 of the same integer): those compare to within this many units in the
# last place, and every one is reported. All else compares exactly.
FLOAT_ULPS = 8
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
        if list(page) != list(tool):
            return [(path + " keys", list(page), list(tool))]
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


class Tuning(PageTest):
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
                # The curve drawn is this value's, both paths, every row.
                drawn = self.page.js("""
                    const c = window.snApp.state.curve.chart;
                    return [document.getElementById('curve').dataset.value,
                            c.data.datasets[0].data.length, c.data.datasets[1].data.length];
                """)
                self.assertEqual(drawn, [value, 901, 901])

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
        self.assertEqual(len(pinned), 901)
        # 2 dB more makeup: the current curve lies 2 dB above the pinned one at unity.
        at = next(i for i, p in enumerate(pinned) if p["x"] >= -40)
        self.assertAlmostEqual(data["now"][at]["y"] - pinned[at]["y"], 2.0, delta=0.01)
        self.assertEqual(self.page.js("return document.getElementById('curve').dataset.pinned;"),
                         "2.0/true/6/false/13500/1/4000/0.42/false/0")
        self.page.element("unpin").click()
        self.assertTrue(self.page.js("return window.snApp.state.curve.chart.data.datasets[4].hidden;"))


GROUPS = {"Tuning": Tuning, "Controls": Controls}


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
