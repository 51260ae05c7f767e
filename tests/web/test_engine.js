// SPDX-License-Identifier: Apache-2.0
// The workbench page's audio and engine layer (web/api.js, audio.js, engine.js: the code
// the page's worker runs) under node, held against the native tool: for a table of files
// made with sox (and a few patched by hand) and of tunings and PCM types, the processed
// samples equal `soundnormalizer process`'s output, the loudness figures equal its JSON
// report and `analyze --json`, the target search gives `tuning build --target-lufs`'s
// value, and bad files are refused with a message that names the problem.
//
//   SOUNDNORMALIZER=build/tools/soundnormalizer SOUNDNORMALIZER_WEB_DIR=build/web \
//       node --no-experimental-fetch tests/web/test_engine.js
//
// Exits 77 (skipped, for CTest) when the tool, the built page or sox is missing.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, describe, before, after } = require('node:test');

const TOOL = process.env.SOUNDNORMALIZER || '';
const WEB = process.env.SOUNDNORMALIZER_WEB_DIR || '';
const SKIP = 77;

function have(program) {
    return childProcess.spawnSync(program, ['--version'], { stdio: 'ignore' }).status === 0;
}

for (const [what, ok] of [
    ['SOUNDNORMALIZER (the tool)', TOOL && fs.existsSync(TOOL)],
    ['SOUNDNORMALIZER_WEB_DIR (the built page)', WEB && fs.existsSync(path.join(WEB, 'api.js')) &&
        fs.existsSync(path.join(WEB, 'soundnormalizer_wasm.wasm'))],
    ['sox', have('sox')],
]) {
    if (!ok) {
        console.log('SKIPPED: ' + what + ' is missing');
        process.exit(SKIP);
    }
}

const sn = require(path.join(path.resolve(WEB), 'api.js'));
const Audio = require(path.join(path.resolve(WEB), 'audio.js'));

const DEFAULT_TUNING = '2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0';
// Differs from the built-in tuning in every field that shapes the sound: pre-filter on,
// other gains, thresholds and slopes, a 24-bit gain bias.
const OTHER_TUNING = '2.0/true/3.5/true/12000/0.9/3000/0.5/false/1.5';
const DISABLED_TUNING = '2.0/false/6.0/false/13500/1.0/4000/0.42/false/0.0';
const DRC_TUNING = '2.0/true/6.0/false/13500/1.0/4000/0.42/true/0.0';
const FREQUENCIES = ['300', '500', '700', '1100', '1300', '1700', '1900', '2300'];

let dir = '';
const file = (name) => path.join(dir, name);

function run(program, args, options) {
    const r = childProcess.spawnSync(program, args, Object.assign({ encoding: 'utf8',
        timeout: 120000, maxBuffer: 64 << 20 }, options || {}));
    if (r.error) throw r.error;
    return r;
}

function tool(...args) {
    return run(TOOL, args);
}

function sox(...args) {
    const r = run('sox', ['-R', '-D', ...args]);
    if (r.status !== 0) throw new Error('sox ' + args.join(' ') + ': ' + r.stderr);
}

// A sine of its own frequency per channel, its level swept by a deep tremolo so that the
// signal crosses the compressor and limiter thresholds.
function synth(name, { channels = 2, encoding = ['-b', '16'], seconds = '2', rate = 48000,
    type = [], volume = null }) {
    const sines = [];
    for (let c = 0; c < channels; c += 1) sines.push('sine', FREQUENCIES[c % FREQUENCIES.length]);
    // (sox's synth of length 0 would run without end: an empty file is trimmed instead.)
    const effects = seconds === '0' ? ['trim', '0', '0']
        : ['synth', seconds, ...sines, 'tremolo', '3', '90'];
    if (volume) effects.push('vol', volume);
    sox('-n', '-r', String(rate), '-c', String(channels), ...encoding, ...type, file(name),
        ...effects);
    return name;
}

const bytesOf = (name) => new Uint8Array(fs.readFileSync(file(name)));

// --- reading WAV files (independent of audio.js) ----------------------------------------

