#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The LV2 and LADSPA plugins in real hosts (Python 3 standard library only).

Every host run is held sample for sample against the soundnormalizer tool, the bit-exact
reference, run on the same file with the same settings. Inputs are made by sox, outputs are
read back through sox as headerless integers.

    test_plugins.py GROUP

GROUP: Validate (lv2_validate, lv2info), one host of HOSTS (lv2apply, applyplugin, sox,
ffmpeg-lv2, ffmpeg-ladspa, gst-lv2, gst-ladspa), Changes (controls changed mid-stream),
Instances (two instances in one process), pipewire (the filter-chain of docs/plugins.md
loads) or Readme (the command of docs/plugins.md for each host runs).

Environment: SOUNDNORMALIZER (the tool), CHANGE_REFERENCE (plugin_change_reference),
LV2_BUNDLE_DIR (the directory holding soundnormalizer.lv2), LADSPA_DIR (the directory
holding soundnormalizer_ladspa.so); for the install check BUILD_DIR, CMAKE_COMMAND and
INSTALL_LIBDIR. Exits 77 (skipped, for CTest) when a program the group
needs is missing. Every host run is bounded by a timeout.
"""

import math
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = os.environ.get("SOUNDNORMALIZER", "")
CHANGE_REFERENCE = os.environ.get("CHANGE_REFERENCE", "")
LV2_DIR = os.environ.get("LV2_BUNDLE_DIR", "")
LADSPA_DIR = os.environ.get("LADSPA_DIR", "")
SKIP = 77
TIMEOUT = 60  # seconds, for every host run

SET_ID = {1: "mono", 2: "stereo", 6: "surround51", 8: "surround71"}
URI = {ch: f"urn:mav:soundnormalizer:{i}" for ch, i in SET_ID.items()}
LABEL = {ch: f"soundnormalizer_{i}" for ch, i in SET_ID.items()}
# Audio port symbols of each plugin, in port order (WAV channel order).
CHANNEL_SUFFIXES = {1: [""], 2: ["_l", "_r"], 6: ["_l", "_r", "_c", "_lfe", "_ls", "_rs"],
                    8: ["_l", "_r", "_c", "_lfe", "_bl", "_br", "_sl", "_sr"]}
FREQUENCIES = ("440", "650", "300", "90", "520", "710", "830", "970")
LADSPA_FILE = "soundnormalizer_ladspa"
RATE = 48000


def dbfs(level):
    """A threshold level in 16-bit units as the dBFS that the plugins round back to it."""
    return f"{20.0 * math.log10(level / 32768.0):.6f}"


class Settings:
    """One set of plugin settings and the tool's --param that means the same."""

    def __init__(self, makeup=6.0, comp_level=4000, comp_slope=0.42, lim_level=13500,
                 lim_slope=1.0, pre_filter=False, bias=0.0, path=0):
        self.makeup, self.comp_level, self.comp_slope = makeup, comp_level, comp_slope
        self.lim_level, self.lim_slope, self.pre_filter = lim_level, lim_slope, pre_filter
        self.bias, self.path = bias, path

    def param(self):
        flag = "true" if self.pre_filter else "false"
        return (f"2.0/true/{self.makeup}/{flag}/{self.lim_level}/{self.lim_slope}/"
                f"{self.comp_level}/{self.comp_slope}/false/{self.bias}")

    def controls(self):
        """(LV2 symbol, value) in LADSPA port order."""
        return [("makeup_gain", str(self.makeup)),
                ("compressor_threshold", dbfs(self.comp_level)),
                ("compressor_slope", str(self.comp_slope)),
                ("limiter_threshold", dbfs(self.lim_level)),
                ("limiter_slope", str(self.lim_slope)),
                ("pre_filter", "1" if self.pre_filter else "0"),
                ("gain_bias_24", str(self.bias)),
                ("path", str(self.path))]

    def values(self):
        return [v for _, v in self.controls()]


