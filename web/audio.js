// SPDX-License-Identifier: Apache-2.0
// Audio files for the workbench, read as the `soundnormalizer` tool reads them (through
// libsndfile) and written as it writes its WAV output. No resampling, no dither: samples
// come out as the tool's decoder gives them, "left-justified" int32 (a 16-bit sample s as
// s * 65536, a 24-bit one v as v * 256, an 8-bit one as its signed value * 2^24) and, for
// floating-point files, also as doubles (full scale 1.0).
//
// WAV (RIFF, also RIFX and RF64; PCM 8/16/24/32-bit, IEEE float 32/64, the extensible
// header with its valid bits), AIFF and AIFC (NONE, twos, sowt, in24, in32, fl32/FL32,
// fl64/FL64) are parsed here and read in slices, so a file of any length streams through
// a block at a time. FLAC is decoded by the browser (decodeFlacInPage, page main thread
// only) and checked to be exact.
//
// A plain script: self.SoundNormalizerAudio in a page or worker, module.exports in node.
(function (root, factory) {
    'use strict';
    if (typeof module === 'object' && module.exports) {
        module.exports = factory();
    } else {
        root.SoundNormalizerAudio = factory();
    }
})(typeof self !== 'undefined' ? self : this, function () {
    'use strict';

    const SUPPORTED_CHANNELS = [1, 2, 6, 8];
    const MAX_SAMPLE_RATE = 768000;
    const MAX_CHUNKS = 64;
    const READ_AHEAD = 4 << 20;  // bytes read from a file at once  // chunks looked at before the audio data, as the tool does
    // The decoded FLAC samples the page hands to the worker at once (int32 each; the
    // browser's own float copy is as large again).
    const FLAC_MAX_SAMPLES = 100 * 1000 * 1000;
    const SUPPORTED_SAMPLES = '(supported: 8, 16, 24 and 32-bit PCM, 32 and 64-bit float)';
    const SUPPORTED_CHANNELS_TEXT = '(supported: 1, 2, 6 for 5.1 and 8 for 7.1)';

    function fail(message) {
        const e = new Error(message);
        e.name = 'AudioFileError';
        return e;
    }

    // --- byte sources -----------------------------------------------------------------------

    // What a file is read through: its size and read(offset, length) -> Uint8Array (shorter
    // at the end of the file).
    function blobReader(blob) {
        return {
            size: blob.size,
            async read(offset, length) {
                const end = Math.min(blob.size, offset + length);
                if (end <= offset) return new Uint8Array(0);
                return new Uint8Array(await blob.slice(offset, end).arrayBuffer());
            },
        };
    }

    function bytesReader(bytes) {
        return {
            size: bytes.length,
            async read(offset, length) {
                return bytes.subarray(Math.min(offset, bytes.length),
                    Math.min(bytes.length, offset + length));
            },
        };
    }

    const le16 = (b, o) => b[o] | (b[o + 1] << 8);
    const be16 = (b, o) => (b[o] << 8) | b[o + 1];
    const le32 = (b, o) => (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) >>> 0;
    const be32 = (b, o) => ((b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]) >>> 0;
    const le64 = (b, o) => le32(b, o) + le32(b, o + 4) * 4294967296;
    const text4 = (b, o) => String.fromCharCode(b[o], b[o + 1], b[o + 2], b[o + 3]);

    // 80-bit IEEE extended (AIFF's sample rate).
    function extended80(b, o) {
        const sign = b[o] & 0x80 ? -1 : 1;
        const exponent = ((b[o] & 0x7f) << 8) | b[o + 1];
        const hi = be32(b, o + 2);
        const lo = be32(b, o + 6);
        if (exponent === 0 && hi === 0 && lo === 0) return 0;
        return sign * (hi * Math.pow(2, exponent - 16383 - 31) +
            lo * Math.pow(2, exponent - 16383 - 63));
    }

    function sampleName(f) {
        if (f.isFloat) return f.bits === 64 ? '64-bit float' : '32-bit float';
        if (f.bits === 8) return f.unsigned ? 'unsigned 8-bit PCM' : '8-bit PCM';
        return f.bits + '-bit PCM';
    }

    // What a file that is none of ours starts with, for the message.
    function describeStart(b) {
        const magic = b.length >= 4 ? text4(b, 0) : '';
        const known = {
            caff: 'a CAF file', OggS: 'an Ogg file', 'ID3\x03': 'an MP3 file',
            'ID3\x04': 'an MP3 file', 'ID3\x02': 'an MP3 file', '.snd': 'an AU file',
            MThd: 'a MIDI file', '%PDF': 'a PDF file', 'PK\x03\x04': 'a ZIP archive',
            '\x89PNG': 'a PNG image', riff: 'a W64 file',
        };
        if (known[magic]) return known[magic];
        if (b.length >= 2 && (b[0] === 0xff) && ((b[1] & 0xe0) === 0xe0)) return 'an MPEG audio file';
        let printable = 0;
        const n = Math.min(b.length, 64);
        for (let i = 0; i < n; i += 1) {
            const c = b[i];
            if (c === 9 || c === 10 || c === 13 || (c >= 32 && c < 127)) printable += 1;
        }
        if (n > 0 && printable === n) {
            const start = String.fromCharCode.apply(null, Array.from(b.subarray(0, Math.min(n, 24))))
                .replace(/\s+/g, ' ').trim();
            return 'text ("' + start + (b.length > 24 ? '...' : '') + '")';
        }
        return 'unknown data';
    }

    // --- headers ------------------------------------------------------------------------------

    // Checks common to every container, with the tool's wording.
    function checkFormat(f) {
        if (!SUPPORTED_CHANNELS.includes(f.channels)) {
            throw fail('unsupported channel count ' + f.channels + ' ' + SUPPORTED_CHANNELS_TEXT);
        }
        if (!(f.sampleRate >= 1 && f.sampleRate <= MAX_SAMPLE_RATE) ||
            f.sampleRate !== Math.floor(f.sampleRate)) {
            throw fail('unsupported sample rate ' + f.sampleRate + ' Hz');
        }
    }

    // The audio data's extent from the declared size and the bytes present, as the tool
    // takes it: a size larger than the file is "truncated" unless it is one that streaming
    // writers leave (0: read to the end; 0x7F000000 and up: what is there).
    function placeData(f, declared, offset, fileSize) {
        const present = Math.max(0, fileSize - offset);
        const placeholder = (declared >= 0x7f000000 && declared <= 0xffffffff) ||
            declared === Number.MAX_SAFE_INTEGER;
        if (declared !== 0 && !placeholder && declared > present) {
            throw fail('truncated: the header declares ' + declared +
                ' bytes of audio data, the file holds ' + present);
        }
        let bytes = declared === 0 || placeholder ? present : Math.min(declared, present);
        if (declared === 0 && present > 0) {
            f.warnings.push('the header declares 0 bytes of audio data; read the ' +
                (present - present % f.frameBytes) + ' bytes that follow it (' +
                Math.floor(present / f.frameBytes) + ' frames)');
        }
        bytes -= bytes % f.frameBytes;
        f.dataOffset = offset;
        f.dataBytes = bytes;
        f.audioBytesPresent = present;
        f.frames = bytes / f.frameBytes;
        // As the tool: audio bytes from which no frame decodes are not an empty file.
        const unit = f.channels * Math.max(f.isFloat ? 0 : f.bits / 8, 1);
        if (f.frames === 0 && present >= unit) {
            throw fail('holds ' + present + ' bytes of audio data, but no frame decodes from them');
        }
    }

    // Reads chunk heads from `offset` on until `want` (an id) is found; calls onChunk(id,
    // size, bodyOffset) for each one before it.
    async function walkChunks(reader, offset, bigEndian, want, onChunk) {
        for (let n = 0; n < MAX_CHUNKS && offset + 8 <= reader.size; n += 1) {
            const head = await reader.read(offset, 8);
            if (head.length < 8) break;
            const id = text4(head, 0);
            const size = bigEndian ? be32(head, 4) : le32(head, 4);
            if (id === want) return { id, size, body: offset + 8 };
            await onChunk(id, size, offset + 8);
            offset += 8 + size + (size & 1);
        }
        return null;
    }

    const GUID_TAIL = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
        0x9b, 0x71];

    function parseFmt(f, b, bigEndian) {
        if (b.length < 16) throw fail('the WAV format chunk is too short (' + b.length + ' bytes)');
        const u16 = bigEndian ? be16 : le16;
        const u32 = bigEndian ? be32 : le32;
        let tag = u16(b, 0);
        f.channels = u16(b, 2);
        f.sampleRate = u32(b, 4);
        f.blockAlign = u16(b, 12);
        f.bits = u16(b, 14);
        if (tag === 0xfffe) {
            if (b.length < 40) throw fail('the extensible WAV format chunk is too short');
            f.extensible = true;
            const valid = u16(b, 18);
            f.channelMask = u32(b, 20);
            tag = u16(b, 24);
            f.subFormat = Array.from(b.subarray(24, 40));
            if (valid >= 8 && valid < f.bits) f.validBits = valid;
        }
        f.formatTag = tag;
        if (tag === 1) {
            f.isFloat = false;
        } else if (tag === 3) {
            f.isFloat = true;
        } else {
            const names = { 2: 'Microsoft ADPCM', 6: 'A-law', 7: '\u00b5-law', 0x11: 'IMA ADPCM',
                0x31: 'GSM 6.10', 0x55: 'MPEG layer 3' };
            throw fail('unsupported sample format ' + (names[tag] || 'WAV format tag 0x' +
                tag.toString(16).padStart(4, '0')) + ' ' + SUPPORTED_SAMPLES);
        }
        if (f.isFloat ? f.bits !== 32 && f.bits !== 64 : ![8, 16, 24, 32].includes(f.bits)) {
            // A width that is not a whole number of bytes is stored in the next whole one.
            const bytes = f.channels > 0 ? f.blockAlign / f.channels : 0;
            if (!f.isFloat && f.bits > 0 && f.bits < 32 && [1, 2, 3, 4].includes(bytes) &&
                bytes * 8 >= f.bits) {
                f.validBits = f.bits;
                f.bits = bytes * 8;
            } else {
                throw fail('unsupported sample format ' + f.bits + '-bit ' +
                    (f.isFloat ? 'float' : 'PCM') + ' ' + SUPPORTED_SAMPLES);
            }
        }
        f.bytesPerSample = f.bits / 8;
        f.unsigned = !f.isFloat && f.bits === 8;
        f.bigEndian = bigEndian;
        f.frameBytes = f.bytesPerSample * f.channels;
        if (f.channels === 0) throw fail('unsupported channel count 0 ' + SUPPORTED_CHANNELS_TEXT);
    }

    async function parseWav(reader, head) {
        const magic = text4(head, 0);
        const f = { container: magic === 'RF64' ? 'RF64' : 'WAV', warnings: [], validBits: 0 };
        const bigEndian = magic === 'RIFX';
        if (bigEndian) f.container = 'WAV (big-endian RIFX)';
        let ds64DataSize = 0;
        let fmt = null;
        const data = await walkChunks(reader, 12, bigEndian, 'data', async (id, size, body) => {
            if (id === 'ds64' && size >= 16) {
                const b = await reader.read(body, 16);
                if (b.length === 16) ds64DataSize = le64(b, 8);
            } else if (id === 'fmt ') {
                fmt = await reader.read(body, Math.min(size, 64));
            }
        });
        if (!fmt) {
            throw fail(data ? 'no format chunk before the audio data: not a readable WAV file'
                : 'no format chunk: not a readable WAV file');
        }
        parseFmt(f, fmt, bigEndian);
        if (f.extensible) f.container = magic === 'RF64' ? 'RF64' : 'WAV (extensible)';
        checkFormat(f);
        if (!data) throw fail('no audio data chunk: not a readable WAV file');
        let declared = data.size;
        if (magic === 'RF64' && declared === 0xffffffff && ds64DataSize !== 0) {
            declared = ds64DataSize;
        }
        placeData(f, declared, data.body, reader.size);
        return f;
    }

    async function parseAiff(reader, head) {
        const aifc = text4(head, 8) === 'AIFC';
        const f = { container: aifc ? 'AIFC' : 'AIFF', warnings: [], validBits: 0,
            bigEndian: true };
        let comm = null;
        const ssnd = await walkChunks(reader, 12, true, 'SSND', async (id, size, body) => {
            if (id === 'COMM') comm = await reader.read(body, Math.min(size, 64));
        });
        if (!comm || comm.length < 18) {
            throw fail('no common (COMM) chunk before the sound data: not a readable AIFF file');
        }
        f.channels = be16(comm, 0);
        f.commFrames = be32(comm, 2);
        const width = be16(comm, 6);
        f.sampleRate = extended80(comm, 8);
        let compression = 'NONE';
        if (aifc) {
            if (comm.length < 22) throw fail('the AIFC common chunk is too short');
            compression = text4(comm, 18);
        }
        f.compression = compression;
        f.isFloat = false;
        switch (compression) {
            case 'NONE':
            case 'twos':
                break;
            case 'sowt':
                f.bigEndian = false;
                break;
            case 'in24':
                f.forcedBits = 24;
                break;
            case 'in32':
                f.forcedBits = 32;
                break;
            case 'fl32':
            case 'FL32':
                f.isFloat = true;
                f.forcedBits = 32;
                break;
            case 'fl64':
            case 'FL64':
                f.isFloat = true;
                f.forcedBits = 64;
                break;
            default:
                throw fail('unsupported sample format (AIFC compression \'' + compression +
                    '\') ' + SUPPORTED_SAMPLES);
        }
        if (f.forcedBits) {
            f.bits = f.forcedBits;
        } else if (width >= 1 && width <= 32) {
            f.bits = Math.ceil(width / 8) * 8;
        } else {
            throw fail('unsupported sample format ' + width + '-bit PCM ' + SUPPORTED_SAMPLES);
        }
        f.bytesPerSample = f.bits / 8;
        f.unsigned = false;
        f.frameBytes = f.bytesPerSample * f.channels;
        if (f.channels === 0) throw fail('unsupported channel count 0 ' + SUPPORTED_CHANNELS_TEXT);
        checkFormat(f);
        if (!ssnd) throw fail('no sound data (SSND) chunk: not a readable AIFF file');
        const b = await reader.read(ssnd.body, 8);
        if (b.length < 8) throw fail('truncated: the sound data chunk ends in its header');
        const offset = ssnd.body + 8 + be32(b, 0);
        const declared = ssnd.size >= 8 ? ssnd.size - 8 : 0;
        placeData(f, declared, offset, reader.size);
        return f;
    }

    // FLAC's STREAMINFO (after any ID3v2 tag): rate, channels, bits, frames.
    function parseFlacInfo(b) {
        let o = 0;
        if (b.length >= 10 && text4(b, 0).slice(0, 3) === 'ID3') {
            o = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
        }
        if (b.length < o + 42 || text4(b, o) !== 'fLaC') {
            throw fail('truncated: the FLAC header ends early');
        }
        const s = o + 8;  // STREAMINFO's body (block header: 4 bytes after the magic)
        if ((b[o + 4] & 0x7f) !== 0) throw fail('not a readable FLAC file (no STREAMINFO first)');
        const sampleRate = (b[s + 10] << 12) | (b[s + 11] << 4) | (b[s + 12] >> 4);
        const channels = ((b[s + 12] >> 1) & 7) + 1;
        const bits = (((b[s + 12] & 1) << 4) | (b[s + 13] >> 4)) + 1;
        const frames = (b[s + 13] & 0x0f) * 4294967296 + be32(b, s + 14);
        return { container: 'FLAC', sampleRate, channels, bits, frames, isFloat: false,
            validBits: 0, warnings: [] };
    }

    function isFlac(head) {
        if (head.length >= 4 && text4(head, 0) === 'fLaC') return true;
        return head.length >= 3 && head[0] === 0x49 && head[1] === 0x44 && head[2] === 0x33;
    }

    // The layout of the file behind reader: {container, sampleRate, channels, frames, bits,
    // validBits, precisionBits, isFloat, unsigned, bigEndian, bytesPerSample, frameBytes,
    // dataOffset, dataBytes, sampleName, warnings}.
    async function parseHeader(reader) {
        if (reader.size === 0) throw fail('the file is empty (0 bytes)');
        const head = await reader.read(0, 12);
        const magic = head.length >= 4 ? text4(head, 0) : '';
        let f = null;
        if ((magic === 'RIFF' || magic === 'RIFX' || magic === 'RF64') && head.length >= 12) {
            if (text4(head, 8) !== 'WAVE') {
                throw fail('not a WAV file: a RIFF file of form \'' + text4(head, 8) + '\'');
            }
            f = await parseWav(reader, head);
        } else if (magic === 'FORM' && head.length >= 12 &&
            (text4(head, 8) === 'AIFF' || text4(head, 8) === 'AIFC')) {
            f = await parseAiff(reader, head);
        } else if (isFlac(head)) {
            const b = await reader.read(0, 1 << 16);
            const info = parseFlacInfo(b);
            if (!info) throw fail('not a readable FLAC file');
            throw fail('FLAC is decoded by the browser on the page, not here');
        } else if (reader.size < 12 && (magic === 'RIFF' || magic === 'FORM')) {
            throw fail('truncated: ' + reader.size + ' bytes, shorter than a header');
        } else {
            throw fail('not a WAV, AIFF or FLAC file: it holds ' + describeStart(head.length < 12
                ? head : await reader.read(0, 64)));
        }
        f.precisionBits = f.isFloat ? 32 : (f.validBits || f.bits);
        f.sampleName = sampleName(f);
        return f;
    }

    // --- samples ------------------------------------------------------------------------------

    const hostLittle = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

    // One small function per sample format (each one quick to optimize): n samples of b
    // (the file's bytes) into left-justified ints, or for float files into doubles.
    const DECODERS = {
        u8(b, n, ints) {
            for (let i = 0; i < n; i += 1) ints[i] = (b[i] - 128) << 24;
        },
        s8(b, n, ints) {
            for (let i = 0; i < n; i += 1) ints[i] = b[i] << 24;
        },
        s16le(b, n, ints) {
            if (hostLittle && (b.byteOffset & 1) === 0) {
                const s = new Int16Array(b.buffer, b.byteOffset, n);
                for (let i = 0; i < n; i += 1) ints[i] = s[i] << 16;
                return;
            }
            for (let i = 0, o = 0; i < n; i += 1, o += 2) ints[i] = (b[o] << 16) | (b[o + 1] << 24);
        },
        s16be(b, n, ints) {
            for (let i = 0, o = 0; i < n; i += 1, o += 2) ints[i] = (b[o + 1] << 16) | (b[o] << 24);
        },
        s24le(b, n, ints) {
            for (let i = 0, o = 0; i < n; i += 1, o += 3) {
                ints[i] = (b[o] << 8) | (b[o + 1] << 16) | (b[o + 2] << 24);
            }
        },
        s24be(b, n, ints) {
            for (let i = 0, o = 0; i < n; i += 1, o += 3) {
                ints[i] = (b[o + 2] << 8) | (b[o + 1] << 16) | (b[o] << 24);
            }
        },
        s32le(b, n, ints) {
            if (hostLittle && (b.byteOffset & 3) === 0) {
                ints.set(new Int32Array(b.buffer, b.byteOffset, n));
                return;
            }
            for (let i = 0, o = 0; i < n; i += 1, o += 4) {
                ints[i] = b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24);
            }
        },
        s32be(b, n, ints) {
            for (let i = 0, o = 0; i < n; i += 1, o += 4) {
                ints[i] = b[o + 3] | (b[o + 2] << 8) | (b[o + 1] << 16) | (b[o] << 24);
            }
        },
        f32le(b, n, ints, floats) {
            const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
            for (let i = 0; i < n; i += 1) floats[i] = v.getFloat32(4 * i, true);
        },
        f32be(b, n, ints, floats) {
            const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
            for (let i = 0; i < n; i += 1) floats[i] = v.getFloat32(4 * i, false);
        },
        f64le(b, n, ints, floats) {
            const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
            for (let i = 0; i < n; i += 1) floats[i] = v.getFloat64(8 * i, true);
        },
        f64be(b, n, ints, floats) {
            const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
            for (let i = 0; i < n; i += 1) floats[i] = v.getFloat64(8 * i, false);
        },
    };

    function decoderName(f) {
        const end = f.bigEndian ? 'be' : 'le';
        if (f.isFloat) return (f.bits === 64 ? 'f64' : 'f32') + end;
        if (f.bits === 8) return f.unsigned ? 'u8' : 's8';
        return 's' + f.bits + end;
    }

    // n samples of bytes (the file's sample format) into left-justified ints and, for a
    // float file, doubles.
    function decodeSamples(f, bytes, n, ints, floats) {
        const decode = DECODERS[decoderName(f)];
        if (!decode) throw fail('unsupported sample width ' + f.bits);
        decode(bytes, n, ints, floats);
    }

    // A decoder: format, and read(maxFrames) -> {frames, ints, floats} in file order until
    // frames is 0; rewind() starts again. The arrays are reused between reads.
    function fileDecoder(reader, f) {
        let frame = 0;
        // Slices of at least READ_AHEAD bytes: fewer, larger reads of the file.
        let held = new Uint8Array(0);
        let heldAt = 0;
        const readAhead = async (offset, length) => {
            if (offset < heldAt || offset + length > heldAt + held.length) {
                const end = Math.min(f.dataOffset + f.dataBytes, offset + Math.max(length, READ_AHEAD));
                held = await reader.read(offset, Math.max(length, end - offset));
                heldAt = offset;
            }
            return held.subarray(offset - heldAt, offset - heldAt + length);
        };
        let ints = new Int32Array(0);
        let floats = f.isFloat ? new Float64Array(0) : null;
        return {
            format: f,
            rewind() {
                frame = 0;
            },
            seek(to) {
                frame = Math.max(0, Math.min(f.frames, Math.floor(to)));
            },
            async read(maxFrames) {
                const count = Math.min(maxFrames, f.frames - frame);
                if (count <= 0) return { frames: 0, ints: ints.subarray(0, 0), floats: null };
                const n = count * f.channels;
                const want = count * f.frameBytes;
                const bytes = await readAhead(f.dataOffset + frame * f.frameBytes, want);
                if (bytes.length < want) {
                    throw fail('corrupt or truncated: decoded ' + frame + ' of the ' + f.frames +
                        ' frames its header states');
                }
                if (ints.length < n) ints = new Int32Array(n);
                if (f.isFloat && floats.length < n) floats = new Float64Array(n);
                decodeSamples(f, bytes, n, ints, floats);
                frame += count;
                return { frames: count, ints: ints.subarray(0, n),
                    floats: f.isFloat ? floats.subarray(0, n) : null };
            },
        };
    }

    // Samples decoded already (FLAC from the page): interleaved left-justified int32.
    function samplesDecoder(f, samples) {
        let frame = 0;
        return {
            format: f,
            rewind() {
                frame = 0;
            },
            seek(to) {
                frame = Math.max(0, Math.min(f.frames, Math.floor(to)));
            },
            async read(maxFrames) {
                const count = Math.max(0, Math.min(maxFrames, f.frames - frame));
                const ints = samples.subarray(frame * f.channels, (frame + count) * f.channels);
                frame += count;
                return { frames: count, ints, floats: null };
            },
        };
    }

    // A decoder for a source: {kind: 'blob', blob} (or a Blob / Uint8Array), or {kind:
    // 'samples', format, samples} (already decoded).
    async function openSource(source) {
        if (source && source.kind === 'samples') {
            const f = Object.assign({ warnings: [] }, source.format);
            f.precisionBits = f.isFloat ? 32 : (f.validBits || f.bits);
            f.sampleName = sampleName(f);
            return samplesDecoder(f, source.samples);
        }
        let reader;
        if (source && source.kind === 'blob') {
            reader = blobReader(source.blob);
        } else if (source instanceof Uint8Array) {
            reader = bytesReader(source);
        } else if (typeof Blob !== 'undefined' && source instanceof Blob) {
            reader = blobReader(source);
        } else {
            throw fail('no audio file given');
        }
        const f = await parseHeader(reader);
        return fileDecoder(reader, f);
    }

    // --- WAV output ---------------------------------------------------------------------------

    // The WAV the tool writes for an input of format f: the same sample format (8-bit as
    // unsigned, as WAV stores it; float as 32-bit float), always little-endian RIFF (the
    // tool keeps a RIFX or RF64 input's container), the extensible header where the input had one (with its
    // valid bits and channel mask), IEEE float with a fact chunk for float.
    function wavLayout(f) {
        // A 64-bit float input is written as 32-bit float, as the tool does (its first
        // choice of float sample for a float input).
        const bits = f.isFloat ? 32 : f.bits;
        const bytesPerSample = bits / 8;
        return {
            channels: f.channels,
            sampleRate: f.sampleRate,
            bits,
            isFloat: f.isFloat,
            bytesPerSample,
            frameBytes: bytesPerSample * f.channels,
            extensible: !!f.extensible,
            validBits: f.extensible ? (f.validBits || 0) : 0,
            channelMask: f.extensible ? (f.channelMask >>> 0) : 0,
            subFormat: f.subFormat,
        };
    }

    function wavHeader(layout, frames) {
        const dataBytes = frames * layout.frameBytes;
        const fmtSize = layout.extensible ? 40 : 16;
        const fact = layout.isFloat || layout.extensible;
        let size = 12 + 8 + fmtSize + (fact ? 12 : 0) + 8;
        const h = new Uint8Array(size);
        const v = new DataView(h.buffer);
        const put4 = (o, s) => {
            for (let i = 0; i < 4; i += 1) h[o + i] = s.charCodeAt(i);
        };
        const riffSize = size - 8 + dataBytes + (dataBytes & 1);
        if (riffSize > 0xffffffff) {
            throw fail('the output would be ' + (riffSize + 8) + ' bytes, more than a WAV file holds (4 GiB)');
        }
        put4(0, 'RIFF');
        v.setUint32(4, riffSize, true);
        put4(8, 'WAVE');
        put4(12, 'fmt ');
        v.setUint32(16, fmtSize, true);
        let o = 20;
        const tag = layout.extensible ? 0xfffe : (layout.isFloat ? 3 : 1);
        v.setUint16(o, tag, true);
        v.setUint16(o + 2, layout.channels, true);
        v.setUint32(o + 4, layout.sampleRate, true);
        v.setUint32(o + 8, layout.sampleRate * layout.frameBytes, true);
        v.setUint16(o + 12, layout.frameBytes, true);
        v.setUint16(o + 14, layout.bits, true);
        if (layout.extensible) {
            v.setUint16(o + 16, 22, true);
            v.setUint16(o + 18, layout.validBits || layout.bits, true);
            v.setUint32(o + 20, layout.channelMask, true);
            const guid = layout.subFormat ||
                [layout.isFloat ? 3 : 1, 0].concat(GUID_TAIL);
            h.set(guid, o + 24);
        }
        o += fmtSize;
        if (fact) {
            put4(o, 'fact');
            v.setUint32(o + 4, 4, true);
            v.setUint32(o + 8, frames, true);
            o += 12;
        }
        put4(o, 'data');
        v.setUint32(o + 4, dataBytes, true);
        return h;
    }

    // The output's samples into bytes, one small function per format: ints (left-justified,
    // truncated to the output's precision already) or, for a float output, doubles
    // (floats given) or ints / 2^31.
    const ENCODERS = {
        u8(n, ints, floats, out) {
            for (let i = 0; i < n; i += 1) out[i] = (ints[i] >> 24) + 128;
        },
        s16(n, ints, floats, out) {
            if (hostLittle && (out.byteOffset & 1) === 0) {
                const s = new Int16Array(out.buffer, out.byteOffset, n);
                for (let i = 0; i < n; i += 1) s[i] = ints[i] >> 16;
                return;
            }
            for (let i = 0, o = 0; i < n; i += 1, o += 2) {
                out[o] = ints[i] >> 16;
                out[o + 1] = ints[i] >> 24;
            }
        },
        s24(n, ints, floats, out) {
            for (let i = 0, o = 0; i < n; i += 1, o += 3) {
                const x = ints[i];
                out[o] = x >> 8;
                out[o + 1] = x >> 16;
                out[o + 2] = x >> 24;
            }
        },
        s32(n, ints, floats, out) {
            if (hostLittle && (out.byteOffset & 3) === 0) {
                new Int32Array(out.buffer, out.byteOffset, n).set(ints.subarray(0, n));
                return;
            }
            for (let i = 0, o = 0; i < n; i += 1, o += 4) {
                const x = ints[i];
                out[o] = x;
                out[o + 1] = x >> 8;
                out[o + 2] = x >> 16;
                out[o + 3] = x >> 24;
            }
        },
        f32(n, ints, floats, out) {
            const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
            if (floats) {
                for (let i = 0; i < n; i += 1) view.setFloat32(4 * i, floats[i], true);
            } else {
                for (let i = 0; i < n; i += 1) view.setFloat32(4 * i, ints[i] / 2147483648, true);
            }
        },
    };

    function encodeSamples(layout, n, ints, floats, out) {
        const encode = ENCODERS[layout.isFloat ? 'f32' : (layout.bits === 8 ? 'u8' : 's' + layout.bits)];
        if (!encode) throw fail('cannot write ' + layout.bits + '-bit samples');
        encode(n, ints, floats, out);
    }

    // Collects the output file as a Blob of parts of about partBytes each, so that no
    // single buffer holds the whole output.
    function wavWriter(f, frames, partBytes) {
        const layout = wavLayout(f);
        const size = partBytes || (4 << 20);
        const parts = [wavHeader(layout, frames)];
        let buffer = new Uint8Array(size);
        let used = 0;
        let written = 0;
        const flush = () => {
            if (used === 0) return;
            parts.push(new Blob([buffer.subarray(0, used)]));
            buffer = new Uint8Array(size);
            used = 0;
        };
        return {
            layout,
            write(count, ints, floats) {
                const n = count * layout.channels;
                let done = 0;
                while (done < n) {
                    const room = Math.floor((size - used) / layout.bytesPerSample);
                    if (room === 0) {
                        flush();
                        continue;
                    }
                    const now = Math.min(room, n - done);
                    encodeSamples(layout, now, ints ? ints.subarray(done) : null,
                        floats ? floats.subarray(done) : null,
                        buffer.subarray(used, used + now * layout.bytesPerSample));
                    used += now * layout.bytesPerSample;
                    done += now;
                }
                written += count;
            },
            finish() {
                if (written !== frames) {
                    throw fail('wrote ' + written + ' frames of the ' + frames + ' announced');
                }
                flush();
                if ((frames * layout.frameBytes) & 1) parts.push(new Uint8Array(1));
                return new Blob(parts, { type: 'audio/wav' });
            },
        };
    }

    // --- FLAC in the page ---------------------------------------------------------------------

    // How the browser's decoder turned the file's integers into floats, found from the
    // samples and checked on every one of them. Decoders scale by 2^(bits-1) (exact), or
    // widen to a 16 or 32-bit word first and scale positive values by 1 / (2^(W-1) - 1),
    // as Chromium does (negative ones by 1 / 2^(W-1)): both are undone exactly, and a file
    // on which no such rule holds for every sample is refused. Returns {ok, toInt(v)} or
    // {ok: false, channel, frame, value} (the first sample no rule explains).
    function flacInverse(channels, bits) {
        const half = Math.pow(2, bits - 1);
        const models = [{
            toInt: (v) => {
                const t = v * half;
                return t === Math.floor(t) && t >= -half && t < half ? t : NaN;
            },
        }];
        for (const word of [16, 32]) {
            if (word < bits) continue;
            const step = Math.pow(2, word - bits);
            const top = Math.pow(2, word - 1);
            const max = top - 1;
            const reciprocal = Math.fround(1 / max);
            models.push({
                toInt: (v) => {
                    let s;
                    if (v < 0) {
                        s = v * top;
                        if (s !== Math.floor(s)) return NaN;
                    } else {
                        s = Math.round(v * max);
                        if (Math.fround(s * reciprocal) !== v && Math.fround(s / max) !== v) return NaN;
                    }
                    if (s % step !== 0) return NaN;
                    const x = s / step;
                    return x >= -half && x < half ? x : NaN;
                },
            });
        }
        let firstMiss = null;
        for (const model of models) {
            let miss = null;
            for (let c = 0; c < channels.length && !miss; c += 1) {
                const data = channels[c];
                for (let i = 0; i < data.length; i += 1) {
                    if (Number.isNaN(model.toInt(data[i]))) {
                        miss = { ok: false, channel: c, frame: i, value: data[i] };
                        break;
                    }
                }
            }
            if (!miss) return { ok: true, toInt: model.toInt };
            if (!firstMiss) firstMiss = miss;
        }
        return firstMiss;
    }

    // Decodes a FLAC Blob with the browser's decoder at the file's own rate (no resampling)
    // and checks that every sample is an exact integer of the file's width; refuses what it
    // cannot give exactly. Main thread only (OfflineAudioContext).
    async function decodeFlacInPage(blob) {
        const head = new Uint8Array(await blob.slice(0, 1 << 16).arrayBuffer());
        const info = parseFlacInfo(head);
        checkFormat(info);
        if (![8, 16, 24].includes(info.bits)) {
            throw fail('unsupported sample format: ' + info.bits + '-bit FLAC (the page reads ' +
                '8, 16 and 24-bit FLAC; convert it to WAV)');
        }
        if (info.frames === 0) {
            throw fail('the FLAC header states no frame count (0); convert it to WAV');
        }
        if (info.frames * info.channels > FLAC_MAX_SAMPLES) {
            throw fail('the FLAC file holds ' + info.frames * info.channels + ' samples; the page ' +
                'decodes FLAC of at most ' + FLAC_MAX_SAMPLES + ' samples (about ' +
                Math.floor(FLAC_MAX_SAMPLES / 2 / 48000 / 60) + ' minutes of 48 kHz stereo); ' +
                'convert it to WAV, which streams at any length');
        }
        const Ctx = typeof OfflineAudioContext !== 'undefined' ? OfflineAudioContext
            : (typeof webkitOfflineAudioContext !== 'undefined' ? webkitOfflineAudioContext : null);
        if (!Ctx) throw fail('this browser cannot decode FLAC here (no OfflineAudioContext); convert it to WAV');
        let context;
        try {
            context = new Ctx(info.channels, Math.max(1, info.frames), info.sampleRate);
        } catch (e) {
            throw fail('this browser cannot decode FLAC at ' + info.sampleRate + ' Hz without ' +
                'resampling; convert it to WAV');
        }
        let buffer;
        try {
            buffer = await context.decodeAudioData(await blob.arrayBuffer());
        } catch (e) {
            throw fail('corrupt or truncated FLAC: the browser cannot decode it (' +
                ((e && e.message) || e) + ')');
        }
        if (buffer.sampleRate !== info.sampleRate || buffer.numberOfChannels !== info.channels) {
            throw fail('this browser cannot decode the FLAC file exactly (it gave ' +
                buffer.numberOfChannels + ' channels at ' + buffer.sampleRate + ' Hz); convert it to WAV');
        }
        if (buffer.length !== info.frames) {
            throw fail('corrupt or truncated: decoded ' + buffer.length + ' of the ' + info.frames +
                ' frames its header states');
        }
        const ch = info.channels;
        const frames = info.frames;
        const channels = [];
        for (let c = 0; c < ch; c += 1) channels.push(buffer.getChannelData(c));
        const inverse = flacInverse(channels, info.bits);
        if (!inverse.ok) {
            throw fail('this browser cannot decode the FLAC file exactly (channel ' +
                (inverse.channel + 1) + ', frame ' + inverse.frame + ' is ' + inverse.value +
                ', not a ' + info.bits + '-bit value); convert it to WAV');
        }
        const shift = 32 - info.bits;
        const samples = new Int32Array(frames * ch);
        for (let c = 0; c < ch; c += 1) {
            const data = channels[c];
            for (let i = 0; i < frames; i += 1) samples[i * ch + c] = inverse.toInt(data[i]) << shift;
        }
        const format = Object.assign(info, { bytesPerSample: info.bits / 8,
            unsigned: false, frameBytes: info.bits / 8 * ch });
        return { format, samples };
    }

    return {
        FLAC_MAX_SAMPLES,
        flacInverse,
        SUPPORTED_CHANNELS,
        blobReader,
        bytesReader,
        parseHeader,
        parseFlacInfo,
        isFlac,
        decodeSamples,
        openSource,
        wavLayout,
        wavHeader,
        encodeSamples,
        wavWriter,
        decodeFlacInPage,
    };
});