// The chunks of a RIFF, RIFX or RF64 file, and whether it is big-endian.
function riffChunks(bytes) {
    const b = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const magic = b.toString('latin1', 0, 4);
    assert.ok(['RIFF', 'RIFX', 'RF64'].includes(magic), magic);
    assert.equal(b.toString('latin1', 8, 12), 'WAVE');
    const big = magic === 'RIFX';
    const chunks = {};
    let ds64Data = 0;
    for (let o = 12; o + 8 <= b.length;) {
        const id = b.toString('latin1', o, o + 4);
        let size = big ? b.readUInt32BE(o + 4) : b.readUInt32LE(o + 4);
        if (id === 'ds64') ds64Data = Number(b.readBigUInt64LE(o + 16));
        if (id === 'data' && magic === 'RF64' && size === 0xffffffff) size = ds64Data;
        chunks[id] = b.subarray(o + 8, Math.min(b.length, o + 8 + size));
        o += 8 + size + (size & 1);
    }
    return { chunks, big };
}

// {channels, rate, bits, float, data}: the WAV's format and its audio bytes (little-endian).
function wavSamples(bytes) {
    const { chunks, big } = riffChunks(bytes);
    const fmt = chunks['fmt '];
    const u16 = (o) => (big ? fmt.readUInt16BE(o) : fmt.readUInt16LE(o));
    let tag = u16(0);
    if (tag === 0xfffe) tag = u16(24);
    const bits = u16(14);
    let data = chunks.data;
    if (big && bits > 8) {
        data = Buffer.from(data);
        const width = bits / 8;
        for (let i = 0; i + width <= data.length; i += width) data.subarray(i, i + width).reverse();
    }
    return { channels: u16(2), rate: big ? fmt.readUInt32BE(4) : fmt.readUInt32LE(4), bits,
        float: tag === 3, data };
}

function assertSameSamples(actualWav, expectedWav, label) {
    const a = wavSamples(actualWav);
    const e = wavSamples(expectedWav);
    assert.deepEqual({ channels: a.channels, rate: a.rate, bits: a.bits, float: a.float },
        { channels: e.channels, rate: e.rate, bits: e.bits, float: e.float }, label + ': format');
    assert.equal(a.data.length, e.data.length, label + ': data size');
    const at = Buffer.compare(a.data, e.data) === 0 ? -1
        : a.data.findIndex((v, i) => v !== e.data[i]);
    assert.equal(at, -1, label + ': first differing byte of the audio data at ' + at);
}

// --- fixtures -------------------------------------------------------------------------------

// A copy of the file with the size field of its first chunk `id` set to value.
function patchChunkSize(name, out, id, value) {
    const b = Buffer.from(fs.readFileSync(file(name)));
    const at = b.indexOf(id, 12, 'latin1');
    b.writeUInt32LE(value >>> 0, at + 4);
    fs.writeFileSync(file(out), b);
    return out;
}

// A chunk of odd size (so a pad byte follows) put before the fmt chunk.
function withOddChunk(name, out) {
    const b = Buffer.from(fs.readFileSync(file(name)));
    const junk = Buffer.concat([Buffer.from('junk', 'latin1'), Buffer.from([5, 0, 0, 0]),
        Buffer.from('abcde', 'latin1'), Buffer.from([0])]);
    const result = Buffer.concat([b.subarray(0, 12), junk, b.subarray(12)]);
    result.writeUInt32LE(result.length - 8, 4);
    fs.writeFileSync(file(out), result);
    return out;
}

// An extensible 24-bit WAV marked with 20 valid bits, its samples cut to 20 bits.
function twentyBit(name, out) {
    const b = Buffer.from(fs.readFileSync(file(name)));
    const fmt = b.indexOf('fmt ', 12, 'latin1') + 8;
    assert.equal(b.readUInt16LE(fmt), 0xfffe);
    b.writeUInt16LE(20, fmt + 18);
    const data = b.indexOf('data', 12, 'latin1') + 8;
    for (let i = data; i < b.length; i += 3) b[i] &= 0xf0;
    fs.writeFileSync(file(out), b);
    return out;
}

const FIXTURES = [];  // {label, name}: made in before()

