// SPDX-License-Identifier: Apache-2.0
// The page's reference-set panel: `soundnormalizer tuning fit` on files dropped or picked
// (a folder through the directory picker: its audio files, by name, each in the class of
// its folder, editable), the objectives and fields as the tool's options with its
// defaults, the fit run by fit-coordinator.js over the page's workers, with progress, the
// best value so far and cancel; then the per-file table (the tool's columns, sortable),
// loudness before against after with the target window by class, what the shared value
// costs each class, and "use this value" (into the tuning controls above).
//
// The panel's states, for tests: the section's data-fit-state (idle, reading, fitting,
// done, cancelled, failed), data-fit-files (files in the set), data-fit-evaluations,
// data-fit-held ("true" while the fit waits, held by soundnormalizer.holdFit).
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const FIELDS = ["makeup", "limiter-threshold", "compressor-threshold", "compressor-slope",
    "limiter-slope", "pre-filter", "gain-bias"];
  const DEFAULT_FIELDS = ["makeup", "limiter-threshold", "compressor-threshold", "compressor-slope"];
  // The extensions of the audio files taken from a folder, as the tool's.
  const AUDIO = [".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".caf", ".au", ".snd",
    ".w64", ".rf64", ".ogg", ".oga", ".opus", ".mp3", ".m4a", ".aac"];

  const state = { files: [], running: null, result: null, shown: 0, sort: { key: null, up: true }, chart: null };

  function el(tag, attrs, children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "text") e.textContent = v;
      else if (k === "class") e.className = v;
      else e.setAttribute(k, v);
    }
    for (const c of children || []) e.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
    return e;
  }

  function setState(s) {
    $("fit-section").dataset.fitState = s;
  }

  // Byte order, as the tool sorts a folder's paths.
  const byPath = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  const isAudio = (name) => AUDIO.some((x) => name.toLowerCase().endsWith(x));

  // The class of a file in a folder: the folder it sits in, under the folder picked.
  function classOf(path) {
    const parts = path.split("/");
    return parts.length > 2 ? parts[parts.length - 2] : "";
  }

  function addFiles(list) {
    for (const f of list) state.files.push(f);
    showFiles();
  }

  function showFiles() {
    const body = $("fit-files-body");
    body.textContent = "";
    state.files.forEach((f, i) => {
      const cls = el("input", { type: "text", class: "fit-class", value: f.cls, "aria-label": "class of " + f.name });
      cls.addEventListener("input", () => (state.files[i].cls = cls.value.trim()));
      const remove = el("button", { type: "button", class: "fit-remove", text: "remove" });
      remove.addEventListener("click", () => {
        state.files.splice(i, 1);
        showFiles();
      });
      body.appendChild(el("tr", {}, [el("td", { text: f.name }), el("td", {}, [cls]),
        el("td", { text: (f.file.size / 1048576).toFixed(1) + " MiB" }), el("td", {}, [remove])]));
    });
    $("fit-section").dataset.fitFiles = String(state.files.length);
    $("fit-run").disabled = state.files.length === 0 || !!state.running;
    $("fit-count").textContent = state.files.length ? state.files.length + " files" : "no files";
  }

  // Files picked one by one: each as it is, no class; a folder: its audio files by path.
  function fromInput(input) {
    const picked = Array.from(input.files || []);
    const inFolder = picked.some((f) => f.webkitRelativePath);
    const list = picked
      .filter((f) => !inFolder || isAudio(f.name))
      .map((f) => ({ file: f, name: f.webkitRelativePath || f.name, cls: f.webkitRelativePath ? classOf(f.webkitRelativePath) : "" }));
    if (inFolder) list.sort(byPath);
    addFiles(list);
    input.value = "";
  }

  // A dropped folder, read through its entries, recursively.
  function readEntry(entry, out) {
    if (entry.isFile) {
      return new Promise((resolve) => entry.file((f) => {
        const path = entry.fullPath.replace(/^\//, "");
        if (isAudio(f.name)) out.push({ file: f, name: path, cls: classOf(path) });
        resolve();
      }, () => resolve()));
    }
    const reader = entry.createReader();
    return new Promise((resolve) => {
      const all = [];
      const next = () => reader.readEntries(async (entries) => {
        if (entries.length === 0) {
          for (const e of all) await readEntry(e, out);
          resolve();
          return;
        }
        all.push(...entries);
        next();
      }, () => resolve());
      next();
    });
  }

  async function fromDrop(ev) {
    const items = Array.from(ev.dataTransfer.items || []);
    const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
    if (entries.length && entries.every((e) => e)) {
      const list = [];
      for (const e of entries) {
        if (e.isFile) {
          await new Promise((resolve) => e.file((f) => {
            list.push({ file: f, name: f.name, cls: "" });
            resolve();
          }, () => resolve()));
        } else {
          const inFolder = [];
          await readEntry(e, inFolder);
          list.push(...inFolder.sort(byPath));
        }
      }
      addFiles(list);
      return;
    }
    addFiles(Array.from(ev.dataTransfer.files || []).map((f) => ({ file: f, name: f.name, cls: "" })));
  }

  // ---- the run ---------------------------------------------------------------------------

  function options() {
    const fields = FIELDS.filter((f) => $("fit-field-" + f).checked);
    const evaluate = $("fit-evaluate").value.split("\n").map((s) => s.trim()).filter((s) => s);
    return {
      base: $("fit-base").value.trim(),
      evaluate,
      targetLufs: $("fit-target").value,
      window: $("fit-window").value,
      maxTruePeak: $("fit-max-true-peak").value,
      maxFullScale: $("fit-max-full-scale").value,
      maxLraLoss: $("fit-max-lra-loss").value,
      fields,
      cacheMb: $("fit-cache").value,
      workers: $("fit-workers").value,
      pcmType: Number($("fit-pcm-type").value),
      block: Number($("fit-block").value) || 0,
    };
  }

  function costText(c) {
    return "peak " + c.peak.toFixed(3) + ", window " + c.window.toFixed(3) + ", range " + c.range.toFixed(3) +
      ", distance " + c.distance.toFixed(3) + " LU";
  }

  function showProgress(p) {
    const s = $("fit-section");
    s.dataset.fitHeld = p.held ? "true" : "false";
    if (p.stage === "reading") {
      setState("reading");
      $("fit-progress").textContent = "reading " + p.read + " of " + p.files + " files";
      return;
    }
    setState("fitting");
    s.dataset.fitEvaluations = String(p.evaluations);
    $("fit-progress").textContent = p.evaluations + " evaluations" +
      (p.bestValue ? "; best so far " + p.bestValue + " (" + costText(p.best) + ")" : "");
  }

  async function run() {
    if (state.running || state.files.length === 0) return;
    const controller = new AbortController();
    state.running = controller;
    $("fit-run").disabled = true;
    $("fit-cancel").disabled = false;
    $("fit-error").textContent = "";
    setState("reading");
    try {
      const o = Object.assign(options(), { signal: controller.signal, onProgress: showProgress });
      const r = await window.soundnormalizer.fit(state.files, o);
      state.result = r;
      state.shown = 0;
      showResult();
      $("fit-progress").textContent = r.result.fitted
        ? "fitted in " + r.result.evaluations + " evaluations" : "evaluated";
      setState("done");
    } catch (e) {
      if (e && e.name === "AbortError") {
        $("fit-progress").textContent = "cancelled";
        setState("cancelled");
      } else {
        $("fit-error").textContent = (e && e.message) || String(e);
        setState("failed");
      }
    } finally {
      state.running = null;
      $("fit-cancel").disabled = true;
      $("fit-run").disabled = state.files.length === 0;
    }
  }

  // ---- the result --------------------------------------------------------------------------

  const fixed = (v, d) => (v === null || v === undefined ? "-" : v.toFixed(d));
  const share = (v) => (v === null || v === undefined ? "-" : (100 * v).toFixed(1) + "%");

  // The tool's table columns: a pair (before > after) each, sortable by either.
  const COLUMNS = [
    { key: "file", label: "file", get: (f) => f.file },
    { key: "class", label: "class", get: (f) => f.class },
    { key: "lufs", label: "LUFS", pair: "integrated_lufs", d: 2 },
    { key: "lra", label: "LRA", pair: "loudness_range_lu", d: 1 },
    { key: "tp", label: "dBTP", pair: "true_peak_dbtp", d: 2 },
    { key: "sp", label: "dBFS", pair: "sample_peak_dbfs", d: 2 },
    { key: "fs", label: "FS", pair: "full_scale_samples", d: 0 },
    { key: "comp", label: "comp", get: (f) => f.after.compressor_share, share: true },
    { key: "limit", label: "limit", get: (f) => f.after.limiter_share, share: true },
  ];

  function sortKeyOf(f, key) {
    const [name, side] = key.split(":");
    const c = COLUMNS.find((x) => x.key === name);
    if (c.pair) return f[side][c.pair];
    return c.get(f);
  }

  function showTable(value) {
    const head = $("fit-table-head");
    const body = $("fit-table-body");
    head.textContent = "";
    body.textContent = "";
    const top = el("tr");
    const sub = el("tr");
    const sortBy = (key) => {
      state.sort = { key, up: state.sort.key === key ? !state.sort.up : true };
      showTable(value);
    };
    const sortable = (label, key) => {
      const th = el("th", { class: "sortable", "data-sort": key, text: label +
        (state.sort.key === key ? (state.sort.up ? " \u25b2" : " \u25bc") : "") });
      th.addEventListener("click", () => sortBy(key));
      return th;
    };
    for (const c of COLUMNS) {
      if (c.pair) {
        top.appendChild(el("th", { colspan: "2", text: c.label }));
        sub.appendChild(sortable("in", c.key + ":before"));
        sub.appendChild(sortable("out", c.key + ":after"));
      } else {
        top.appendChild(el("th", { text: "" }));
        sub.appendChild(sortable(c.label, c.key));
      }
    }
    head.appendChild(top);
    head.appendChild(sub);
    const rows = value.files.slice();
    if (state.sort.key) {
      const k = state.sort.key;
      const dir = state.sort.up ? 1 : -1;
      rows.sort((a, b) => {
        const x = sortKeyOf(a, k);
        const y = sortKeyOf(b, k);
        if (x === y) return 0;
        if (x === null || x === undefined) return 1;
        if (y === null || y === undefined) return -1;
        return (x < y ? -1 : 1) * dir;
      });
    }
    for (const f of rows) {
      const tr = el("tr", { "data-file": f.file });
      for (const c of COLUMNS) {
        if (c.pair) {
          tr.appendChild(el("td", { class: "num", text: fixed(f.before[c.pair], c.d) }));
          tr.appendChild(el("td", { class: "num", text: fixed(f.after[c.pair], c.d) }));
        } else {
          const v = c.get(f);
          tr.appendChild(el("td", { class: c.share ? "num" : "", text: c.share ? share(v) : v }));
        }
      }
      body.appendChild(tr);
    }
  }

  function showChart(result, value) {
    const o = result.objectives;
    const classes = [];
    for (const f of value.files) if (!classes.includes(f.class)) classes.push(f.class);
    const colors = ["#2563eb", "#dc2626", "#16a34a", "#9333ea", "#ea580c", "#0891b2", "#be185d", "#4b5563"];
    const finite = value.files.filter((f) => f.before.integrated_lufs !== null && f.after.integrated_lufs !== null);
    const xs = finite.map((f) => f.before.integrated_lufs);
    const lo = Math.floor(Math.min(...xs, o.target_lufs) - 2);
    const hi = Math.ceil(Math.max(...xs, o.target_lufs) + 2);
    const line = (y, label) => ({ type: "line", label, data: [{ x: lo, y }, { x: hi, y }], borderColor: "#9ca3af",
      borderDash: [6, 4], pointRadius: 0, borderWidth: 1, fill: false });
    const datasets = classes.map((cls, i) => ({
      type: "scatter",
      label: cls === "" ? "files" : cls,
      data: finite.filter((f) => f.class === cls).map((f) => ({ x: f.before.integrated_lufs, y: f.after.integrated_lufs })),
      backgroundColor: colors[i % colors.length],
      pointRadius: 4,
    }));
    datasets.push(line(o.target_lufs + o.window_lu, "target window"));
    datasets.push(line(o.target_lufs - o.window_lu, "target window (low)"));
    if (state.chart) state.chart.destroy();
    state.chart = new window.Chart($("fit-chart").getContext("2d"), {
      data: { datasets },
      options: {
        animation: false,
        maintainAspectRatio: false,
        scales: {
          x: { type: "linear", min: lo, max: hi, title: { display: true, text: "integrated loudness before (LUFS)" } },
          y: { type: "linear", title: { display: true, text: "after (LUFS)" } },
        },
        plugins: { legend: { labels: { filter: (item) => item.text !== "target window (low)" } } },
      },
    });
  }

  function useValue(value) {
    const input = $("tuning-string");
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }

  function showResult() {
    const { result, bad } = state.result;
    const values = result.values || [];
    const value = values[state.shown];
    const sum = $("fit-summary");
    sum.textContent = "";
    if (result.fitted) {
      sum.appendChild(el("div", {}, ["fitted: ", el("code", { id: "fit-value", text: value.value }),
        " (" + result.evaluations + " evaluations)"]));
    } else {
      const select = el("select", { id: "fit-value-select" });
      values.forEach((v, i) => select.appendChild(el("option", { value: String(i), text: v.value })));
      select.value = String(state.shown);
      select.addEventListener("change", () => {
        state.shown = Number(select.value);
        showResult();
      });
      sum.appendChild(el("div", {}, ["value: ", select]));
    }
    sum.appendChild(el("div", { text: "cost: " + costText(value.cost) }));
    sum.appendChild(el("div", { class: "muted", text: value.binding }));
    const use = el("button", { id: "fit-use", type: "button", text: "Use this value" });
    use.addEventListener("click", () => useValue(value.value));
    sum.appendChild(use);

    const classes = $("fit-classes-body");
    classes.textContent = "";
    for (const c of result.classes || []) {
      const useAlone = el("button", { type: "button", class: "fit-use-class", text: "use" });
      useAlone.addEventListener("click", () => useValue(c.value));
      classes.appendChild(el("tr", { "data-class": c.class }, [el("td", { text: c.class }),
        el("td", {}, [el("code", { text: c.value })]), el("td", { text: costText(c.cost) }),
        el("td", { text: costText(c.shared_cost) }), el("td", {}, [useAlone])]));
    }
    $("fit-classes").hidden = !(result.classes && result.classes.length);

    const left = $("fit-bad");
    left.textContent = "";
    for (const b of bad) left.appendChild(el("li", { "data-file": b.file, text: b.file + ": " + b.reason }));
    showTable(value);
    showChart(result, value);
    $("fit-results").hidden = false;
    if ($("fit-json").href) URL.revokeObjectURL($("fit-json").href);
    $("fit-json").href = URL.createObjectURL(new Blob([state.result.json], { type: "application/json" }));
  }

  // ---- the panel -------------------------------------------------------------------------

  function build() {
    const s = $("fit-section");
    const number = (id, label, value, step, unit) => el("label", {}, [label + " ",
      el("input", { id, type: "number", step, value }), unit ? " " + unit : ""]);
    const fieldBoxes = FIELDS.map((f) => {
      const box = el("input", { id: "fit-field-" + f, type: "checkbox" });
      box.checked = DEFAULT_FIELDS.includes(f);
      return el("label", {}, [box, " " + f]);
    });
    const cores = navigator.hardwareConcurrency || 4;
    s.append(
      el("h2", { text: "Reference set: fit one tuning value" }),
      el("div", { id: "fit-drop", class: "drop-zone" }, [
        el("span", { text: "Drop files or folders here, or pick files " }),
        el("input", { id: "fit-files", type: "file", multiple: "" }),
        el("span", { text: " or a folder " }),
        el("input", { id: "fit-folder", type: "file", webkitdirectory: "", multiple: "" }),
      ]),
      el("div", { class: "row" }, [el("span", { id: "fit-count", class: "muted", text: "no files" }),
        el("button", { id: "fit-clear", type: "button", text: "Clear" })]),
      el("details", { id: "fit-files-details", open: "" }, [el("summary", { text: "Files and their classes (a folder's files: the folder's name)" }),
        el("table", { id: "fit-files-table", class: "compact" }, [
          el("thead", {}, [el("tr", {}, [el("th", { text: "file" }), el("th", { text: "class" }), el("th", { text: "size" }), el("th")])]),
          el("tbody", { id: "fit-files-body" })])]),
      el("div", { class: "row" }, [
        number("fit-target", "target", "-16", "0.5", "LUFS"),
        number("fit-window", "window \u00b1", "1", "0.1", "LU"),
        number("fit-max-true-peak", "true peak \u2264", "-1", "0.1", "dBTP"),
        number("fit-max-full-scale", "full-scale samples \u2264", "0", "1", "per minute"),
        number("fit-max-lra-loss", "range loss \u2264", "4", "0.5", "LU"),
      ]),
      el("div", { class: "row" }, [el("span", { text: "fields:" }), ...fieldBoxes]),
      el("div", { class: "row" }, [
        el("label", {}, ["base ", el("input", { id: "fit-base", type: "text", spellcheck: "false", placeholder: "the built-in tuning", size: "48" })]),
        el("button", { id: "fit-base-from-tuning", type: "button", text: "from the tuning above" }),
      ]),
      el("details", {}, [el("summary", { text: "Evaluate given values instead of fitting; PCM type and block; memory and workers" }),
        el("div", { class: "row" }, [el("label", {}, ["values (one per line) ", el("textarea", { id: "fit-evaluate", rows: "2", cols: "60", spellcheck: "false" })])]),
        el("div", { class: "row" }, [el("label", {}, ["PCM type ", el("select", { id: "fit-pcm-type" }, [
          el("option", { value: "-1", text: "the tool's choice for each file" }),
          ...[0, 1, 2, 3].map((t) => el("option", { value: String(t), text: String(t) }))])]),
        number("fit-block", "block", "480", "1", "frames")]),
        el("div", { class: "row" }, [number("fit-cache", "decoded samples kept", "1024", "64", "MiB (the rest is read again for each batch)"),
          number("fit-workers", "workers", String(cores), "1", "")])]),
      el("div", { class: "row" }, [
        el("button", { id: "fit-run", type: "button", disabled: "", text: "Fit" }),
        el("button", { id: "fit-cancel", type: "button", disabled: "", text: "Cancel" }),
        el("span", { id: "fit-progress", class: "muted" }),
      ]),
      el("div", { id: "fit-error", class: "field-error", role: "alert" }),
      el("div", { id: "fit-results", hidden: "" }, [
        el("div", { id: "fit-summary" }),
        el("div", { class: "chart-box tall" }, [el("canvas", { id: "fit-chart" })]),
        el("div", { id: "fit-classes" }, [el("h3", { text: "Classes: each alone, and what the shared value costs it" }),
          el("table", { class: "compact" }, [el("thead", {}, [el("tr", {}, [el("th", { text: "class" }), el("th", { text: "fitted alone" }),
            el("th", { text: "its cost alone" }), el("th", { text: "the shared value's cost" }), el("th")])]),
          el("tbody", { id: "fit-classes-body" })])]),
        el("h3", { text: "Files" }),
        el("table", { id: "fit-table", class: "compact" }, [el("thead", { id: "fit-table-head" }), el("tbody", { id: "fit-table-body" })]),
        el("ul", { id: "fit-bad", class: "warnings" }),
        el("a", { id: "fit-json", class: "button", download: "fit.json", text: "Download the JSON" }),
      ]),
    );
    $("fit-files").addEventListener("change", () => fromInput($("fit-files")));
    $("fit-folder").addEventListener("change", () => fromInput($("fit-folder")));
    const zone = $("fit-drop");
    const over = (on) => (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      zone.classList.toggle("over", on);
    };
    zone.addEventListener("dragenter", over(true));
    zone.addEventListener("dragover", over(true));
    zone.addEventListener("dragleave", over(false));
    // Stopped here: a drop on the panel is not the audio section's file.
    zone.addEventListener("drop", (ev) => {
      over(false)(ev);
      fromDrop(ev);
    });
    $("fit-clear").addEventListener("click", () => {
      state.files = [];
      showFiles();
    });
    $("fit-base-from-tuning").addEventListener("click", () => ($("fit-base").value = $("tuning-string").value.trim()));
    $("fit-run").addEventListener("click", () => run());
    $("fit-cancel").addEventListener("click", () => {
      if (state.running) state.running.abort();
    });
    setState("idle");
    showFiles();
  }

  build();
  window.snFitPanel = { state, run };
})();
