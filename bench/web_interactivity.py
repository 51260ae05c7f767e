#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""How interactive the workbench page is, measured in headless Chromium (a measurement,
not a test; it prints figures and asserts nothing):

  curve     a control dragged: time from each input event (its timeStamp) to the end of
            the curve chart's draw for it (Chart.js afterDraw), over a drag of the makeup
            slider (three times across and back) and arrow-key steps of the compressor
            threshold slider at a key's auto-repeat rate; one frame is 16.7 ms. Once with
            every value read afresh from the module, once with the page's cache and its
            prefetch of a moved slider's next values
  reprocess a one-minute stereo 16-bit clip processed again after a tuning change: the time
            from the change to the processed audio shown (the first pass), to it read back
            into the player (ready to play), and to the trace and loudness shown (the second)
  waveform  the waveform of a ten-minute file redrawn (the display is drawn from the
            decimated bins, so its cost does not grow with the length)

Usage: bench/web_interactivity.py [--tool build/tools/soundnormalizer] [--root build/web]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import workbench_browser as wb  # noqa: E402

FRAME_MS = 1000 / 60
GENTLE = "2.0/true/3.5/true/12035/0.9/3277/0.5/false/-1.5"
BUILT_IN = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"


def summary(values):
    v = sorted(values)
    p95 = v[min(len(v) - 1, int(round(0.95 * (len(v) - 1))))]
    return "n %d, median %.2f ms, p95 %.2f ms, max %.2f ms, within one frame %d%%" % (
        len(v), statistics.median(v), p95, v[-1], 100 * sum(x <= FRAME_MS for x in v) / len(v))


def sox(path, seconds):
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", str(seconds),
                    "sine", "300-3000", "sine", "200-2000", "tremolo", "0.6", "100", "gain", "-3"],
                   check=True, timeout=120)