DEFAULT = Settings()
# Differs from the built-in tuning in every field that shapes the 16-bit sound, pre-filter
# on (the input crosses zero in every block, so the first-block bias test keeps it on
# whatever the host's block size).
OTHER = Settings(makeup=9.0, comp_level=3000, comp_slope=0.5, lim_level=12000, lim_slope=0.9,
                 pre_filter=True, bias=1.5)
OTHER24 = Settings(makeup=9.0, comp_level=3000, comp_slope=0.5, lim_level=12000,
                   lim_slope=0.9, pre_filter=True, bias=1.5, path=1)

# LADSPA property names that GStreamer derives from the port names, in port order.
GST_LADSPA_PROPS = ["makeup-gain", "compressor-threshold", "compressor-slope",
                    "limiter-threshold", "limiter-slope", "pre-filter-350-hz",
                    "gain-bias-24-bit", "processing-path"]


# --- files and programs -----------------------------------------------------------------

def run(args, env=None, timeout=TIMEOUT):
    return subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)


def sox(*args):
    subprocess.run(["sox", "-R", "-D", *args], check=True, capture_output=True,
                   timeout=TIMEOUT)


def synth(path, channels, bits=16, seconds=0.6):
    """A sine per channel swept by a deep tremolo across the thresholds, peaks near 0 dBFS."""
    sines = [a for f in FREQUENCIES[:channels] for a in ("sine", f)]
    sox("-n", "-r", str(RATE), "-c", str(channels), "-e", "signed-integer", "-b", str(bits),
        path, "synth", str(seconds), *sines, "tremolo", "4", "90")


def samples(path, bits):
    """The file's samples as little-endian integers of `bits` bits, through sox (no dither)."""
    out = subprocess.run(["sox", "-D", "-V1", path, "-t", "raw", "-e", "signed-integer",
                          "-b", str(bits), "-L", "-"], check=True, capture_output=True,
                         timeout=TIMEOUT).stdout
    step = bits // 8
    return [int.from_bytes(out[i:i + step], "little", signed=True)
            for i in range(0, len(out), step)]


def tool_reference(inp, out, settings, tmp):
    """The tool on `inp` with the same settings: PCM type 0 for 16-bit files, and for
    24-bit files the 24-bit path (its natural packed type 2)."""
    r = run([TOOL, "process", inp, out, "--param", settings.param(),
             "--pcm-type", "0" if settings.path == 0 else "2", "--quiet"])
    if r.returncode != 0:
        raise AssertionError(f"tool failed: {r.stderr}")


def per_channel_reference(inp, out, settings, tmp):
    """A mono plugin replicated on each channel: the tool on each channel as a mono file."""
    parts = []
    for c in (1, 2):
        mono = os.path.join(tmp, f"ch{c}.wav")
        sox(inp, mono, "remix", str(c))
        done = os.path.join(tmp, f"ch{c}-ref.wav")
        tool_reference(mono, done, settings, tmp)
        parts.append(done)
    sox("-M", *parts, out)


def clean_env(**extra):
    env = dict(os.environ)
    for key in ("LV2_PATH", "LADSPA_PATH", "GST_PLUGIN_PATH", "GST_REGISTRY"):
        env.pop(key, None)
    env.update(extra)
    return env


# --- hosts --------------------------------------------------------------------------------
# Each host runs one plugin over IN into OUT. `found` says whether the plugin path points
# at the build tree (True) or at an empty directory (the negative control). `defaults`
# asks to leave the controls at the plugin's own defaults where the host can (LV2).
# OUT keeps IN's bit depth. The result is the finished process.

class Host:
    programs = ()
    bits24 = True  # keeps 24 bits end to end
    channel_counts = (1, 2, 6, 8)

    def __init__(self, tmp):
        self.tmp = tmp
        self.empty = os.path.join(tmp, "empty")
        os.makedirs(self.empty, exist_ok=True)

    def lv2_env(self, found):
        return clean_env(LV2_PATH=LV2_DIR if found else self.empty)

    def ladspa_env(self, found):
        return clean_env(LADSPA_PATH=LADSPA_DIR if found else self.empty)


