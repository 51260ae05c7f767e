// SPDX-License-Identifier: Apache-2.0
// Playback of before and after with an instant A/B switch (Web Audio), and beside them the
// output of a pinned tuning ('pinned', ab.js) with a switch between it and 'after'.
//
// Both versions play at once from the same start time and offset, each through its own
// gain; the switch swaps the two gains at the context's current time, so the other version
// carries on at exactly the same sample. 'before' is the input as soundnormalizer
// .decodePreview gives it; 'after' is the library's output WAV read back by the same
// audio helpers (SoundNormalizerAudio), so what plays is the processed file itself.
(function () {
  "use strict";

  // The most that is held for playback: two float copies of each version.
  const MAX_SECONDS = 300;

  function toAudioBuffer(channels, sampleRate, frames) {
    const buffer = new AudioBuffer({ length: Math.max(1, frames), numberOfChannels: channels.length, sampleRate });
    channels.forEach((data, ch) => buffer.copyToChannel(data.length > frames ? data.subarray(0, frames) : data, ch));
    return buffer;
  }

  // The processed WAV read back by the page's audio helpers (the parser that reads the
  // input files), its first `frames` frames as floats per channel (full scale 1.0).
  async function decodeOutput(wav, frames) {
    const Audio = window.SoundNormalizerAudio;
    if (!Audio || !Audio.openSource) throw new Error("the audio helpers are not loaded");
    const decoder = await Audio.openSource({ kind: "blob", blob: wav });
    const f = decoder.format;
    const total = Math.min(frames, f.frames);
    const channels = [];
    for (let c = 0; c < f.channels; ++c) channels.push(new Float32Array(total));
    let done = 0;
    while (done < total) {
      const block = await decoder.read(Math.min(1 << 16, total - done));
      if (block.frames === 0) break;
      const data = block.floats || block.ints;
      const scale = block.floats ? 1 : 1 / 2147483648;
      for (let i = 0, k = 0; i < block.frames; ++i) {
        for (let c = 0; c < f.channels; ++c, ++k) channels[c][done + i] = data[k] * scale;
      }
      done += block.frames;
    }
    return { sampleRate: f.sampleRate, channels, frames: done };
  }

  class Player {
    constructor({ sn, onMessage, onPosition, onState }) {
      this.sn = sn;
      this.onMessage = onMessage || (() => {});
      this.onPosition = onPosition || (() => {});
      this.onState = onState || (() => {});
      this.context = null;
      this.buffers = { before: null, after: null, pinned: null };
      this.loaded = { after: null, pinned: null }; // the WAV Blob each buffer was read from
      this.which = "before";
      this.playing = false;
      this.offset = 0; // seconds: where playback starts or stopped
      this.loop = { on: false, from: 0, to: 0 };
      this.nodes = null;
      this.generation = 0;
      this.frames = 0;
      this.sampleRate = 0;
      this.emit();
    }

    emit() {
      this.onState({
        canPlay: !!this.buffers.before,
        canSwitch: !!(this.buffers.before && this.buffers.after),
        canSwitchTunings: !!(this.buffers.before && this.buffers.after && this.buffers.pinned),
        playing: this.playing,
        which: this.which,
      });
    }

    duration() {
      return this.sampleRate ? this.frames / this.sampleRate : 0;
    }

    // A new file: its first MAX_SECONDS decoded for 'before'.
    async setBefore(file) {
      const generation = ++this.generation;
      this.stop();
      this.buffers = { before: null, after: null, pinned: null };
      this.loaded = { after: null, pinned: null };
      this.which = "before";
      this.offset = 0;
      this.pendingAfter = null;
      this.pendingPinned = null;
      this.totalFrames = 0;
      this.emit();
      this.onMessage("preparing playback\u2026");
      try {
        const preview = await this.sn.decodePreview(file, { maxSeconds: MAX_SECONDS });
        if (generation !== this.generation) return;
        this.sampleRate = preview.sampleRate;
        this.frames = preview.frames;
        this.buffers.before = toAudioBuffer(preview.before, preview.sampleRate, preview.frames);
        this.showHeld();
        if (this.pendingAfter) await this.setAfter(this.pendingAfter);
        if (this.pendingPinned) await this.setPinned(this.pendingPinned);
      } catch (err) {
        if (generation !== this.generation) return;
        this.onMessage("Playback unavailable: " + (err && err.message ? err.message : String(err)));
      }
      this.emit();
    }

    // The length of the whole file, once known: says when playback holds only its start.
    setTotalFrames(frames) {
      this.totalFrames = frames;
      this.showHeld();
    }

    showHeld() {
      if (!this.buffers.before) return;
      const seconds = (this.frames / this.sampleRate).toFixed(1);
      this.onMessage(
        this.totalFrames > this.frames
          ? "Playback holds the first " + seconds + " s of " + (this.totalFrames / this.sampleRate).toFixed(1) +
              " s (at most " + MAX_SECONDS + " s are held for listening)."
          : "Ready to play " + seconds + " s."
      );
    }

    // The processed file (the WAV Blob of processFile), read back for 'after'.
    async setAfter(wav) {
      if (!this.buffers.before) {
        this.pendingAfter = wav;
        return;
      }
      this.pendingAfter = null;
      const generation = this.generation;
      try {
        const decoded = await decodeOutput(wav, this.frames);
        if (generation !== this.generation) return;
        this.buffers.after = toAudioBuffer(decoded.channels, decoded.sampleRate, this.frames);
        this.loaded.after = wav;
        if (this.playing) this.restartAt(this.position());
      } catch (err) {
        this.onMessage("Playback of the processed file unavailable: " + (err && err.message ? err.message : String(err)));
      }
      this.emit();
    }

    // The output of the pinned tuning (a WAV Blob), read back as 'after' is; null drops it.
    async setPinned(wav) {
      if (!wav) {
        this.pendingPinned = null;
        this.buffers.pinned = null;
        this.loaded.pinned = null;
        if (this.which === "pinned") this.select("after");
        if (this.playing) this.restartAt(this.position());
        this.emit();
        return;
      }
      if (!this.buffers.before) {
        this.pendingPinned = wav;
        return;
      }
      this.pendingPinned = null;
      const generation = this.generation;
      try {
        const decoded = await decodeOutput(wav, this.frames);
        if (generation !== this.generation) return;
        this.buffers.pinned = toAudioBuffer(decoded.channels, decoded.sampleRate, this.frames);
        this.loaded.pinned = wav;
        if (this.playing) this.restartAt(this.position());
      } catch (err) {
        this.onMessage("Playback of the pinned tuning unavailable: " + (err && err.message ? err.message : String(err)));
      }
      this.emit();
    }

    ensureContext() {
      if (!this.context) this.context = new AudioContext({ sampleRate: this.sampleRate || undefined });
      if (this.context.state === "suspended") this.context.resume();
      return this.context;
    }

    // Where the listener is at the context's time `at` (now by default), in seconds of the
    // file, and how many times playback has come back to the loop's start since the sources
    // started. The sources start a little after they are scheduled: until then the position
    // is the one they start from.
    timeline(at) {
      if (!this.playing || !this.nodes) return { position: this.offset, passes: 0 };
      const now = at === undefined ? this.context.currentTime : at;
      const elapsed = Math.max(0, now - this.nodes.startedAt);
      let p = this.nodes.offset + elapsed;
      let passes = 0;
      const l = this.activeLoop();
      if (l && p >= l.to) {
        const length = l.to - l.from;
        passes = Math.floor((p - l.from) / length);
        p = l.from + ((p - l.from) % length);
      }
      return { position: Math.min(p, this.duration()), passes };
    }

    position(at) {
      return this.timeline(at).position;
    }

    loopPasses(at) {
      return this.timeline(at).passes;
    }

    activeLoop() {
      const l = this.loop;
      const d = this.duration();
      if (!l.on) return null;
      const from = Math.max(0, Math.min(l.from, d));
      const to = Math.max(0, Math.min(l.to > 0 ? l.to : d, d));
      return to - from > 0.01 ? { from, to } : null;
    }

    play() {
      if (!this.buffers.before || this.playing) return;
      const ctx = this.ensureContext();
      let at = this.offset >= this.duration() - 0.001 ? 0 : this.offset;
      const l = this.activeLoop();
      if (l && (at < l.from || at >= l.to)) at = l.from;
      this.startNodes(ctx, at);
      this.playing = true;
      this.tick();
      this.emit();
    }

    startNodes(ctx, at) {
      const when = ctx.currentTime + 0.03;
      const l = this.activeLoop();
      const nodes = { startedAt: when, offset: at, sources: {}, gains: {} };
      for (const name of ["before", "after", "pinned"]) {
        const buffer = this.buffers[name];
        if (!buffer) continue;
        const source = new AudioBufferSourceNode(ctx, { buffer });
        if (l) {
          source.loop = true;
          source.loopStart = l.from;
          source.loopEnd = l.to;
        }
        const gain = new GainNode(ctx, { gain: name === this.which ? 1 : 0 });
        source.connect(gain).connect(ctx.destination);
        source.start(when, at);
        nodes.sources[name] = source;
        nodes.gains[name] = gain;
      }
      nodes.sources.before.onended = () => {
        if (this.nodes === nodes) {
          this.nodes = null;
          this.playing = false;
          this.offset = 0;
          this.emit();
          this.onPosition(0, this.activeLoop());
        }
      };
      this.nodes = nodes;
    }

    stopNodes() {
      if (!this.nodes) return;
      const nodes = this.nodes;
      this.nodes = null;
      for (const s of Object.values(nodes.sources)) {
        s.onended = null;
        try {
          s.stop();
        } catch (_) {
          /* never started */
        }
        s.disconnect();
      }
    }

    restartAt(seconds) {
      this.stopNodes();
      this.startNodes(this.context, seconds);
    }

    stop() {
      if (this.playing) this.offset = this.position();
      this.stopNodes();
      this.playing = false;
      this.emit();
    }

    toggle() {
      if (this.playing) this.stop();
      else this.play();
    }

    // The other version, from this very sample on.
    switchAB() {
      if (!this.buffers.after) return;
      this.select(this.which === "before" ? "after" : "before");
    }

    // The current tuning's output and the pinned tuning's, one for the other at this sample.
    switchTunings() {
      if (!this.buffers.after || !this.buffers.pinned) return;
      this.select(this.which === "pinned" ? "after" : "pinned");
    }

    // The version heard: every source keeps running, only the gains change.
    select(name) {
      this.which = name;
      if (this.nodes) {
        const t = this.context.currentTime;
        for (const [n, gain] of Object.entries(this.nodes.gains)) {
          gain.gain.setValueAtTime(n === this.which ? 1 : 0, t);
        }
      }
      this.emit();
    }

    // A loop switched on while the position is outside it moves playback to the loop's
    // start, as audio editors do; inside it, playback carries on from where it is.
    setLoop(on, from, to) {
      const p = this.position();
      this.loop = { on, from: Number(from) || 0, to: Number(to) || 0 };
      if (this.playing) {
        const l = this.activeLoop();
        this.restartAt(l && (p < l.from || p >= l.to) ? l.from : p);
      }
      this.onPosition(this.position(), this.activeLoop());
    }

    seek(seconds) {
      const s = Math.max(0, Math.min(seconds, this.duration()));
      if (this.playing) this.restartAt(s);
      else this.offset = s;
      this.onPosition(s, this.activeLoop());
    }

    tick() {
      if (!this.playing) return;
      this.onPosition(this.position(), this.activeLoop());
      requestAnimationFrame(() => this.tick());
    }
  }

  window.snPlayer = { Player, MAX_SECONDS, decodeOutput };
})();
