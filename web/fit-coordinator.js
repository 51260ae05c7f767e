// SPDX-License-Identifier: Apache-2.0
// The page's `soundnormalizer tuning fit`: the workbench core's fit (FitRunMachine, the
// tool's evaluation processAndMeasure, fitJson) in the page's module, spread over Web
// Workers (fit-worker.js, one per core the browser reports). Each worker holds its own
// module and a share of the clips, balanced by size within each class (a class's own fit
// evaluates its members only); the first worker also runs the search. For each batch the
// search asks for, every worker evaluates the batch's values on its clips and sends back
// the figures (doubles, exact through postMessage); the figures go to the search in the
// batch's order, so the run is the tool's, whatever the number of workers.
//
// Memory: each worker keeps decoded clips up to its share of the cache (cacheMb over the
// workers; 32-bit samples), a clip beyond it is read again from its file (in slices) for
// each batch that needs it and dropped after. The workers end with the run, their memory
// with them.
//
// window.soundnormalizer.fit(files, options) -> Promise<{json, result, bad}>
//   files     [File | Blob | {file, name, cls}] in the order of the set (a Blob's name:
//             "file N")
//   options   {base, evaluate: [values], targetLufs, window, maxTruePeak, maxFullScale,
//             maxLraLoss, fields: [names], cacheMb (default 1024), workers (default
//             navigator.hardwareConcurrency), pcmType, block, onProgress(p), signal}
//             p: {stage: 'reading'|'fitting', read, files, evaluations, bestValue, best,
//             batches, held}
//   json      the text `soundnormalizer tuning fit --json` writes; result: it parsed;
//             bad: the files left out [{file, reason}] (also in json's left_out)
// window.soundnormalizer.holdFit(on) (tests): while held, the fit waits before each batch
// until released or cancelled (p.held is true while it waits).
(function (root) {
    'use strict';

    const FIGURES = 9;
    const DEFAULT_CACHE_MB = 1024;

    const scriptBase = (function () {
        const current = typeof document !== 'undefined' ? document.currentScript : null;
        if (current && current.src) return new URL('.', current.src).href;
        return new URL('.', location.href).href;
    })();

    function abortError() {
        const e = new Error('cancelled');
        e.name = 'AbortError';
        return e;
    }

    // --- hold (tests) ---------------------------------------------------------------------

    let held = false;
    let waiting = [];

    function release() {
        const w = waiting;
        waiting = [];
        for (const resume of w) resume();
    }

    // --- workers --------------------------------------------------------------------------

    class FitWorker {
        constructor() {
            this.worker = new Worker(new URL('fit-worker.js', scriptBase).href);
            this.pending = new Map();
            this.nextId = 1;
            this.onAdded = null;
            this.ready = new Promise((resolve, reject) => {
                this.rejectReady = reject;
                this.worker.onmessage = (event) => {
                    const m = event.data;
                    if (m.type === 'ready') return resolve();
                    if (m.type === 'failed') return reject(new Error('a fit worker could not load the module: ' + m.message));
                    if (m.type === 'added') {
                        if (this.onAdded) this.onAdded(m);
                        return undefined;
                    }
                    const job = this.pending.get(m.id);
                    if (!job) return undefined;
                    this.pending.delete(m.id);
                    if (m.type === 'result') job.resolve(m.value);
                    else job.reject(new Error(m.message));
                    return undefined;
                };
                this.worker.onerror = (event) => {
                    const e = new Error('a fit worker failed: ' + (event.message || 'unknown error'));
                    reject(e);
                    this.failAll(e);
                };
            });
            // Awaited by the run; a worker ended before it loaded is no error of its own.
            this.ready.catch(() => {});
        }

        call(message, transfer) {
            return new Promise((resolve, reject) => {
                const id = this.nextId++;
                this.pending.set(id, { resolve, reject });
                this.worker.postMessage(Object.assign({ id }, message), transfer || []);
            });
        }

        failAll(e) {
            for (const [id, job] of this.pending) {
                this.pending.delete(id);
                job.reject(e);
            }
        }

        end(e) {
            this.worker.terminate();
            this.rejectReady(e || abortError());
            this.failAll(e || abortError());
        }
    }

    // --- the set --------------------------------------------------------------------------

    function describeFiles(files) {
        return files.map((f, i) => {
            const blob = f instanceof Blob ? f : f.file;
            const name = (f instanceof Blob ? null : f.name) || blob.name || 'file ' + (i + 1);
            const cls = (f instanceof Blob ? '' : f.cls) || '';
            return { index: i, blob, name, cls, size: blob.size };
        });
    }

    // Each class's files, largest first, to the worker with the least of that class (then
    // the least in all): every worker busy in the fit of the whole set and of each class.
    function assign(files, n) {
        const share = Array.from({ length: n }, () => []);
        const total = new Array(n).fill(0);
        const classes = [];
        for (const f of files) if (!classes.includes(f.cls)) classes.push(f.cls);
        for (const cls of classes) {
            const load = new Array(n).fill(0);
            const members = files.filter((f) => f.cls === cls).sort((a, b) => b.size - a.size || a.index - b.index);
            for (const f of members) {
                let best = 0;
                for (let w = 1; w < n; w += 1) {
                    if (load[w] < load[best] || (load[w] === load[best] && total[w] < total[best])) best = w;
                }
                share[best].push(f);
                load[best] += f.size;
                total[best] += f.size;
            }
        }
        for (const s of share) s.sort((a, b) => a.index - b.index);
        return share;
    }

    async function isFlacBlob(blob) {
        const head = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
        return head.length === 4 && head[0] === 0x66 && head[1] === 0x4c && head[2] === 0x61 && head[3] === 0x43;
    }

    // The source a worker reads: the Blob (read in slices), or a FLAC file's samples decoded
    // by the page (the browser decodes FLAC on the page's thread only).
    async function sourceOf(f) {
        if (!(await isFlacBlob(f.blob))) return { source: { kind: 'blob', blob: f.blob }, transfer: [] };
        if (root.soundnormalizer) await root.soundnormalizer.ready;
        const decoded = await root.SoundNormalizerAudio.decodeFlacInPage(f.blob);
        return { source: { kind: 'samples', format: decoded.format, samples: decoded.samples },
            transfer: [decoded.samples.buffer] };
    }

    function objectivesOf(o) {
        const options = {};
        const put = (key, v) => {
            if (v === undefined || v === null || v === '') return;
            const x = Number(v);
            if (!Number.isFinite(x)) throw new Error(key + ' must be a number, not ' + JSON.stringify(v));
            options[key] = x;
        };
        put('target_lufs', o.targetLufs);
        put('window', o.window);
        put('max_true_peak', o.maxTruePeak);
        put('max_full_scale', o.maxFullScale);
        put('max_lra_loss', o.maxLraLoss);
        if (o.fields) options.fields = o.fields.slice();
        return options;
    }

    async function runFit(given, o, state) {
        const files = describeFiles(given);
        if (files.length === 0) throw new Error('the fit needs files');
        const cores = (typeof navigator !== 'undefined' && navigator.hardwareConcurrency) || 4;
        const n = Math.max(1, Math.min(files.length, Math.floor(Number(o.workers) || cores)));
        const cacheMb = o.cacheMb === undefined || o.cacheMb === null || o.cacheMb === '' ? DEFAULT_CACHE_MB : Number(o.cacheMb);
        if (!Number.isFinite(cacheMb) || cacheMb < 0) throw new Error('the cache must be 0 MiB or more');
        const options = objectivesOf(o);
        const report = (p) => {
            if (o.onProgress) {
                try {
                    o.onProgress(p);
                } catch (_) { /* the page's handler is not ours to fail on */ }
            }
        };
        const workers = [];
        for (let w = 0; w < n; w += 1) workers.push(new FitWorker());
        state.workers = workers;
        await Promise.all(workers.map((w) => w.ready));
        if (state.cancelled) throw abortError();

        // Read and measure every file, each in the worker that keeps it.
        const share = assign(files, n);
        const owner = new Map(); // file index -> worker
        const added = new Array(files.length);
        let read = 0;
        report({ stage: 'reading', read, files: files.length, evaluations: 0, held: false });
        await Promise.all(share.map(async (mine, w) => {
            workers[w].onAdded = (m) => {
                added[m.index] = m;
                read += 1;
                report({ stage: 'reading', read, files: files.length, evaluations: 0, held: false });
            };
            const list = [];
            const transfer = [];
            for (const f of mine) {
                owner.set(f.index, workers[w]);
                try {
                    const s = await sourceOf(f);
                    list.push({ index: f.index, name: f.name, source: s.source, pcmType: o.pcmType, block: o.block });
                    transfer.push(...s.transfer);
                } catch (e) {
                    added[f.index] = { index: f.index, ok: false, reason: (e && e.message) || String(e) };
                    read += 1;
                }
            }
            await workers[w].call({ op: 'add', files: list, cacheBytes: Math.floor(cacheMb * 1048576 / n) }, transfer);
        }));
        if (state.cancelled) throw abortError();

        const clips = [];
        const bad = [];
        const setFile = []; // set index -> file index
        for (const f of files) {
            const a = added[f.index];
            if (a && a.ok && Number.isFinite(a.before[0]) && a.frames > 0) {
                setFile.push(f.index);
                clips.push({ name: f.name, cls: f.cls, info: a.info, before: a.before });
            } else {
                let reason = a ? a.reason : 'not read';
                if (a && a.ok) {
                    reason = a.frames > 0 ? 'no measurable loudness (silent, or shorter than 0.4 s)' : 'empty';
                }
                bad.push({ name: f.name, reason });
            }
        }

        const coordinator = workers[0];
        let step = await coordinator.call({ op: 'start', clips, bad, base: o.base || '', evaluate: o.evaluate || [], options });
        let batches = 0;
        const progressOf = (p) => ({ stage: 'fitting', read, files: files.length, evaluations: p.evaluations,
            bestValue: p.best_value, best: p.best, batches, held });
        report(progressOf(step.progress));
        while (!step.batch.done) {
            if (state.cancelled) throw abortError();
            if (held) {
                report(progressOf(step.progress));
                await new Promise((resolve) => waiting.push(resolve));
                if (state.cancelled) throw abortError();
            }
            const { values, clips: batchClips } = step.batch;
            const byWorker = new Map();
            batchClips.forEach((setIndex, k) => {
                const w = owner.get(setFile[setIndex]);
                if (!byWorker.has(w)) byWorker.set(w, { files: [], ks: [] });
                byWorker.get(w).files.push(setFile[setIndex]);
                byWorker.get(w).ks.push(k);
            });
            const figures = new Float64Array(values.length * batchClips.length * FIGURES);
            await Promise.all([...byWorker].map(async ([w, part]) => {
                const got = await w.call({ op: 'evaluate', values, clips: part.files });
                for (let t = 0; t < values.length; t += 1) {
                    for (let j = 0; j < part.ks.length; j += 1) {
                        const from = (t * part.ks.length + j) * FIGURES;
                        figures.set(got.subarray(from, from + FIGURES), (t * batchClips.length + part.ks[j]) * FIGURES);
                    }
                }
            }));
            if (state.cancelled) throw abortError();
            step = await coordinator.call({ op: 'submit', figures }, [figures.buffer]);
            batches += 1;
            report(progressOf(step.progress));
        }
        const json = await coordinator.call({ op: 'json' });
        const result = JSON.parse(json);
        if (result.error) throw new Error(result.error.message);
        return { json, result, bad: result.left_out || [] };
    }

    function fit(files, options) {
        const o = options || {};
        const state = { cancelled: false, workers: [] };
        const cancel = () => {
            state.cancelled = true;
            for (const w of state.workers) w.end(abortError());
            release();
        };
        if (o.signal) {
            if (o.signal.aborted) return Promise.reject(abortError());
            o.signal.addEventListener('abort', cancel, { once: true });
        }
        return runFit(Array.from(files || []), o, state).then((r) => {
            for (const w of state.workers) w.end();
            return r;
        }, (e) => {
            for (const w of state.workers) w.end();
            throw state.cancelled ? abortError() : e;
        }).finally(() => {
            if (o.signal) o.signal.removeEventListener('abort', cancel);
        });
    }

    const api = {
        fit,
        hold(on) {
            held = !!on;
            if (!held) release();
        },
    };
    root.SoundNormalizerFit = api;
    if (root.soundnormalizer) {
        root.soundnormalizer.fit = fit;
        root.soundnormalizer.holdFit = async (on) => api.hold(on);
    }
})(typeof window !== 'undefined' ? window : globalThis);