class Lv2apply(Host):
    programs = ("lv2apply",)

    def run(self, channels, settings, inp, out, found, bits, defaults=False):
        # lv2apply writes through libsndfile, which scales floats by 32767 (not 32768) into
        # 16-bit files; a 32-bit float file in and out keeps the samples exact.
        fin = os.path.join(self.tmp, "lv2apply-in.wav")
        fout = os.path.join(self.tmp, "lv2apply-out.wav")
        sox(inp, "-e", "floating-point", "-b", "32", fin)
        controls = [] if defaults else [a for s, v in settings.controls() for a in ("-c", s, v)]
        r = run(["lv2apply", "-i", fin, "-o", fout, *controls, URI[channels]],
                env=self.lv2_env(found))
        if r.returncode == 0 and os.path.exists(fout):
            sox(fout, "-e", "signed-integer", "-b", str(bits), out)
        return r


class Applyplugin(Host):
    programs = ("applyplugin",)
    bits24 = False  # reads and writes 16-bit WAV only

    def run(self, channels, settings, inp, out, found, bits, defaults=False):
        return run(["applyplugin", inp, out, LADSPA_FILE + ".so", LABEL[channels],
                    *settings.values()], env=self.ladspa_env(found))


class Sox(Host):
    programs = ("sox",)

    def run(self, channels, settings, inp, out, found, bits, defaults=False, replicate=False):
        opts = ["-r"] if replicate else []
        return run(["sox", "-D", inp, out, "ladspa", *opts, "-l", LADSPA_FILE,
                    LABEL[channels], *settings.values()], env=self.ladspa_env(found))


def ff_escape(uri):
    return uri.replace(":", "\\\\:")


class FfmpegLv2(Host):
    programs = ("ffmpeg",)

    def run(self, channels, settings, inp, out, found, bits, defaults=False):
        filt = "lv2=p=" + ff_escape(URI[channels])
        if not defaults:
            filt += ":c=" + "|".join(f"{s}={v}" for s, v in settings.controls())
        return run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                    inp, "-af", filt, "-c:a", f"pcm_s{bits}le", out], env=self.lv2_env(found))


class FfmpegLadspa(Host):
    programs = ("ffmpeg",)

    def run(self, channels, settings, inp, out, found, bits, defaults=False):
        controls = "|".join(f"c{i}={v}" for i, v in enumerate(settings.values()))
        filt = f"ladspa=file={LADSPA_FILE}:plugin={LABEL[channels]}:controls={controls}"
        return run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                    inp, "-af", filt, "-c:a", f"pcm_s{bits}le", out],
                   env=self.ladspa_env(found))


class Gst(Host):
    """gst-launch-1.0 with a registry file of its own for every run, so a crashed or stale
    scan cannot hide the plugin loader; gst-inspect-1.0 shows the element first."""
    programs = ("gst-launch-1.0", "gst-inspect-1.0")
    runs = 0

    def gst(self, element, props, inp, out, found, bits, env):
        Gst.runs += 1
        env = dict(env, GST_REGISTRY=os.path.join(self.tmp, f"registry-{Gst.runs}.bin"))
        inspect = run(["gst-inspect-1.0", element], env=env, timeout=120)
        if inspect.returncode != 0:
            return inspect
        fmt = "S16LE" if bits == 16 else "S24LE"
        return run(["gst-launch-1.0", "-q", "filesrc", f"location={inp}", "!", "wavparse", "!",
                    "audioconvert", "!", element, *props, "!", "audioconvert",
                    "dithering=none", "!", f"audio/x-raw,format={fmt}", "!", "wavenc", "!",
                    "filesink", f"location={out}"], env=env)


