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

        return api;
    }

    return {
        BLOCK,
        CHUNK_FRAMES,
        WAVEFORM_BINS,
        TRACE_MAX_ROWS,
        TRACE_START_SECONDS,
        create,
        csvRows,
        csvFields,
        errorFromJson,
    };
});
