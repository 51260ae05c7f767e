# SPDX-License-Identifier: Apache-2.0
"""soundnormalizer.fit and evaluate: the tool's `tuning fit` through the C entry, on paths
and on numpy arrays, with the GIL released."""
import json
import os
import subprocess
import threading
import wave

import numpy as np
import pytest

import soundnormalizer as sn

TOOL = os.environ.get("SOUNDNORMALIZER", "")
OTHER = "2.0/true/11.5/true/9000/0.9/2500/0.7/false/0"

pytestmark = pytest.mark.skipif(not hasattr(sn, "fit"), reason="built without the fit entry")


def speech_like(seconds, seed, rate=16000):
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    env = np.repeat(rng.uniform(0, 1, n // 1600 + 1) > 0.3, 1600)[:n].astype(float)
    env = np.convolve(env, np.ones(400) / 400, mode="same")
    x = np.convolve(rng.uniform(-1, 1, n), np.ones(6) / 3, mode="same") * env
    return (x * 10 ** (rng.uniform(-30, -12) / 20) * 32767).astype(np.int16)


def write_wav(path, samples, rate=16000):
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype("<i2").tobytes())


def tool_json(*args):
    r = subprocess.run([TOOL, "tuning", "fit", *args, "--json", "-"], capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_arrays_and_paths_give_the_tools_figures(tmp_path):
    mono = speech_like(2.5, 1)
    stereo = np.stack([speech_like(2.5, 2), speech_like(2.5, 3)], axis=1)
    e = sn.evaluate([sn.DEFAULT_TUNING, OTHER], [(mono, 16000), (stereo, 16000)], jobs=2)
    assert [v["value"] for v in e["values"]] == [sn.DEFAULT_TUNING, OTHER]
    if not TOOL:
        pytest.skip("SOUNDNORMALIZER is not set")
    write_wav(tmp_path / "a.wav", mono)
    write_wav(tmp_path / "b.wav", stereo)
    t = tool_json("--on", str(tmp_path / "a.wav"), str(tmp_path / "b.wav"), "--evaluate",
                  sn.DEFAULT_TUNING, OTHER)
    for mine, theirs in zip(e["values"], t["values"]):
        assert mine["cost"] == theirs["cost"]
        for f, g in zip(mine["files"], theirs["files"]):
            assert f["before"] == g["before"]
            assert f["after"] == g["after"]
    # A fit on the folder: the tool's value, table and count.
    fitted = sn.fit([str(tmp_path)], fields="makeup,compressor-threshold", target_lufs=-18)
    t = tool_json("--on", str(tmp_path), "--fields", "makeup,compressor-threshold",
                  "--target-lufs", "-18")
    assert fitted["value"] == t["fitted"]
    assert fitted["evaluations"] == t["evaluations"]
    assert fitted["values"] == t["values"]
    # The budget as the tool's --max-evaluations.
    short = sn.fit([str(tmp_path)], fields="makeup,compressor-threshold", target_lufs=-18,
                   max_evaluations=5)
    t = tool_json("--on", str(tmp_path), "--fields", "makeup,compressor-threshold",
                  "--target-lufs", "-18", "--max-evaluations", "5")
    assert short["budget_spent"] and t["budget_spent"]
    assert (short["value"], short["evaluations"]) == (t["fitted"], t["evaluations"])


def test_classes_and_bad_inputs():
    speech = [(speech_like(2.0, s), 16000) for s in (4, 5)]
    music = [((np.sin(np.arange(32000) * 0.07) * 4000).astype(np.int16), 16000)]
    silent = (np.zeros(16000, np.int16), 16000)
    r = sn.fit(classes={"speech": speech, "music": music + [silent]}, fields="makeup")
    assert sorted(c["class"] for c in r["classes"]) == ["music", "speech"]
    assert [b["file"] for b in r["left_out"]] == ["array 3"]
    assert "no measurable loudness" in r["left_out"][0]["reason"]
    with pytest.raises(RuntimeError, match="no input of the set can be measured"):
        sn.fit([silent])
    for kwargs, message in (({"fields": "makeup,loudness"}, "unknown field"),
                            ({"target_lufs": 3.0}, "target_lufs"),
                            ({"base": "2.0/true/6"}, "invalid tuning"),
                            ({"max_evaluations": -1}, "max_evaluations")):
        with pytest.raises(ValueError, match=message):
            sn.fit(speech, **kwargs)
    with pytest.raises(ValueError, match="no such file"):
        sn.fit(["/nowhere/at/all.wav"])
    with pytest.raises(ValueError, match="at least one value"):
        sn.evaluate([], speech)


def test_the_gil_is_released_while_it_runs(tmp_path):
    """The fit reads its input from a FIFO that this thread fills only while the fit runs:
    with the GIL held by the fit, the writer could never run."""
    fifo = tmp_path / "in.wav"
    os.mkfifo(fifo)
    samples = speech_like(2.0, 7)
    wav = tmp_path / "data.wav"
    write_wav(wav, samples)
    result = {}

    def work():
        result["fit"] = sn.evaluate([sn.DEFAULT_TUNING], [str(fifo)], jobs=1)

    t = threading.Thread(target=work)
    t.start()
    with open(fifo, "wb") as f:  # blocks until the fit opens the FIFO
        f.write(wav.read_bytes())
    t.join()
    direct = sn.evaluate([sn.DEFAULT_TUNING], [(samples, 16000)])
    assert result["fit"]["values"][0]["files"][0]["after"] == \
        direct["values"][0]["files"][0]["after"]
