// SPDX-License-Identifier: Apache-2.0
// The report's meters in parallel: a pool of workers (meter-worker.js), each with a module
// of its own, that measure the streams the engine processes, as the tool's MeterThread
// measures them on threads of its own. Plain Web Workers (or node worker threads) with
// copies of the samples: no shared memory, so the page needs no cross-origin isolation.
//
// For each stream (the input, the output) one worker's loudness meter sees every frame in
// order (integrated loudness, range, sample peak, DC offset, full-scale count), and the
// true peak, the costly part, is measured chunk by chunk in the other workers in turn,
// each chunk after a lead-in of the TruePeakMeter::kLeadInFrames frames before it, which
// gives exactly the peaks of one measurement of the whole stream. The largest peak goes to
// the loudness meter, which gives the report's figures in the module (its dB, its rounding).
//
//   const pool = SoundNormalizerMeters.browserPool('meter-worker.js', count);   // a worker
//   const pool = SoundNormalizerMeters.nodePool(__dirname + '/meter-worker.js', count);
//   const m = pool.stream({channels, sampleRate, bits, floats});
//   await m.add(interleaved, frames);   // copies; resolves when the workers can take more
//   const {loudness, integrated_lufs_unrounded} = await m.finish();   // or m.close()
(function (root, factory) {
    'use strict';
    if (typeof module === 'object' && module.exports) {
        module.exports = factory();
    } else {
        root.SoundNormalizerMeters = factory();
    }
})(typeof self !== 'undefined' ? self : this, function () {
    'use strict';

    const LEAD_IN_FRAMES = 64;  // TruePeakMeter::kLeadInFrames
    // Chunks a worker may hold before the producer waits: the audio in flight stays small.
    const MAX_LOUDNESS_QUEUE = 8;
    const MAX_PEAK_QUEUE = 3;

    // port: {post(message, transfer), listen(fn), ref(), unref()}.
    function createPool(ports) {
        const workers = ports.map((port, index) => ({
            index,
            port,
            queued: 0,
            loudnessStreams: 0,
            replies: new Map(),  // id + op -> {resolve, reject}
            wake: [],
        }));
        let nextStream = 1;
        let nextPeak = 0;
        let active = 0;
        let broken = null;

        const setRef = (on) => {
            for (const w of workers) (on ? w.port.ref : w.port.unref)();
        };
        setRef(false);

        function wakeAll(w) {
            const list = w.wake.splice(0);
            for (const f of list) f();
        }

        function failAll(message) {
            broken = message;
            for (const w of workers) {
                for (const r of w.replies.values()) r.reject(new Error(message));
                w.replies.clear();
                w.queued = 0;
                wakeAll(w);
            }
        }

        const errors = new Map();  // stream id -> the first failure of one of its chunks
        for (const w of workers) {
            w.port.listen((m) => {
                if (m.type === 'failed') {
                    failAll('a meter worker could not load the module: ' + m.message);
                    return;
                }
                if (m.type === 'ack' || (m.type === 'error' && m.op === 'add')) {
                    w.queued -= 1;
                    if (m.type === 'error') {
                        const sid = m.id.slice(1);
                        if (!errors.has(sid)) errors.set(sid, m.message);
                    }
                    wakeAll(w);
                    return;
                }
                const key = m.id + (m.type === 'error' ? m.op : m.type);
                const r = w.replies.get(key);
                if (!r) return;
                w.replies.delete(key);
                if (m.type === 'error') r.reject(new Error(m.message));
                else r.resolve(m.value);
            });
        }

        function request(w, message) {
            return new Promise((resolve, reject) => {
                if (broken) {
                    reject(new Error(broken));
                    return;
                }
                w.replies.set(message.id + message.op, { resolve, reject });
                w.port.post(message, []);
            });
        }

        function room(w, limit) {
            if (broken || w.queued < limit) return null;
            return new Promise((resolve) => w.wake.push(resolve));
        }

        function stream(format) {
            if (broken) throw new Error(broken);
            const sid = String(nextStream++);
            const ch = format.channels;
            const open = { channels: ch, sampleRate: format.sampleRate, bits: format.bits,
                floats: !!format.floats };
            const Type = format.floats ? Float64Array : Int32Array;
            // The loudness meter in the worker with the fewest; the true peak in the others.
            let home = workers[0];
            for (const w of workers) if (w.loudnessStreams < home.loudnessStreams) home = w;
            home.loudnessStreams += 1;
            if (active++ === 0) setRef(true);
            let tail = null;  // the last frames so far, up to LEAD_IN_FRAMES
            let frames = 0;
            let done = false;
            const used = new Set();

            function peakWorkers() {
                const free = workers.filter((w) => w.loudnessStreams === 0);
                return free.length ? free : workers;
            }

            function end() {
                if (done) return;
                done = true;
                home.loudnessStreams -= 1;
                errors.delete(sid);
                if (--active === 0) setRef(false);
            }

            return {
                async add(samples, count) {
                    if (done) throw new Error('the measurement has ended');
                    const n = count * ch;
                    const lead = tail ? tail.length / ch : 0;
                    const peakData = new Type((lead + count) * ch);
                    if (tail) peakData.set(tail, 0);
                    peakData.set(samples.subarray(0, n), lead * ch);
                    const loudData = samples.slice(0, n);
                    const keep = Math.min(LEAD_IN_FRAMES, lead + count);
                    tail = peakData.slice((lead + count - keep) * ch);
                    frames += count;
                    const pw = peakWorkers();
                    const w = pw[nextPeak++ % pw.length];
                    used.add(w);
                    await room(home, MAX_LOUDNESS_QUEUE);
                    await room(w, MAX_PEAK_QUEUE);
                    if (broken) throw new Error(broken);
                    home.queued += 1;
                    home.port.post({ op: 'add', id: 'L' + sid, kind: 0, open, leadIn: 0, frames: count,
                        data: loudData }, [loudData.buffer]);
                    w.queued += 1;
                    w.port.post({ op: 'add', id: 'T' + sid, kind: 1, open, leadIn: lead, frames: count,
                        data: peakData }, [peakData.buffer]);
                },
                async finish() {
                    try {
                        if (frames === 0) {
                            // A meter sees at least its opening: an empty stream's figures.
                            const empty = new Type(0);
                            home.queued += 1;
                            home.port.post({ op: 'add', id: 'L' + sid, kind: 0, open, leadIn: 0, frames: 0,
                                data: empty }, []);
                        }
                        const peaks = await Promise.all([...used].map((w) => request(w, { op: 'peak', id: 'T' + sid })));
                        let peak = 0;
                        for (const p of peaks) peak = Math.max(peak, p);
                        const failure = errors.get(sid);
                        if (failure) throw new Error(failure);
                        return await request(home, { op: 'finish', id: 'L' + sid, truePeak: peak });
                    } finally {
                        end();
                    }
                },
                close() {
                    if (done) return;
                    home.port.post({ op: 'close', id: 'L' + sid }, []);
                    for (const w of used) w.port.post({ op: 'close', id: 'T' + sid }, []);
                    end();
                },
            };
        }

        // True once a worker could not load the module: the caller measures another way.
        const failed = () => broken !== null;
        return { size: workers.length, stream, failed };
    }

    // In a page or a worker: Web Workers from url.
    function browserPool(url, count) {
        const ports = [];
        for (let i = 0; i < count; i += 1) {
            const w = new Worker(url);
            ports.push({
                post: (m, t) => w.postMessage(m, t),
                listen: (fn) => {
                    w.onmessage = (e) => fn(e.data);
                    w.onerror = (e) => fn({ type: 'failed', message: (e && e.message) || 'worker error' });
                },
                ref: () => {},
                unref: () => {},
            });
        }
        return createPool(ports);
    }

    // Under node: worker threads running file, which keep the process alive only while a
    // measurement is under way.
    function nodePool(file, count) {
        const { Worker } = require('node:worker_threads');
        const ports = [];
        for (let i = 0; i < count; i += 1) {
            const w = new Worker(file);
            ports.push({
                post: (m, t) => w.postMessage(m, t),
                listen: (fn) => {
                    w.on('message', fn);
                    w.on('error', (e) => fn({ type: 'failed', message: (e && e.message) || String(e) }));
                },
                ref: () => w.ref(),
                unref: () => w.unref(),
            });
        }
        return createPool(ports);
    }

    // Workers for a machine of `cores` logical cores: one for each (the processing's own
    // thread waits on them most of the time), at least two, at most 16.
    function defaultCount(cores) {
        const n = Number(cores) || 2;
        return Math.max(2, Math.min(16, n));
    }

    return { LEAD_IN_FRAMES, createPool, browserPool, nodePool, defaultCount };
});
