#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A long file through the page's engine in headless Chromium, as a user opens it: by
default one hour of 48 kHz stereo 24-bit WAV (about 1 GB) made with sox, picked through a
file input (so the page holds a File backed by the disk), processed by processFile in the
worker with its meters, trace and waveform, the output Blob read back in slices. Prints
the seconds, the page's JS heap after a collection, and whether the output equals the native tool's
`soundnormalizer process` output byte for byte (a weighted checksum of every byte).

    /usr/bin/python3 bench/web_long_file.py BUILD_DIR [--minutes 60] [--bits 24]

A check of the page's streaming, not a test (minutes): WAV is never held whole, neither
the input nor the output.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ENGINE_FILES = ("api.js", "audio.js", "engine.js", "worker.js", "meters.js", "meter-worker.js",
                "soundnormalizer_wasm.js", "soundnormalizer_wasm.wasm")
PRIME = 4294967291
PAGE = b"""<!doctype html><meta charset="utf-8"><input type="file" id="f"><script src="api.js"></script>
<script>
// The same weighted checksum as checksum() below, over the output Blob read in slices.
window.runLong = async () => {
  const file = document.getElementById('f').files[0];
  const t0 = performance.now();
  const r = await window.soundnormalizer.processFile(file, {});
  const seconds = (performance.now() - t0) / 1000;
  let sum = 0;
  const size = r.wav.size;
  for (let o = 0; o < size; o += 8 << 20) {
    const b = new Uint8Array(await r.wav.slice(o, Math.min(size, o + (8 << 20))).arrayBuffer());
    for (let i = 0; i < b.length; i++) sum = (sum + b[i] * ((o + i) % 251 + 1)) % 4294967291;
  }
  // What the page holds (the result, its trace and waveform), not the slices read above.
  if (window.gc) window.gc();
  return { seconds, size, sum, frames: r.report.frames, rows: r.trace.rows.length,
           bins: r.waveform.bins, output_loudness: r.report.output_loudness,
           heap: performance.memory ? performance.memory.usedJSHeapSize : null };
};
</script>
"""


def checksum(path):
    import numpy as np
    data = np.memmap(path, dtype=np.uint8, mode="r")
    total = 0
    step = 8 << 20
    for o in range(0, len(data), step):
        b = data[o:o + step].astype(np.int64)
        w = (np.arange(o, o + len(b), dtype=np.int64) % 251) + 1
        total = (total + int((b * w).sum() % PRIME)) % PRIME
    return len(data), total


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--bits", type=int, default=24, choices=(16, 24, 32))
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "soundnormalizer")
    web = os.path.join(args.build, "web")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    tmp = tempfile.mkdtemp(prefix="sn-long-")
    server = None
    driver = None
    try:
        page = os.path.join(tmp, "page")
        os.mkdir(page)
        for name in ENGINE_FILES:
            shutil.copy(os.path.join(web, name), page)
        with open(os.path.join(page, "index.html"), "wb") as f:
            f.write(PAGE)
        src = os.path.join(tmp, "long.wav")
        subprocess.run(["sox", "-R", "-D", "-n", "-r", "48000", "-c", "2", "-b", str(args.bits),
                        src, "synth", str(args.minutes * 60), "sine", "300", "sine", "500",
                        "tremolo", "3", "90"], check=True)
        out = os.path.join(tmp, "tool.wav")
        report = json.loads(subprocess.run([tool, "process", src, out, "--json"], check=True,
                                           capture_output=True, text=True).stdout)
        expected = checksum(out)
        os.remove(out)

        server = subprocess.Popen([tool, "workbench", "--root", page], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        url = re.search(r"http://127\.0\.0\.1:\d+/", server.stdout.readline().decode()).group(0)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--enable-precise-memory-info", "--js-flags=--expose-gc",
                     "--user-data-dir=" + os.path.join(tmp, "profile")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root without
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        driver.set_script_timeout(3600)
        driver.get(url)
        driver.find_element(By.ID, "f").send_keys(src)
        got = driver.execute_async_script(
            "const done = arguments[0];"
            "window.runLong().then(done, (e) => done({error: String(e && e.message || e)}));")
        if "error" in got:
            print("page failed: " + got["error"])
            return 1
        same = (got["size"], got["sum"]) == expected
        print("%.0f min of 48 kHz stereo %d-bit, %d bytes: %.1f s in the page (%.0fx real time), "
              "JS heap %s MB; output %s the tool's; output loudness %s the tool's" % (
                  args.minutes, args.bits, got["size"], got["seconds"],
                  args.minutes * 60 / got["seconds"],
                  "%.0f" % (got["heap"] / 1e6) if got["heap"] else "?",
                  "equals" if same else "DIFFERS FROM",
                  "equals" if got["output_loudness"] == report["output_loudness"] else "differs from"))
        return 0 if same else 1
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
