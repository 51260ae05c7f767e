#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The tool's lossy and video-container formats, end to end (Python 3 standard library).

MP3, Ogg Vorbis and Opus in and out (libsndfile), AAC/M4A and the audio of MP4, MOV, MKV
and WebM in (libavformat/libavcodec). Fixtures are made at test time by ffmpeg from one
stereo recording made by sox; ffmpeg's decode is the reference for lengths and samples.

    test_formats.py

Environment: SOUNDNORMALIZER (the tool). Exits 77 (skipped, for CTest) when sox or ffmpeg
is missing.
"""

import array
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("SOUNDNORMALIZER", "")
SKIP = 77
DISABLED_TUNING = "2.0/false/6.0/false/13500/1.0/4000/0.42/false/0.0"

# name: (ffmpeg arguments that make it from the source, decoded by libavcodec, label)
FIXTURES = {
    "a.mp3": (["-c:a", "libmp3lame", "-b:a", "160k"], False, "MPEG audio, MP3"),
    # Without a Xing/LAME header libsndfile only estimates an MP3's length: libavcodec decodes.
    "cbr-noxing.mp3": (["-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"], True,
                       "MPEG audio, MP3"),
    "vbr-noxing.mp3": (["-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"], True,
                       "MPEG audio, MP3"),
    "a.ogg": (["-c:a", "libvorbis", "-q:a", "4"], False, "Ogg, Vorbis"),
    "a.opus": (["-c:a", "libopus", "-b:a", "96k"], False, "Ogg, Opus"),
    "a.m4a": (["-c:a", "aac", "-b:a", "128k"], True, "M4A, AAC"),
    "fast.m4a": (["-c:a", "aac", "-movflags", "+faststart"], True, "M4A, AAC"),
    "a.webm": (["-c:a", "libopus"], True, "WebM, Opus"),
    "v.mp4": (["VIDEO", "-c:v", "libx264", "-c:a", "aac"], True, "MP4, AAC"),
    "v.mov": (["VIDEO", "-c:v", "libx264", "-c:a", "aac"], True, "MOV, AAC"),
    "v.mkv": (["VIDEO", "-c:v", "libx264", "-c:a", "libvorbis"], True, "Matroska, Vorbis"),
    "v.webm": (["VIDEO", "-c:v", "libvpx", "-c:a", "libopus"], True, "WebM, Opus"),
}
LOSSY_OUT = {"mp3": "mp3", "ogg": "vorbis", "opus": "opus"}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def tool(*args):
    return run([TOOL] + list(args))


def ffmpeg(*args):
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args))
    assert result.returncode == 0, result.stderr
    return result


def ffmpeg_floats(path, stream="0:a:0"):
    """The first audio stream of path as ffmpeg decodes it: interleaved 32-bit floats."""
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", stream,
                             "-f", "f32le", "-"], capture_output=True)
    assert result.returncode == 0, result.stderr
    values = array.array("f")
    values.frombytes(result.stdout)
    if sys.byteorder != "little":
        values.byteswap()
    return values


def ffprobe(path, entries):
    result = run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", path])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def wav_data(path):
    """The bytes of a WAV file's data chunk."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        ident, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if ident == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk in " + path)


def wav_floats(path):
    values = array.array("f")
    values.frombytes(wav_data(path))
    if sys.byteorder != "little":
        values.byteswap()
    return values


LIBAV_OFF = []


def libav_built():
    """Whether the tool reads MP4: an empty MP4 header tells by the message it gets."""
    with tempfile.NamedTemporaryFile(suffix=".mp4") as f:
        f.write(struct.pack(">I4s4sI", 16, b"ftyp", b"isom", 0))
        f.flush()
        return "built without libavformat" not in tool("analyze", f.name).stderr


class FormatsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="sn-formats-")
        src = cls.src = os.path.join(cls.dir, "src.wav")
        # 4 s of stereo music-like sound at 48 kHz: two tones and some noise, with a fade.
        subprocess.run(["sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", src, "synth", "4",
                        "sine", "330", "sine", "523", "synth", "4", "pinknoise", "mix",
                        "fade", "0.2", "4", "0.5", "gain", "-14"], check=True)
        video = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=4"]
        tags = ["-metadata", "title=Formats test", "-metadata", "artist=Sound Tester"]
        for name, (args, _, _) in FIXTURES.items():
            extra = list(args)
            inputs = ["-i", src]
            if extra and extra[0] == "VIDEO":
                extra = extra[1:]
                inputs = video + inputs
            ffmpeg(*(inputs + tags + extra + ["-shortest", cls.path(name)]))
        ffmpeg(*(video + ["-c:v", "libx264", cls.path("noaudio.mp4")]))
        # Two audio streams beside the video: stream 1 the source, stream 2 quieter.
        ffmpeg(*(video + ["-i", src, "-filter_complex", "[1:a]volume=0.25[q]", "-map", "0:v",
                          "-map", "1:a", "-map", "[q]", "-c:v", "libx264", "-c:a", "aac",
                          "-shortest", cls.path("two.mkv")]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def process_json(self, *args):
        result = tool("process", "--json", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def assert_refused(self, result, words, output):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)
        self.assertFalse(os.path.exists(output), output)
        leftovers = [n for n in os.listdir(os.path.dirname(output)) if ".tmp" in n or n.startswith(".")]
        self.assertEqual(leftovers, [])

    # --- input --------------------------------------------------------------------------

    def test_decoded_as_ffmpeg_decodes(self):
        """Every decoded sample and no more: the length of ffmpeg's decode, its samples
        exactly where the decoder is libavcodec, within the decoders' rounding otherwise
        (mpg123, libvorbis and libopus against ffmpeg's own MP3, Vorbis and Opus)."""
        for name, (_, libav, label) in FIXTURES.items():
            with self.subTest(name=name):
                out = self.path("copy-" + name + ".wav")
                report = self.process_json(self.path(name), out, "--param", DISABLED_TUNING,
                                           "--out-format", "wav:f32")
                self.assertEqual(report["input_format"], label)
                self.assertEqual(report["pcm_type"], 1)
                ours, theirs = wav_floats(out), ffmpeg_floats(self.path(name))
                self.assertEqual(len(ours), len(theirs))
                self.assertEqual(report["frames"] * 2, len(theirs))
                worst = max(abs(a - b) for a, b in zip(ours, theirs))
                self.assertLessEqual(worst, 0.0 if libav else 1e-4)

    def test_processed_on_the_float_path(self):
        """A decoded stream is processed as ffmpeg's float decode of it would be: PCM type
        1, written as 24-bit PCM; where both decode with libavcodec, bit for bit."""
        for name, (_, libav, _) in FIXTURES.items():
            with self.subTest(name=name):
                out = self.path("proc-" + name + ".wav")
                report = self.process_json(self.path(name), out)
                self.assertEqual(report["output_format"], "WAV, 24-bit PCM")
                self.assertEqual(report["output_loudness_of"], "processed samples as written")
                self.assertNotIn("written_loudness", report)
                self.assertGreater(report["integrated_change_lu"], 1.0)
                if not libav:
                    continue
                decoded = self.path("ff-" + name + ".wav")
                ffmpeg("-i", self.path(name), "-map", "0:a:0", "-c:a", "pcm_f32le", decoded)
                again = self.path("proc-ff-" + name + ".wav")
                self.process_json(decoded, again, "--out-format", "s24")
                self.assertEqual(wav_data(out), wav_data(again))

    def test_streams(self):
        if LIBAV_OFF:
            self.skipTest("built without libavformat")
        cases = [
            (["--stream", "1"], 0, "Matroska, AAC"),
            (["--stream", "2"], 0, "Matroska, AAC"),
            (["--stream", "0"], 1, "stream 0 is video, not audio (audio: 1, 2)"),
            (["--stream", "3"], 1, "there is no stream 3 (streams 0 to 2; audio: 1, 2)"),
        ]
        louder = None
        for args, code, text in cases:
            with self.subTest(args=args):
                result = tool("analyze", "--json", self.path("two.mkv"), *args)
                self.assertEqual(result.returncode, code, result.stderr)
                if code == 0:
                    level = json.loads(result.stdout)["loudness"]["integrated_lufs"]
                    if louder is None:
                        louder = level
                    else:
                        self.assertAlmostEqual(louder - level, 12.0, delta=0.3)
                else:
                    self.assertIn(text, result.stderr)
        result = tool("analyze", self.path("noaudio.mp4"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("holds no audio stream", result.stderr)
        result = tool("analyze", self.path("a.mp3"), "--stream", "1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("has one audio stream, 0", result.stderr)

    def test_batch_analyze_and_target(self):
        names = [self.path(n) for n in ("a.mp3", "fast.m4a", "v.webm") if n in FIXTURES]
        result = tool("analyze", *names)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 2 + len(names))
        folder = self.path("batch")
        result = tool("process", "-o", folder, "--out-format", "flac", *names)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(os.listdir(folder)), len(names))
        result = tool("tuning", "build", "--target-lufs", "-18", "--on", *names)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_from_standard_input(self):
        for name in ("a.opus", "a.m4a"):
            if name not in FIXTURES:
                continue
            with self.subTest(name=name):
                by_name, by_pipe = self.path("named-" + name + ".wav"), self.path("piped-" + name + ".wav")
                self.process_json(self.path(name), by_name)
                with open(self.path(name), "rb") as f:
                    result = subprocess.run([TOOL, "process", "-", by_pipe, "-q"], stdin=f,
                                            capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(wav_data(by_name), wav_data(by_pipe))

    # --- output -------------------------------------------------------------------------

    def test_lossy_output_written_and_read_back(self):
        """Each lossy format written, holding every frame (gapless: ffmpeg decodes the
        input's length), with both "after" figures in the report."""
        frames = len(ffmpeg_floats(self.src)) // 2
        for ext, codec in LOSSY_OUT.items():
            with self.subTest(ext=ext):
                out = self.path("out." + ext)
                report = self.process_json(self.src, out)
                self.assertEqual(report["frames"], frames)
                self.assertEqual(report["output_loudness_of"], "samples given to the encoder")
                written = report["written_loudness"]
                self.assertAlmostEqual(written["integrated_lufs"],
                                       report["output_loudness"]["integrated_lufs"], delta=0.5)
                streams = ffprobe(out, "stream=codec_name")["streams"]
                self.assertEqual(streams[0]["codec_name"], codec)
                self.assertEqual(len(ffmpeg_floats(out)) // 2, frames)
                text = tool("process", self.src, out).stdout
                self.assertIn("written", text.splitlines()[5])
                self.assertIn("written: the file decoded again", text)

    def test_compression(self):
        """-C in each format's terms, with its default; out-of-range values refused before
        anything is written."""
        def size(ext, *args):
            out = self.path("c." + ext)
            result = tool("process", "-q", self.src, out, *args)
            self.assertEqual(result.returncode, 0, result.stderr)
            return os.path.getsize(out), out

        for args, bitrate in (([], 192000), (["-C", "128"], 128000), (["-C", "320"], 320000)):
            _, out = size("mp3", *args)
            probed = ffprobe(out, "stream=bit_rate")["streams"][0]
            self.assertEqual(int(probed["bit_rate"]), bitrate)
        self.assertLess(size("ogg", "-C", "1")[0], size("ogg")[0])
        self.assertLess(size("ogg")[0], size("ogg", "-C", "9")[0])
        self.assertLess(size("opus", "-C", "32")[0], size("opus")[0])
        self.assertLess(size("opus")[0], size("opus", "-C", "256")[0])
        self.assertLess(size("flac", "-C", "8")[0], size("flac", "-C", "0")[0])
        refused = [
            ("mp3", "100", "constant bitrate of 32 40 48"),
            ("ogg", "11", "Vorbis's quality is from 0 to 10"),
            ("opus", "4", "6 to 256 kbit/s per channel"),
            ("flac", "9", "whole number from 0 to 8"),
            ("wav", "5", "-C applies to FLAC, MP3, Ogg Vorbis and Opus output, not WAV"),
        ]
        for ext, value, text in refused:
            with self.subTest(ext=ext, value=value):
                out = self.path("refused." + ext)
                self.assert_refused(tool("process", self.src, out, "-C", value), [text], out)

    def test_metadata_kept(self):
        pairs = [(n, "flac") for n in ("a.mp3", "a.ogg", "a.opus", "a.m4a", "v.mkv")
                 if n in FIXTURES]
        pairs += [("src-tagged.flac", ext) for ext in LOSSY_OUT]
        ffmpeg("-i", self.src, "-metadata", "title=Formats test", "-metadata",
               "artist=Sound Tester", self.path("src-tagged.flac"))
        for name, ext in pairs:
            with self.subTest(name=name, ext=ext):
                out = self.path("tags-" + name + "." + ext)
                self.process_json(self.path(name), out)
                info = ffprobe(out, "format_tags:stream_tags")
                tags = dict(info["format"].get("tags", {}))
                for stream in info.get("streams", []):
                    tags.update(stream.get("tags", {}))
                tags = {k.lower(): v for k, v in tags.items()}
                self.assertEqual(tags.get("title"), "Formats test")
                self.assertEqual(tags.get("artist"), "Sound Tester")

    def test_refused_before_reading(self):
        """An output the tool cannot write is refused before the input is opened: the
        input here does not exist."""
        missing = self.path("no-such-input.wav")
        for ext in ("m4a", "mp4", "mkv", "webm", "mov", "aac"):
            with self.subTest(ext=ext):
                out = self.path("out." + ext)
                result = tool("process", missing, out)
                self.assert_refused(result, ["the tool does not write ." + ext,
                                             ".wav .flac", ".mp3 .ogg .oga .opus"], out)
                self.assertNotIn("no-such-input", result.stderr)
        # An input only read (M4A) to a name without a known extension: its container
        # cannot be kept.
        if "a.m4a" in FIXTURES:
            out = self.path("out.audio")
            self.assert_refused(tool("process", self.path("a.m4a"), out),
                                ["does not write M4A files", "--out-format"], out)
        # Opus at a rate it is not written at, and MP3 of 5.1.
        rate = self.path("44k.wav")
        subprocess.run(["sox", self.src, "-r", "44100", rate], check=True)
        out = self.path("44k.opus")
        self.assert_refused(tool("process", rate, out),
                            ["Opus is written at 8, 12, 16, 24 or 48 kHz", "44100 Hz"], out)
        surround = self.path("six.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "6", surround, "synth", "0.5",
                        "sine", "440"], check=True)
        out = self.path("six.mp3")
        self.assert_refused(tool("process", surround, out), ["6-channel", "as MP3"], out)
        self.assert_refused(tool("process", self.src, out, "--out-format", "s16"),
                            ["MP3 has no sample format to choose"], out)

    def test_without_libavformat(self):
        """Built without libavformat: MP4 and Matroska files are refused with the reason."""
        if not LIBAV_OFF:
            self.skipTest("built with libavformat")
        ffmpeg("-i", self.src, "-c:a", "libmp3lame", "-write_xing", "0", self.path("noxing.mp3"))
        for name, text in (("noaudio.mp4", "built without libavformat and libavcodec"),
                           ("two.mkv", "built without libavformat and libavcodec"),
                           ("noxing.mp3", "built without libavcodec")):
            with self.subTest(name=name):
                out = self.path("nolibav-" + name + ".wav")
                self.assert_refused(tool("process", self.path(name), out), [text], out)

    # --- bad input ----------------------------------------------------------------------

    def test_truncated_and_corrupt(self):
        """Cut at half, or 4 KiB zeroed in the middle of the audio: a clear error and no
        output. (A few bytes damaged in an MP3 frame are concealed by mpg123, which resyncs
        as every player does; Ogg pages carry a checksum, AAC's decoder is strict.)"""
        cases = ["a.mp3", "a.ogg", "a.opus", "a.m4a", "fast.m4a", "a.webm", "v.mkv", "v.mp4"]
        corrupt_too = {"a.mp3", "a.ogg", "a.opus", "a.m4a", "fast.m4a", "a.webm", "v.mkv"}
        for name in [n for n in cases if n in FIXTURES]:
            with open(self.path(name), "rb") as f:
                data = f.read()
            ext = name.rsplit(".", 1)[1]
            variants = {"cut": data[:len(data) // 2]}
            if name in corrupt_too:
                zeroed = bytearray(data)
                middle = len(data) // 2
                zeroed[middle:middle + 4096] = bytes(4096)
                variants["zeroed"] = bytes(zeroed)
            for kind, content in variants.items():
                with self.subTest(name=name, kind=kind):
                    bad = self.path("bad-" + kind + "-" + name)
                    with open(bad, "wb") as f:
                        f.write(content)
                    out = self.path("bad-out-" + kind + "-" + name + ".wav")
                    result = tool("process", bad, out)
                    self.assert_refused(result, [os.path.basename(bad)], out)
                    self.assertRegex(result.stderr, r"truncated|corrupt|not a readable")
                    self.assertEqual(tool("analyze", bad).returncode, 1)


def main():
    if not TOOL or not os.access(TOOL, os.X_OK):
        print("SOUNDNORMALIZER is not an executable: %r" % TOOL, file=sys.stderr)
        return 1
    missing = [p for p in ("sox", "ffmpeg", "ffprobe") if shutil.which(p) is None]
    if missing:
        print("skipped: %s not installed" % ", ".join(missing), file=sys.stderr)
        return SKIP
    if not libav_built():
        # Built without libavformat: the MP3, Vorbis and Opus cases, and the refusal.
        print("the tool is built without libavformat: its formats are left out",
              file=sys.stderr)
        for name in [n for n, (_, libav, _) in FIXTURES.items() if libav]:
            del FIXTURES[name]
        LIBAV_OFF.append(True)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FormatsTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
