// SPDX-License-Identifier: Apache-2.0
// One of the workers that measure the report's loudness beside the processing (meters.js
// drives them): a module of its own, and the meters of web/module/MeterExports.cpp that
// the pool opens in it. The same file runs as a Web Worker (in the page's processing
// worker) and as a node worker thread (api.js under node).
//
// Messages in (in order; those that arrive before the module is loaded wait):
//   {op: 'add', id, kind, open: {channels, sampleRate, bits, floats}, leadIn, frames, data}
//       measures data (Int32Array or Float64Array, interleaved: leadIn frames, then frames)
//       with meter id of kind 0 (loudness) or 1 (true peak), opened at its first chunk
//   {op: 'peak', id}              the true-peak meter's largest linear peak; it is closed
//   {op: 'finish', id, truePeak}  the loudness meter's figures with that linear true peak
//   {op: 'close', id}             a meter dropped (a cancelled run)
// Messages out: {type: 'ack', id} after each add; {type: 'peak', id, value};
//   {type: 'finish', id, value: {loudness, integrated_lufs_unrounded}};
//   {type: 'error', id, message}; {type: 'failed', message} if the module did not load.
/* global importScripts, createSoundNormalizerModule */
'use strict';

(function () {
    const inNode = typeof importScripts !== 'function';
    let port;
    let loadModule;
    if (inNode) {
        const threads = require('node:worker_threads');
        const path = require('node:path');
        port = threads.parentPort;
        loadModule = () => require(path.join(__dirname, 'soundnormalizer_wasm.js'))();
    } else {
        importScripts('soundnormalizer_wasm.js');
        port = self;
        loadModule = () => createSoundNormalizerModule();
    }
    const post = (m) => port.postMessage(m);

    let Module = null;
    const waiting = [];
    const meters = new Map();  // id -> handle in the module
    const failed = new Set();  // ids whose meter failed: its later chunks are dropped

    function lastError() {
        const text = Module.ccall('sn_meter_error', 'string', [], []);
        try {
            const e = JSON.parse(text);
            return (e.error && e.error.message) || text;
        } catch (_) {
            return text || 'unknown meter error';
        }
    }

    function handleOf(m) {
        let h = meters.get(m.id);
        if (h) return h;
        const o = m.open;
        h = Module.ccall('sn_meter_open', 'number', ['number', 'number', 'number', 'number', 'number'],
            [m.kind, o.channels, o.sampleRate, o.bits, o.floats ? 1 : 0]);
        if (h === 0) throw new Error(lastError());
        meters.set(m.id, h);
        return h;
    }

    function add(m) {
        if (failed.has(m.id)) return;
        const h = handleOf(m);
        const n = m.leadIn + m.frames;
        const ptr = Module.ccall('sn_meter_input', 'number', ['number', 'number'], [h, n]);
        if (m.data instanceof Float64Array) Module.HEAPF64.set(m.data, ptr >> 3);
        else Module.HEAP32.set(m.data, ptr >> 2);
        if (Module.ccall('sn_meter_add', 'number', ['number', 'number', 'number'], [h, m.leadIn, m.frames]) !== 1) {
            throw new Error(lastError());
        }
    }

    function handle(m) {
        try {
            if (m.op === 'add') {
                add(m);
                post({ type: 'ack', id: m.id });
            } else if (m.op === 'peak') {
                const h = meters.get(m.id);
                if (failed.has(m.id)) throw new Error('the true peak could not be measured');
                const value = h ? Module.ccall('sn_meter_peak', 'number', ['number'], [h]) : 0;
                if (h) Module.ccall('sn_meter_close', null, ['number'], [h]);
                meters.delete(m.id);
                post({ type: 'peak', id: m.id, value });
            } else if (m.op === 'finish') {
                const h = meters.get(m.id);
                meters.delete(m.id);
                if (failed.has(m.id) || !h) throw new Error('the loudness could not be measured');
                const text = Module.ccall('sn_meter_finish', 'string', ['number', 'number'], [h, m.truePeak]);
                const value = JSON.parse(text);
                if (value.error) throw new Error(value.error.message);
                post({ type: 'finish', id: m.id, value });
            } else if (m.op === 'close') {
                const h = meters.get(m.id);
                if (h) Module.ccall('sn_meter_close', null, ['number'], [h]);
                meters.delete(m.id);
                failed.delete(m.id);
            }
        } catch (e) {
            if (m.op === 'add') failed.add(m.id);
            if (m.op !== 'add' && m.op !== 'close') failed.delete(m.id);
            post({ type: 'error', id: m.id, op: m.op, message: (e && e.message) || String(e) });
        }
    }

    const receive = (m) => {
        if (Module) handle(m);
        else waiting.push(m);
    };
    if (inNode) port.on('message', receive);
    else self.onmessage = (event) => receive(event.data);

    Promise.resolve(loadModule()).then((loaded) => {
        Module = loaded;
        for (const m of waiting.splice(0)) handle(m);
    }, (e) => post({ type: 'failed', message: (e && e.message) || String(e) }));
})();
