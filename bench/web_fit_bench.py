#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The page's tuning fit beside the tool's, on the same references: a folder of generated
files (sox: speech-like filtered noise in syllables and music-like swelling partials, 48 kHz
stereo 16-bit, each at its own level), fitted by `soundnormalizer tuning fit --json` (all
cores) and by the page's reference-set panel in headless Chromium (the folder picked
through the directory picker, one worker per core the browser reports), the two JSON
results compared, and the wall times and the browser's memory (the peak of the summed
resident sizes of Chromium's processes, sampled every 0.2 s) printed.

    /usr/bin/python3 bench/web_fit_bench.py --build build [--minutes 60] [--file-seconds 90]
        [--cache-mb 1024] [--fields makeup,limiter-threshold,...] [--keep DIR]

A measurement, not a test (minutes for an hour of references).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import workbench_browser as wb  # noqa: E402


def generate(folder, minutes, file_seconds):
    count = max(1, int(round(minutes * 60 / file_seconds)))
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        level = -30 + (i * 7) % 21  # dB, -30 to -10
        path = os.path.join(folder, "ref%02d.wav" % i)
        if os.path.exists(path):
            continue
        if i % 2 == 0:  # speech-like: noise in syllables and pauses
            effects = ["synth", str(file_seconds), "pinknoise", "lowpass", "3000", "highpass",
                       "150", "tremolo", "%.2f" % (3 + i % 4 * 0.5), "95"]
        else:  # music-like: partials with a slow swell
            effects = ["synth", str(file_seconds), "sine", "%d" % (110 + 20 * i), "sine",
                       "%d" % (330 + 10 * i), "sine", "%d" % (880 + 30 * i), "tremolo", "0.1", "60"]
        r = subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, *effects,
                            "norm", str(level)], capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            raise RuntimeError("sox: " + r.stderr)
    return count


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class MemorySampler(threading.Thread):
    def __init__(self, root_pid):
        super().__init__(daemon=True)
        self.root_pid = root_pid
        self.peak = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, sum(rss_kib(p) for p in descendants(self.root_pid)))
            self.stop.wait(0.2)


def normalized(j):
    for v in j["values"]:
        for f in v["files"]:
            f["file"] = os.path.basename(f["file"])
    j["left_out"] = sorted(os.path.basename(b["file"]) for b in j["left_out"])
    return j


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--file-seconds", type=float, default=90)
    ap.add_argument("--cache-mb", type=int, default=1024)
    ap.add_argument("--fields", default="")
    ap.add_argument("--keep", help="the folder of the references (kept; made if missing)")
    ap.add_argument("--timeout", type=float, default=3600)
    a = ap.parse_args()
    tool = os.path.join(a.build, "tools", "soundnormalizer")
    root = os.path.join(a.build, "web")
    why = wb.missing_requirements(tool, root)
    if why:
        print("cannot run: " + why, file=sys.stderr)
        return 77
    scratch = tempfile.mkdtemp(prefix="sn-fit-bench-")
    folder = a.keep or os.path.join(scratch, "refs")
    try:
        count = generate(folder, a.minutes, a.file_seconds)
        print("references: %d files of %g s (%g min) in %s" % (count, a.file_seconds,
                                                            count * a.file_seconds / 60, folder))
        args = [tool, "tuning", "fit", "--on", folder, "--json", os.path.join(scratch, "tool.json")]
        if a.fields:
            args += ["--fields", a.fields]
        t0 = time.monotonic()
        r = subprocess.run(args, capture_output=True, text=True, timeout=a.timeout)
        tool_seconds = time.monotonic() - t0
        if r.returncode != 0:
            raise RuntimeError("tuning fit: " + r.stderr)
        with open(os.path.join(scratch, "tool.json")) as f:
            tool_json = json.load(f)
        print("tool: %.1f s, %d evaluations, %s" % (tool_seconds, tool_json["evaluations"],
                                                   tool_json["fitted"]))

        server = wb.Server(tool, root)
        try:
            page = wb.Browser(server.url)
            try:
                page.driver.set_script_timeout(a.timeout)
                browser_pid = page.driver.service.process.pid
                idle_kib = sum(rss_kib(p) for p in descendants(browser_pid))
                sampler = MemorySampler(browser_pid)
                sampler.start()
                page.element("fit-folder").send_keys(folder)
                page.wait_for("document.getElementById('fit-section').dataset.fitFiles === '%d'"
                              % count, 120, "the files listed")
                fields = a.fields.split(",") if a.fields else None
                page.js("""
                    document.getElementById('fit-cache').value = String(arguments[0]);
                    if (arguments[1]) for (const box of document.querySelectorAll('[id^=fit-field-]'))
                        box.checked = arguments[1].includes(box.id.slice('fit-field-'.length));
                """, a.cache_mb, fields)
                cores = page.js("return navigator.hardwareConcurrency;")
                t0 = time.monotonic()
                page.element("fit-run").click()
                page.wait_for("['done', 'failed', 'cancelled'].includes("
                              "document.getElementById('fit-section').dataset.fitState)",
                              a.timeout, "the fit done")
                page_seconds = time.monotonic() - t0
                sampler.stop.set()
                sampler.join()
                state = page.js("return document.getElementById('fit-section').dataset.fitState;")
                if state != "done":
                    raise RuntimeError("the page's fit: " + page.text("fit-error"))
                page_json = json.loads(page.js("return window.snFitPanel.state.result.json;"))
            finally:
                page.quit()
        finally:
            server.stop()
        same = normalized(page_json) == normalized(tool_json)
        print("page: %.1f s (%d workers, cache %d MiB), %.2f times the tool's; browser memory "
              "peak %.0f MiB (summed resident sizes; %.0f MiB with the page loaded, idle); same JSON as "
              "the tool: %s" % (page_seconds, min(cores, count), a.cache_mb,
                                page_seconds / tool_seconds, sampler.peak / 1024, idle_kib / 1024,
                                "yes" if same else "NO"))
        return 0 if same else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
