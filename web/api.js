// SPDX-License-Identifier: Apache-2.0
// window.soundnormalizer: the workbench page's interface to the library, as the
// `soundnormalizer` tool gives it on the command line.
//
// In the page: a main-thread module serves the quick tuning calls (explain, curve, build);
// a Web Worker (worker.js) holds a second module and processes audio in blocks, with
// progress and cancel. FLAC is decoded on the main thread (the browser's decoder, checked
// to be exact) and its samples handed to the worker; WAV and AIFF are parsed by audio.js
// and read from the file in slices.
//
// Under node (tests, benchmarks): `require('.../api.js')` returns the same object; every
// call runs in-process on one module, through the same engine the worker runs.
//
// Every call returns a Promise:
//   ready                                     the module(s) loaded
//   explain(value)                            `tuning explain --json VALUE` object (a rejected
//                                             value: the tool's error object, resolved)
//   explainText(value)                        `tuning explain VALUE` text (rejected: the
//                                             error line)
//   curve(value, path)                        rows of `tuning curve VALUE --csv F` for path
//                                             16 or 24, as {column: text}; rejects with the
//                                             reader's reason on a rejected value
//   curveCsv(values)                          the whole CSV text for one or more values
//   build(request)                            `tuning build --json` object (or error object)
//   process(bytes, {tuning, pcmType})         the processed file as WAV bytes (Uint8Array)
//   processFile(blob, {tuning, pcmType, traceStep, onProgress, signal})
//                                             {wav: Blob, report, format, waveform, trace}
//   loudness(bytes)                           input_loudness of the tool's JSON report
//   targetSearch(blobOrBytes, {tuning, pcmType, lufs, onProgress, signal})
//                                             the module's target search result
//   decodePreview(blob, {maxSeconds, startSeconds})
//                                             {sampleRate, channels, frames, startFrame,
//                                             before: Float32Array[] per channel}
// Beside the contract: curvePoints(value) (the curve as numbers, for drawing), curvePlot(values) (the module's curve JSON), version(), flacDecodes, inputCacheHits, holdWorker(on) (tests);
// processFile's options also take measure: false (no loudness: as --no-report), measureInput:
// false (the output's figures alone, for an input measured before), inputCache: false (the
// input measured again though this Blob's was kept), parallelMeters: false (the meters in
// the module, on the worker's thread, not in the pool of meter workers) and
// waveform: false; its result's waveform is {bins, framesPerBin, before, after}, each of
// before/after one {min: Float32Array, max: Float32Array} per channel (full scale 1.0);
// its trace is {columns, rows, start, every, totalRows} with rows as {column: number} (the
// region as text); its report also has tuning, pcm_type and warnings.
// Failures reject with an Error whose message names the problem; a cancelled call rejects
// with an Error named 'AbortError'.
// fit(files, options) and holdFit(on), the reference-set panel's `tuning fit`, are added by
// fit-coordinator.js (documented there).
(function (root) {
    'use strict';

    const inNode = typeof window === 'undefined' && typeof process === 'object' &&
        process.versions != null && process.versions.node != null;

    // --- loading ------------------------------------------------------------------------

    // The folder this script came from: the module and the worker sit beside it.
    const scriptBase = (function () {
        if (inNode) return null;
        const current = typeof document !== 'undefined' ? document.currentScript : null;
        if (current && current.src) return new URL('.', current.src).href;
        return typeof location !== 'undefined' ? new URL('.', location.href).href : '';
    })();

    function loadScript(name, globalName) {
        if (root[globalName]) return Promise.resolve();
        return new Promise((resolve, reject) => {
            const s = document.createElement('script');
            s.src = new URL(name, scriptBase).href;
            s.onload = () => resolve();
            s.onerror = () => reject(new Error('cannot load ' + name + ' (is the page built?)'));
            document.head.appendChild(s);
        });
    }

    let Audio = null;
    let Engine = null;
    let createModule = null;

    async function loadMainThread() {
        if (inNode) {
            const path = require('path');
            Audio = require('./audio.js');
            Engine = require('./engine.js');
            createModule = require(path.join(__dirname, 'soundnormalizer_wasm.js'));
        } else {
            await loadScript('audio.js', 'SoundNormalizerAudio');
            await loadScript('engine.js', 'SoundNormalizerEngine');
            await loadScript('soundnormalizer_wasm.js', 'createSoundNormalizerModule');
            Audio = root.SoundNormalizerAudio;
            Engine = root.SoundNormalizerEngine;
            createModule = root.createSoundNormalizerModule;
        }
        const Module = await createModule();
        return Engine.create(Module);
    }

    let engine = null;  // the main thread's (in node: the only one)
    const mainReady = loadMainThread().then((e) => {
        engine = e;
        return e;
    });

    // --- the worker (page only) ----------------------------------------------------------

    let worker = null;
    let workerReady = null;
    let nextId = 1;
    const pending = new Map();  // id -> {resolve, reject, onProgress}

    function abortError() {
        const e = new Error('cancelled');
        e.name = 'AbortError';
        return e;
    }

    function errorOf(data) {
        const e = new Error(data.message);
        if (data.name) e.name = data.name;
        if (data.exitCode !== undefined) e.exitCode = data.exitCode;
        return e;
    }

    function startWorker() {
        if (typeof Worker === 'undefined') {
            return Promise.reject(new Error('this browser has no Web Workers'));
        }
        worker = new Worker(new URL('worker.js', scriptBase).href);
        return new Promise((resolve, reject) => {
            worker.onmessage = (event) => {
                const m = event.data;
                if (m.type === 'ready') {
                    resolve();
                    return;
                }
                if (m.type === 'failed') {
                    reject(new Error('the worker could not load the module: ' + m.message));
                    return;
                }
                const job = pending.get(m.id);
                if (!job) return;
                if (m.type === 'progress') {
                    if (job.onProgress) {
                        try {
                            job.onProgress(m.fraction);
                        } catch (_) { /* the page's handler is not ours to fail on */ }
                    }
                } else if (m.type === 'result') {
                    pending.delete(m.id);
                    job.resolve(m.value);
                } else if (m.type === 'error') {
                    pending.delete(m.id);
                    job.reject(errorOf(m));
                }
            };
            worker.onerror = (event) => {
                const e = new Error('worker failed: ' + (event.message || 'unknown error'));
                reject(e);
                for (const [id, job] of pending) {
                    pending.delete(id);
                    job.reject(e);
                }
            };
        });
    }

    // One job in the worker; transfer: ArrayBuffers handed over.
    function workerCall(op, args, { onProgress, signal } = {}, transfer = []) {
        if (signal && signal.aborted) return Promise.reject(abortError());
        return workerReady.then(() => new Promise((resolve, reject) => {
            const id = nextId++;
            const job = { resolve, reject, onProgress };
            if (signal) {
                const onAbort = () => worker.postMessage({ op: 'cancel', id });
                signal.addEventListener('abort', onAbort, { once: true });
                job.resolve = (v) => {
                    signal.removeEventListener('abort', onAbort);
                    resolve(v);
                };
                job.reject = (e) => {
                    signal.removeEventListener('abort', onAbort);
                    reject(e);
                };
            }
            pending.set(id, job);
            worker.postMessage({ op, id, args }, transfer);
        }));
    }

    if (!inNode) workerReady = mainReady.then(() => startWorker());

    // --- sources: what the worker (or node) reads audio from -----------------------------

    function asBytes(bytes) {
        if (bytes instanceof Uint8Array) return bytes;
        if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
        if (ArrayBuffer.isView(bytes)) {
            return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        }
        throw new Error('expected the bytes of an audio file (Uint8Array or ArrayBuffer)');
    }

    function asBlob(input) {
        if (typeof Blob !== 'undefined' && input instanceof Blob) return input;
        return new Blob([asBytes(input)]);
    }

    // In the page a FLAC file is decoded here and its samples go to the worker, which keeps
    // the last file's (so a file processed again with another tuning is not decoded
    // again); any other file goes as a Blob that the worker reads in slices.
    const flacTokens = new WeakMap();  // Blob -> token of its decoded samples
    let nextToken = 1;
    let workerFlacToken = 0;  // the samples the worker holds

    async function pageSource(input, options) {
        const blob = asBlob(input);
        const head = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
        if (!Audio.isFlac(head)) return { source: { kind: 'blob', blob }, transfer: [] };
        const known = flacTokens.get(blob);
        if (known && known === workerFlacToken) {
            return { source: { kind: 'samples', token: known }, transfer: [] };
        }
        const decoded = await Audio.decodeFlacInPage(blob, options);
        api.flacDecodes += 1;
        const token = nextToken++;
        flacTokens.set(blob, token);
        workerFlacToken = token;
        return {
            source: { kind: 'samples', token, format: decoded.format, samples: decoded.samples },
            transfer: [decoded.samples.buffer],
        };
    }

    function nodeSource(input) {
        return { kind: 'blob', blob: asBlob(input) };
    }

    function cleanOptions(options) {
        const o = Object.assign({}, options || {});
        delete o.onProgress;
        delete o.signal;
        return o;
    }

    // Under node the report's meters run in worker threads (meters.js), started at the
    // first call that measures.
    let nodeMeterPool = null;
    function nodeMeters() {
        if (!nodeMeterPool) {
            const os = require('os');
            const path = require('path');
            const Meters = require('./meters.js');
            const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
            nodeMeterPool = Meters.nodePool(path.join(__dirname, 'meter-worker.js'),
                Meters.defaultCount(cores));
        }
        return nodeMeterPool;
    }

    async function run(op, input, options) {
        await mainReady;
        const opts = options || {};
        if (inNode) {
            const source = nodeSource(input);
            const measures = opts.parallelMeters !== false && opts.measure !== false &&
                (op === 'processSource' || op === 'loudnessSource');
            return engine[op](source, Object.assign({}, opts, measures ? { meterPool: nodeMeters() } : {}));
        }
        const { source, transfer } = await pageSource(input, opts);
        return workerCall(op, { source, options: cleanOptions(opts) },
            { onProgress: opts.onProgress, signal: opts.signal }, transfer);
    }

    // --- the interface ----------------------------------------------------------------------

    const api = {};
    api.ready = inNode ? mainReady.then(() => undefined)
        : Promise.all([mainReady, workerReady]).then(() => undefined);
    // Errors surface through each call; an unhandled rejection of `ready` alone is noise.
    api.ready.catch(() => {});

    api.explain = async (value) => (await mainReady).explainJson(value);
    api.explainText = async (value) => (await mainReady).explainText(value);
    api.curve = async (value, path) => (await mainReady).curveRows(value, path);
    api.curveCsv = async (values) => (await mainReady).curveCsv(values);
    api.curvePlot = async (values) => (await mainReady).curveJson(values);
    api.curvePoints = async (value) => (await mainReady).curvePoints(value);
    api.build = async (request) => (await mainReady).buildJson(request);
    api.version = async () => (await mainReady).version();
    // FLAC files decoded by the page so far (a diagnostic: a file processed again with
    // another tuning is not decoded again).
    api.flacDecodes = 0;
    // For tests: while held, the worker stops after each block of audio it processes until
    // it is released (holdWorker(false)) or the call is cancelled, so that a test sees a
    // call running and cancels it whatever the machine's speed. The page's worker only.
    api.holdWorker = async (on) => {
        if (inNode) throw new Error('holdWorker: only the page has a worker');
        await workerReady;
        worker.postMessage({ op: 'hold', on: !!on });
    };

    // The input's loudness does not change with the tuning or the PCM type: it is measured
    // once per file (Blob) and kept; options.inputCache: false measures it again.
    const inputLoudness = new WeakMap();  // Blob -> input_loudness
    api.inputCacheHits = 0;  // runs that took the input's figures from here (tests)
    api.processFile = async (blob, options) => {
        const o = options || {};
        const cacheable = typeof Blob !== 'undefined' && blob instanceof Blob &&
            o.inputCache !== false && o.measure !== false;
        const known = cacheable && o.measureInput !== false ? inputLoudness.get(blob) : undefined;
        const result = await run('processSource', blob,
            known ? Object.assign({}, o, { measureInput: false }) : o);
        if (known) api.inputCacheHits += 1;
        if (known && result.report && !result.report.input_loudness) {
            result.report.input_loudness = JSON.parse(JSON.stringify(known));
        }
        if (cacheable && result.report && result.report.input_loudness && !known) {
            inputLoudness.set(blob, JSON.parse(JSON.stringify(result.report.input_loudness)));
        }
        return result;
    };
    api.process = async (bytes, options) => {
        const result = await run('processSource', bytes,
            Object.assign({}, options || {}, { traceStep: -1, waveform: false }));
        return new Uint8Array(await result.wav.arrayBuffer());
    };
    api.loudness = async (bytes, options) => run('loudnessSource', bytes, options);
    api.targetSearch = (input, options) => run('targetSearchSource', input, options);
    api.decodePreview = (blob, options) => run('previewSource', blob, options);

    if (inNode) {
        module.exports = api;
    } else {
        root.soundnormalizer = api;
    }
})(typeof window !== 'undefined' ? window : globalThis);