class GstLv2(Gst):
    def run(self, channels, settings, inp, out, found, bits, defaults=False):
        element = URI[channels].replace(":", "-")
        props = [] if defaults else [f"{s.replace('_', '-')}={v}"
                                     for s, v in settings.controls()]
        props = [p.replace("pre-filter=1", "pre-filter=true").replace(
            "pre-filter=0", "pre-filter=false") for p in props]
        return self.gst(element, props, inp, out, found, bits, self.lv2_env(found))


class GstLadspa(Gst):
    # LADSPA cannot state channel positions, and audioconvert does not negotiate positioned
    # 5.1 or 7.1 audio with an element that has none: GStreamer takes those as LV2 only.
    channel_counts = (1, 2)

    def run(self, channels, settings, inp, out, found, bits, defaults=False):
        element = f"ladspa-soundnormalizer-ladspa-so-{LABEL[channels].replace('_', '-')}"
        values = settings.values()
        values[5] = "true" if values[5] == "1" else "false"
        props = [f"{p}={v}" for p, v in zip(GST_LADSPA_PROPS, values)]
        return self.gst(element, props, inp, out, found, bits, self.ladspa_env(found))


HOSTS = {"lv2apply": Lv2apply, "applyplugin": Applyplugin, "sox": Sox,
         "ffmpeg-lv2": FfmpegLv2, "ffmpeg-ladspa": FfmpegLadspa, "gst-lv2": GstLv2,
         "gst-ladspa": GstLadspa}


# --- tests --------------------------------------------------------------------------------

class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sn-plugin-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def assertSameSamples(self, got, want, bits, what):
        a, b = samples(got, bits), samples(want, bits)
        self.assertEqual(len(a), len(b), f"{what}: sample counts differ")
        diff = [i for i in range(len(a)) if a[i] != b[i]]
        self.assertFalse(diff, f"{what}: {len(diff)} samples differ, first at {diff[:1]}: "
                         f"{[a[i] for i in diff[:5]]} against {[b[i] for i in diff[:5]]}")


class HostTable(Scratch):
    """One host × plugin × settings, held against the tool; and the negative control."""
    host_name = ""

    def cases(self, host):
        # (label, channels, file channels, bits, settings, use plugin defaults)
        rows = []
        for ch in host.channel_counts:
            if ch <= 2:
                rows.append((f"{ch}ch default", ch, ch, 16, DEFAULT, True))
            rows.append((f"{ch}ch other", ch, ch, 16, OTHER, False))
        if host.bits24:
            rows.append(("2ch 24-bit path", 2, 2, 24, OTHER24, False))
        return rows

    def test_matches_tool(self):
        host = HOSTS[self.host_name](self.tmp)
        for label, ch, file_ch, bits, settings, defaults in self.cases(host):
            with self.subTest(label):
                inp, out, ref = (self.path(f"{label}-{n}.wav".replace(" ", "_"))
                                 for n in ("in", "out", "ref"))
                synth(inp, file_ch, bits)
                tool_reference(inp, ref, settings, self.tmp)
                r = host.run(ch, settings, inp, out, True, bits, defaults=defaults)
                self.assertEqual(r.returncode, 0, f"{label}: {r.stderr}")
                self.assertSameSamples(out, ref, bits, f"{self.host_name} {label}")

    def test_without_plugin_path_fails(self):
        host = HOSTS[self.host_name](self.tmp)
        inp, out = self.path("in.wav"), self.path("out.wav")
        synth(inp, 2)
        r = host.run(2, OTHER, inp, out, False, 16)
        self.assertNotEqual(r.returncode, 0,
                            f"{self.host_name} ran without the plugin path: {r.stderr}")


