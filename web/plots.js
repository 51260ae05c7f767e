// SPDX-License-Identifier: Apache-2.0
// The page's pictures: the static curve (Chart.js), the waveform before and after (a canvas
// drawn from the decimated min/max bins), the gain trace and the ramp's first 0.2 s
// (Chart.js, with wheel zoom and drag pan on the second). No data is computed here: the
// curve rows come from soundnormalizer.curve, the bins and trace rows from processFile.
(function () {
  "use strict";

  const COLORS = {
    path16: "#1f6feb",
    path24: "#d9480f",
    mono24: "#7a7f87",
    unity: "#b0b7c3",
    gain: "#2b8a3e",
    ramp: "#9c36b5",
    level: "#1f6feb",
    before: "#7a8799",
    after: "#1f6feb",
  };
  // Region bands behind the curve: translucent so the curves stay readable.
  const REGION_FILL = {
    below: "rgba(64, 160, 96, 0.08)",
    compressor: "rgba(230, 170, 20, 0.14)",
    limiter: "rgba(220, 60, 50, 0.13)",
    floor: "rgba(90, 90, 110, 0.16)",
  };
  const REGION_LABEL = {
    below: ["unity"],
    compressor: ["compressor", "comp."],
    limiter: ["limiter", "lim."],
  };
  // The integer level at or below which the 16-bit path moves in whole sample steps that
  // show as a staircase: the floor band.
  const FLOOR_LEVEL = 8;

  // A path's curve, columns of the rows of `tuning curve --csv` (see snPlots.curveOf).
  //   {n, x: input dBFS, y: output dBFS, level, region}

  // Contiguous runs of one region along the input axis: [{from, to, kind}].
  function regionRuns(c) {
    const runs = [];
    for (let i = 0; i < c.n; ++i) {
      const last = runs[runs.length - 1];
      if (last && last.kind === c.region[i]) {
        last.to = c.x[i];
      } else {
        if (last) last.to = c.x[i];
        runs.push({ from: c.x[i], to: c.x[i], kind: c.region[i] });
      }
    }
    return runs;
  }

  function floorEnd(c) {
    let end = null;
    for (let i = 0; i < c.n; ++i) {
      if (c.level[i] <= FLOOR_LEVEL) end = c.x[i];
    }
    return end;
  }

  function drawBand(ctx, area, xScale, from, to, fill, top, height) {
    const x0 = Math.max(area.left, xScale.getPixelForValue(from));
    const x1 = Math.min(area.right, xScale.getPixelForValue(to));
    if (x1 <= x0) return;
    ctx.fillStyle = fill;
    ctx.fillRect(x0, top, x1 - x0, height);
  }

  // Draws the region bands of the 16-bit path over the whole height and those of the
  // 24-bit path as a strip along the bottom, with a label per band of the 16-bit path.
  const regionPlugin = {
    id: "snRegions",
    beforeDatasetsDraw(chart) {
      const bands = chart.$snBands;
      if (!bands) return;
      const { ctx, chartArea: area } = chart;
      const x = chart.scales.x;
      ctx.save();
      for (const run of bands.runs16) {
        drawBand(ctx, area, x, run.from, run.to, REGION_FILL[run.kind], area.top, area.height);
      }
      if (bands.floor16 !== null) {
        drawBand(ctx, area, x, x.min, bands.floor16, REGION_FILL.floor, area.top, area.height);
      }
      const strip = 7;
      for (const run of bands.runs24) {
        const fill = REGION_FILL[run.kind].replace(/[\d.]+\)$/, "0.55)");
        drawBand(ctx, area, x, run.from, run.to, fill, area.bottom - strip, strip);
      }
      ctx.font = "11px system-ui, sans-serif";
      ctx.fillStyle = "#4a5563";
      ctx.textBaseline = "top";
      const labels = bands.runs16.map((r) => ({ from: r.from, to: r.to, texts: REGION_LABEL[r.kind] }));
      if (bands.floor16 !== null) {
        labels.push({ from: x.min, to: bands.floor16, texts: ["floor (level \u2264 " + FLOOR_LEVEL + ")", "floor"], low: true });
      }
      for (const l of labels) {
        const x0 = Math.max(area.left, x.getPixelForValue(l.from));
        const x1 = Math.min(area.right, x.getPixelForValue(l.to));
        // The longest name that fits the band.
        const text = l.texts.find((t) => ctx.measureText(t).width + 4 <= x1 - x0);
        if (text) ctx.fillText(text, x0 + 3, l.low ? area.bottom - 22 : area.top + 3);
      }
      ctx.restore();
    },
    // The time of the last completed draw, for the interactivity measurement.
    afterDraw(chart) {
      chart.$snDrawnAt = performance.now();
      if (chart.$snOnDrawn) chart.$snOnDrawn(chart.$snDrawnAt);
    },
  };

  // The curve as chart points, without the points that lie on a straight line between
  // their neighbours to within TOLERANCE_DB (far below a pixel): the chart's cost grows with
  // its points, and the unity and limiter stretches are straight. Every step of the
  // staircase and every bend stays. One pass: the slopes from the last point kept that
  // pass within the tolerance of every point since narrow to an interval; a point is kept
  // when the next one falls outside it.
  const TOLERANCE_DB = 0.002;
  function points(c) {
    const { n, x, y } = c;
    const out = [];
    if (!n) return out;
    out.push({ x: x[0], y: y[0] });
    let anchor = 0;
    let lo = -Infinity;
    let hi = Infinity;
    for (let i = 1; i < n; ++i) {
      const dx = x[i] - x[anchor];
      const slope = (y[i] - y[anchor]) / dx;
      if (i > anchor + 1 && (slope < lo || slope > hi)) {
        // i cannot be reached in a straight line: keep i - 1 and start again from it.
        anchor = i - 1;
        out.push({ x: x[anchor], y: y[anchor] });
        lo = -Infinity;
        hi = Infinity;
        const d = x[i] - x[anchor];
        lo = Math.max(lo, (y[i] - TOLERANCE_DB - y[anchor]) / d);
        hi = Math.min(hi, (y[i] + TOLERANCE_DB - y[anchor]) / d);
        continue;
      }
      lo = Math.max(lo, (y[i] - TOLERANCE_DB - y[anchor]) / dx);
      hi = Math.min(hi, (y[i] + TOLERANCE_DB - y[anchor]) / dx);
    }
    if (anchor !== n - 1) out.push({ x: x[n - 1], y: y[n - 1] });
    return out;
  }

  // The rows of `tuning curve VALUE --csv` (the whole file, both paths) as a curve per path.
  // No field of the file holds a comma.
  function curveOf(csv) {
    const lines = csv.split("\n");
    const columns = lines[0].split(",");
    const col = (name) => columns.indexOf(name);
    const [iPath, iX, iY, iLevel, iRegion] = ["path", "input_dbfs", "output_dbfs", "level", "region"].map(col);
    const make = (size) => ({ n: 0, x: new Float64Array(size), y: new Float64Array(size), level: new Int32Array(size), region: new Array(size) });
    const paths = { 16: make(lines.length), 24: make(lines.length) };
    for (let i = 1; i < lines.length; ++i) {
      if (!lines[i]) continue;
      const f = lines[i].split(",");
      const c = paths[f[iPath]];
      if (!c) continue;
      const k = c.n++;
      c.x[k] = Number(f[iX]);
      c.y[k] = Number(f[iY]);
      c.level[k] = Number(f[iLevel]);
      c.region[k] = f[iRegion];
    }
    return { 16: paths[16], 24: paths[24] };
  }

  // The mono 24-bit path as the explain JSON describes it (the tuning does not reach it):
  // its thresholds and the outputs there, joined by straight lines. A sketch of what the
  // explanation states, not a curve computed level by level.
  function mono24Sketch(mono, low) {
    const makeup = mono.makeup.q12_db;
    const c = mono.compressor.dbfs;
    const l = mono.limiter.dbfs;
    const pts = [{ x: low, y: low + makeup }];
    if (c > low) pts.push({ x: c, y: c + makeup });
    if (l > c) pts.push({ x: l, y: mono.output_at_limiter_start_dbfs });
    pts.push({ x: 0, y: mono.output_at_full_scale_dbfs });
    return pts;
  }

  function lineDataset(label, color, data, extra) {
    return Object.assign(
      {
        label,
        data,
        borderColor: color,
        backgroundColor: color,
        borderWidth: 1.6,
        pointRadius: 0,
        pointHoverRadius: 3,
        tension: 0,
        stepped: false,
        spanGaps: true,
      },
      extra || {}
    );
  }

  const LOW = -90;

  class CurvePlot {
    constructor(canvas) {
      this.pinned = null;
      this.chart = new Chart(canvas.getContext("2d"), {
        type: "line",
        data: {
          datasets: [
            lineDataset("16-bit path", COLORS.path16, []),
            lineDataset("24-bit path", COLORS.path24, []),
            lineDataset("mono 24-bit path (not reached by the tuning)", COLORS.mono24, [], {
              borderDash: [2, 3],
              borderWidth: 1.2,
            }),
            lineDataset("input = output", COLORS.unity, [{ x: LOW, y: LOW }, { x: 0, y: 0 }], {
              borderWidth: 0.8,
              borderDash: [6, 4],
            }),
            lineDataset("pinned 16-bit", COLORS.path16, [], { borderDash: [7, 4], borderWidth: 1.2, hidden: true }),
            lineDataset("pinned 24-bit", COLORS.path24, [], { borderDash: [7, 4], borderWidth: 1.2, hidden: true }),
          ],
        },
        options: {
          animation: false,
          responsive: true,
          maintainAspectRatio: false,
          parsing: false,
          normalized: true,
          interaction: { mode: "nearest", axis: "x", intersect: false },
          scales: {
            x: {
              type: "linear",
              min: LOW,
              max: 0,
              title: { display: true, text: "input level (dBFS)" },
            },
            y: {
              type: "linear",
              suggestedMin: LOW,
              suggestedMax: 6,
              title: { display: true, text: "output level (dBFS)" },
            },
          },
          plugins: {
            legend: { labels: { boxHeight: 2, filter: (item, data) => !data.datasets[item.datasetIndex].hidden } },
            tooltip: {
              callbacks: {
                label: (ctx) => ctx.dataset.label + ": " + ctx.parsed.y.toFixed(2) + " dBFS",
                title: (items) => (items.length ? "input " + items[0].parsed.x.toFixed(1) + " dBFS" : ""),
              },
            },
          },
        },
        plugins: [regionPlugin],
      });
    }

    // rows16/rows24: the curve of each path (curveOf); explanation: the explain JSON.
    show(rows16, rows24, explanation) {
      const c = this.chart;
      c.data.datasets[0].data = points(rows16);
      c.data.datasets[1].data = points(rows24);
      c.data.datasets[2].data = mono24Sketch(explanation.paths.mono24, LOW);
      c.$snBands = { runs16: regionRuns(rows16), runs24: regionRuns(rows24), floor16: floorEnd(rows16) };
      this.current = { rows16, rows24, value: explanation.value };
      c.update("none");
    }

    // Keeps the current curve as a dashed overlay.
    pin() {
      if (!this.current) return null;
      const c = this.chart;
      this.pinned = this.current;
      c.data.datasets[4].data = points(this.current.rows16);
      c.data.datasets[5].data = points(this.current.rows24);
      c.data.datasets[4].hidden = false;
      c.data.datasets[5].hidden = false;
      c.data.datasets[4].label = "pinned 16-bit: " + this.current.value;
      c.data.datasets[5].label = "pinned 24-bit: " + this.current.value;
      c.update("none");
      return this.pinned.value;
    }

    unpin() {
      const c = this.chart;
      this.pinned = null;
      for (const i of [4, 5]) {
        c.data.datasets[i].data = [];
        c.data.datasets[i].hidden = true;
      }
      c.update("none");
    }
  }

  // The waveform before (grey) and after (blue), one lane per channel, each bin drawn as a
  // vertical stroke from its minimum to its maximum. bins: {min: [Float32Array per channel],
  // max: [...]}, values at full scale 1.0.
  class WavePlot {
    constructor(canvas) {
      this.canvas = canvas;
      this.before = null;
      this.after = null;
      this.duration = 0;
      this.cursor = null; // seconds
      this.loop = null; // {from, to} seconds
      this.onSeek = null;
      new ResizeObserver(() => this.draw()).observe(canvas);
      canvas.addEventListener("click", (ev) => {
        if (!this.onSeek || !this.duration) return;
        const rect = canvas.getBoundingClientRect();
        this.onSeek(((ev.clientX - rect.left) / rect.width) * this.duration);
      });
    }

    show(before, after, duration) {
      this.before = before;
      this.after = after;
      this.duration = duration;
      this.draw();
    }

    clear() {
      this.before = this.after = null;
      this.draw();
    }

    setCursor(seconds, loop) {
      this.cursor = seconds;
      this.loop = loop;
      this.draw();
    }

    draw() {
      const canvas = this.canvas;
      const dpr = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
      const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      const ctx = canvas.getContext("2d");
      ctx.clearRect(0, 0, w, h);
      const lanes = this.before ? this.before.min.length : 0;
      if (!lanes) {
        ctx.fillStyle = "#8a94a3";
        ctx.font = 12 * dpr + "px system-ui, sans-serif";
        ctx.fillText("open a file to see its waveform", 10 * dpr, 20 * dpr);
        return;
      }
      const laneHeight = h / lanes;
      if (this.loop && this.duration) {
        ctx.fillStyle = "rgba(255, 200, 80, 0.25)";
        const x0 = (this.loop.from / this.duration) * w;
        const x1 = (this.loop.to / this.duration) * w;
        ctx.fillRect(x0, 0, Math.max(1, x1 - x0), h);
      }
      for (let ch = 0; ch < lanes; ++ch) {
        const mid = laneHeight * (ch + 0.5);
        const half = laneHeight * 0.47;
        ctx.strokeStyle = "#e1e5ea";
        ctx.beginPath();
        ctx.moveTo(0, mid);
        ctx.lineTo(w, mid);
        ctx.stroke();
        this.lane(ctx, this.before, ch, mid, half, w, COLORS.before);
        if (this.after) this.lane(ctx, this.after, ch, mid, half, w, "rgba(31, 111, 235, 0.65)");
      }
      // The legend on a white box, above the traces.
      ctx.font = 11 * dpr + "px system-ui, sans-serif";
      const labels = this.after ? [["before", COLORS.before], ["after", COLORS.after]] : [["before", COLORS.before]];
      let x = 6 * dpr;
      ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
      ctx.fillRect(2 * dpr, 2 * dpr, (this.after ? 100 : 52) * dpr, 16 * dpr);
      for (const [text, color] of labels) {
        ctx.fillStyle = color;
        ctx.fillRect(x, 7 * dpr, 8 * dpr, 6 * dpr);
        ctx.fillStyle = "#2d3440";
        ctx.fillText(text, x + 11 * dpr, 14 * dpr);
        x += (ctx.measureText(text).width + 22 * dpr);
      }
      if (this.cursor !== null && this.duration) {
        const x = (this.cursor / this.duration) * w;
        ctx.strokeStyle = "#d9480f";
        ctx.lineWidth = dpr;
        ctx.beginPath();
        ctx.moveTo(x, 0);
        ctx.lineTo(x, h);
        ctx.stroke();
      }
    }

    // One channel: the bins resampled to the canvas' pixel columns (min of mins, max of
    // maxes), so the cost is the width of the canvas, whatever the length of the audio.
    lane(ctx, bins, ch, mid, half, w, color) {
      const mins = bins.min[ch];
      const maxs = bins.max[ch];
      const n = mins.length;
      if (!n) return;
      ctx.fillStyle = color;
      const columns = Math.min(w, n);
      const colWidth = w / columns;
      for (let c = 0; c < columns; ++c) {
        const i0 = Math.floor((c * n) / columns);
        const i1 = Math.max(i0 + 1, Math.floor(((c + 1) * n) / columns));
        let lo = Infinity;
        let hi = -Infinity;
        for (let i = i0; i < i1; ++i) {
          if (mins[i] < lo) lo = mins[i];
          if (maxs[i] > hi) hi = maxs[i];
        }
        const y0 = mid - Math.min(1, hi) * half;
        const y1 = mid - Math.max(-1, lo) * half;
        ctx.fillRect(c * colWidth, y0, Math.max(1, colWidth), Math.max(1, y1 - y0));
      }
    }
  }

  // Wheel zoom and drag pan on the x axis of a Chart.js chart, between given limits.
  function zoomable(chart, limits) {
    const canvas = chart.canvas;
    const x = () => chart.options.scales.x;
    canvas.addEventListener(
      "wheel",
      (ev) => {
        ev.preventDefault();
        const scale = chart.scales.x;
        const at = scale.getValueForPixel(ev.offsetX);
        const factor = ev.deltaY < 0 ? 0.8 : 1.25;
        let min = at - (at - scale.min) * factor;
        let max = at + (scale.max - at) * factor;
        min = Math.max(limits.min, min);
        max = Math.min(limits.max, max);
        if (max - min < 0.0005) return;
        x().min = min;
        x().max = max;
        chart.update("none");
      },
      { passive: false }
    );
    let drag = null;
    canvas.addEventListener("mousedown", (ev) => {
      drag = { px: ev.offsetX, min: chart.scales.x.min, max: chart.scales.x.max };
    });
    window.addEventListener("mouseup", () => (drag = null));
    canvas.addEventListener("mousemove", (ev) => {
      if (!drag) return;
      const scale = chart.scales.x;
      const perPixel = (drag.max - drag.min) / (scale.right - scale.left);
      let shift = (drag.px - ev.offsetX) * perPixel;
      shift = Math.max(limits.min - drag.min, Math.min(limits.max - drag.max, shift));
      x().min = drag.min + shift;
      x().max = drag.max + shift;
      chart.update("none");
    });
    canvas.addEventListener("dblclick", () => {
      x().min = limits.min;
      x().max = limits.max;
      chart.update("none");
    });
  }

  function traceChart(canvas, title) {
    return new Chart(canvas.getContext("2d"), {
      type: "line",
      data: {
        datasets: [
          lineDataset("level (dBFS)", COLORS.level, [], { yAxisID: "y", borderWidth: 1 }),
          lineDataset("gain Q14", COLORS.gain, [], { yAxisID: "q14", borderWidth: 1.3, stepped: "before" }),
          lineDataset("ramp Q14", COLORS.ramp, [], { yAxisID: "q14", borderWidth: 1.1, stepped: "before", borderDash: [4, 2] }),
        ],
      },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        parsing: false,
        normalized: true,
        interaction: { mode: "nearest", axis: "x", intersect: false },
        scales: {
          x: { type: "linear", title: { display: true, text: "time (s)" } },
          y: { type: "linear", position: "left", title: { display: true, text: "level (dBFS)" } },
          q14: {
            type: "linear",
            position: "right",
            grid: { drawOnChartArea: false },
            title: { display: true, text: "gain Q14 (16384 = 0 dB)" },
          },
        },
        plugins: {
          title: { display: !!title, text: title },
          decimation: { enabled: true, algorithm: "min-max" },
          legend: { labels: { boxHeight: 2 } },
        },
      },
    });
  }

  // Trace rows of one channel as chart points.
  function traceSeries(rows, channel) {
    const level = [];
    const gain = [];
    const ramp = [];
    for (const r of rows) {
      if (Number(r.channel) !== channel) continue;
      const t = Number(r.time_s);
      const l = Number(r.level_dbfs);
      level.push({ x: t, y: Number.isFinite(l) ? l : null });
      gain.push({ x: t, y: Number(r.gain_q14) });
      ramp.push({ x: t, y: Number(r.ramp_q14) });
    }
    return { level, gain, ramp };
  }

  class TracePlot {
    constructor(canvas, startCanvas) {
      this.chart = traceChart(canvas, "");
      this.start = traceChart(startCanvas, "");
      this.startLimits = { min: 0, max: 0.2 };
      this.start.options.scales.x.min = 0;
      this.start.options.scales.x.max = 0.2;
      zoomable(this.start, this.startLimits);
    }

    show(trace, duration) {
      const all = traceSeries(trace.rows, 0);
      const first = traceSeries(trace.start, 0);
      const sets = this.chart.data.datasets;
      sets[0].data = all.level;
      sets[1].data = all.gain;
      sets[2].data = all.ramp;
      this.chart.options.scales.x.min = 0;
      this.chart.options.scales.x.max = duration || undefined;
      this.chart.update("none");
      const s = this.start.data.datasets;
      s[0].data = first.level;
      s[1].data = first.gain;
      s[2].data = first.ramp;
      this.start.options.scales.x.min = 0;
      this.start.options.scales.x.max = 0.2;
      this.start.update("none");
    }

    clear() {
      for (const c of [this.chart, this.start]) {
        for (const d of c.data.datasets) d.data = [];
        c.update("none");
      }
    }
  }

  window.snPlots = { CurvePlot, WavePlot, TracePlot, curveOf, points, regionRuns, floorEnd, FLOOR_LEVEL };
})();
