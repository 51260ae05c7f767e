// SPDX-License-Identifier: Apache-2.0
// A worker of the page's tuning fit (fit-coordinator.js starts as many as the browser has
// cores). It holds its own module and a share of the set's clips: each file read in slices
// (audio.js, as the page's worker reads it) into the clip the tool's reader gives, its
// figures before processing measured, then kept while the worker's cache holds it, else
// dropped and decoded again for each batch that needs it. One of the workers also runs the
// fit's search (the FitRunMachine of the module's coordinator calls, FitExports.cpp).
//
// Messages in:  {op: 'add', id, files: [{index, name, source, pcmType, block, flac}], cacheBytes}
//               {op: 'evaluate', id, values: [text], clips: [file index]}
//               {op: 'start', id, clips: [{name, cls, info, before}], bad: [{name, reason}],
//                base, evaluate: [text], options}
//               {op: 'submit', id, figures: Float64Array}
//               {op: 'json', id}
// Messages out: {type: 'ready'} | {type: 'failed', message}
//               {type: 'added', id, index, ok, reason, info, before, frames} per file
//               {type: 'result', id, value} | {type: 'error', id, message}
// Figures: 9 doubles per evaluation, as FitExports.cpp orders them.
/* global importScripts, createSoundNormalizerModule, SoundNormalizerAudio */
'use strict';

importScripts('audio.js', 'soundnormalizer_wasm.js');

const Audio = SoundNormalizerAudio;
const FIGURES = 9;
const BLOCK_FRAMES = 1 << 16;
let M = null;
const clips = new Map(); // file index -> {handle, file, held, bytes}
let cacheLeft = 0; // bytes of samples this worker may still keep

function call(name, ret, types, args) {
    return M.ccall(name, ret, types, args);
}

function lastError() {
    const text = call('sn_fit_last_error', 'string', [], []);
    try {
        const j = JSON.parse(text);
        return (j.error && j.error.message) || text;
    } catch (_) {
        return text;
    }
}

function figuresAt(ptr) {
    return Array.from(M.HEAPF64.subarray(ptr >> 3, (ptr >> 3) + FIGURES));
}

// Reads the file's samples into the clip (whose handle exists). Returns the format.
async function decodeInto(handle, file) {
    const decoder = await Audio.openSource(file.source);
    const f = decoder.format;
    call('sn_fit_clip_reserve', null, ['number', 'number'], [handle, f.frames]);
    let done = 0;
    for (;;) {
        const block = await decoder.read(BLOCK_FRAMES);
        if (block.frames === 0) break;
        const n = block.frames * f.channels;
        const ptr = call('sn_fit_clip_input', 'number', ['number', 'number'], [handle, block.frames]);
        if (ptr === 0 && n > 0) throw new Error('the module has no room for the samples');
        if (f.isFloat) M.HEAPF64.set(block.floats.subarray(0, n), ptr >> 3);
        else M.HEAP32.set(block.ints.subarray(0, n), ptr >> 2);
        if (call('sn_fit_clip_append', 'number', ['number', 'number'], [handle, block.frames]) !== 1) {
            throw new Error(lastError());
        }
        done += block.frames;
    }
    if (done !== f.frames) {
        throw new Error('corrupt or truncated: decoded ' + done + ' of the ' + f.frames +
            ' frames its header states');
    }
    return f;
}