class SoxReplicate(Scratch):
    def test_mono_plugin_on_stereo_file(self):
        """sox -r: one mono instance per channel, each the tool on that channel alone."""
        host = Sox(self.tmp)
        inp, out, ref = self.path("in.wav"), self.path("out.wav"), self.path("ref.wav")
        synth(inp, 2)
        per_channel_reference(inp, ref, OTHER, self.tmp)
        r = host.run(1, OTHER, inp, out, True, 16, replicate=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertSameSamples(out, ref, 16, "sox -r")


class Validate(Scratch):
    def test_lv2_validate(self):
        bundle = os.path.join(LV2_DIR, "soundnormalizer.lv2")
        ttl = [os.path.join(bundle, f) for f in ("manifest.ttl", "soundnormalizer.ttl")]
        r = run(["lv2_validate", *ttl], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Found 0 errors", r.stdout + r.stderr)

    def test_installed_plugins_load_on_their_own(self):
        """cmake --install puts them in their install folders (by default lib/lv2 and
        lib/ladspa), and they load from there with no library path: the library is linked
        in, nothing of the project is needed."""
        build, cmake = os.environ.get("BUILD_DIR", ""), os.environ.get("CMAKE_COMMAND", "")
        if not build or not cmake:
            self.skipTest("BUILD_DIR or CMAKE_COMMAND not set")
        prefix = self.path("prefix")
        r = run([cmake, "--install", build, "--prefix", prefix], timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        lv2dir = os.path.join(prefix, os.environ.get("LV2_INSTALL_DIR", "lib/lv2"))
        bundle = os.path.join(lv2dir, "soundnormalizer.lv2")
        ladspa = os.path.join(prefix, os.environ.get("LADSPA_INSTALL_DIR", "lib/ladspa"),
                              "soundnormalizer_ladspa.so")
        self.assertTrue(os.path.isfile(os.path.join(bundle, "soundnormalizer.so")))
        self.assertTrue(os.path.isfile(ladspa))
        env = clean_env(LV2_PATH=lv2dir)
        env.pop("LD_LIBRARY_PATH", None)
        for ch in (1, 2, 6, 8):
            r = run(["lv2info", URI[ch]], env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("soundnormalizer.lv2", r.stdout)
        r = run(["readelf", "-d", os.path.join(bundle, "soundnormalizer.so"), ladspa])
        self.assertNotIn("libmav", r.stdout)
        if shutil.which("analyseplugin"):
            r = run(["analyseplugin", ladspa], env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            for ch in (1, 2, 6, 8):
                self.assertIn(LABEL[ch], r.stdout)

    def test_turtle_is_the_generator_output(self):
        here = os.path.dirname(os.path.abspath(__file__))
        lv2 = os.path.join(here, "..", "..", "plugins", "lv2")
        r = run([sys.executable, os.path.join(lv2, "gen_ttl.py")])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(lv2, "soundnormalizer.ttl"), encoding="utf-8") as f:
            self.assertEqual(r.stdout, f.read(), "run plugins/lv2/gen_ttl.py again")

    def test_lv2info_ranges(self):
        # symbol: (minimum, maximum, default), as docs/plugins.md documents them.
        want = {"makeup_gain": (0.0, 30.0, 6.0),
                "compressor_threshold": (-60.7666, 0.0, -18.2678),
                "compressor_slope": (0.0, 1.0, 0.42),
                "limiter_threshold": (-60.7666, 0.0, -7.7023),
                "limiter_slope": (0.0, 1.0, 1.0),
                "pre_filter": (0.0, 1.0, 0.0),
                "gain_bias_24": (-30.0, 30.0, 0.0),
                "path": (0.0, 1.0, 0.0)}
        for ch in (1, 2, 6, 8):
            meters = ["gain_reduction"] if ch == 1 else ["gain_reduction_l", "gain_reduction_r"]
            outputs = {ch: meters + ["latency"]}
            audio = {ch: [io + s for io in ("in", "out") for s in CHANNEL_SUFFIXES[ch]]}
            with self.subTest(channels=ch):
                r = run(["lv2info", URI[ch]], env=clean_env(LV2_PATH=LV2_DIR))
                self.assertEqual(r.returncode, 0, r.stderr)
                ports = parse_lv2info(r.stdout)
                self.assertEqual(list(ports), list(want) + outputs[ch] + audio[ch])
                for sym, (lo, hi, de) in want.items():
                    p = ports[sym]
                    self.assertIn("InputPort", p["Type"])
                    self.assertAlmostEqual(float(p["Minimum"]), lo, places=4, msg=sym)
                    self.assertAlmostEqual(float(p["Maximum"]), hi, places=4, msg=sym)
                    self.assertAlmostEqual(float(p["Default"]), de, places=4, msg=sym)
                for sym in outputs[ch]:
                    self.assertIn("OutputPort", ports[sym]["Type"])
                self.assertIn(f"Has latency:       yes, reported by port "
                              f"{len(want) + len(meters)}",
                              r.stdout)


def parse_lv2info(text):
    """Port symbol -> {field: value} from lv2info's port listing."""
    ports, cur, key = {}, None, None
    for line in text.splitlines():
        s = line.strip()
        if s.startswith("Port ") and s.endswith(":"):
            cur, key = {"Type": ""}, None
            continue
        if cur is None or ":" not in s and not key:
            continue
        if ":" in s and not s.startswith("http"):
            key, _, value = s.partition(":")
            key, value = key.strip(), value.strip()
            cur[key] = value if key != "Type" else cur["Type"] + " " + value
            if key == "Symbol":
                ports[value] = cur
        elif key == "Type":
            cur["Type"] += " " + s
    return ports


class Changes(Scratch):
    """ffmpeg's asendcmd changes a control at 1.0 s; asetnsamples cuts the stream into
    blocks of 4800 frames, so the change lands on the block that starts at frame 48000. The
    reference is the library driven directly with the same change at that frame."""

    def check(self, filt_for):
        inp, out, ref = self.path("in.wav"), self.path("out.wav"), self.path("ref.raw")
        synth(inp, 2, seconds=2.0)
        raw = self.path("in.raw")
        sox(inp, "-t", "raw", raw)
        before = OTHER
        after = Settings(makeup=2.0, comp_level=3000, comp_slope=0.5, lim_level=12000,
                         lim_slope=0.9, pre_filter=True, bias=1.5)
        r = run([CHANGE_REFERENCE, "2", str(RATE), "48000", before.param(), after.param(),
                 raw, ref])
        self.assertEqual(r.returncode, 0, r.stderr)
        filt, env = filt_for(before, after)
        r = run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", inp,
                 "-af", f"asetnsamples=n=4800:p=0,{filt}", "-c:a", "pcm_s16le", out], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        reference = self.path("ref.wav")
        sox("-t", "raw", "-r", str(RATE), "-c", "2", "-e", "signed-integer", "-b", "16", ref,
            reference)
        self.assertSameSamples(out, reference, 16, "change at frame 48000")
        # The change must matter: without it the second half differs.
        plain = self.path("plain.wav")
        tool_reference(inp, plain, before, self.tmp)
        self.assertNotEqual(samples(out, 16), samples(plain, 16))

    def test_ffmpeg_lv2(self):
        def filt(before, after):
            controls = "|".join(f"{s}={v}" for s, v in before.controls())
            return (f"asendcmd=c='1.0 lv2 makeup_gain {after.makeup}',"
                    f"lv2=p={ff_escape(URI[2])}:c={controls}", clean_env(LV2_PATH=LV2_DIR))
        self.check(filt)

    def test_ffmpeg_ladspa(self):
        def filt(before, after):
            controls = "|".join(f"c{i}={v}" for i, v in enumerate(before.values()))
            return (f"asendcmd=c='1.0 ladspa c0 {after.makeup}',"
                    f"ladspa=file={LADSPA_FILE}:plugin={LABEL[2]}:controls={controls}",
                    clean_env(LADSPA_PATH=LADSPA_DIR))
        self.check(filt)


class Instances(Scratch):
    """Two instances with different settings in one ffmpeg process (asplit): each output
    equals the tool's for its own settings."""

    def check(self, make_filter, env):
        inp = self.path("in.wav")
        synth(inp, 2)
        a = Settings(makeup=3.0)
        b = OTHER
        outs = [self.path("a.wav"), self.path("b.wav")]
        graph = f"[0:a]asplit=2[x][y];[x]{make_filter(a)}[oa];[y]{make_filter(b)}[ob]"
        r = run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", inp,
                 "-filter_complex", graph, "-map", "[oa]", "-c:a", "pcm_s16le", outs[0],
                 "-map", "[ob]", "-c:a", "pcm_s16le", outs[1]], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        for settings, out, name in ((a, outs[0], "first"), (b, outs[1], "second")):
            ref = self.path(f"ref-{name}.wav")
            tool_reference(inp, ref, settings, self.tmp)
            self.assertSameSamples(out, ref, 16, f"{name} instance")
        self.assertNotEqual(samples(outs[0], 16), samples(outs[1], 16))

    def test_ffmpeg_lv2(self):
        self.check(lambda s: f"lv2=p={ff_escape(URI[2])}:c=" +
                   "|".join(f"{k}={v}" for k, v in s.controls()),
                   clean_env(LV2_PATH=LV2_DIR))

    def test_ffmpeg_ladspa(self):
        self.check(lambda s: f"ladspa=file={LADSPA_FILE}:plugin={LABEL[2]}:controls=" +
                   "|".join(f"c{i}={v}" for i, v in enumerate(s.values())),
                   clean_env(LADSPA_PATH=LADSPA_DIR))


class Readme(Scratch):
    """The plugins page's commands for each host (docs/plugins.md), run as they stand
    (from a directory whose `build` is this build tree), and their claim: the last
    command's out.wav and lv2apply's float output hold the tool's samples."""

    def test_one_command_per_host(self):
        build = os.environ.get("BUILD_DIR", "")
        if not build:
            self.skipTest("BUILD_DIR not set")
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "docs", "plugins.md"), encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("## One command per host"):text.index("## PipeWire")]
        blocks = [b.split("```", 1)[0] for b in section.split("```sh\n")[1:]]
        self.assertGreaterEqual(len(blocks), 2)
        os.symlink(build, self.path("build"))
        env = clean_env(GST_REGISTRY=self.path("registry.bin"))
        r = subprocess.run(["bash", "-c", "set -euo pipefail\n" + "\n".join(blocks)],
                           cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-3000:])
        ref = self.path("ref.wav")
        tool_reference(self.path("in.wav"), ref,
                       Settings(makeup=9.0, comp_level=4000), self.tmp)
        self.assertSameSamples(self.path("out.wav"), ref, 16, "plugins page gst-launch LADSPA")
        self.assertSameSamples(self.path("out-f32.wav"), ref, 16, "plugins page lv2apply")