function makeFixtures() {
    const add = (label, name) => FIXTURES.push({ label, name });
    add('16-bit stereo WAV', synth('s16.wav', { seconds: '4' }));
    add('24-bit stereo WAV', synth('s24.wav', { encoding: ['-b', '24'] }));
    add('32-bit int stereo WAV', synth('s32.wav', { encoding: ['-e', 'signed-integer', '-b', '32'] }));
    add('32-bit float stereo WAV', synth('f32.wav', { encoding: ['-e', 'floating-point', '-b', '32'] }));
    add('64-bit float stereo WAV', synth('f64.wav', { encoding: ['-e', 'floating-point', '-b', '64'] }));
    add('8-bit stereo WAV', synth('u8.wav', { encoding: ['-b', '8'] }));
    add('16-bit mono WAV', synth('mono.wav', { channels: 1 }));
    add('24-bit mono WAV', synth('mono24.wav', { channels: 1, encoding: ['-b', '24'] }));
    add('5.1 16-bit WAV', synth('c6.wav', { channels: 6 }));
    add('7.1 24-bit WAV', synth('c8.wav', { channels: 8, encoding: ['-b', '24'] }));
    add('44.1 kHz quiet 16-bit WAV', synth('q441.wav', { rate: 44100, volume: '0.2' }));
    add('AIFF 16-bit', synth('a16.aiff', {}));
    add('AIFF 24-bit', synth('a24.aiff', { encoding: ['-b', '24'] }));
    add('AIFF 8-bit mono', synth('a8.aiff', { channels: 1, encoding: ['-b', '8'] }));
    add('AIFC float', synth('f32.aifc', { encoding: ['-e', 'floating-point', '-b', '32'] }));
    add('short file (300 frames)', synth('short.wav', { seconds: '300s' }));
    add('0 frames', synth('empty0.wav', { seconds: '0' }));
    add('big-endian WAV (RIFX)', synth('rifx.wav', { type: ['-B'] }));
    add('extensible WAV, 20 valid bits', twentyBit('s24.wav', 'v20.wav'));
    add('odd-sized chunk before the format', withOddChunk('s24.wav', 'odd.wav'));
    add('data size 0 (read to the end)', patchChunkSize('s16.wav', 'size0.wav', 'data', 0));
    add('data size 0xFFFFFFFF (to the end)', patchChunkSize('s24.wav', 'sizeff.wav', 'data',
        0xffffffff));
    // AIFC with little-endian samples ('sowt'), as ffmpeg writes it, when ffmpeg is there.
    if (have('ffmpeg')) {
        const r = run('ffmpeg', ['-loglevel', 'error', '-y', '-i', file('s16.wav'), '-c:a',
            'pcm_s16le', file('sowt.aiff')]);
        if (r.status === 0) add('AIFC sowt', 'sowt.aiff');
    } else {
        console.log('# note: ffmpeg is missing: no AIFC sowt fixture');
    }
    // RF64, as the tool writes it.
    const r = tool('process', file('s16.wav'), file('s16.rf64'), '--param', DISABLED_TUNING,
        '--no-report');
    assert.equal(r.status, 0, r.stderr);
    add('RF64', 's16.rf64');
}

before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sn-web-'));
    makeFixtures();
    return sn.ready;
});