async function addOne(id, file) {
    let handle = 0;
    try {
        // The format first (a header that cannot be read is the file's reason).
        const probe = await Audio.openSource(file.source);
        const f = probe.format;
        handle = call('sn_fit_clip_open', 'number',
            ['string', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number'],
            [file.name, '', f.channels, f.sampleRate, f.isFloat ? 1 : 0, f.bits, f.precisionBits,
                file.pcmType === undefined ? -1 : file.pcmType, file.block || 0]);
        if (handle === 0) throw new Error(lastError());
        await decodeInto(handle, file);
        const ptr = call('sn_fit_clip_measure', 'number', ['number', 'string'], [handle, '']);
        if (ptr === 0) throw new Error(lastError());
        const before = figuresAt(ptr);
        const info = JSON.parse(call('sn_fit_clip_describe', 'string', ['number'], [handle]));
        info.channels = f.channels;
        info.samplerate = f.sampleRate;
        const frames = call('sn_fit_clip_frames', 'number', ['number'], [handle]);
        const bytes = frames * f.channels * 4;
        const entry = { handle, file, held: true, bytes };
        // A clip the page decoded (FLAC) cannot be read again here: it is always kept.
        if (bytes <= cacheLeft || file.source.kind === 'samples') {
            cacheLeft -= bytes;
        } else {
            call('sn_fit_clip_drop', null, ['number'], [handle]);
            entry.held = false;
        }
        clips.set(file.index, entry);
        self.postMessage({ type: 'added', id, index: file.index, ok: true, info, before, frames });
    } catch (e) {
        if (handle !== 0) call('sn_fit_clip_close', null, ['number'], [handle]);
        self.postMessage({ type: 'added', id, index: file.index, ok: false,
            reason: (e && e.message) || String(e) });
    }
}

// figures[t][k] of the clips given (this worker's), each clip decoded again if it was
// dropped, and dropped again after.
async function evaluate(values, indices) {
    const out = new Float64Array(values.length * indices.length * FIGURES);
    for (let k = 0; k < indices.length; k += 1) {
        const c = clips.get(indices[k]);
        if (!c) throw new Error('clip ' + indices[k] + ' is not in this worker');
        if (!c.held) await decodeInto(c.handle, c.file);
        for (let t = 0; t < values.length; t += 1) {
            const ptr = call('sn_fit_clip_measure', 'number', ['number', 'string'], [c.handle, values[t]]);
            if (ptr === 0) throw new Error(lastError());
            out.set(M.HEAPF64.subarray(ptr >> 3, (ptr >> 3) + FIGURES), (t * indices.length + k) * FIGURES);
        }
        if (!c.held) call('sn_fit_clip_drop', null, ['number'], [c.handle]);
    }
    return out;
}

function checked(text) {
    if (text === '') return;
    let message = text;
    try {
        const j = JSON.parse(text);
        message = (j.error && j.error.message) || text;
    } catch (_) { /* the text as it is */ }
    throw new Error(message);
}

function batch() {
    return JSON.parse(call('sn_fit_batch', 'string', [], []));
}

function progress() {
    return JSON.parse(call('sn_fit_progress', 'string', [], []));
}

function start(m) {
    call('sn_fit_set_clear', null, [], []);
    const room = M._malloc(FIGURES * 8);
    try {
        for (const c of m.clips) {
            M.HEAPF64.set(c.before, room >> 3);
            const i = c.info;
            call('sn_fit_set_add', null,
                ['string', 'string', 'number', 'number', 'number', 'number', 'number', 'number',
                    'number', 'number', 'number'],
                [c.name, c.cls, i.channels, i.samplerate, i.type, i.block, i.output_float ? 1 : 0,
                    i.output_bits, i.input_meter_bits, i.output_meter_bits, room]);
        }
    } finally {
        M._free(room);
    }
    for (const b of m.bad) call('sn_fit_set_bad', null, ['string', 'string'], [b.name, b.reason]);
    checked(call('sn_fit_start', 'string', ['string', 'string', 'string'],
        [m.base || '', (m.evaluate || []).join('\n'), JSON.stringify(m.options || {})]));
    return { batch: batch(), progress: progress() };
}

function submit(figures) {
    const ptr = call('sn_fit_submit_input', 'number', [], []);
    const b = batch();
    if (figures.length !== b.values.length * b.clips.length * FIGURES) {
        throw new Error('the figures do not fit the batch');
    }
    M.HEAPF64.set(figures, ptr >> 3);
    checked(call('sn_fit_submit', 'string', [], []));
    return { batch: batch(), progress: progress() };
}

let queue = Promise.resolve();

async function runJob(m) {
    try {
        let value;
        let transfer = [];
        if (m.op === 'add') {
            cacheLeft = m.cacheBytes;
            for (const file of m.files) await addOne(m.id, file);
            value = true;
        } else if (m.op === 'evaluate') {
            value = await evaluate(m.values, m.clips);
            transfer = [value.buffer];
        } else if (m.op === 'start') {
            value = start(m);
        } else if (m.op === 'submit') {
            value = submit(m.figures);
        } else if (m.op === 'json') {
            value = call('sn_fit_json', 'string', [], []);
        } else {
            throw new Error('unknown operation ' + m.op);
        }
        self.postMessage({ type: 'result', id: m.id, value }, transfer);
    } catch (e) {
        self.postMessage({ type: 'error', id: m.id, message: (e && e.message) || String(e) });
    }
}

self.onmessage = (event) => {
    const m = event.data || {};
    queue = queue.then(() => runJob(m));
};

createSoundNormalizerModule().then((Module) => {
    M = Module;
    self.postMessage({ type: 'ready' });
}, (e) => {
    self.postMessage({ type: 'failed', message: (e && e.message) || String(e) });
});
