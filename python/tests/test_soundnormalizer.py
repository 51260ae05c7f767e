# SPDX-License-Identifier: Apache-2.0
"""The Python package against the C++ class API, its argument checks, the tuning parser,
and a round trip of a real file through soundfile."""
import os
import subprocess
import threading

import numpy as np
import pytest

import soundnormalizer as sn

TUNING = "2.0/true/9.0/true/12000/0.9/3000/0.5/false/1.5"
BLOCK = 480


def signal(frames, channels, seed):
    """A loud, varied test signal in [-1, 1): a chord with an envelope, noise, and zeros now
    and then so the bias test keeps the pre-filter on."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames)[:, None] / 48000.0
    freqs = 110.0 * (1 + np.arange(channels))[None, :]
    env = 0.2 + 0.8 * np.abs(np.sin(2 * np.pi * 0.7 * t))
    x = env * (0.6 * np.sin(2 * np.pi * freqs * t) + 0.3 * rng.uniform(-1, 1, (frames, channels)))
    x[::97] = 0.0
    return np.clip(x, -1.0, 0.999)


def as_pcm(x, pcm_type):
    """Samples in [-1, 1) in the buffer layout of a PCM type."""
    v24 = np.round(x * 8388607).astype(np.int32)
    if pcm_type == 0:
        return (v24 >> 8).astype(np.int16)
    if pcm_type == 1:
        return v24
    if pcm_type == 2:
        u = v24.astype(np.uint32)
        return np.stack([(u >> (8 * b)) & 0xFF for b in range(3)], axis=-1).astype(np.uint8)
    return (v24.astype(np.int64) * 256 + 0x5A).astype(np.int32)


def reference(pcm, pcm_type, channels, rate, tuning, tmp_path):
    """The class API's output for the same input, block by block."""
    exe = os.environ.get("SN_REFERENCE")
    if not exe:
        pytest.skip("SN_REFERENCE (the class API reference program) not given")
    src, dst = tmp_path / "in.raw", tmp_path / "out.raw"
    src.write_bytes(np.ascontiguousarray(pcm).tobytes())
    subprocess.run([exe, str(pcm_type), str(channels), str(rate), str(BLOCK), tuning,
                    str(src), str(dst)], check=True)
    return np.frombuffer(dst.read_bytes(), dtype=pcm.dtype).reshape(pcm.shape)


def run(normalizer, pcm):
    return np.concatenate([normalizer.process(pcm[i:i + BLOCK])
                           for i in range(0, len(pcm), BLOCK)])


@pytest.mark.parametrize("pcm_type", [0, 1, 2, 3])
@pytest.mark.parametrize("channels", [1, 2, 6, 8])
def test_output_equals_the_class_api(pcm_type, channels, tmp_path):
    pcm = as_pcm(signal(4 * BLOCK + 123, channels, seed=pcm_type * 10 + channels), pcm_type)
    before = pcm.copy()
    n = sn.Normalizer(48000, channels, pcm_type=pcm_type, tuning=TUNING)
    out = run(n, pcm)
    assert out.dtype == pcm.dtype and out.shape == pcm.shape
    assert np.array_equal(pcm, before), "the input was modified"
    assert np.array_equal(out, reference(pcm, pcm_type, channels, 48000, TUNING, tmp_path))


def test_non_contiguous_input_gives_the_same_output():
    pcm = as_pcm(signal(2 * BLOCK, 2, seed=3), 0)
    wide = np.zeros((2 * BLOCK, 4), dtype=np.int16)
    wide[:, ::2] = pcm
    view = wide[:, ::2]
    assert not view.flags.c_contiguous
    a = sn.Normalizer(48000, 2).process(view)
    b = sn.Normalizer(48000, 2).process(pcm)
    assert np.array_equal(a, b)


def test_reset_gives_the_first_output_again():
    pcm = as_pcm(signal(3 * BLOCK, 2, seed=5), 1)
    n = sn.Normalizer(44100, 2, pcm_type=1, tuning=TUNING)
    first = run(n, pcm)
    n.reset()
    assert np.array_equal(run(n, pcm), first)


