#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The page's engine in headless Chromium: FLAC decoded by the browser (checked exact) and
WAV read in slices by the worker, processed by the module, held against the native tool.

A folder with the built page's engine files and a bare index.html that loads api.js is
served by `soundnormalizer workbench` on 127.0.0.1; Selenium drives Debian's chromium.

Environment: SOUNDNORMALIZER (the tool), SOUNDNORMALIZER_WEB_DIR (the built page).
Exits 77 (skipped, for CTest) when chromium, chromedriver, selenium or sox is missing.
"""

import base64
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("SOUNDNORMALIZER", "")
WEB = os.environ.get("SOUNDNORMALIZER_WEB_DIR", "")
SKIP = 77
TIMEOUT = 60
OTHER_TUNING = "2.0/true/3.5/true/12000/0.9/3000/0.5/false/1.5"
DEFAULT_TUNING = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"
FREQUENCIES = ("300", "500", "700", "1100", "1300", "1700")
ENGINE_FILES = ("api.js", "audio.js", "engine.js", "worker.js", "meters.js", "meter-worker.js",
                "soundnormalizer_wasm.js", "soundnormalizer_wasm.wasm")
HARNESS = b"""<!doctype html>
<meta charset="utf-8"><title>engine test</title>
<script src="api.js"></script>
<script>
// Runs one call of window.soundnormalizer on a served file; the processed WAV comes back
// as base64. Each file is fetched once: a file processed again is the same Blob, as a page
// that processes its open file with another tuning has it (a FLAC file is not decoded
// again then).
const blobs = {};
window.runCase = async (name, call, options) => {
  if (!blobs[name]) blobs[name] = await (await fetch(name)).blob();
  const blob = blobs[name];
  try {
    const sn = window.soundnormalizer;
    await sn.ready;
    if (call === 'processFile') {
      const r = await sn.processFile(blob, options);
      const bytes = new Uint8Array(await r.wav.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return { ok: true, wav: btoa(text), report: r.report, format: r.format,
               bins: r.waveform.bins };
    }
    if (call === 'cancel') {
      // The worker held after each block: the call is still running when the abort comes,
      // whatever the machine's speed.
      const controller = new AbortController();
      let calls = 0;
      await sn.holdWorker(true);
      try {
        await sn.processFile(blob, { signal: controller.signal, onProgress: () => {
          calls += 1;
          if (calls === 1) controller.abort();
        } });
        return { ok: true, cancelled: false };
      } catch (e) {
        return { ok: true, cancelled: e.name === 'AbortError', message: e.message, calls };
      } finally {
        await sn.holdWorker(false);
      }
    }
    const value = await sn[call](blob, options);
    return { ok: true, value };
  } catch (e) {
    return { ok: false, message: String(e && e.message || e), name: e && e.name };
  }
};
</script>
"""


def missing():
    for program in ("chromium", "chromedriver", "sox"):
        if shutil.which(program) is None:
            return program
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium"
    if not (TOOL and os.path.exists(TOOL)):
        return "SOUNDNORMALIZER (the tool)"
    if not all(os.path.exists(os.path.join(WEB, f)) for f in ENGINE_FILES):
        return "SOUNDNORMALIZER_WEB_DIR (the built page)"
    return None


def sox(*args):
    subprocess.run(["sox", "-R", "-D", *args], check=True, capture_output=True, timeout=TIMEOUT)


def synth(path, channels, bits, seconds="2", rate=48000, volume=None):
    sines = []
    for c in range(channels):
        sines += ["sine", FREQUENCIES[c % len(FREQUENCIES)]]
    effects = ["synth", seconds, *sines, "tremolo", "3", "90"]
    if volume:
        effects += ["vol", volume]
    sox("-n", "-r", str(rate), "-c", str(channels), "-b", str(bits), path, *effects)


def wav_data(data):
    """The fmt fields and the audio bytes of a little-endian RIFF WAV."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    chunks = {}
    offset = 12
    while offset + 8 <= len(data):
        size = int.from_bytes(data[offset + 4:offset + 8], "little")
        chunks[data[offset:offset + 4]] = data[offset + 8:offset + 8 + size]
        offset += 8 + size + (size & 1)
    fmt = chunks[b"fmt "]
    return (int.from_bytes(fmt[2:4], "little"), int.from_bytes(fmt[4:8], "little"),
            int.from_bytes(fmt[14:16], "little")), chunks[b"data"]


class BrowserEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.tmp = tempfile.mkdtemp(prefix="sn-browser-")
        cls.root = os.path.join(cls.tmp, "page")
        os.mkdir(cls.root)
        for name in ENGINE_FILES:
            shutil.copy(os.path.join(WEB, name), cls.root)
        with open(os.path.join(cls.root, "index.html"), "wb") as f:
            f.write(HARNESS)
        cls.server = subprocess.Popen([TOOL, "workbench", "--root", cls.root],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        ready, _, _ = select.select([cls.server.stdout], [], [], TIMEOUT)
        line = cls.server.stdout.readline().decode() if ready else ""
        match = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        if match is None:
            cls.server.kill()
            raise AssertionError("the workbench printed no URL: %r" % line)
        cls.url = "http://127.0.0.1:%s/" % match.group(1)

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + os.path.join(cls.tmp, "profile")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root without
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")),
                                      options=options)
        cls.driver.set_script_timeout(120)
        cls.driver.set_page_load_timeout(TIMEOUT)
        cls.driver.get(cls.url)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            cls.server.kill()
            cls.server.wait(timeout=TIMEOUT)
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def call(self, name, call, options=None):
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.runCase(arguments[0], arguments[1], arguments[2]).then(done,"
            " (e) => done({ok: false, message: String(e)}));", name, call, options or {})

    def tool_process(self, name, tuning):
        out = self.path("tool-" + name + ".wav")
        r = subprocess.run([TOOL, "process", self.path(name), out, "--param", tuning, "--json"],
                           capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            return json.loads(r.stdout), f.read()

    def assert_matches_tool(self, name, tuning):
        report, expected = self.tool_process(name, tuning)
        got = self.call(name, "processFile", {"tuning": tuning})
        self.assertTrue(got["ok"], got.get("message"))
        actual = base64.b64decode(got["wav"])
        self.assertEqual(wav_data(actual)[0], wav_data(expected)[0], name + ": format")
        self.assertTrue(wav_data(actual)[1] == wav_data(expected)[1], name + ": samples differ")
        for key in ("frames", "pcm_type", "input_loudness", "output_loudness"):
            self.assertEqual(got["report"][key], report[key], key)
        return got

    def test_flac_equals_the_tool(self):
        # file, channels, bits, rate
        cases = (("s16.flac", 2, 16, 48000), ("s24.flac", 2, 24, 48000),
                 ("mono.flac", 1, 16, 44100), ("c6.flac", 6, 24, 48000),
                 ("s8.flac", 2, 8, 48000), ("short.flac", 2, 16, 48000))
        for name, channels, bits, rate in cases:
            with self.subTest(name=name):
                synth(self.path(name), channels, bits, "300s" if name == "short.flac" else "2",
                      rate)
                decodes = self.driver.execute_script("return window.soundnormalizer.flacDecodes")
                for tuning in (DEFAULT_TUNING, OTHER_TUNING):
                    got = self.assert_matches_tool(name, tuning)
                    self.assertEqual(got["format"]["container"], "FLAC")
                    self.assertEqual(got["format"]["bits"], bits)
                # The second run took the samples the worker kept.
                self.assertEqual(
                    self.driver.execute_script("return window.soundnormalizer.flacDecodes"),
                    decodes + 1)

    def test_wav_through_the_worker_equals_the_tool(self):
        for name, channels, bits in (("s24.wav", 2, 24), ("s16.wav", 2, 16), ("c8.wav", 8, 16)):
            with self.subTest(name=name):
                synth(self.path(name), channels, bits)
                self.assert_matches_tool(name, OTHER_TUNING)

    def test_target_search_on_flac(self):
        synth(self.path("quiet.flac"), 2, 16, "3", volume="0.2")
        r = subprocess.run([TOOL, "tuning", "build", "--target-lufs", "-18", "--on",
                            self.path("quiet.flac"), "--json"],
                           capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = json.loads(r.stdout)
        got = self.call("quiet.flac", "targetSearch",
                        {"tuning": expected["target"]["steps"][0]["value"], "lufs": -18})
        self.assertTrue(got["ok"], got.get("message"))
        self.assertEqual(got["value"]["value"], expected["value"])
        self.assertEqual(got["value"]["makeup_q12"], expected["target"]["makeup_q12"])

    def test_bad_files_and_cancel_leave_the_worker_usable(self):
        synth(self.path("good.wav"), 2, 16, "0.5")
        synth(self.path("long.wav"), 2, 24, "30")
        with open(self.path("text.flac"), "wb") as f:
            f.write(b"fLaC but then nothing that a decoder could read")
        with open(self.path("text.wav"), "wb") as f:
            f.write(b"just some words in a file named like audio\n")
        with open(self.path("empty.wav"), "wb") as f:
            pass
        for name, pattern in (("text.flac", r"truncated|FLAC"),
                              ("text.wav", r"not a WAV, AIFF or FLAC file"),
                              ("empty.wav", r"empty \(0 bytes\)")):
            with self.subTest(name=name):
                got = self.call(name, "processFile")
                self.assertFalse(got["ok"])
                self.assertRegex(got["message"], pattern)
                self.assertTrue(self.call("good.wav", "processFile")["ok"])
        got = self.call("long.wav", "cancel")
        self.assertTrue(got["cancelled"], got)
        self.assertEqual(got["calls"], 1, got)
        self.assertTrue(self.call("good.wav", "processFile")["ok"])


if __name__ == "__main__":
    absent = missing()
    if absent:
        print("SKIPPED: %s is missing" % absent)
        sys.exit(SKIP)
    unittest.main()