after(() => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The tool's process report and output for a case.
function toolProcess(name, tuning, pcmType, extra) {
    const out = file('tool-out.wav');
    const args = ['process', file(name), out, '--param', tuning, '--json'];
    if (pcmType !== undefined) args.push('--pcm-type', String(pcmType));
    const r = tool(...args, ...(extra || []));
    assert.equal(r.status, 0, 'tool: ' + r.stderr);
    return { report: JSON.parse(r.stdout), wav: new Uint8Array(fs.readFileSync(out)),
        stderr: r.stderr };
}

async function checkProcess(name, tuning, pcmType) {
    const expected = toolProcess(name, tuning, pcmType);
    const options = { tuning, traceStep: -1 };
    if (pcmType !== undefined) options.pcmType = pcmType;
    const result = await sn.processFile(bytesOf(name), options);
    const wav = new Uint8Array(await result.wav.arrayBuffer());
    assertSameSamples(wav, expected.wav, name);
    const t = expected.report;
    const r = result.report;
    assert.deepEqual(
        { frames: r.frames, pcm_type: r.pcm_type, normalizer_active: r.normalizer_active,
            input_loudness: r.input_loudness, output_loudness: r.output_loudness },
        { frames: t.frames, pcm_type: t.pcm_type, normalizer_active: t.normalizer_active,
            input_loudness: t.input_loudness, output_loudness: t.output_loudness },
        name + ': report');
    assert.equal(result.format.frames, t.frames);
    assert.equal(result.format.channels, t.channels);
    assert.equal(result.format.sampleRate, t.sample_rate);
    // process(bytes) gives the same file.
    const direct = await sn.process(bytesOf(name), options);
    assert.equal(Buffer.compare(Buffer.from(direct), Buffer.from(wav)), 0);
    return { result, expected };
}

describe('processed samples and loudness equal soundnormalizer process', { timeout: 600000 }, () => {
    test('every fixture with the built-in, another (pre-filter on) and a disabled tuning',
        async (t) => {
            for (const { label, name } of FIXTURES) {
                for (const tuning of [DEFAULT_TUNING, OTHER_TUNING, DISABLED_TUNING]) {
                    await t.test(label + ' / ' + tuning, () => checkProcess(name, tuning));
                }
            }
        });

    test('each PCM type 0 to 3, and DRC mode', async (t) => {
        for (const name of ['s16.wav', 's24.wav', 's32.wav', 'f32.wav', 'mono.wav', 'c6.wav',
            'a24.aiff']) {
            for (const pcmType of [0, 1, 2, 3]) {
                await t.test(name + ' --pcm-type ' + pcmType,
                    () => checkProcess(name, OTHER_TUNING, pcmType));
            }
        }
        for (const name of ['s16.wav', 's24.wav']) {
            await t.test(name + ' DRC mode', () => checkProcess(name, DRC_TUNING));
        }
    });

    test('an 8-bit WAV decodes as libsndfile reads it (unsigned, less 128, times 2^24)',
        async () => {
            const raw = bytesOf('u8.wav');
            const decoder = await Audio.openSource(raw);
            const block = await decoder.read(16);
            const data = wavSamples(raw).data;
            for (let i = 0; i < 32; i += 1) assert.equal(block.ints[i], (data[i] - 128) * 16777216);
        });

    test('the format of each input', async () => {
        const expect = {
            's16.wav': { container: 'WAV', bits: 16, isFloat: false, channels: 2 },
            's24.wav': { container: 'WAV (extensible)', bits: 24, isFloat: false, channels: 2 },
            'f64.wav': { container: 'WAV', bits: 64, isFloat: true, channels: 2 },
            'v20.wav': { container: 'WAV (extensible)', bits: 24, validBits: 20, isFloat: false,
                channels: 2 },
            'a8.aiff': { container: 'AIFF', bits: 8, isFloat: false, channels: 1 },
            'f32.aifc': { container: 'AIFC', bits: 32, isFloat: true, channels: 2 },
            'rifx.wav': { container: 'WAV (big-endian RIFX)', bits: 16, isFloat: false, channels: 2 },
            's16.rf64': { container: 'RF64', bits: 16, isFloat: false, channels: 2 },
        };
        for (const [name, want] of Object.entries(expect)) {
            const f = (await Audio.openSource(bytesOf(name))).format;
            const got = {};
            for (const key of Object.keys(want)) got[key] = f[key];
            assert.deepEqual(got, want, name);
        }
    });

    test('data size 0 reads to the end, with the warning the tool gives', async () => {
        const result = await sn.processFile(bytesOf('size0.wav'), { traceStep: -1 });
        const expected = toolProcess('size0.wav', DEFAULT_TUNING);
        assert.equal(result.format.frames, expected.report.frames);
        assert.match(result.format.warnings.join('\n'),
            /the header declares 0 bytes of audio data; read the \d+ bytes that follow it/);
        assert.match(expected.stderr + expected.report.warnings.join('\n'),
            /the header declares 0 bytes of audio data/);
    });
});

describe('the meters in worker threads equal the module\'s meters on one thread',
    { timeout: 300000 }, () => {
        test('every fixture, processed and measured alone', async (t) => {
            for (const { label, name } of FIXTURES) {
                await t.test(label, async () => {
                    const figures = async (parallelMeters) => {
                        const r = (await sn.processFile(bytesOf(name), { tuning: OTHER_TUNING,
                            traceStep: -1, waveform: false, parallelMeters })).report;
                        return { input: r.input_loudness, output: r.output_loudness,
                            alone: await sn.loudness(bytesOf(name), { parallelMeters }) };
                    };
                    const pooled = await figures(true);
                    assert.ok(pooled.input && pooled.output && pooled.alone);
                    assert.deepEqual(pooled, await figures(false));
                });
            }
        });
    });

describe('the true peak split over meter workers', { timeout: 120000 }, () => {
    // 16-bit stereo: quiet noise, and where one block of the engine ends and the next
    // begins an overshoot (-A, A | A, -A) whose true peak lies between the two blocks, so
    // the later block's meter finds it only through its lead-in.
    function boundaryPeak(name, boundaries) {
        const frames = 3 * 48000 + 1000;
        const data = Buffer.alloc(frames * 4);
        let seed = 12345;
        for (let i = 0; i < frames * 2; i += 1) {
            seed = (seed * 1103515245 + 12345) % 2147483648;
            data.writeInt16LE(Math.round((seed / 2147483648 - 0.5) * 400), 2 * i);
        }
        boundaries.forEach((at, k) => {
            const a = 20000 - 1000 * k;  // the first boundary's the largest
            [-a, a, a, -a].forEach((v, j) => {
                for (let c = 0; c < 2; c += 1) data.writeInt16LE(v, 4 * (at - 2 + j) + 2 * c);
            });
        });
        const header = Buffer.alloc(44);
        header.write('RIFF', 0);
        header.writeUInt32LE(36 + data.length, 4);
        header.write('WAVEfmt ', 8);
        header.writeUInt32LE(16, 16);
        header.writeUInt16LE(1, 20);
        header.writeUInt16LE(2, 22);
        header.writeUInt32LE(48000, 24);
        header.writeUInt32LE(48000 * 4, 28);
        header.writeUInt16LE(4, 32);
        header.writeUInt16LE(16, 34);
        header.write('data', 36);
        header.writeUInt32LE(data.length, 40);
        fs.writeFileSync(file(name), Buffer.concat([header, data]));
        return name;
    }

    test('a peak between two blocks is found as one measurement finds it', async () => {
        const Engine = require(path.join(path.resolve(WEB), 'engine.js'));
        const chunk = Engine.CHUNK_FRAMES;
        const name = boundaryPeak('boundary.wav', [chunk, 2 * chunk, 3 * chunk]);
        for (const tuning of [DISABLED_TUNING, OTHER_TUNING]) {
            const t = toolProcess(name, tuning).report;
            const figures = async (parallelMeters) => {
                const r = await sn.processFile(bytesOf(name), { tuning, traceStep: -1,
                    waveform: false, parallelMeters });
                return [r.report.input_loudness, r.report.output_loudness];
            };
            const pooled = await figures(true);
            assert.deepEqual(pooled, [t.input_loudness, t.output_loudness], tuning);
            assert.deepEqual(await figures(false), pooled, tuning);
            // The overshoot is the file's true peak: above its largest sample.
            assert.ok(pooled[0].true_peak_dbtp > pooled[0].sample_peak_dbfs + 0.5,
                JSON.stringify(pooled[0]));
        }
    });
});

describe('meter workers that cannot load leave the meters in the module', { timeout: 120000 },
    () => {
        test('the figures are the tool\'s all the same', async () => {
            const Engine = require(path.join(path.resolve(WEB), 'engine.js'));
            const Meters = require(path.join(path.resolve(WEB), 'meters.js'));
            const engine = Engine.create(await require(path.join(path.resolve(WEB),
                'soundnormalizer_wasm.js'))());
            const pool = Meters.nodePool(file('no-such-meter-worker.js'), 2);
            // Each worker reports that its script did not load: a state, waited for.
            while (!pool.failed()) await new Promise((resolve) => setImmediate(resolve));
            const source = { kind: 'blob', blob: new Blob([bytesOf('s16.wav')]) };
            const r = await engine.processSource(source, { tuning: OTHER_TUNING, traceStep: -1,
                meterPool: pool });
            const t = toolProcess('s16.wav', OTHER_TUNING).report;
            assert.deepEqual([r.report.input_loudness, r.report.output_loudness],
                [t.input_loudness, t.output_loudness]);
        });
    });

describe('loudness equals soundnormalizer analyze --json', { timeout: 300000 }, () => {
    test('input loudness of every fixture', async (t) => {
        for (const { label, name } of FIXTURES) {
            await t.test(label, async () => {
                const r = tool('analyze', '--json', file(name));
                assert.equal(r.status, 0, r.stderr);
                assert.deepEqual(await sn.loudness(bytesOf(name)), JSON.parse(r.stdout).loudness);
            });
        }
    });
});

describe('the target search equals tuning build --target-lufs', { timeout: 600000 }, () => {
    const CASES = [
        // file, target, the build's options (as tool flags and as the build request)
        ['q441.wav', -16, [], {}],
        ['q441.wav', -23, ['--prefilter', '--bias', '1.5'], { preFilter: true, bias: '1.5' }],
        ['s24.wav', -20, ['--comp-ratio', '3'], { compRatio: '3' }],
        ['s16.wav', -16, [], {}],  // too loud already: not reached at 0 dB
    ];
    for (const [name, lufs, flags, request] of CASES) {
        test(name + ' to ' + lufs + ' LUFS ' + flags.join(' '), async () => {
            const r = tool('tuning', 'build', '--target-lufs', String(lufs), '--on', file(name),
                ...flags, '--json');
            assert.equal(r.status, 0, r.stderr);
            const expected = JSON.parse(r.stdout);
            const base = (await sn.build(request)).value;
            const fractions = [];
            const got = await sn.targetSearch(bytesOf(name),
                { tuning: base, lufs, onProgress: (x) => fractions.push(x) });
            assert.equal(got.value, expected.value);
            assert.equal(got.makeup_q12, expected.target.makeup_q12);
            assert.equal(got.makeup_db, expected.target.makeup_db);
            assert.equal(got.reached, expected.target.reached);
            // The module's stream reports loudness as the tool's JSON report does, to 4
            // decimals; the tool's search works with the unrounded figure.
            // The search measures the figure itself, as the tool's does.
            assert.ok(Math.abs(got.lufs - expected.target.result_lufs) < 1e-6,
                got.lufs + ' vs ' + expected.target.result_lufs);
            assert.equal(got.note, expected.target.note);
            assert.deepEqual(got.steps.map((s) => [s.value, s.makeup_q12]),
                expected.target.steps.map((s) => [s.value, s.makeup_q12]));
            got.steps.forEach((s, i) => assert.ok(
                Math.abs(s.lufs - expected.target.steps[i].lufs) < 1e-6, s.value));
            assert.equal(fractions[fractions.length - 1], 1);
            assert.ok(fractions.every((x, i) => i === 0 || x >= fractions[i - 1]), 'progress rises');
        });
    }
});

describe('bad files are refused with a message naming the problem', { timeout: 300000 }, () => {
    // name, bytes (made in the test), the message's pattern; the tool refuses each too.
    const CASES = [
        ['text.wav', () => Buffer.from('hello, this is a text file and not audio at all\n'),
            /not a WAV, AIFF or FLAC file: it holds text \("hello, this is a text/],
        ['empty.wav', () => Buffer.alloc(0), /empty \(0 bytes\)/],
        ['truncated.wav', () => fs.readFileSync(file('s16.wav')).subarray(0, 20000),
            /truncated: the header declares 768000 bytes of audio data, the file holds 19956/],
        ['header.wav', () => fs.readFileSync(file('s16.wav')).subarray(0, 30), /format chunk/],
        ['tiny.wav', () => fs.readFileSync(file('s16.wav')).subarray(0, 8), /truncated/],
        ['ulaw.wav', () => {
            sox('-n', '-r', '8000', '-c', '1', '-e', 'u-law', file('ulaw-src.wav'), 'synth',
                '0.5', 'sine', '440');
            return fs.readFileSync(file('ulaw-src.wav'));
        }, /unsupported sample format \u00b5-law \(supported: 8, 16, 24 and 32-bit PCM/],
        ['three.wav', () => {
            sox('-n', '-r', '48000', '-c', '3', '-b', '16', file('three-src.wav'), 'synth', '0.1',
                'sine', '440');
            return fs.readFileSync(file('three-src.wav'));
        }, /unsupported channel count 3 \(supported: 1, 2, 6 for 5.1 and 8 for 7.1\)/],
        ['noise.ogg', () => Buffer.concat([Buffer.from('OggS'), Buffer.alloc(200, 7)]),
            /not a WAV, AIFF or FLAC file: it holds an Ogg file/],
        ['binary.wav', () => Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 37) & 255)),
            /not a WAV, AIFF or FLAC file: it holds unknown data/],
        ['rate0.wav', () => {
            const b = Buffer.from(fs.readFileSync(file('s16.wav')));
            b.writeUInt32LE(0, b.indexOf('fmt ', 0, 'latin1') + 12);
            return b;
        }, /unsupported sample rate 0 Hz/],
    ];
    test('each bad file, and a good one after it', async (t) => {
        for (const [name, make, pattern] of CASES) {
            await t.test(name, async () => {
                const bytes = make();
                fs.writeFileSync(file(name), bytes);
                const r = tool('process', file(name), file('bad-out.wav'), '--quiet');
                assert.notEqual(r.status, 0, 'the tool refuses ' + name + ' too');
                await assert.rejects(sn.processFile(new Uint8Array(bytes), {}), pattern);
                await assert.rejects(sn.loudness(new Uint8Array(bytes)), pattern);
                const good = await sn.processFile(bytesOf('short.wav'), { traceStep: -1 });
                assert.equal(good.report.frames, 300);
            });
        }
    });

    test('the message of the truncated file is the tool\'s', async () => {
        const r = tool('process', file('truncated.wav'), file('bad-out.wav'), '--quiet');
        const reason = /truncated: the header declares \d+ bytes of audio data, the file holds \d+/;
        const toolReason = r.stderr.match(reason)[0];
        await assert.rejects(sn.processFile(bytesOf('truncated.wav'), {}),
            (e) => e.message.includes(toolReason));
    });

    test('a rejected tuning gives the reader\'s reason, as the tool does', async () => {
        const r = tool('process', file('s16.wav'), file('bad-out.wav'), '--param', 'bogus');
        assert.equal(r.status, 2);
        await assert.rejects(sn.processFile(bytesOf('s16.wav'), { tuning: 'bogus' }), (e) => {
            // The reader's reason as the tool gives it, without the command line's option.
            assert.match(e.message, /^invalid tuning 'bogus': fail to parse/);
            assert.ok(r.stderr.includes(e.message.replace(/^invalid tuning /, '')),
                r.stderr + ' / ' + e.message);
            assert.equal(e.exitCode, 2);
            return true;
        });
        await assert.rejects(sn.processFile(bytesOf('s16.wav'), { tuning: OTHER_TUNING,
            pcmType: 7 }), /PCM type must be 0 to 3/);
    });
});

describe('FLAC: the header, and what the page refuses before decoding', { timeout: 120000 }, () => {
    // (The browser's decoding is tested in Chromium: test_flac_browser.py.)
    const flacOf = (name, channels, bits, rate, seconds) => {
        sox('-n', '-r', String(rate), '-c', String(channels), '-b', String(bits), file(name),
            'synth', seconds, 'sine', '440');
        return new Blob([fs.readFileSync(file(name))]);
    };

    test('STREAMINFO gives the rate, channels, bits and frames soxi reads', async () => {
        for (const [channels, bits, rate] of [[2, 16, 48000], [1, 24, 44100], [6, 8, 96000]]) {
            const name = 'info' + channels + '.flac';
            const blob = flacOf(name, channels, bits, rate, '0.25');
            const info = Audio.parseFlacInfo(new Uint8Array(await blob.arrayBuffer()));
            const soxi = (flag) => Number(run('soxi', [flag, file(name)]).stdout.trim());
            assert.deepEqual([info.sampleRate, info.channels, info.bits, info.frames],
                [soxi('-r'), soxi('-c'), soxi('-b'), soxi('-s')]);
        }
    });

    test('a FLAC too large to decode in the page is refused with the limit', async () => {
        const b = Buffer.from(await flacOf('limit.flac', 2, 16, 48000, '0.1').arrayBuffer());
        // STREAMINFO's 36-bit frame count (bytes 21 to 25 of the file): 2^32 frames.
        b[21] = (b[21] & 0xf0) | 1;
        b.writeUInt32BE(0, 22);
        await assert.rejects(Audio.decodeFlacInPage(new Blob([b])),
            new RegExp('holds 8589934592 samples; the page decodes FLAC of at most ' +
                Audio.FLAC_MAX_SAMPLES + ' samples .*convert it to WAV'));
    });

    test('without the browser\'s decoder (node), FLAC is refused by name', async () => {
        const blob = flacOf('node.flac', 2, 16, 48000, '0.1');
        await assert.rejects(Audio.decodeFlacInPage(blob), /no OfflineAudioContext.*convert it to WAV/);
        await assert.rejects(sn.processFile(blob, {}), /FLAC is decoded by the browser/);
    });
});

describe('streaming, trace, waveform, cancel', { timeout: 600000 }, () => {
    let long = '';
    before(() => {
        long = synth('long.wav', { seconds: '75', encoding: ['-b', '24'] });
    });

    test('a 75 s file read from disk in slices equals the tool, trace and waveform too',
        async () => {
            const trace = file('tool-trace.csv');
            const expected = toolProcess(long, OTHER_TUNING, undefined, ['--trace', trace]);
            const blob = await fs.openAsBlob(file(long));
            const fractions = [];
            const result = await sn.processFile(blob, { tuning: OTHER_TUNING,
                onProgress: (x) => fractions.push(x) });
            assertSameSamples(new Uint8Array(await result.wav.arrayBuffer()), expected.wav, long);
            assert.deepEqual(result.report.output_loudness, expected.report.output_loudness);
            assert.ok(fractions.length > 10 && fractions[fractions.length - 1] === 1);

            // Trace: the first 0.2 s in full, the rest decimated to about 20000 rows.
            const toolRows = fs.readFileSync(trace, 'utf8').trim().split('\n');
            const columns = toolRows[0].split(',');
            assert.deepEqual(result.trace.columns, columns);
            const asText = (row) => columns.map((c) => row[c]);
            const startRows = toolRows.slice(1).map((l) => l.split(','))
                .filter((f) => Number(f[1]) < 0.2);
            assert.equal(result.trace.start.length, startRows.length);
            result.trace.start.forEach((row, i) => {
                asText(row).forEach((v, c) => {
                    const want = startRows[i][c];
                    assert.ok(String(v) === want || Number(want) === v ||
                        (want === '-inf' && v === -Infinity), columns[c] + ' ' + v + ' ' + want);
                });
            });
            assert.ok(result.trace.rows.length <= 20000 * 1.1 && result.trace.rows.length > 10000,
                'decimated rows: ' + result.trace.rows.length);
            assert.ok(result.trace.totalRows >= toolRows.length - 1 - 2 * 2);
            // The summary the tool prints after --trace.
            const summary = expected.stderr.split('\n').filter((l) => l.includes('trace: channel'))
                .map((l) => l.replace(/^soundnormalizer: trace: /, ''));
            assert.deepEqual(result.report.trace_summary.map((l) => l.replace(/^trace: /, '')),
                summary);

            // Waveform: about 4000 bins per channel that hold the output's extremes.
            const w = result.waveform;
            assert.ok(w.bins <= 4000 && w.bins > 3000, 'bins ' + w.bins);
            assert.equal(w.after.length, 2);
            const data = wavSamples(expected.wav).data;
            let max = -Infinity;
            for (let i = 0; i + 2 < data.length; i += 6) max = Math.max(max, data.readIntLE(i, 3));
            const wmax = Math.max(...w.after[0].max);
            assert.equal(wmax, max / 8388608);
        });

    test('the meters in worker threads give the figures of the module\'s own meters and ' +
        'the tool\'s, chunk by chunk over the workers', async () => {
        const expected = toolProcess(long, DEFAULT_TUNING);
        const blob = await fs.openAsBlob(file(long));
        const pooled = await sn.processFile(blob, { inputCache: false, traceStep: -1 });
        const single = await sn.processFile(blob, { parallelMeters: false, traceStep: -1 });
        for (const r of [pooled, single]) {
            assert.deepEqual(r.report.input_loudness, expected.report.input_loudness);
            assert.deepEqual(r.report.output_loudness, expected.report.output_loudness);
        }
        // The input's figures are kept per file: the next tuning measures the output alone.
        const hits = sn.inputCacheHits;
        const other = await sn.processFile(blob, { tuning: OTHER_TUNING, traceStep: -1 });
        assert.equal(sn.inputCacheHits, hits + 1);
        assert.deepEqual(other.report.input_loudness, expected.report.input_loudness);
        assert.deepEqual(other.report.output_loudness,
            toolProcess(long, OTHER_TUNING).report.output_loudness);
    });

    test('cancel stops the run, and the next one works', async () => {
        const controller = new AbortController();
        let calls = 0;
        const blob = await fs.openAsBlob(file(long));
        await assert.rejects(sn.processFile(blob, { signal: controller.signal, onProgress: () => {
            calls += 1;
            if (calls === 2) controller.abort();
        } }), (e) => e.name === 'AbortError');
        assert.ok(calls < 10, 'stopped soon after the abort: ' + calls + ' progress calls');
        const again = await sn.processFile(bytesOf('short.wav'), {});
        assert.equal(again.report.frames, 300);
    });

    test('decodePreview gives the start as floats, and refuses what does not fit',
        async () => {
            const p = await sn.decodePreview(bytesOf('s16.wav'), { maxSeconds: 1 });
            assert.equal(p.frames, 48000);
            assert.equal(p.before.length, 2);
            const data = wavSamples(bytesOf('s16.wav')).data;
            for (let i = 0; i < 100; i += 1) {
                assert.equal(p.before[i % 2][i >> 1], data.readInt16LE(2 * i) / 32768);
            }
            const blob = await fs.openAsBlob(file(long));
            const later = await sn.decodePreview(blob, { maxSeconds: 0.5, startSeconds: 70 });
            assert.equal(later.frames, 24000);
            assert.equal(later.startFrame, 70 * 48000);
            await assert.rejects(sn.decodePreview(blob, { maxSeconds: 60, maxBytes: 1 << 20 }),
                /a preview of 60.0 s of 2-channel audio at 48000 Hz would take 22 MiB; the page plays at most 1 MiB \(2 s of this file\)/);
        });
});