class PipeWire(Scratch):
    """The plugins page's filter-chain drop-in (docs/plugins.md), verbatim, in a private
    PipeWire daemon (the stock pipewire.conf, a runtime directory of its own, no session
    bus): the daemon loads the stereo plugin with the page's controls. No audio flows
    (that needs a session manager to link the nodes). Without the plugin path the daemon
    refuses the module."""

    STOCK_CONF = "/usr/share/pipewire/pipewire.conf"

    def documented_dropin(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "docs", "plugins.md"), encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("## PipeWire"):]
        block = section[section.index("```\n") + 4:]
        return block[:block.index("```")]

    LOADED = "loaded module libpipewire-module-filter-chain"

    def daemon_log(self, lv2_path):
        """Starts the daemon and reads its log up to the line that the filter-chain module
        is loaded, or to its end when the daemon ends first; stops the daemon. Returns
        (the log, the daemon's exit code when it ended by itself, else None)."""
        if not os.path.exists(self.STOCK_CONF):
            self.skipTest(f"{self.STOCK_CONF} not found")
        cfg, rundir = self.path("config"), self.path("run")
        os.makedirs(os.path.join(cfg, "pipewire.conf.d"))
        os.makedirs(rundir, mode=0o700)
        shutil.copy(self.STOCK_CONF, cfg)
        with open(os.path.join(cfg, "pipewire.conf.d", "soundnormalizer.conf"), "w",
                  encoding="utf-8") as f:
            f.write(self.documented_dropin())
        env = clean_env(LV2_PATH=lv2_path, PIPEWIRE_CONFIG_DIR=cfg, XDG_RUNTIME_DIR=rundir,
                        PIPEWIRE_RUNTIME_DIR=rundir, PIPEWIRE_DEBUG="3")
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PIPEWIRE_REMOTE"):
            env.pop(key, None)
        proc = subprocess.Popen(["pipewire"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        log, ended = b"", None
        try:
            # The deadline only bounds a daemon that hangs; the wait is for a line or the end.
            deadline = time.monotonic() + TIMEOUT
            while self.LOADED.encode() not in log:
                left = deadline - time.monotonic()
                ready = select.select([proc.stdout], [], [], max(left, 0))[0]
                if not ready:
                    self.fail(f"pipewire neither loaded the module nor ended in {TIMEOUT} s: "
                              f"{log[-3000:].decode(errors='replace')}")
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    ended = proc.wait(timeout=TIMEOUT)
                    break
                log += chunk
        finally:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            proc.stdout.close()
        return log.decode(errors="replace"), ended

    def test_documented_filter_chain_loads_the_plugin(self):
        log, ended = self.daemon_log(LV2_DIR)
        self.assertIsNone(ended, f"pipewire ended ({ended}): {log[-3000:]}")
        self.assertIn("successfully opened 'urn:mav:soundnormalizer:stereo'", log, log[-3000:])
        self.assertIn("loaded n_input:2 n_output:2 n_control:8 n_notify:3", log)
        self.assertIn("control 7 ('path') from 0.000000 to 1.000000", log)
        self.assertIn(self.LOADED, log)

    def test_without_plugin_path_the_module_fails(self):
        # The daemon ends on a module of its configuration that does not load.
        empty = self.path("empty")
        os.makedirs(empty)
        log, ended = self.daemon_log(empty)
        self.assertIsNotNone(ended, log[-3000:])
        self.assertNotEqual(ended, 0, log[-3000:])
        self.assertNotIn("successfully opened 'urn:mav:soundnormalizer:stereo'", log)
        self.assertNotIn(self.LOADED, log)
        self.assertIn("libpipewire-module-filter-chain", log)


GROUPS = {"Validate": ((Validate,), ("lv2_validate", "lv2info", "sord_validate", "readelf")),
          "Changes": ((Changes,), ("ffmpeg", "sox")),
          "Instances": ((Instances,), ("ffmpeg", "sox")),
          "pipewire": ((PipeWire,), ("pipewire",)),
          "Readme": ((Readme,), ("lv2_validate", "lv2info", "lv2apply", "applyplugin", "sox",
                                 "ffmpeg", "gst-launch-1.0", "bash"))}
for _name, _host in HOSTS.items():
    _cls = type(f"Host_{_name.replace('-', '_')}", (HostTable,), {"host_name": _name})
    _classes = (_cls, SoxReplicate) if _name == "sox" else (_cls,)
    GROUPS[_name] = (_classes, tuple(sorted(set(_host.programs) | {"sox"})))


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        print(f"usage: {sys.argv[0]} {'|'.join(GROUPS)}", file=sys.stderr)
        return 2
    classes, programs = GROUPS[sys.argv[1]]
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not found", file=sys.stderr)
        return SKIP
    if not TOOL or not os.path.exists(TOOL):
        print("SOUNDNORMALIZER does not name the tool", file=sys.stderr)
        return 2
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for cls in classes:
        suite.addTests(loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