def curve_latency(page, cache):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    page.open()
    page.js("window.snApp.state.useCache = arguments[0];", cache)
    page.js("window.snApp.state.latencies.length = 0;")
    slider = page.element("field-3")
    width = slider.size["width"]
    drag = ActionChains(page.driver, duration=10)
    drag.move_to_element_with_offset(slider, -width // 2 + 2, 0).click_and_hold()
    for _ in range(3):
        for _ in range(width - 4):
            drag.move_by_offset(1, 0)
        for _ in range(width - 4):
            drag.move_by_offset(-1, 0)
    drag.release().perform()
    page.idle()
    dragged = page.js("return window.snApp.state.latencies.slice();")
    page.js("window.snApp.state.latencies.length = 0;")
    # Steps at a key's auto-repeat rate (30 a second).
    threshold = page.element("field-7")
    for _ in range(60):
        threshold.send_keys(Keys.ARROW_LEFT)
        time.sleep(1 / 30)
    page.idle()
    stepped = page.js("return window.snApp.state.latencies.slice();")
    # Where the time of one cold move goes.
    page.js("window.snApp.state.useCache = false;")
    parts = []
    for _ in range(30):
        threshold.send_keys(Keys.ARROW_RIGHT)
        page.idle()
        parts.append(page.js("return window.snApp.state.timings;"))
    split = {k: statistics.median(p[k] for p in parts) for k in parts[0]}
    return dragged, stepped, split


def reprocess_time(page, path, rounds):
    page.open()
    page.wait_for("document.body.dataset.ready === 'true'", 20, "the audio engine")
    page.js("document.body.dataset.processing = 'waiting';")
    page.element("file-input").send_keys(path)
    page.wait_for("document.body.dataset.processing === 'done'", 120, "the first processing")
    audio, playable, totals, worker = [], [], [], []
    for i in range(rounds):
        value = GENTLE if i % 2 == 0 else BUILT_IN
        t = page.call("""
            const box = document.getElementById('tuning-string');
            const t0 = performance.now();
            box.value = args[0];
            box.dispatchEvent(new Event('input', {bubbles: true}));
            const until = (ok) => new Promise((resolve) => {
                const check = () => (ok() ? resolve(performance.now() - t0) : setTimeout(check, 2));
                check();
            });
            const shown = () => document.getElementById('download').dataset.value === args[0];
            const player = window.snApp.player;
            const heard = player.loaded.after;
            const audio = await until(() => shown() &&
                ['audio', 'done'].includes(document.body.dataset.processing));
            // Ready to play: the new output read back into the player's 'after'.
            const playable = await until(() => shown() && player.loaded.after !== heard);
            const total = await until(() => shown() && document.body.dataset.processing === 'done');
            return {audio, playable, total, processing: window.snApp.state.lastAudioMs};
        """, value)
        audio.append(t["audio"])
        playable.append(t["playable"])
        totals.append(t["total"])
        worker.append(t["processing"])
    return audio, playable, totals, worker


def waveform_draw(page, path):
    page.open()
    page.wait_for("document.body.dataset.ready === 'true'", 20, "the audio engine")
    page.js("document.body.dataset.processing = 'waiting';")
    page.element("file-input").send_keys(path)
    started = time.monotonic()
    page.wait_for("document.body.dataset.processing === 'done'", 280, "the ten-minute file")
    processed = time.monotonic() - started
    times = page.js("""
        const w = window.snApp.state.wave;
        const out = [];
        for (let i = 0; i < 50; ++i) {
            const t0 = performance.now();
            w.setCursor(i * 12, null);
            out.push(performance.now() - t0);
        }
        return out;
    """)
    bins = page.js("return window.snApp.state.result.waveform.before[0].min.length;")
    return processed, times, bins


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "tools", "soundnormalizer"))
    parser.add_argument("--root", default=os.path.join(HERE, "..", "build", "web"))
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--skip-long", action="store_true", help="leave out the ten-minute file")
    a = parser.parse_args()
    why = wb.missing_requirements(os.path.abspath(a.tool), os.path.abspath(a.root))
    if why:
        sys.exit("cannot measure: " + why)
    with tempfile.TemporaryDirectory() as tmp:
        minute = os.path.join(tmp, "minute.wav")
        sox(minute, 60)
        server = wb.Server(os.path.abspath(a.tool), os.path.abspath(a.root))
        try:
            page = wb.Browser(server.url)
            try:
                version = page.driver.capabilities.get("browserVersion", "?")
                print("Chromium %s (headless), %d CPUs" % (version, os.cpu_count()))
                for cache, what in ((False, "every value read afresh"),
                                    (True, "the page's cache and prefetch of the neighbours")):
                    dragged, stepped, split = curve_latency(page, cache)
                    print("curve, %s:" % what)
                    print("  makeup slider dragged:     " + summary(dragged))
                    print("  threshold slider stepped:  " + summary(stepped))
                print("  one move read afresh, medians: explain + curve CSV from the module "
                      "%.1f ms, fields, table and chart %.1f ms" % (split["read"], split["show"]))
                if a.rounds:
                    audio, playable, totals, worker = reprocess_time(page, minute, a.rounds)
                    print("one minute reprocessed after a change (the page waits 120 ms before it "
                          "starts): the processed audio shown after median %.0f ms (max %.0f ms; "
                          "the worker's first pass %.0f ms), ready to play after median %.0f ms "
                          "(max %.0f ms), the trace and loudness after median %.0f ms (max %.0f "
                          "ms)" % (statistics.median(audio), max(audio),
                                   statistics.median(worker), statistics.median(playable),
                                   max(playable), statistics.median(totals), max(totals)))
                if not a.skip_long:
                    ten = os.path.join(tmp, "ten.wav")
                    sox(ten, 600)
                    processed, times, bins = waveform_draw(page, ten)
                    print("ten minutes processed in %.1f s; waveform redraw (%d bins per channel): %s" %
                          (processed, bins, summary(times)))
            finally:
                page.quit()
        finally:
            server.stop()


if __name__ == "__main__":
    main()
