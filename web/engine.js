// SPDX-License-Identifier: Apache-2.0
// The workbench's engine: the WebAssembly module (soundnormalizer_wasm.js, whose C functions
// are described in web/module/WorkbenchExports.cpp) driven as `soundnormalizer` drives the
// library. The same code runs in the page's Web Worker, on the page's main thread (the
// tuning calls) and under node (the tests), so that what the tests check is what the page
// runs.
//
//   const engine = SoundNormalizerEngine.create(Module);   // Module: a loaded module
//   engine.explainJson(value) ... engine.processSource(source, options)
//
// A plain script: in a page or worker it sets self.SoundNormalizerEngine; under node it is
// module.exports (and needs audio.js beside it).
(function (root, factory) {
    'use strict';
    if (typeof module === 'object' && module.exports) {
        module.exports = factory(require('./audio.js'));
    } else {
        root.SoundNormalizerEngine = factory(root.SoundNormalizerAudio);
    }
})(typeof self !== 'undefined' ? self : this, function (Audio) {
    'use strict';

    // The tool's block: frames per call of the library (the module's default).
    const BLOCK = 480;
    // Frames handed to the module per call: a whole number of blocks, so that every block
    // but the last of the file is a full one, as the tool feeds them.
    const CHUNK_BLOCKS = 100;
    const CHUNK_FRAMES = BLOCK * CHUNK_BLOCKS;
    const WAVEFORM_BINS = 4000;
    const TRACE_MAX_ROWS = 20000;
    const TRACE_START_SECONDS = 0.2;


    // The tool's built-in tuning (no --param) and the same with the normalizer off.
    const DEFAULT_TUNING = '2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0';
    const DISABLED_TUNING = '2.0/false/6.0/false/13500/1.0/4000/0.42/false/0.0';
    const PREVIEW_MAX_BYTES = 512 * 1048576;

    const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
    const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

    function abortError() {
        const e = new Error('cancelled');
        e.name = 'AbortError';
        return e;
    }

    function cancelled(options) {
        return !!((options.signal && options.signal.aborted) ||
            (options.isCancelled && options.isCancelled()));
    }

    // onProgress(fraction) at most every half percent, and once at the end.
    function reporter(onProgress) {
        let last = -1;
        return (fraction, final) => {
            if (!onProgress) return;
            if (final || fraction - last >= 0.005) {
                last = fraction;
                onProgress(Math.min(1, Math.max(0, fraction)));
            }
        };
    }

    // Min and max of each channel over bins of frames (full scale 1.0).
    function waveform(channels, frames, wanted) {
        const target = wanted || WAVEFORM_BINS;
        const framesPerBin = Math.max(1, Math.ceil(frames / target));
        const bins = Math.ceil(frames / framesPerBin);
        const mins = [];
        const maxs = [];
        for (let c = 0; c < channels; c += 1) {
            mins.push(new Float32Array(bins).fill(Infinity));
            maxs.push(new Float32Array(bins).fill(-Infinity));
        }
        return {
            bins,
            framesPerBin,
            add(at, count, data) {
                const scale = data instanceof Float64Array ? 1 : 1 / 2147483648;
                // Bin by bin, the frames of the block that fall in it.
                for (let i = 0; i < count;) {
                    const bin = Math.floor((at + i) / framesPerBin);
                    const end = Math.min(count, (bin + 1) * framesPerBin - at);
                    for (let c = 0; c < channels; c += 1) {
                        let mn = mins[c][bin];
                        let mx = maxs[c][bin];
                        const stop = end * channels;
                        for (let k = i * channels + c; k < stop; k += channels) {
                            const v = data[k];
                            if (v < mn) mn = v;
                            if (v > mx) mx = v;
                        }
                        // Kept in the data's own scale until here: one multiply per bin.
                        mins[c][bin] = mn;
                        maxs[c][bin] = mx;
                    }
                    i = end;
                }
                this.scale = scale;
            },
            result() {
                const scale = this.scale || 1;
                return mins.map((mn, c) => {
                    const mx = maxs[c];
                    for (let b = 0; b < bins; b += 1) {
                        mn[b] = mn[b] === Infinity ? 0 : mn[b] * scale;
                        mx[b] = mx[b] === -Infinity ? 0 : mx[b] * scale;
                    }
                    return { min: mn, max: mx };
                });
            },
        };
    }

    function traceValue(name, text) {
        if (name === 'region') return text;
        if (text === 'inf') return Infinity;
        if (text === '-inf') return -Infinity;
        const v = Number(text);
        return Number.isNaN(v) ? text : v;
    }

    // The trace's CSV rows as objects: every row of the first TRACE_START_SECONDS, and the
    // rows of the trace frames at multiples of k rows' steps, k chosen so that about
    // TRACE_MAX_ROWS remain. The module formats only those (sn_stream_trace_keep); the
    // rest of the tool's rows are dropped before they become text, and counted.
    function traceKeep(f, traceStep) {
        const step = traceStep > 0 ? traceStep : Math.max(1, Math.floor(f.sampleRate / 1000));
        const rows = Math.ceil(f.frames / step) * f.channels;
        const every = Math.max(1, Math.ceil(rows / TRACE_MAX_ROWS));
        return { every, everyFrames: every * step,
            startFrames: Math.ceil(TRACE_START_SECONDS * f.sampleRate) + step };
    }

    function traceCollector(f, keep) {
        let carry = '';
        let columns = null;
        const rows = [];
        const start = [];
        let total = 0;
        return {
            take(text) {
                if (!text) return;
                const lines = (carry + text).split('\n');
                carry = lines.pop();
                const parsed = [];
                for (const line of lines) {
                    if (line === '') continue;
                    if (!columns) {
                        columns = csvFields(line);
                        continue;
                    }
                    const fields = csvFields(line);
                    const row = {};
                    columns.forEach((name, c) => {
                        row[name] = traceValue(name, fields[c] === undefined ? '' : fields[c]);
                    });
                    parsed.push(row);
                }
                total += parsed.length;
                for (const row of parsed) {
                    if (row.time_s < TRACE_START_SECONDS) start.push(row);
                    if (row.frame % keep.everyFrames === 0) rows.push(row);
                }
            },
            // totalRows: the rows of the whole trace, as the module counted them.
            result(totalRows) {
                return { columns: columns || [], rows, start, every: keep.every,
                    totalRows: totalRows === undefined ? total : totalRows };
            },
        };
    }

    // A failure with the tool's message and, where it has one, its exit code.
    function engineError(message, extra) {
        const e = new Error(message);
        if (extra) Object.assign(e, extra);
        return e;
    }

    // The tool's --json error line {"version", "error": {"message", "exit_code"}} as an Error.
    function errorFromJson(text) {
        let parsed = null;
        try {
            parsed = JSON.parse(text);
        } catch (_) {
            return engineError(text || 'unknown error');
        }
        const err = parsed && parsed.error ? parsed.error : {};
        return engineError(err.message || text, { exitCode: err.exit_code, errorObject: parsed });
    }

    function isErrorLine(text) {
        return text.startsWith('{') && text.indexOf('"error"') >= 0;
    }

    // One CSV line into fields (quotes as RFC 4180 has them).
    function csvFields(line) {
        const fields = [];
        let i = 0;
        for (;;) {
            let field = '';
            if (line[i] === '"') {
                i += 1;
                for (;;) {
                    const q = line.indexOf('"', i);
                    if (q < 0) {
                        field += line.slice(i);
                        i = line.length;
                        break;
                    }
                    field += line.slice(i, q);
                    i = q + 1;
                    if (line[i] === '"') {
                        field += '"';
                        i += 1;
                    } else {
                        break;
                    }
                }
            } else {
                const c = line.indexOf(',', i);
                field = c < 0 ? line.slice(i) : line.slice(i, c);
                i = c < 0 ? line.length : c;
            }
            fields.push(field);
            if (line[i] !== ',') break;
            i += 1;
        }
        return fields;
    }

    // CSV text (a header line first) into row objects keyed by the header's names.
    function csvRows(text) {
        const lines = text.split('\n').map((l) => l.replace(/\r$/, '')).filter((l) => l !== '');
        if (lines.length === 0) return { columns: [], rows: [] };
        const columns = csvFields(lines[0]);
        const rows = [];
        for (let k = 1; k < lines.length; k += 1) {
            const fields = csvFields(lines[k]);
            const row = {};
            columns.forEach((name, c) => {
                row[name] = fields[c] === undefined ? '' : fields[c];
            });
            rows.push(row);
        }
        return { columns, rows };
    }

    function create(Module) {
        const api = {};
        const call = (name, ret, types, args) => Module.ccall(name, ret, types, args);

        api.version = () => call('sn_version', 'string', [], []);
        api.lastError = () => call('sn_last_error', 'string', [], []);

        api.explainJson = (value) =>
            JSON.parse(call('sn_explain_json', 'string', ['string'], [String(value)]));
        api.explainText = (value) => {
            const text = call('sn_explain_text', 'string', ['string'], [String(value)]);
            // A rejected value gives the error line, as the tool prints it with --json.
            return text;
        };
        // The whole CSV of `tuning curve VALUE... --csv FILE`; throws on a rejected value.
        api.curveCsv = (values) => {
            const list = Array.isArray(values) ? values : [values];
            const text = call('sn_curve_csv', 'string', ['string'], [list.map(String).join('\n')]);
            if (isErrorLine(text)) throw errorFromJson(text);
            return text;
        };
        api.curveRows = (value, path) => {
            const { rows } = csvRows(api.curveCsv([value]));
            return path === undefined ? rows : rows.filter((r) => r.path === String(path));
        };
        // The curve of one value for drawing: {16: {n, x, y, level, region}, 24: ...}, from
        // the module's numbers (its CSV text takes longer than a frame to make); x as the
        // CSV prints it (0.1 dB steps), region as its text. null for a rejected value.
        api.curvePoints = (value) => {
            const ptr = call('sn_curve_points', 'number', ['string'], [String(value)]);
            if (ptr === 0) return null;
            const at = ptr >> 3;
            const count = Module.HEAPF64[at];
            const names = ['below', 'compressor', 'limiter'];
            const make = () => ({ n: 0, x: new Float64Array(count), y: new Float64Array(count),
                level: new Int32Array(count), region: new Array(count) });
            const paths = { 16: make(), 24: make() };
            for (let i = 0; i < count; i++) {
                const p = at + 1 + 5 * i;
                const c = paths[Module.HEAPF64[p]];
                const k = c.n++;
                c.x[k] = Math.round(Module.HEAPF64[p + 1] * 10) / 10;
                c.y[k] = Module.HEAPF64[p + 2];
                c.level[k] = Module.HEAPF64[p + 3];
                c.region[k] = names[Module.HEAPF64[p + 4]];
            }
            return paths;
        };
        api.curveJson = (values) => {
            const list = Array.isArray(values) ? values : [values];
            const text = call('sn_curve_json', 'string', ['string'], [list.map(String).join('\n')]);
            const parsed = JSON.parse(text);
            if (parsed && parsed.error) throw errorFromJson(text);
            return parsed;
        };
        // tuning build --json: request fields as text ("" keeps the built-in field).
        api.buildJson = (request) => {
            const r = request || {};
            const text = (v) => (v === undefined || v === null ? '' : String(v));
            return JSON.parse(call('sn_build_json', 'string',
                ['string', 'string', 'string', 'string', 'string', 'string', 'number', 'number'],
                [text(r.makeup), text(r.compDbfs), text(r.compRatio), text(r.limitDbfs),
                    text(r.limitRatio), text(r.bias), r.preFilter ? 1 : 0, r.drc ? 1 : 0]));
        };

        // --- streams ------------------------------------------------------------------------

        // The PCM type the tool picks: 16-bit and narrower 0, 24-bit 2, 32-bit 3, float 1.
        api.naturalPcmType = (f) => {
            if (f.isFloat) return 1;
            if (f.bits <= 16) return 0;
            return f.bits === 24 ? 2 : 3;
        };

        // Opens a module stream for format f. Returns the handle; throws the reader's or
        // the module's reason.
        function openStream(f, tuning, pcmType, traceStep, measure) {
            const type = pcmType === undefined || pcmType === null || pcmType < 0
                ? api.naturalPcmType(f) : Number(pcmType);
            const h = call('sn_stream_open', 'number',
                ['string', 'number', 'number', 'number', 'number', 'number', 'number', 'number',
                    'number', 'number', 'number'],
                [String(tuning), type, f.channels, f.sampleRate, f.isFloat ? 1 : 0,
                    f.precisionBits, f.isFloat ? 1 : 0, f.isFloat ? 32 : f.precisionBits, 0,
                    traceStep, typeof measure === 'number' ? measure : (measure ? 1 : 0)]);
            if (h === 0) throw errorFromJson(api.lastError());
            return { handle: h, pcmType: type };
        }

        // Processes one block through the stream: returns {ints, floats} views of the
        // module's output (valid until the next call into the module).
        function processBlock(h, f, block) {
            const n = block.frames * f.channels;
            const ptr = call('sn_stream_input', 'number', ['number', 'number'], [h, block.frames]);
            if (ptr === 0 && n > 0) throw engineError('the module has no room for ' + block.frames + ' frames');
            if (f.isFloat) {
                Module.HEAPF64.set(block.floats.subarray(0, n), ptr >> 3);
            } else {
                Module.HEAP32.set(block.ints.subarray(0, n), ptr >> 2);
            }
            if (call('sn_stream_process', 'number', ['number', 'number'], [h, block.frames]) !== 1) {
                throw errorFromJson(api.lastError());
            }
            const out = call('sn_stream_output', 'number', ['number'], [h]);
            if (call('sn_stream_output_is_float', 'number', ['number'], [h]) === 1) {
                return { ints: null, floats: Module.HEAPF64.subarray(out >> 3, (out >> 3) + n) };
            }
            return { ints: Module.HEAP32.subarray(out >> 2, (out >> 2) + n), floats: null };
        }

        function finishStream(h) {
            const text = call('sn_stream_finish', 'string', ['number'], [h]);
            const parsed = JSON.parse(text);
            if (parsed.error) throw errorFromJson(text);
            return parsed;
        }

        const closeStream = (h) => call('sn_stream_close', null, ['number'], [h]);

        // --- whole files ----------------------------------------------------------------------

        // Runs every block of decoder's file through a stream; visit(block, output, done)
        // sees each. Progress, cancel (options.signal, options.isCancelled), a pause now and
        // then (so a worker hears a cancel between blocks of audio held in memory), and the
        // worker's hold for tests (options.hold).
        async function runFile(decoder, stream, options, progress, visit) {
            const f = decoder.format;
            decoder.rewind();
            let done = 0;
            let lastPause = now();
            for (;;) {
                if (cancelled(options)) throw abortError();
                const block = await decoder.read(CHUNK_FRAMES);
                if (block.frames === 0) break;
                const out = processBlock(stream.handle, f, block);
                const waited = visit(block, out, done);
                if (waited) await waited;
                done += block.frames;
                progress(f.frames > 0 ? done / f.frames : 1);
                if (options.hold) await options.hold();
                if (now() - lastPause > 50) {
                    await pause();
                    lastPause = now();
                }
            }
            if (done !== f.frames) {
                throw engineError('corrupt or truncated: decoded ' + done + ' of the ' + f.frames +
                    ' frames its header states');
            }
            return done;
        }

        function describeFormat(f) {
            return {
                sampleRate: f.sampleRate,
                channels: f.channels,
                frames: f.frames,
                bits: f.bits,
                validBits: f.validBits || 0,
                isFloat: !!f.isFloat,
                container: f.container,
                sampleName: f.sampleName,
                warnings: (f.warnings || []).slice(),
            };
        }

        // `soundnormalizer process IN OUT.wav --param TUNING [--pcm-type N] [--trace]`:
        // {wav: Blob, report, format, waveform: {bins, framesPerBin, before, after}, trace}.
        api.processSource = async (source, options) => {
            const o = options || {};
            const decoder = await Audio.openSource(source);
            const f = decoder.format;
            const tuning = o.tuning === undefined || o.tuning === null || o.tuning === ''
                ? DEFAULT_TUNING : String(o.tuning);
            const traceStep = o.traceStep === undefined || o.traceStep === null ? 0
                : Number(o.traceStep);
            // measure: false skips the loudness meters (as process --no-report does);
            // measureInput: false measures the output alone (an input measured before).
            const measure = o.measure === false ? 0 : (o.measureInput === false ? 3 : 1);
            // With a pool of meter workers (meters.js) the meters run there, in parallel;
            // parallelMeters: false (or a pool whose workers could not load the module)
            // keeps them in the module, on this thread.
            const pool = measure !== 0 && o.parallelMeters !== false && o.meterPool &&
                !o.meterPool.failed() ? o.meterPool : null;
            const stream = openStream(f, tuning, o.pcmType, traceStep, pool ? 0 : measure);
            const meters = pool ? poolMeters(pool, stream.handle, f, measure === 1) : null;
            try {
                const writer = Audio.wavWriter(f, f.frames, o.partBytes);
                const wantWave = o.waveform !== false;
                const before = wantWave ? waveform(f.channels, f.frames, o.waveformBins) : null;
                const after = wantWave ? waveform(f.channels, f.frames, o.waveformBins) : null;
                const keep = traceStep >= 0 ? traceKeep(f, traceStep) : null;
                if (keep) {
                    call('sn_stream_trace_keep', 'number', ['number', 'number', 'number'],
                        [stream.handle, keep.everyFrames, keep.startFrames]);
                }
                const trace = keep ? traceCollector(f, keep) : null;
                const progress = reporter(o.onProgress);
                await runFile(decoder, stream, o, progress, (block, out, at) => {
                    const waited = meters ? meters.add(block, out) : null;
                    writer.write(block.frames, out.ints, out.floats);
                    if (wantWave) {
                        before.add(at, block.frames, block.floats || block.ints);
                        after.add(at, block.frames, out.floats || out.ints);
                    }
                    if (trace) trace.take(call('sn_stream_trace', 'string', ['number'], [stream.handle]));
                    return waited;
                });
                if (trace) trace.take(call('sn_stream_trace', 'string', ['number'], [stream.handle]));
                const finished = finishStream(stream.handle);
                stream.handle = 0;
                if (trace && finished.trace_rows) trace.take(finished.trace_rows);
                if (meters) Object.assign(finished, await meters.finish());
                const report = {
                    tuning,
                    pcm_type: stream.pcmType,
                    frames: finished.frames,
                    path_bits: finished.path_bits,
                    normalizer_active: finished.normalizer_active,
                    input_loudness: finished.input_loudness || null,
                    output_loudness: finished.output_loudness || null,
                    trace_summary: finished.trace_summary || [],
                    warnings: (f.warnings || []).slice(),
                };
                const wav = writer.finish();
                progress(1, true);
                return {
                    wav,
                    report,
                    format: describeFormat(f),
                    waveform: wantWave ? { bins: before.bins, framesPerBin: before.framesPerBin,
                        before: before.result(), after: after.result() } : null,
                    trace: trace ? trace.result(finished.trace_total_rows) : null,
                };
            } finally {
                if (meters) meters.close();
                if (stream.handle) closeStream(stream.handle);
            }
        };

        // The input's loudness, as the tool's JSON report has it (input_loudness).
        api.loudnessSource = async (source, options) => {
            const o = options || {};
            const decoder = await Audio.openSource(source);
            const pool = o.parallelMeters !== false && o.meterPool && !o.meterPool.failed()
                ? o.meterPool : null;
            const stream = openStream(decoder.format, DISABLED_TUNING, -1, -1, pool ? 0 : 1);
            const meters = pool ? poolMeters(pool, stream.handle, decoder.format, true, true) : null;
            try {
                await runFile(decoder, stream, o, reporter(o.onProgress), (block, out) =>
                    (meters ? meters.add(block, out) : null));
                const finished = finishStream(stream.handle);
                stream.handle = 0;
                if (meters) Object.assign(finished, await meters.finish());
                return finished.input_loudness;
            } finally {
                if (meters) meters.close();
                if (stream.handle) closeStream(stream.handle);
            }
        };

        // The meters of a stream in a pool of meter workers (meters.js): the input's (when
        // withInput), the output's (unless inputOnly), fed the samples the module's own
        // meters would see; finish() gives input_loudness and output_loudness as
        // sn_stream_finish does.
        function poolMeters(pool, handle, f, withInput, inputOnly) {
            const bits = (output) => call('sn_stream_meter_bits', 'number', ['number', 'number'], [handle, output]);
            const format = (output, floats) => ({ channels: f.channels, sampleRate: f.sampleRate,
                bits: bits(output), floats });
            const input = withInput ? pool.stream(format(0, !!f.isFloat)) : null;
            const output = inputOnly ? null
                : pool.stream(format(1, call('sn_stream_output_is_float', 'number', ['number'], [handle]) === 1));
            return {
                add(block, out) {
                    const a = input ? input.add(block.floats || block.ints, block.frames) : null;
                    const b = output ? output.add(out.floats || out.ints, block.frames) : null;
                    return Promise.all([a, b]);
                },
                async finish() {
                    const [i, o] = await Promise.all([input && input.finish(), output && output.finish()]);
                    const result = {};
                    if (i) result.input_loudness = i.loudness;
                    if (o) {
                        result.output_loudness = o.loudness;
                        result.output_integrated_lufs_unrounded = o.integrated_lufs_unrounded;
                    }
                    return result;
                },
                close() {
                    if (input) input.close();
                    if (output) output.close();
                },
            };
        }

        // The integrated loudness of the whole content processed with tuning value.
        async function measureOutput(decoder, value, o, progress) {
            // The output's integrated loudness alone (measure 2): no true peak, no input.
            const stream = openStream(decoder.format, value, o.pcmType, -1, 2);
            try {
                await runFile(decoder, stream, o, progress, () => {});
                const finished = finishStream(stream.handle);
                stream.handle = 0;
                const lufs = finished.output_integrated_lufs_unrounded;
                return lufs === null || lufs === undefined ? -Infinity : lufs;
            } finally {
                if (stream.handle) closeStream(stream.handle);
            }
        }

        // `tuning build --target-lufs L --on FILE` (base: options.tuning): the module's
        // search, each step measured on the whole content.
        api.targetSearchSource = async (source, options) => {
            const o = options || {};
            const decoder = await Audio.openSource(source);
            const f = decoder.format;
            const base = o.tuning === undefined || o.tuning === null || o.tuning === ''
                ? DEFAULT_TUNING : String(o.tuning);
            const lufs = Number(o.lufs);
            if (!Number.isFinite(lufs)) throw engineError('the target loudness must be a number of LUFS');
            const type = o.pcmType === undefined || o.pcmType === null || o.pcmType < 0
                ? api.naturalPcmType(f) : Number(o.pcmType);
            const started = call('sn_target_start', 'string', ['string', 'number', 'number'],
                [base, lufs, type !== 0 ? 1 : 0]);
            if (started !== '') throw errorFromJson(started);
            const report = reporter(o.onProgress);
            const expected = 18;  // about 17 measurements for the whole range
            for (let step = 0; ; step += 1) {
                const value = call('sn_target_next', 'string', [], []);
                if (value === '') break;
                const measured = await measureOutput(decoder, value, o, (x) =>
                    report(Math.min(0.99, (step + x) / expected)));
                call('sn_target_report', null, ['number'], [measured]);
            }
            report(1, true);
            return JSON.parse(call('sn_target_result', 'string', [], []));
        };

        // Up to maxSeconds (default 30) of the input from startSeconds on, as floats per
        // channel (full scale 1.0), for playback.
        api.previewSource = async (source, options) => {
            const o = options || {};
            const decoder = await Audio.openSource(source);
            const f = decoder.format;
            const maxSeconds = o.maxSeconds === undefined ? 30 : Number(o.maxSeconds);
            const start = Math.max(0, Math.min(f.frames, Math.floor((Number(o.startSeconds) || 0) * f.sampleRate)));
            let frames = f.frames - start;
            if (Number.isFinite(maxSeconds) && maxSeconds >= 0) {
                frames = Math.min(frames, Math.floor(maxSeconds * f.sampleRate));
            }
            const bytes = frames * f.channels * 4;
            const limit = o.maxBytes > 0 ? o.maxBytes : PREVIEW_MAX_BYTES;
            if (bytes > limit) {
                const fits = Math.floor(limit / (f.channels * 4 * f.sampleRate));
                throw engineError('a preview of ' + (frames / f.sampleRate).toFixed(1) + ' s of ' +
                    f.channels + '-channel audio at ' + f.sampleRate + ' Hz would take ' +
                    Math.round(bytes / 1048576) + ' MiB; the page plays at most ' +
                    Math.round(limit / 1048576) + ' MiB (' + fits + ' s of this file)');
            }
            const channels = [];
            for (let c = 0; c < f.channels; c += 1) channels.push(new Float32Array(frames));
            decoder.seek(start);
            let done = 0;
            while (done < frames) {
                if (cancelled(o)) throw abortError();
                const block = await decoder.read(Math.min(CHUNK_FRAMES, frames - done));
                if (block.frames === 0) break;
                const data = block.floats || block.ints;
                const scale = block.floats ? 1 : 1 / 2147483648;
                for (let i = 0, k = 0; i < block.frames; i += 1) {
                    for (let c = 0; c < f.channels; c += 1, k += 1) {
                        channels[c][done + i] = data[k] * scale;
                    }
                }
                done += block.frames;
            }
            return { sampleRate: f.sampleRate, channels: f.channels, frames: done,
                startFrame: start, before: channels };
        };

        api.openStream = openStream;
        api.processBlock = processBlock;
        api.finishStream = finishStream;
        api.closeStream = closeStream;

        return api;
    }

    return {
        BLOCK,
        CHUNK_FRAMES,
        WAVEFORM_BINS,
        TRACE_MAX_ROWS,
        TRACE_START_SECONDS,
        DEFAULT_TUNING,
        DISABLED_TUNING,
        create,
        csvRows,
        csvFields,
        errorFromJson,
    };
});
