// SPDX-License-Identifier: Apache-2.0
// The workbench page: the tuning's ten fields as controls beside the property value, both
// read back through the library's own reader (soundnormalizer.explain); the static curve;
// a file processed in the worker with its waveform, gain trace and loudness; playback of
// before and after with an A/B switch; the loudness target search.
//
// Everything the page shows about a tuning comes from the explain JSON and the curve rows;
// the only arithmetic here turns a control's engineer's unit into the token the reader
// takes (dBFS -> integer threshold, ratio -> slope) and back for display.
(function () {
  "use strict";

  const sn = window.soundnormalizer;
  const $ = (id) => document.getElementById(id);
  const BUILT_IN = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0";
  const FULL_SCALE_16 = 32768;

  // The ten positional fields and the control each gets.
  const FIELDS = [
    { pos: 1, label: "Version", kind: "text" },
    { pos: 2, label: "Enable", kind: "bool" },
    { pos: 3, label: "Makeup gain", kind: "db", min: 0, max: 30, step: 0.1 },
    { pos: 4, label: "350 Hz pre-filter", kind: "bool" },
    { pos: 5, label: "Limiter threshold", kind: "threshold", stage: "limiter" },
    { pos: 6, label: "Limiter slope", kind: "slope", stage: "limiter" },
    { pos: 7, label: "Compressor threshold", kind: "threshold", stage: "compressor" },
    { pos: 8, label: "Compressor slope", kind: "slope", stage: "compressor" },
    { pos: 9, label: "DRC mode", kind: "bool" },
    { pos: 10, label: "24-bit gain bias", kind: "db", min: -12, max: 12, step: 0.1 },
  ];
  // The dBFS range of a threshold slider: the reader keeps 30 to 32767.
  const THRESHOLD_MIN_DBFS = -60.7;
  const THRESHOLD_MAX_DBFS = -0.1;

  const state = {
    value: null, // the last valid tuning value
    explanation: null, // its explain JSON
    tokens: [], // its ten fields as written (null: absent)
    names: {}, // reader's field name -> position
    rows16: null,
    rows24: null,
    file: null,
    result: null,
    running: null, // AbortController of the processing under way
    runId: 0,
    explainSeq: 0,
    pending: 0, // tuning updates not yet shown
    inputAt: null, // timeStamp of the control event whose curve is awaited
    latencies: [], // input event -> curve drawn, ms
    lastMove: {}, // slider id -> its value at the last move
    prefetchGeneration: 0,
    useCache: true, // false: every value read afresh (the measurement's cold case)
    target: null,
    targetRunning: null,
    preview: null,
    previewError: null,
  };

  // ---- small helpers --------------------------------------------------------------------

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

  // A number as the shortest text that keeps three decimals.
  function numText(v) {
    return String(parseFloat(Number(v).toFixed(3)));
  }

  function dbfsOfLevel(level) {
    return level > 0 ? 20 * Math.log10(level / FULL_SCALE_16) : -Infinity;
  }

  // The reader's integer threshold for a level in dBFS (16-bit full scale 32768).
  function levelOfDbfs(dbfs) {
    return Math.round(Math.pow(10, dbfs / 20) * FULL_SCALE_16);
  }

  function slopeOfRatio(text) {
    const t = String(text).trim().replace(/:1$/, "").trim().toLowerCase();
    if (t === "inf" || t === "infinity" || t === "\u221e") return 1;
    const r = Number(t);
    if (!Number.isFinite(r) || r < 1) return null;
    return 1 - 1 / r;
  }

  function ratioOfSlope(slope) {
    if (!Number.isFinite(slope) || slope < 0 || slope > 1) return "";
    if (slope >= 1) return "inf";
    return (1 / (1 - slope)).toFixed(2);
  }

  function fixed(v, digits) {
    return v === null || v === undefined || !Number.isFinite(Number(v)) ? "\u2014" : Number(v).toFixed(digits);
  }

  function showMessage(text, kind) {
    const m = $("message");
    if (!text) {
      m.hidden = true;
      m.textContent = "";
      return;
    }
    m.hidden = false;
    m.textContent = text;
    m.className = "message" + (kind === "info" ? " info" : "");
    m.dataset.kind = kind || "error";
  }

  function errorText(err) {
    if (!err) return "unknown error";
    if (typeof err === "string") return err;
    return err.message || String(err);
  }

  // ---- the fields table -----------------------------------------------------------------

  function buildFieldRows() {
    const body = $("fields-body");
    for (const f of FIELDS) {
      const control = el("div", { class: "control" });
      const p = f.pos;
      if (f.kind === "text") {
        control.append(el("input", { id: "field-" + p, type: "text", class: "wide", "aria-label": f.label }));
      } else if (f.kind === "bool") {
        control.append(el("input", { id: "field-" + p, type: "checkbox", "aria-label": f.label }));
      } else if (f.kind === "db") {
        control.append(
          el("input", { id: "field-" + p, type: "range", min: f.min, max: f.max, step: f.step, "aria-label": f.label + " (dB)" }),
          el("input", { id: "field-" + p + "-num", type: "number", step: f.step, "aria-label": f.label + " (dB)" }),
          el("span", { class: "unit", text: "dB" })
        );
      } else if (f.kind === "threshold") {
        control.append(
          el("input", {
            id: "field-" + p,
            type: "range",
            min: THRESHOLD_MIN_DBFS,
            max: THRESHOLD_MAX_DBFS,
            step: 0.1,
            "aria-label": f.label + " (dBFS)",
          }),
          el("input", { id: "field-" + p + "-dbfs", type: "number", step: 0.01, "aria-label": f.label + " (dBFS)" }),
          el("span", { class: "unit", text: "dBFS" }),
          // Text: the reader's own forms (octal 010, hex 0x34BC) are written as typed.
          el("input", { id: "field-" + p + "-raw", type: "text", class: "wide", "aria-label": f.label + " (integer)" }),
          el("span", { class: "unit", text: "integer" })
        );
      } else if (f.kind === "slope") {
        control.append(
          el("input", { id: "field-" + p, type: "range", min: 0, max: 1, step: 0.01, "aria-label": f.label }),
          el("input", { id: "field-" + p + "-slope", type: "number", step: 0.001, "aria-label": f.label + " (slope 0 to 1)" }),
          el("span", { class: "unit", text: "slope" }),
          el("input", { id: "field-" + p + "-ratio", type: "text", class: "ratio", size: 5, "aria-label": f.label + " (ratio)" }),
          el("span", { class: "unit", text: ": 1" })
        );
      }
      control.append(el("div", { id: "field-error-" + p, class: "field-error", "aria-live": "polite" }));
      const row = el("tr", { id: "field-row-" + p }, [
        el("td", { text: String(p) }),
        el("td", {}, [el("label", { for: "field-" + p, text: f.label }), el("div", { id: "name-" + p, class: "muted mono" })]),
        el("td", {}, [control]),
        el("td", { id: "written-" + p, class: "written mono" }),
        el("td", { id: "parsed-" + p, class: "parsed mono" }),
        el("td", { id: "applied-" + p, class: "applied mono" }),
        el("td", { id: "notes-" + p, class: "notes" }),
      ]);
      body.append(row);
    }
  }

  // The token a control gives its field; source: the element that changed.
  function tokenOf(f, source) {
    const p = f.pos;
    const id = source.id;
    if (f.kind === "text") {
      const t = source.value.trim();
      return t === "" || t.includes("/") ? null : t;
    }
    if (f.kind === "bool") return source.checked ? "true" : "false";
    if (f.kind === "db") {
      const v = Number(source.value);
      return source.value.trim() === "" || !Number.isFinite(v) ? null : numText(v);
    }
    if (f.kind === "threshold") {
      if (id === "field-" + p + "-raw") {
        const t = source.value.trim();
        return /^[+-]?(0x[0-9a-f]+|\d+)$/i.test(t) ? t : null;
      }
      const d = Number(source.value);
      return source.value.trim() === "" || !Number.isFinite(d) ? null : String(levelOfDbfs(d));
    }
    if (f.kind === "slope") {
      if (id === "field-" + p + "-ratio") {
        const s = slopeOfRatio(source.value);
        return s === null ? null : numText(s >= 1 ? 1 : Number(s.toFixed(4)));
      }
      const v = Number(source.value);
      return source.value.trim() === "" || !Number.isFinite(v) ? null : numText(v);
    }
    return null;
  }

  // The text of an applied value, as a field that was absent is written when a later field
  // is set.
  function appliedToken(field) {
    const a = field.applied;
    if (typeof a === "boolean") return a ? "true" : "false";
    return String(a);
  }

  // The property value with field pos set to token; the other fields stay as written.
  function valueWith(pos, token) {
    const fields = state.explanation.fields;
    const tokens = state.tokens.slice();
    for (let i = 0; i < pos - 1; ++i) {
      if (tokens[i] === null || tokens[i] === undefined) tokens[i] = appliedToken(fields[i]);
    }
    tokens[pos - 1] = token;
    let last = tokens.length - 1;
    while (last >= 0 && (tokens[last] === null || tokens[last] === undefined)) --last;
    return tokens.slice(0, last + 1).join("/");
  }

  function onControl(f, ev) {
    if (!state.explanation) return;
    const source = ev.target;
    const token = tokenOf(f, source);
    const errorBox = $("field-error-" + f.pos);
    if (token === null) {
      errorBox.textContent = (f.kind === "text" ? "not a field: '" : "not a number: '") + source.value + "'";
      return;
    }
    // Keep the pair of a slider in step while it moves (the reader's view follows).
    const p = f.pos;
    if (f.kind === "db" && source.id === "field-" + p) $("field-" + p + "-num").value = source.value;
    if (f.kind === "threshold" && source.id === "field-" + p) {
      $("field-" + p + "-dbfs").value = Number(source.value).toFixed(2);
      $("field-" + p + "-raw").value = token;
    }
    if (f.kind === "slope" && source.id === "field-" + p) {
      $("field-" + p + "-slope").value = source.value;
      $("field-" + p + "-ratio").value = ratioOfSlope(Number(source.value));
    }
    const value = valueWith(f.pos, token);
    $("tuning-string").value = value;
    state.inputAt = ev.timeStamp;
    applyValue(value, "control").then(() => prefetchAround(f, source));
  }

  function wireControls() {
    for (const f of FIELDS) {
      const p = f.pos;
      const ids = ["field-" + p];
      if (f.kind === "db") ids.push("field-" + p + "-num");
      if (f.kind === "threshold") ids.push("field-" + p + "-dbfs", "field-" + p + "-raw");
      if (f.kind === "slope") ids.push("field-" + p + "-slope", "field-" + p + "-ratio");
      for (const id of ids) {
        const e = $(id);
        // Sliders and boxes follow every move; typed boxes are read when committed.
        const live = e.type === "range" || e.type === "checkbox";
        e.addEventListener(live ? "input" : "change", (ev) => onControl(f, ev));
      }
    }
  }

  // The controls at what the value says: a field's parsed value when written, else the
  // value the reader applies in its absence.
  function setControls(e) {
    for (const f of FIELDS) {
      const field = e.fields[f.pos - 1];
      const p = f.pos;
      // A parsed value that is not a number (nan: null in the JSON) shows what is applied.
      const v = field.present && field.parsed !== null ? field.parsed : field.applied;
      if (f.kind === "text") {
        $("field-" + p).value = field.present ? field.written : String(field.applied);
      } else if (f.kind === "bool") {
        $("field-" + p).checked = v === true;
      } else if (f.kind === "db") {
        $("field-" + p).value = v;
        $("field-" + p + "-num").value = numText(v);
      } else if (f.kind === "threshold") {
        const d = dbfsOfLevel(v);
        $("field-" + p).value = Number.isFinite(d) ? d : THRESHOLD_MIN_DBFS;
        $("field-" + p + "-dbfs").value = Number.isFinite(d) ? d.toFixed(2) : "";
        $("field-" + p + "-raw").value = String(v);
      } else if (f.kind === "slope") {
        $("field-" + p).value = v;
        $("field-" + p + "-slope").value = numText(v);
        $("field-" + p + "-ratio").value = ratioOfSlope(v);
      }
    }
  }

  function shown(v) {
    if (typeof v === "boolean") return v ? "true" : "false";
    return String(v);
  }

  // Engineer's units of an applied value, from the explanation's 16-bit path.
  function appliedDetail(f, e) {
    const path = e.paths["16"];
    if (f.kind === "threshold") {
      const s = path[f.stage];
      return fixed(s.dbfs, 2) + " dBFS";
    }
    if (f.kind === "slope") {
      const s = path[f.stage];
      return "Q14 " + s.slope_q14 + " = " + s.ratio;
    }
    if (f.pos === 3) return "Q12 " + path.makeup.q12 + " = " + fixed(path.makeup.q12_db, 2) + " dB";
    if (f.pos === 10) {
      const p24 = e.paths["24"];
      return "24-bit makeup Q12 " + p24.makeup.q12 + " = " + fixed(p24.makeup.q12_db, 2) + " dB";
    }
    return "";
  }

  function showExplanation(e) {
    for (const f of FIELDS) {
      const field = e.fields[f.pos - 1];
      const p = f.pos;
      $("name-" + p).textContent = field.name;
      $("written-" + p).textContent = field.present ? field.written : "(absent)";
      $("parsed-" + p).textContent = shown(field.parsed);
      const applied = $("applied-" + p);
      applied.textContent = "";
      applied.append(el("span", { class: "v", text: shown(field.applied) }));
      const detail = appliedDetail(f, e);
      if (detail) applied.append(el("div", { class: "muted", text: detail }));
      $("notes-" + p).textContent = field.notes.join("; ");
      const row = $("field-row-" + p);
      row.classList.toggle("absent", !field.present);
      row.classList.toggle("differs", shown(field.parsed) !== shown(field.applied));
      row.classList.remove("error");
      $("field-error-" + p).textContent = "";
    }
    $("field-error-0").textContent = "";
    $("tuning-string").classList.remove("invalid");
    const warnings = $("warnings");
    warnings.textContent = "";
    for (const w of e.warnings) warnings.append(el("li", { text: w }));
    $("reader-log").textContent = e.log.map((l) => l.priority + " " + l.text).join("\n");
    showPaths(e);
  }

  function showPaths(e) {
    const t = $("path-summary");
    t.textContent = "";
    t.append(
      el("tr", {}, ["path", "compressor", "limiter", "makeup", "full scale in \u2192 out"].map((h) => el("th", { text: h })))
    );
    const rows = [
      ["16-bit (PCM type 0)", e.paths["16"]],
      ["24-bit (PCM types 1\u20133)", e.paths["24"]],
      ["mono 24-bit (not reached)", e.paths.mono24],
    ];
    for (const [name, p] of rows) {
      t.append(
        el("tr", {}, [
          el("td", { text: name }),
          el("td", { text: fixed(p.compressor.dbfs, 2) + " dBFS, " + p.compressor.ratio }),
          el("td", { text: fixed(p.limiter.dbfs, 2) + " dBFS, " + p.limiter.ratio }),
          el("td", { text: fixed(p.makeup.q12_db, 2) + " dB" + (p.makeup.at_ceiling ? " (ceiling)" : "") }),
          el("td", { text: fixed(p.output_at_full_scale_dbfs, 2) + " dBFS" }),
        ])
      );
    }
    const mono = e.paths.mono24;
    $("mono24-label").textContent = mono.reached
      ? "The tuning reaches the mono 24-bit path."
      : "The tuning does not reach the mono 24-bit path (PCM types 1 to 3, one channel): it keeps its " +
        "built-in curve (compressor " + fixed(mono.compressor.dbfs, 2) + " dBFS " + mono.compressor.ratio +
        ", limiter " + fixed(mono.limiter.dbfs, 2) + " dBFS " + mono.limiter.ratio + ", makeup " +
        fixed(mono.makeup.q12_db, 2) + " dB). Dotted: its thresholds and outputs as the explanation states them.";
  }

  // The rejected value's reason at the field it names; nothing else changes.
  function showRejection(error) {
    const message = error.message || "rejected";
    let best = 0;
    let bestLength = 0;
    for (const [name, pos] of Object.entries(state.names)) {
      if (message.includes(name) && name.length > bestLength) {
        best = pos;
        bestLength = name.length;
      }
    }
    for (let p = 0; p <= 10; ++p) {
      const box = $("field-error-" + p);
      if (box) box.textContent = "";
      const row = $("field-row-" + p);
      if (row) row.classList.remove("error");
    }
    $("field-error-" + best).textContent = message;
    if (best) $("field-row-" + best).classList.add("error");
    $("tuning-string").classList.add("invalid");
    document.body.dataset.tuning = "invalid";
  }

  // ---- one tuning value through the reader ----------------------------------------------

  // Explanations and curves of the values seen lately, and of the values next to the one a
  // slider holds (fetched while the page is idle), so that moving on is instant.
  const CACHE_SIZE = 400;
  const cache = new Map(); // value -> {e, curve} (curve: null for a rejected value)

  async function readValue(value) {
    if (!state.useCache) cache.clear();
    const hit = state.useCache ? cache.get(value) : undefined;
    if (hit) {
      cache.delete(value);
      cache.set(value, hit);
      return hit;
    }
    const e = await sn.explain(value);
    // Both paths from one call of the module, as numbers (its CSV text would take more
    // than a frame).
    const curve = e.error ? null : await sn.curvePoints(value);
    const entry = { e, curve };
    cache.set(value, entry);
    if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value);
    return entry;
  }

  // The values one and two steps either side of slider `source` of field f.
  function prefetchAround(f, source) {
    if (source.type !== "range" || !window.requestIdleCallback) return;
    const step = Number(source.step) || 1;
    const here = Number(source.value);
    // The way the slider moved last first.
    const last = state.lastMove[source.id];
    const moved = last === undefined ? 1 : Math.sign(here - last) || 1;
    state.lastMove[source.id] = here;
    const wanted = [];
    for (const d of [moved, 2 * moved, -moved]) {
      const v = here + d * step;
      if (v < Number(source.min) - 1e-9 || v > Number(source.max) + 1e-9) continue;
      const token = tokenOf(f, { id: source.id, value: String(Number(v.toFixed(6))), checked: false });
      if (token !== null) wanted.push(valueWith(f.pos, token));
    }
    // One value at a time in an idle period long enough for it (about one frame of the
    // module's time); a newer move drops what this one still wanted.
    const generation = ++state.prefetchGeneration;
    const next = () => {
      if (generation !== state.prefetchGeneration) return;
      while (wanted.length && cache.has(wanted[0])) wanted.shift();
      if (!wanted.length) return;
      requestIdleCallback(
        (deadline) => {
          if (generation !== state.prefetchGeneration) return;
          if (deadline.timeRemaining() < 8 && !deadline.didTimeout) {
            next();
            return;
          }
          readValue(wanted.shift()).then(next, next);
        },
        { timeout: 200 }
      );
    };
    next();
  }

  async function applyValue(value, from) {
    const seq = ++state.explainSeq;
    state.pending++;
    const t0 = performance.now();
    try {
      const { e, curve } = await readValue(value);
      if (seq !== state.explainSeq) return;
      if (e.error) {
        showRejection(e.error);
        return;
      }
      const t1 = performance.now();
      accept(value, e, curve[16], curve[24], from);
      // Where a move's time goes, for the interactivity measurement.
      state.timings = { read: t1 - t0, show: performance.now() - t1 };
    } catch (err) {
      if (seq === state.explainSeq) showMessage("tuning: " + errorText(err));
    } finally {
      state.pending--;
    }
  }

  function accept(value, e, rows16, rows24, from) {
    const changed = value !== state.value;
    state.value = value;
    state.explanation = e;
    state.tokens = e.fields.map((f) => (f.present ? f.written : null));
    state.rows16 = rows16;
    state.rows24 = rows24;
    for (const f of e.fields) state.names[f.name] = f.position;
    if (from !== "control") setControls(e);
    if (from !== "string") $("tuning-string").value = value;
    showExplanation(e);
    const inputAt = state.inputAt;
    state.inputAt = null;
    state.curve.show(rows16, rows24, e);
    if (inputAt !== null) state.latencies.push(state.curve.chart.$snDrawnAt - inputAt);
    document.body.dataset.tuning = "valid";
    $("curve").dataset.value = value;
    if ($("explain-details").open) showExplainText();
    if (changed && state.file && $("auto-process").checked && state.result) scheduleProcess(true);
  }

  // The tool's text form, fetched when its panel is open.
  function showExplainText() {
    const value = state.value;
    if (!value) return;
    sn.explainText(value).then((t) => {
      if (value === state.value) $("explain-text").textContent = t;
    });
  }

  // ---- processing -----------------------------------------------------------------------

  let processTimer = null;
  function scheduleProcess(quick) {
    clearTimeout(processTimer);
    processTimer = setTimeout(() => {
      processTimer = null;
      processNow(quick);
    }, 120);
  }

  function pcmType() {
    return Number($("pcm-type").value);
  }

  function setBusy(busy) {
    $("cancel").disabled = !busy;
    $("process").disabled = !state.file;
  }

  function setDownload(blob, name) {
    const a = $("download");
    if (a.href && a.href.startsWith("blob:")) URL.revokeObjectURL(a.href);
    if (!blob) {
      a.removeAttribute("href");
      a.classList.add("disabled");
      a.setAttribute("aria-disabled", "true");
      return;
    }
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.classList.remove("disabled");
    a.setAttribute("aria-disabled", "false");
  }

  function outputName(name) {
    const base = name.replace(/\.[^.]*$/, "");
    return base + ".normalized.wav";
  }

  // Processes the open file with the current tuning. After a tuning change (quick), a first
  // pass without trace and loudness brings the processed audio (waveform, playback,
  // download) at once; a second pass then adds the trace and the loudness, which take most
  // of the time.
  async function processNow(quick) {
    // A run starting now makes a pending scheduled one (a tuning change, perhaps for the file
    // open before) needless: it would only process the same file again and replace the
    // result, and its download link, under the listener.
    clearTimeout(processTimer);
    processTimer = null;
    if (!state.file || !state.value) return;
    if (state.running) state.running.abort();
    const controller = new AbortController();
    state.running = controller;
    const id = ++state.runId;
    const started = performance.now();
    setBusy(true);
    $("progress").value = 0;
    $("progress-text").textContent = "processing\u2026";
    document.body.dataset.processing = "running";
    const file = state.file;
    const value = state.value;
    const progress = (what) => (fraction) => {
      if (id === state.runId) {
        $("progress").value = fraction;
        $("progress-text").textContent = what + Math.round(fraction * 100) + " %";
      }
    };
    const options = { tuning: value, pcmType: pcmType(), signal: controller.signal };
    try {
      if (quick && state.result) {
        const audio = await sn.processFile(
          file,
          Object.assign({}, options, { traceStep: -1, measure: false, onProgress: progress("") })
        );
        if (id !== state.runId) return;
        state.lastAudioMs = performance.now() - started;
        showAudio(audio, file, value);
        markStale();
        document.body.dataset.processing = "audio";
      }
      // The input's loudness does not change with the tuning: a file measured before is
      // measured again on its output alone.
      const known = quick && state.result && state.result.report.input_loudness;
      const result = await sn.processFile(
        file,
        Object.assign({}, options, {
          measureInput: !known,
          onProgress: progress(quick ? "trace and loudness: " : ""),
        })
      );
      if (id !== state.runId) return;
      if (known && !result.report.input_loudness) result.report.input_loudness = known;
      const ms = performance.now() - started;
      state.result = result;
      state.resultValue = value;
      state.lastProcessMs = ms;
      showAudio(result, file, value);
      showAnalysis(result);
      document.dispatchEvent(new CustomEvent("sn:result", { detail: { result, value, file } }));
      $("progress").value = 1;
      $("progress-text").textContent = "done in " + (ms / 1000).toFixed(2) + " s";
      document.body.dataset.processing = "done";
      showMessage("");
    } catch (err) {
      if (id !== state.runId) return;
      if (controller.signal.aborted) {
        $("progress-text").textContent = "cancelled";
        document.body.dataset.processing = "cancelled";
        showMessage("Processing cancelled.", "info");
      } else {
        $("progress-text").textContent = "failed";
        document.body.dataset.processing = "failed";
        showMessage(file.name + ": " + errorText(err));
      }
    } finally {
      if (id === state.runId) {
        state.running = null;
        setBusy(false);
      }
    }
  }

  // The processed audio: format line, waveform, download, the 'after' of playback.
  function showAudio(result, file, value) {
    const f = result.format;
    const r = result.report;
    $("process-info").textContent =
      f.container + ", " + f.channels + " ch, " + f.sampleRate + " Hz, " + (f.isFloat ? "float " : "") + f.bits + "-bit, " +
      f.frames + " frames (" + (f.frames / f.sampleRate).toFixed(2) + " s); " + r.path_bits + "-bit path, normalizer " +
      (r.normalizer_active ? "active" : "not active (copied)") + "; tuning " + value;
    setDownload(result.wav, outputName(file.name));
    const duration = f.frames / f.sampleRate;
    const bins = (w) => ({ min: w.map((c) => c.min), max: w.map((c) => c.max) });
    state.wave.show(bins(result.waveform.before), bins(result.waveform.after), duration);
    $("download").dataset.value = value;
    player.setTotalFrames(f.frames);
    player.setAfter(result.wav);
  }

  // The trace and the loudness of a full pass.
  function showAnalysis(result) {
    const f = result.format;
    const r = result.report;
    state.trace.show(result.trace, f.frames / f.sampleRate);
    $("trace-summary").textContent = (r.trace_summary || []).join("\n");
    showLoudness($("loudness-before"), r.input_loudness);
    showLoudness($("loudness-after"), r.output_loudness);
    for (const id of ["trace-panel", "loudness-after"]) $(id).classList.remove("stale");
  }

  // The trace and the output's loudness belong to the previous tuning until the second pass.
  function markStale() {
    for (const id of ["trace-panel", "loudness-after"]) $(id).classList.add("stale");
  }

  function showLoudness(dl, l) {
    dl.textContent = "";
    if (!l) return;
    const items = [
      ["integrated", fixed(l.integrated_lufs, 2) + " LUFS", "integrated"],
      ["loudness range", fixed(l.loudness_range_lu, 2) + " LU", "lra"],
      ["true peak", fixed(l.true_peak_dbtp, 2) + " dBTP", "true-peak"],
      ["sample peak", fixed(l.sample_peak_dbfs, 2) + " dBFS", "sample-peak"],
      ["full-scale samples", String(l.full_scale_samples), "full-scale"],
    ];
    for (const [name, value, key] of items) {
      dl.append(el("dt", { text: name }), el("dd", { text: value, "data-key": key }));
    }
  }

  // ---- files ----------------------------------------------------------------------------

  function openFile(file) {
    if (!file) return;
    if (state.running) state.running.abort();
    state.file = file;
    state.result = null;
    setDownload(null);
    state.wave.clear();
    state.trace.clear();
    $("loudness-before").textContent = "";
    $("loudness-after").textContent = "";
    $("process-info").textContent = "";
    $("trace-summary").textContent = "";
    $("file-info").textContent = file.name + " (" + file.size + " bytes)";
    $("process").disabled = false;
    $("target-run").disabled = false;
    document.body.dataset.processing = "idle";
    showMessage("");
    player.setBefore(file);
    processNow();
    document.dispatchEvent(new CustomEvent("sn:file", { detail: { file } }));
  }

  function wireFiles() {
    $("file-input").addEventListener("change", (ev) => {
      const f = ev.target.files[0];
      if (f) openFile(f);
    });
    const zone = $("drop-zone");
    const over = (on) => (ev) => {
      ev.preventDefault();
      zone.classList.toggle("over", on);
    };
    zone.addEventListener("dragenter", over(true));
    zone.addEventListener("dragover", over(true));
    zone.addEventListener("dragleave", over(false));
    zone.addEventListener("drop", (ev) => {
      over(false)(ev);
      const f = ev.dataTransfer.files[0];
      if (f) openFile(f);
    });
    // A file dropped elsewhere on the page is not opened by the browser in place of it.
    window.addEventListener("dragover", (ev) => ev.preventDefault());
    window.addEventListener("drop", (ev) => {
      ev.preventDefault();
      const f = ev.dataTransfer && ev.dataTransfer.files[0];
      if (f) openFile(f);
    });
    $("process").addEventListener("click", () => processNow());
    $("cancel").addEventListener("click", () => {
      if (state.running) state.running.abort();
    });
    $("pcm-type").addEventListener("change", () => {
      if (state.file) processNow();
    });
  }

  // ---- loudness target ------------------------------------------------------------------

  function wireTarget() {
    $("target-run").addEventListener("click", async () => {
      if (!state.file || !state.value) return;
      const lufs = Number($("target-lufs").value);
      if (!Number.isFinite(lufs)) {
        $("target-result").textContent = "The target must be a number of LUFS.";
        return;
      }
      if (state.targetRunning) state.targetRunning.abort();
      const controller = new AbortController();
      state.targetRunning = controller;
      $("target-cancel").disabled = false;
      $("target-apply").disabled = true;
      $("target-progress").value = 0;
      $("target-result").textContent = "searching\u2026";
      document.body.dataset.target = "running";
      try {
        const r = await sn.targetSearch(state.file, {
          tuning: state.value,
          pcmType: pcmType(),
          lufs,
          signal: controller.signal,
          onProgress: (f) => ($("target-progress").value = f),
        });
        if (state.targetRunning !== controller) return;
        state.target = r;
        $("target-progress").value = 1;
        const box = $("target-result");
        box.textContent = "";
        box.append(
          el("div", {}, ["Tuning: ", el("code", { id: "target-value", text: r.value })]),
          el("div", {
            id: "target-lufs-result",
            text:
              "gives " + fixed(r.lufs, 2) + " LUFS with makeup " + r.makeup_db + " dB (Q12 " + r.makeup_q12 + ")" +
              (r.reached ? "" : " \u2014 target not reached") + (r.note ? ": " + r.note : "") +
              " (" + r.steps.length + " passes)",
          })
        );
        $("target-apply").disabled = !r.value;
        document.body.dataset.target = "done";
      } catch (err) {
        if (state.targetRunning !== controller) return;
        $("target-result").textContent = controller.signal.aborted ? "Search cancelled." : "Search failed: " + errorText(err);
        document.body.dataset.target = controller.signal.aborted ? "cancelled" : "failed";
      } finally {
        if (state.targetRunning === controller) {
          state.targetRunning = null;
          $("target-cancel").disabled = true;
        }
      }
    });
    $("target-cancel").addEventListener("click", () => {
      if (state.targetRunning) state.targetRunning.abort();
    });
    $("target-apply").addEventListener("click", () => {
      if (!state.target || !state.target.value) return;
      $("tuning-string").value = state.target.value;
      applyValue(state.target.value, "target");
    });
  }

  // ---- start ----------------------------------------------------------------------------

  const player = new window.snPlayer.Player({
    sn,
    onMessage: (text) => ($("playback-message").textContent = text),
    onPosition: (seconds, loop) => {
      $("position").textContent = seconds.toFixed(2) + " s";
      state.wave.setCursor(seconds, loop);
    },
    onState: (s) => {
      $("play").disabled = !s.canPlay;
      $("play").textContent = s.playing ? "Stop" : "Play";
      $("ab-toggle").disabled = !s.canSwitch;
      $("ab-state").textContent = s.which;
      $("ab-toggle").setAttribute("aria-pressed", s.which === "after" ? "true" : "false");
      document.body.dataset.playback = s.playing ? "playing" : "stopped";
      document.body.dataset.ab = s.which;
    },
  });

  function wirePlayer() {
    $("play").addEventListener("click", () => player.toggle());
    $("ab-toggle").addEventListener("click", () => player.switchAB());
    const loop = () =>
      player.setLoop($("loop-enable").checked, Number($("loop-start").value), Number($("loop-end").value));
    for (const id of ["loop-enable", "loop-start", "loop-end"]) $(id).addEventListener("change", loop);
    state.wave.onSeek = (s) => player.seek(s);
    document.addEventListener("keydown", (ev) => {
      if (ev.target.tagName === "INPUT" || ev.target.tagName === "SELECT") return;
      if (ev.key === " ") {
        ev.preventDefault();
        player.toggle();
      } else if (ev.key === "a" || ev.key === "b") {
        player.switchAB();
      }
    });
  }

  function init() {
    buildFieldRows();
    state.curve = new window.snPlots.CurvePlot($("curve"));
    state.wave = new window.snPlots.WavePlot($("waveform"));
    state.trace = new window.snPlots.TracePlot($("trace"), $("trace-start"));
    state.wave.draw();
    wireControls();
    wireFiles();
    wireTarget();
    wirePlayer();
    $("tuning-string").addEventListener("input", (ev) => {
      state.inputAt = null;
      applyValue(ev.target.value.trim(), "string");
    });
    $("explain-details").addEventListener("toggle", () => {
      if ($("explain-details").open) showExplainText();
    });
    $("tuning-builtin").addEventListener("click", () => {
      $("tuning-string").value = BUILT_IN;
      applyValue(BUILT_IN, "builtin");
    });
    $("pin").addEventListener("click", () => {
      const v = state.curve.pin();
      if (v !== null) {
        $("pinned-label").textContent = "pinned (dashed): " + v;
        $("unpin").disabled = false;
        $("curve").dataset.pinned = v;
      }
    });
    $("unpin").addEventListener("click", () => {
      state.curve.unpin();
      $("pinned-label").textContent = "";
      $("unpin").disabled = true;
      delete $("curve").dataset.pinned;
    });
    // The tuning needs the main thread's module only; audio needs the worker too.
    const start = new URLSearchParams(location.search).get("tuning") || BUILT_IN;
    $("tuning-string").value = start;
    applyValue(start, "start").then(() => (document.body.dataset.tuningReady = "true"));
    sn.version().then((v) => ($("version").textContent = "v" + v), () => {});
    sn.ready.then(
      () => {
        $("status").textContent = "ready";
        document.body.dataset.ready = "true";
      },
      (err) => {
        $("status").textContent = "audio unavailable";
        document.body.dataset.ready = "failed";
        showMessage("The audio engine did not load: " + errorText(err));
      }
    );
  }

  // For the browser tests and the interactivity measurement.
  window.snApp = {
    state,
    FIELDS,
    applyValue,
    levelOfDbfs,
    openFile,
    cache,
    player,
    scheduleProcess,
    processNow,
    // True while a run scheduled after a tuning change waits to start.
    pendingProcess: () => processTimer !== null,
    // Resolves once every tuning update under way is shown.
    idle() {
      return new Promise((resolve) => {
        const check = () => (state.pending === 0 ? resolve() : setTimeout(check, 5));
        check();
      });
    },
  };

  init();
})();