@pytest.mark.parametrize("make, block, message", [
    (lambda: sn.Normalizer(48000, 2), np.zeros((8, 2), np.float32), "int16"),
    (lambda: sn.Normalizer(48000, 2), np.zeros((8, 2), np.int32), "int16"),
    (lambda: sn.Normalizer(48000, 2, pcm_type=1), np.zeros((8, 2), np.int16), "int32"),
    (lambda: sn.Normalizer(48000, 2, pcm_type=3), np.zeros((8, 2), np.uint32), "int32"),
    (lambda: sn.Normalizer(48000, 2, pcm_type=2), np.zeros((8, 2), np.int32), "uint8"),
    (lambda: sn.Normalizer(48000, 2), np.zeros((8, 2), ">i2"), "int16"),
    (lambda: sn.Normalizer(48000, 2, pcm_type=1), np.zeros((8, 2), np.int64), "int32"),
    (lambda: sn.Normalizer(48000, 2), [[0, 0], [1, 1]], "int16"),
    (lambda: sn.Normalizer(48000, 2), None, "int16"),
    (lambda: sn.Normalizer(48000, 2), np.zeros(16, np.int16), "dimensions"),
    (lambda: sn.Normalizer(48000, 2), np.zeros((8, 2, 1), np.int16), "dimensions"),
    (lambda: sn.Normalizer(48000, 2), np.zeros((8, 1), np.int16), "channels"),
    (lambda: sn.Normalizer(48000, 6), np.zeros((8, 2), np.int16), "channels"),
    (lambda: sn.Normalizer(48000, 1), np.zeros((8, 2), np.int16), "channels"),
    (lambda: sn.Normalizer(48000, 2, pcm_type=2), np.zeros((8, 2), np.uint8), "dimensions"),
    (lambda: sn.Normalizer(48000, 2, pcm_type=2), np.zeros((8, 2, 4), np.uint8), "3 bytes"),
])
def test_bad_blocks_raise_value_error(make, block, message):
    with pytest.raises(ValueError, match=message):
        make().process(block)


@pytest.mark.parametrize("kwargs, message", [
    (dict(rate=48000, channels=3), "channels"),
    (dict(rate=48000, channels=0), "channels"),
    (dict(rate=48000, channels=-2), "channels"),
    (dict(rate=0, channels=2), "rate"),
    (dict(rate=48000, channels=2, pcm_type=4), "pcm_type"),
    (dict(rate=48000, channels=2, pcm_type=-1), "pcm_type"),
    (dict(rate=48000, channels=2, tuning=""), "empty"),
    (dict(rate=48000, channels=2, tuning="2.0/true/6.0"), "PreFilter_HPF_350Hz"),
])
def test_bad_settings_raise_value_error(kwargs, message):
    with pytest.raises(ValueError, match=message):
        sn.Normalizer(**kwargs)


@pytest.mark.parametrize("tuning, field", [
    ("2.0", "Enable"),
    ("2.0/true/6.0", "PreFilter_HPF_350Hz"),
    ("2.0/true/6.0/false/13500/1.0/4000", "Compressor:Slope"),
])
def test_rejected_tuning_message_ends_with_the_log_text_without_its_newline(tuning, field):
    with pytest.raises(ValueError) as raised:
        sn.Normalizer(48000, 2, tuning=tuning)
    message = str(raised.value)
    assert message.startswith("tuning '%s' rejected: " % tuning)
    assert message.endswith("(fail to parse SoundNormalizer:%s)" % field), message
    assert "\n" not in message
    # The log line itself keeps the reader's text as written.
    _, log = sn.parse_tuning(tuning)
    assert log[-1][2] == "fail to parse SoundNormalizer:%s \n" % field


def test_empty_block_is_fine():
    out = sn.Normalizer(48000, 2).process(np.zeros((0, 2), np.int16))
    assert out.shape == (0, 2)


