// SPDX-License-Identifier: Apache-2.0
// The workbench's Web Worker: holds one module and runs the engine's file calls
// (engine.js) on the audio the page hands over, a block at a time, off the page's thread.
//
// Messages in:  {op, id, args: {source, options}}   op: processSource, loudnessSource,
//                                                    targetSearchSource, previewSource
//               {op: 'cancel', id}
//               {op: 'hold', on}                  (tests: stop after each block until released)
// Messages out: {type: 'ready'} once the module is loaded ({type: 'failed', message} if not),
//               {type: 'progress', id, fraction}, {type: 'result', id, value},
//               {type: 'error', id, message, name, exitCode}
// source: {kind: 'blob', blob} (WAV, AIFF: read in slices) or {kind: 'samples', format,
// samples} (FLAC decoded by the page). Jobs run one after another; a failed or cancelled
// job leaves the worker ready for the next. The report's meters run in a pool of workers
// of their own (meters.js, meter-worker.js) unless options.parallelMeters is false.
/* global importScripts, createSoundNormalizerModule, SoundNormalizerEngine */
'use strict';

importScripts('audio.js', 'engine.js', 'meters.js', 'soundnormalizer_wasm.js');
/* global SoundNormalizerMeters */

const OPS = new Set(['processSource', 'loudnessSource', 'targetSearchSource', 'previewSource']);
let engine = null;
// The report's meters, in workers of their own beside this one (meters.js).
let meterPool = null;
const cancelled = new Set();  // ids asked to stop
// While held, a job waits after each block of audio until it is released or cancelled.
let held = false;
let waiting = [];

function wakeWaiting() {
    const w = waiting;
    waiting = [];
    for (const resume of w) resume();
}
let queue = Promise.resolve();

// What goes back without copying: the buffers of typed arrays in the result.
function transferables(value, out) {
    if (value === null || typeof value !== 'object') return out;
    if (ArrayBuffer.isView(value)) {
        if (!out.includes(value.buffer)) out.push(value.buffer);
        return out;
    }
    if (typeof Blob !== 'undefined' && value instanceof Blob) return out;
    for (const key of Object.keys(value)) transferables(value[key], out);
    return out;
}

// The decoded samples of the last FLAC file the page sent (the page sends a token alone
// when it knows they are here).
let flac = null;

function sourceOf(source) {
    if (!source || source.kind !== 'samples') return source;
    if (source.samples) {
        flac = { token: source.token, format: source.format, samples: source.samples };
    } else if (!flac || flac.token !== source.token) {
        throw new Error('the decoded FLAC samples are no longer in the worker; open the file again');
    }
    return { kind: 'samples', format: flac.format, samples: flac.samples };
}

async function runJob(message) {
    const { op, id, args } = message;
    try {
        if (!OPS.has(op)) throw new Error('unknown operation ' + op);
        const options = Object.assign({}, (args && args.options) || {}, {
            onProgress: (fraction) => self.postMessage({ type: 'progress', id, fraction }),
            isCancelled: () => cancelled.has(id),
            hold: () => (held && !cancelled.has(id) ? new Promise((r) => waiting.push(r)) : null),
            meterPool,
        });
        const value = await engine[op](sourceOf(args.source), options);
        self.postMessage({ type: 'result', id, value }, transferables(value, []));
    } catch (e) {
        self.postMessage({
            type: 'error',
            id,
            message: (e && e.message) || String(e),
            name: (e && e.name) || 'Error',
            exitCode: e && e.exitCode,
        });
    } finally {
        cancelled.delete(id);
    }
}

self.onmessage = (event) => {
    const message = event.data || {};
    if (message.op === 'cancel') {
        cancelled.add(message.id);
        wakeWaiting();
        return;
    }
    if (message.op === 'hold') {
        held = !!message.on;
        if (!held) wakeWaiting();
        return;
    }
    queue = queue.then(() => runJob(message));
};

createSoundNormalizerModule().then((Module) => {
    engine = SoundNormalizerEngine.create(Module);
    try {
        meterPool = SoundNormalizerMeters.browserPool('meter-worker.js',
            SoundNormalizerMeters.defaultCount(self.navigator && self.navigator.hardwareConcurrency));
    } catch (_) {
        meterPool = null;  // no nested workers: the module's own meters, on this thread
    }
    self.postMessage({ type: 'ready' });
}, (e) => {
    self.postMessage({ type: 'failed', message: (e && e.message) || String(e) });
});
