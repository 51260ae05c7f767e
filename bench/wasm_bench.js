#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// The browser page's engine (the WebAssembly module under node, through web/api.js, the
// code the page's worker runs) against the native tool, on the same WAV: by default ten
// minutes of 48 kHz stereo 16-bit made with sox. A benchmark, not a test: it prints
// seconds and ratios (goal: the page's engine within 2x of native).
//
//   node --no-experimental-fetch bench/wasm_bench.js BUILD_DIR [--seconds N] [--runs N]
//        [--input FILE.wav] [--tuning VALUE]
//
// Pairs measured, best of --runs (default 3) each:
//   process, no report   soundnormalizer process IN OUT --no-report   vs   processFile with
//                        measure: false, no trace, no waveform, the output Blob written out
//   process, report      soundnormalizer process IN OUT --json (loudness of input and output,
//                        its meters on threads)   vs   processFile with measure, its meters
//                        in worker threads (meters.js), and with parallelMeters: false (the
//                        meters in the module, on one thread)
//   module only          the module's stream on decoded blocks in memory (no file, no WAV
//                        encoding): how much of the page's time is the library's
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function usage(message) {
    if (message) console.error('wasm_bench: ' + message);
    console.error('usage: node --no-experimental-fetch bench/wasm_bench.js BUILD_DIR ' +
        '[--seconds N] [--runs N] [--input FILE.wav] [--tuning VALUE]');
    process.exit(2);
}

const args = process.argv.slice(2);
if (args.length < 1 || args[0].startsWith('--')) usage();
const build = path.resolve(args[0]);
let seconds = 600;
let runs = 3;
let input = '';
let tuning = '2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0';
for (let i = 1; i < args.length; i += 2) {
    const value = args[i + 1];
    if (value === undefined) usage(args[i] + ' needs a value');
    if (args[i] === '--seconds') seconds = Number(value);
    else if (args[i] === '--runs') runs = Number(value);
    else if (args[i] === '--input') input = path.resolve(value);
    else if (args[i] === '--tuning') tuning = value;
    else usage('unknown option ' + args[i]);
}
if (!(seconds > 0) || !(runs >= 1)) usage('--seconds and --runs must be positive');

const TOOL = path.join(build, 'tools', 'soundnormalizer');
const WEB = path.join(build, 'web');
for (const needed of [TOOL, path.join(WEB, 'api.js'), path.join(WEB, 'soundnormalizer_wasm.wasm')]) {
    if (!fs.existsSync(needed)) usage(needed + ' is missing: build the project (with the page) first');
}
const sn = require(path.join(WEB, 'api.js'));
const Engine = require(path.join(WEB, 'engine.js'));
const Audio = require(path.join(WEB, 'audio.js'));

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sn-wasm-bench-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function seconds_(start) {
    return Number(process.hrtime.bigint() - start) / 1e9;
}

// Wall seconds, and CPU seconds (user + system, all threads) where /usr/bin/time is there.
function native(extra) {
    const out = path.join(dir, 'native.wav');
    const timed = fs.existsSync('/usr/bin/time');
    const times = path.join(dir, 'times.txt');
    const argv = [TOOL, 'process', input, out, '--param', tuning, ...extra];
    const start = process.hrtime.bigint();
    const r = timed
        ? childProcess.spawnSync('/usr/bin/time', ['-f', '%U %S', '-o', times, ...argv],
            { stdio: ['ignore', 'ignore', 'pipe'] })
        : childProcess.spawnSync(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
    const wall = seconds_(start);
    if (r.status !== 0) throw new Error('soundnormalizer: ' + r.stderr);
    let cpu = NaN;
    if (timed) {
        const [user, sys] = fs.readFileSync(times, 'utf8').trim().split(/\s+/).map(Number);
        cpu = user + sys;
    }
    return { wall, cpu };
}

async function bestNative(extra) {
    let b = { wall: Infinity, cpu: Infinity };
    for (let i = 0; i < runs; i += 1) {
        const t = native(extra);
        if (t.wall < b.wall) b = t;
    }
    return b;
}

async function page(measure, parallelMeters) {
    const out = path.join(dir, 'page.wav');
    const start = process.hrtime.bigint();
    const blob = await fs.openAsBlob(input);
    const result = await sn.processFile(blob, { tuning, traceStep: -1, waveform: false, measure,
        parallelMeters, inputCache: false });
    // Written out part by part, as a download of the Blob would be.
    const fd = fs.openSync(out, 'w');
    const reader = result.wav.stream().getReader();
    for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        fs.writeSync(fd, value);
    }
    fs.closeSync(fd);
    return seconds_(start);
}

