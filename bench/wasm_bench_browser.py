#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The browser page's processing speed beside the native tool, in one run.

Makes 10 minutes of 48 kHz stereo 16-bit WAV (sox), then times, each best of --repeat:
  native   soundnormalizer process IN OUT --param T            (report on, as the page)
  native   soundnormalizer process IN OUT --param T --no-report
  chromium window.soundnormalizer.processFile(file, {traceStep: -1, measure: false}) in
           headless Chromium (the Web Worker streams the file through the wasm module), and
           the same with the meters (input and output loudness and true peak, as the tool's
           report) in the page's pool of meter workers, and with the meters in the module
           on the processing worker's one thread; the file served beside the page
and prints the times and their ratios. Not a test: the figures depend on the machine.

  bench/wasm_bench_browser.py [--build build] [--minutes 10] [--repeat 3]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

TUNING = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"


def best(runs, fn):
    return min(fn() for _ in range(runs))


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    tool = os.path.join(args.build, "tools", "soundnormalizer")
    page = os.path.join(args.build, "web")
    if not os.path.exists(os.path.join(page, "index.html")):
        sys.exit(f"no page in {page}: build with emscripten installed")
    work = tempfile.mkdtemp(prefix="sn-wasm-bench-")
    server = None
    driver = None
    try:
        root = os.path.join(work, "root")
        shutil.copytree(page, root)
        wav = os.path.join(root, "bench.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                        str(args.minutes * 60), "sine", "220-880", "tremolo", "0.3", "80",
                        "vol", "0.7"], check=True)
        out = os.path.join(work, "out.wav")
        # --json prints the report, so the tool measures (--quiet alone measures nothing).
        report = best(args.repeat, lambda: timed([tool, "process", wav, out, "-y", "--json",
                                                  "--param", TUNING]))
        bare = best(args.repeat, lambda: timed([tool, "process", wav, out, "-y", "-q",
                                                "--no-report", "--param", TUNING]))

        server = subprocess.Popen([tool, "workbench", "--root", root], stdout=subprocess.PIPE,
                                  text=True)
        url = server.stdout.readline().split("serving ", 1)[1].split(" ", 1)[0]
        options = Options()
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage"):
            options.add_argument(flag)
        options.binary_location = "/usr/bin/chromium"
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_script_timeout(600)
        driver.get(url)
        times = driver.execute_async_script("""
            const [tuning, repeat, done] = arguments;
            (async () => {
              await window.soundnormalizer.ready;
              const blob = await (await fetch('bench.wav')).blob();
              const time = async (options) => {
                let best = Infinity;
                for (let i = 0; i < repeat; i++) {
                  const t0 = performance.now();
                  await window.soundnormalizer.processFile(blob, Object.assign({tuning}, options));
                  best = Math.min(best, (performance.now() - t0) / 1000);
                }
                return best;
              };
              const bare = await time({traceStep: -1, measure: false, waveform: false});
              const measured = await time({traceStep: -1, inputCache: false});
              const single = await time({traceStep: -1, inputCache: false,
                                         parallelMeters: false});
              done([bare, measured, single]);
            })().catch((e) => done('error: ' + e.message));
        """, TUNING, args.repeat)
        if isinstance(times, str):
            sys.exit(times)
        page_bare, page_time, page_single = times
        frames = int(args.minutes * 60 * 48000)
        print(f"{args.minutes:g} min of 48 kHz stereo 16-bit ({frames} frames), best of "
              f"{args.repeat}:")
        print(f"  native tool, report     {report:7.3f} s")
        print(f"  native tool, no report  {bare:7.3f} s")
        print(f"  Chromium page, no meters {page_bare:6.3f} s   "
              f"{page_bare / bare:.2f} x the native tool without its report")
        print(f"  Chromium page, meters    {page_time:6.3f} s   "
              f"{page_time / report:.2f} x the native tool with its report")
        print(f"  the same, meters in the module on one thread {page_single:6.3f} s   "
              f"{page_single / report:.2f} x")
        print(json.dumps({"frames": frames, "native_report_s": report, "native_bare_s": bare,
                          "chromium_bare_s": page_bare, "chromium_s": page_time,
                          "chromium_one_thread_s": page_single}))
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
