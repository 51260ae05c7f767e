// SPDX-License-Identifier: Apache-2.0
// A/B between two tunings: the pinned tuning ("Pin this tuning" beside the curve) and the
// current one, on the open file. The pinned tuning's output is processed as the current
// one is (the worker, the tool's meters) and played by the page's player beside before
// and after, from the same start: the switch changes which one is heard at the same
// sample, inside the loop if one is set (player.js). Their loudness, peaks and gain
// traces are shown side by side. Before/after listening is untouched.
//
// It hangs on the page's own parts: window.snApp (its player and state), the pin buttons,
// and the events app.js sends, "sn:file" (a file opened) and "sn:result" (a full pass of
// the current tuning shown). The page's state for tests: body data-pinned (idle, running,
// done, failed, cancelled) and data-pinned-value (the tuning its output is of).
(function () {
  "use strict";

  const sn = window.soundnormalizer;
  const app = window.snApp;
  const $ = (id) => document.getElementById(id);
  if (!app || !$("tunings-panel")) return;
  const player = app.player;

  const HINT = "Pin a tuning beside the curve to compare it with the current one.";
  const state = {
    value: null, // the pinned tuning
    result: null, // its processFile result on the open file
    running: null, // AbortController of its run
    current: null, // {result, value} of the current tuning's last full pass
    chart: null,
  };

  function el(tag, attrs, children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "text") e.textContent = v;
      else if (k === "class") e.className = v;
      else e.setAttribute(k, v);
    }
    for (const c of children || []) e.append(c);
    return e;
  }

  function fixed(v, digits) {
    return v === null || v === undefined || !Number.isFinite(Number(v)) ? "\u2014" : Number(v).toFixed(digits);
  }

  function build() {
    const panel = $("tunings-panel");
    panel.append(
      el("h3", { text: "The pinned tuning against the current one" }),
      el("div", { class: "row" }, [
        el("button", { id: "tunings-toggle", type: "button", disabled: "", "aria-pressed": "false" }, [
          document.createTextNode("Tunings: "),
          el("b", { id: "tunings-state", text: "current" }),
        ]),
        el("span", { id: "tunings-info", class: "muted", text: HINT }),
        el("span", { class: "muted", text: "key: T switches" }),
      ]),
      el("table", { id: "tunings-table", class: "compact" }),
      el("div", { class: "chart-box" }, [el("canvas", { id: "tunings-trace" })])
    );
  }

  // ---- the figures side by side ----------------------------------------------------------

  const ROWS = [
    ["integrated", "integrated_lufs", 2, " LUFS"],
    ["loudness range", "loudness_range_lu", 2, " LU"],
    ["true peak", "true_peak_dbtp", 2, " dBTP"],
    ["sample peak", "sample_peak_dbfs", 2, " dBFS"],
    ["full-scale samples", "full_scale_samples", -1, ""],
  ];

  function cell(l, key, digits, unit) {
    if (!l) return "";
    return digits < 0 ? String(l[key]) : fixed(l[key], digits) + unit;
  }

  // The largest gain reduction of channel 1, from the trace's summary line.
  function reduction(result) {
    const line = result && (result.report.trace_summary || [])[0];
    const m = line && /max gain reduction ([0-9.]+) dB/.exec(line);
    return m ? m[1] + " dB" : "";
  }

  function showTable() {
    const t = $("tunings-table");
    t.textContent = "";
    const p = state.result;
    const c = state.current;
    t.append(el("tr", {}, [el("th", { text: "" }), el("th", { text: "input" }), el("th", { text: "pinned: " + (state.value || "\u2014") }),
      el("th", { text: "current: " + (c ? c.value : "\u2014") })]));
    const input = (c && c.result.report.input_loudness) || (p && p.report.input_loudness);
    const pout = p && p.report.output_loudness;
    const cout = c && c.result.report.output_loudness;
    for (const [name, key, digits, unit] of ROWS) {
      t.append(el("tr", {}, [
        el("td", { text: name }),
        el("td", { text: cell(input, key, digits, unit), "data-key": "input-" + key }),
        el("td", { text: cell(pout, key, digits, unit), "data-key": "pinned-" + key }),
        el("td", { text: cell(cout, key, digits, unit), "data-key": "current-" + key }),
      ]));
    }
    t.append(el("tr", {}, [el("td", { text: "largest gain reduction (ch 1)" }), el("td", { text: "" }),
      el("td", { text: reduction(p), "data-key": "pinned-reduction" }),
      el("td", { text: reduction(c && c.result), "data-key": "current-reduction" })]));
  }

  // Channel 1's total gain over time, both tunings on one chart.
  function gainSeries(result) {
    const out = [];
    if (!result || !result.trace) return out;
    for (const r of result.trace.rows) {
      if (Number(r.channel) !== 0) continue;
      const g = Number(r.total_gain_db);
      out.push({ x: Number(r.time_s), y: Number.isFinite(g) ? g : null });
    }
    return out;
  }

  function showTrace() {
    if (!window.Chart) return;
    if (!state.chart) {
      state.chart = new window.Chart($("tunings-trace").getContext("2d"), {
        type: "line",
        data: {
          datasets: [
            { label: "pinned: total gain (dB)", data: [], borderColor: "#c0392b", borderDash: [6, 3], borderWidth: 1.2, pointRadius: 0 },
            { label: "current: total gain (dB)", data: [], borderColor: "#1f6fb2", borderWidth: 1.2, pointRadius: 0 },
          ],
        },
        options: {
          animation: false,
          responsive: true,
          maintainAspectRatio: false,
          parsing: false,
          normalized: true,
          scales: {
            x: { type: "linear", title: { display: true, text: "time (s)" } },
            y: { type: "linear", title: { display: true, text: "total gain, channel 1 (dB)" } },
          },
          plugins: { decimation: { enabled: true, algorithm: "min-max" }, legend: { labels: { boxHeight: 2 } } },
        },
      });
    }
    const d = state.chart.data.datasets;
    d[0].data = gainSeries(state.result);
    d[1].data = gainSeries(state.current && state.current.result);
    state.chart.update("none");
    $("tunings-trace").dataset.points = d[0].data.length + "," + d[1].data.length;
  }

  function show() {
    showTable();
    showTrace();
  }

  // ---- the pinned tuning's run -------------------------------------------------------------

  function setRun(what) {
    document.body.dataset.pinned = what;
  }

  async function processPinned() {
    if (state.running) state.running.abort();
    state.result = null;
    delete document.body.dataset.pinnedValue;
    player.setPinned(null);
    const file = app.state.file;
    const value = state.value;
    if (!file || !value) {
      $("tunings-info").textContent = value
        ? "Open a file to hear the pinned tuning " + value + " against the current one."
        : HINT;
      setRun("idle");
      show();
      return;
    }
    const controller = new AbortController();
    state.running = controller;
    setRun("running");
    $("tunings-info").textContent = "processing the pinned tuning\u2026";
    try {
      const result = await sn.processFile(file, {
        tuning: value,
        pcmType: Number($("pcm-type").value),
        signal: controller.signal,
      });
      if (state.running !== controller) return;
      state.result = result;
      await player.setPinned(result.wav);
      if (state.running !== controller) return;
      $("tunings-info").textContent = "pinned " + value + " on " + file.name;
      document.body.dataset.pinnedValue = value;
      setRun("done");
      show();
    } catch (err) {
      if (state.running !== controller) return;
      setRun(controller.signal.aborted ? "cancelled" : "failed");
      $("tunings-info").textContent = controller.signal.aborted ? "" : "The pinned tuning failed: " + ((err && err.message) || String(err));
    } finally {
      if (state.running === controller) state.running = null;
    }
  }

  function wire() {
    // After the page's own handler, which pins the curve and names its value.
    $("pin").addEventListener("click", () => {
      const v = $("curve").dataset.pinned;
      if (!v || v === state.value) return;
      state.value = v;
      processPinned();
    });
    $("unpin").addEventListener("click", () => {
      if (state.running) state.running.abort();
      state.value = null;
      processPinned();
    });
    document.addEventListener("sn:file", () => {
      state.current = null;
      processPinned();
    });
    document.addEventListener("sn:result", (ev) => {
      state.current = { result: ev.detail.result, value: ev.detail.value };
      show();
    });
    $("pcm-type").addEventListener("change", () => {
      if (app.state.file && state.value) processPinned();
    });
    $("tunings-toggle").addEventListener("click", () => player.switchTunings());
    document.addEventListener("keydown", (ev) => {
      if (ev.target.tagName === "INPUT" || ev.target.tagName === "SELECT") return;
      if (ev.key === "t") player.switchTunings();
    });
    // The switch's state beside the page's own.
    const shown = player.onState;
    player.onState = (s) => {
      shown(s);
      $("tunings-toggle").disabled = !s.canSwitchTunings;
      $("tunings-state").textContent = s.which === "after" ? "current" : s.which;
      $("tunings-toggle").setAttribute("aria-pressed", s.which === "pinned" ? "true" : "false");
    };
    player.emit();
  }

  build();
  wire();
  setRun("idle");
  show();
  window.snAB = { state, processPinned };
})();