def test_parse_tuning_returns_values_and_log_lines():
    tuning, log = sn.parse_tuning("2.0/true/45/true/12000/1.5/3000/0.5/true/2.5")
    assert tuning == dict(enabled=True, drc_mode=True, makeup_gain_db=0.0, pre_filter=False,
                          limiter_threshold=12000, limiter_slope=1.0,
                          compressor_threshold=3000, compressor_slope=0.5,
                          gain_bias24_db=2.5)
    assert log[0] == (2, "SoundNormalizerUtil",
                      "product.mav.normalizer.param = 2.0/true/45/true/12000/1.5/3000/0.5/true/2.5")
    assert (2, "SoundNormalizerUtil",
            "normalizer V2: normalizerMakeupGain set to default value (6.0)") in log
    assert log[-1] == (2, "SoundNormalizerUtil", "normalizer V2: GainBias24 = 2.50")

    rejected, log = sn.parse_tuning("2.0/true/6.0/false/13500/1.0/4000")
    assert rejected is None
    assert log[-1] == (6, "SoundNormalizerUtil", "fail to parse SoundNormalizer:Compressor:Slope \n")


def test_normalizer_reports_its_tuning_and_config():
    n = sn.Normalizer(96000, 6, pcm_type=3, tuning=TUNING)
    assert (n.rate, n.channels, n.pcm_type) == (96000, 6, 3)
    assert n.tuning["makeup_gain_db"] == 9.0
    assert n.tuning_log[0][2] == "product.mav.normalizer.param = " + TUNING
    c = n.config
    assert (c["rate"], c["channels"], c["pcm_type"]) == (96000, 6, 3)
    assert c["pre_filter_16"] and c["pre_filter_24"]
    assert c["gain_bias24_db"] == 1.5 and c["limiter_threshold"] == 12000


def test_version_is_the_librarys():
    expected = os.environ.get("SN_EXPECTED_VERSION")
    if not expected:
        pytest.skip("SN_EXPECTED_VERSION not given")
    assert sn.version() == expected
    assert (sn.__version__, sn.__license__) == (expected, "Apache-2.0")


def test_threads_process_at_once_with_the_gil_released():
    pcm = as_pcm(signal(40 * BLOCK, 2, seed=9), 0)
    alone = run(sn.Normalizer(48000, 2), pcm)
    results = [None] * 4

    def work(i):
        results[i] = run(sn.Normalizer(48000, 2), pcm)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert np.array_equal(r, alone)


def test_soundfile_round_trip(tmp_path):
    sf = pytest.importorskip("soundfile")
    rate = 48000
    x = signal(rate, 2, seed=11) * 0.5
    wav_in, wav_out = tmp_path / "in.wav", tmp_path / "out.wav"
    sf.write(wav_in, x, rate, subtype="PCM_16")

    data, read_rate = sf.read(wav_in, dtype="int16", always_2d=True)
    assert read_rate == rate and data.shape == (rate, 2)
    n = sn.Normalizer(read_rate, data.shape[1])
    out = run(n, data)
    sf.write(wav_out, out, read_rate, subtype="PCM_16")

    back, _ = sf.read(wav_out, dtype="int16", always_2d=True)
    assert np.array_equal(back, out)
    assert np.array_equal(out, reference(data, 0, 2, rate, sn.DEFAULT_TUNING, tmp_path))
    # The 6 dB makeup gain raises the level (less than 6 dB: the loud parts are compressed).
    assert np.abs(out.astype(np.int64)).mean() > 1.25 * np.abs(data.astype(np.int64)).mean()

    # 24-bit: soundfile gives int32 words with the sample in the upper bits (PCM type 3).
    sf.write(wav_in, x, rate, subtype="PCM_24")
    data24, _ = sf.read(wav_in, dtype="int32", always_2d=True)
    out24 = run(sn.Normalizer(rate, 2, pcm_type=3), data24)
    sf.write(wav_out, out24, rate, subtype="PCM_24")
    back24, _ = sf.read(wav_out, dtype="int32", always_2d=True)
    assert np.array_equal(back24, out24)