async function moduleOnly(engine) {
    const decoder = await Audio.openSource({ kind: 'blob', blob: await fs.openAsBlob(input) });
    const f = decoder.format;
    const blocks = [];
    for (;;) {
        const b = await decoder.read(Engine.CHUNK_FRAMES);
        if (b.frames === 0) break;
        blocks.push({ frames: b.frames, ints: b.ints.slice(), floats: b.floats && b.floats.slice() });
    }
    const start = process.hrtime.bigint();
    const stream = engine.openStream(f, tuning, -1, -1, false);
    for (const block of blocks) engine.processBlock(stream.handle, f, block);
    engine.finishStream(stream.handle);
    return seconds_(start);
}

async function best(fn) {
    let b = Infinity;
    for (let i = 0; i < runs; i += 1) b = Math.min(b, await fn());
    return b;
}

(async () => {
    if (!input) {
        input = path.join(dir, 'input.wav');
        const r = childProcess.spawnSync('sox', ['-R', '-D', '-n', '-r', '48000', '-c', '2', '-b', '16',
            input, 'synth', String(seconds), 'sine', '300', 'sine', '500', 'tremolo', '3', '90']);
        if (r.status !== 0) usage('sox is needed to make the input (or give --input)');
    }
    await sn.ready;
    const engine = Engine.create(await require(path.join(WEB, 'soundnormalizer_wasm.js'))());
    const f = (await Audio.openSource({ kind: 'blob', blob: await fs.openAsBlob(input) })).format;
    const audio = f.frames / f.sampleRate;
    console.log('input: ' + path.basename(input) + ', ' + audio.toFixed(1) + ' s, ' + f.channels +
        ' ch, ' + f.sampleRate + ' Hz, ' + f.sampleName + '; tuning ' + tuning + '; best of ' + runs);
    console.log('node ' + process.version + ', ' + os.cpus()[0].model + ', ' + os.cpus().length + ' cores');
    const rows = [];
    const nNo = await bestNative(['--no-report']);
    const wNo = await best(() => page(false));
    rows.push(['process, no report', nNo, wNo]);
    // --json prints the report, so the tool measures (--quiet alone measures nothing).
    const nRep = await bestNative(['--json']);
    const wRep = await best(() => page(true));
    rows.push(['process, report (loudness, true peak), meters in worker threads', nRep, wRep]);
    const wOne = await best(() => page(true, false));
    rows.push(['process, report, meters in the module on one thread', nRep, wOne]);
    const wMod = await best(() => moduleOnly(engine));
    console.log('');
    console.log('The tool measures on threads of its own, the page engine in worker threads ' +
        '(meters.js, ' + require(path.join(WEB, 'meters.js')).defaultCount(
            os.availableParallelism ? os.availableParallelism() : os.cpus().length) +
        ' of them) or in the module on one thread; the tool\'s CPU seconds (all threads) are ' +
        'given beside its wall time.');
    console.log('');
    console.log('| run | native wall s | native CPU s | page engine (wasm) s | ratio to wall | ' +
        'ratio to CPU | x real time (wasm) |');
    console.log('| --- | ---: | ---: | ---: | ---: | ---: | ---: |');
    for (const [name, n, w] of rows) {
        console.log('| ' + name + ' | ' + n.wall.toFixed(3) + ' | ' + n.cpu.toFixed(3) + ' | ' +
            w.toFixed(3) + ' | ' + (w / n.wall).toFixed(2) + 'x | ' + (w / n.cpu).toFixed(2) +
            'x | ' + (audio / w).toFixed(0) + ' |');
    }
    console.log('| module only (no file I/O, no meters) | | | ' + wMod.toFixed(3) + ' | | | ' +
        (audio / wMod).toFixed(0) + ' |');
})().catch((e) => {
    console.error('wasm_bench: ' + (e && e.stack || e));
    process.exit(1);
});
