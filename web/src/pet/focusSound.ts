// The focus timer's sounds on the pet page: the chime at the end of a focus
// or a break, and the background sound while a focus runs. Everything is
// made in the page with Web Audio; the audio context sleeps while silent.

export type Ambient = "off" | "noise" | "rain" | "pages" | string;

export interface SoundClock {
  after(ms: number, run: () => void): () => void;
}

export interface FocusSound {
  chime(kind: "finished" | "break-over", volume: number): void;
  // The background sound to play now: a kind and a volume, or none.
  ambient(kind: Ambient | null, volume: number): void;
  stop(): void;
}

// Two tones each, the second a little later.
export const CHIMES = {
  finished: [
    { hz: 880, at: 0 },
    { hz: 1318.5, at: 0.18 },
  ],
  "break-over": [
    { hz: 784, at: 0 },
    { hz: 1046.5, at: 0.16 },
  ],
} as const;

const CHIME_PEAK = 0.25;
const AMBIENT_PEAK = 0.35;
const CHIME_HOLD_MS = 1800;
const SUSPEND_AFTER_CHIME_MS = 1850;
const SUSPEND_AFTER_AMBIENT_MS = 1700;
const LOOP_SECONDS = 2;

interface Playing {
  kind: string;
  volume: number;
  master: GainNode;
  sources: AudioScheduledSourceNode[];
  cancel: () => void;
}

export function focusSound(
  makeContext: () => AudioContext,
  clock: SoundClock,
  random: () => number = Math.random,
): FocusSound {
  let context: AudioContext | null = null;
  let playing: Playing | null = null;
  let chimingUntil = 0;
  let cancelSuspend: (() => void) | null = null;

  function ready(): AudioContext {
    context ??= makeContext();
    cancelSuspend?.();
    cancelSuspend = null;
    void context.resume?.().catch(() => {});
    return context;
  }

  // Put to sleep after a while, unless something sounds by then.
  function suspendLater(ms: number): void {
    cancelSuspend?.();
    cancelSuspend = clock.after(ms, () => {
      cancelSuspend = null;
      if (!context || playing || context.currentTime < chimingUntil) return;
      void context.suspend?.().catch(() => {});
    });
  }

  function noiseBuffer(audio: AudioContext, smooth: boolean): AudioBuffer {
    const length = Math.round(audio.sampleRate * LOOP_SECONDS);
    const buffer = audio.createBuffer(1, length, audio.sampleRate);
    const data = buffer.getChannelData(0);
    let s = 0;
    for (let i = 0; i < length; i++) {
      const r = random() * 2 - 1;
      if (smooth) {
        s = (s + 0.02 * r) / 1.02;
        data[i] = 3.5 * s;
      } else {
        data[i] = r;
      }
    }
    return buffer;
  }

  function chime(kind: "finished" | "break-over", volume: number): void {
    const audio = ready();
    const now = audio.currentTime;
    const peak = (volume / 100) * CHIME_PEAK;
    for (const tone of CHIMES[kind]) {
      const start = now + tone.at;
      const osc = audio.createOscillator();
      osc.type = "sine";
      osc.frequency.value = tone.hz;
      const gain = audio.createGain();
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(peak, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 1.4);
      osc.connect(gain).connect(audio.destination);
      osc.start(start);
      osc.stop(start + 1.5);
    }
    chimingUntil = Math.max(chimingUntil, now + CHIME_HOLD_MS / 1000);
    suspendLater(SUSPEND_AFTER_CHIME_MS);
  }

  // A page-turning swish: a short burst of noise whose colour slides down.
  function swish(audio: AudioContext, master: GainNode): AudioScheduledSourceNode {
    const start = audio.currentTime;
    const source = audio.createBufferSource();
    source.buffer = noiseBuffer(audio, false);
    const band = audio.createBiquadFilter();
    band.type = "bandpass";
    band.frequency.setValueAtTime(2500, start);
    band.frequency.linearRampToValueAtTime(900, start + 0.35);
    const loud = audio.createGain();
    loud.gain.setValueAtTime(0.0001, start);
    loud.gain.linearRampToValueAtTime(1, start + 0.06);
    loud.gain.exponentialRampToValueAtTime(0.001, start + 0.45);
    source.connect(band).connect(loud).connect(master);
    source.start(start);
    source.stop(start + 0.5);
    return source;
  }

  function begin(kind: string, volume: number): Playing {
    const audio = ready();
    const now = audio.currentTime;
    const master = audio.createGain();
    master.gain.setValueAtTime(0, now);
    master.gain.linearRampToValueAtTime((volume / 100) * AMBIENT_PEAK, now + 2);
    master.connect(audio.destination);
    const sources: AudioScheduledSourceNode[] = [];
    let cancel = () => {};
    if (kind === "noise" || kind === "rain") {
      const source = audio.createBufferSource();
      source.buffer = noiseBuffer(audio, kind === "noise");
      source.loop = true;
      if (kind === "noise") {
        source.connect(master);
      } else {
        const band = audio.createBiquadFilter();
        band.type = "bandpass";
        band.frequency.value = 1800;
        band.Q.value = 0.6;
        const level = audio.createGain();
        level.gain.value = 0.75;
        const drift = audio.createOscillator();
        drift.frequency.value = 0.12;
        const depth = audio.createGain();
        depth.gain.value = 0.25;
        drift.connect(depth).connect(level.gain);
        source.connect(band).connect(level).connect(master);
        drift.start(now);
        sources.push(drift);
      }
      source.start(now);
      sources.push(source);
    } else {
      let stopNext = clock.after(1500, function next() {
        swish(audio, master);
        stopNext = clock.after(5000 + random() * 7000, next);
      });
      cancel = () => stopNext();
    }
    return { kind, volume, master, sources, cancel };
  }

  function end(sound: Playing): void {
    if (!context) return;
    const now = context.currentTime;
    sound.cancel();
    sound.master.gain.cancelScheduledValues(now);
    sound.master.gain.setValueAtTime(sound.master.gain.value, now);
    sound.master.gain.linearRampToValueAtTime(0, now + 1.5);
    for (const source of sound.sources) source.stop(now + 1.6);
  }

  function ambient(kind: Ambient | null, volume: number): void {
    const wanted = kind && kind !== "off" ? kind : null;
    if (playing && wanted === playing.kind && volume === playing.volume) return;
    if (playing) {
      end(playing);
      playing = null;
      if (!wanted) suspendLater(SUSPEND_AFTER_AMBIENT_MS);
    }
    if (wanted) playing = begin(wanted, volume);
  }

  return {
    chime,
    ambient,
    stop() {
      ambient(null, 0);
    },
  };
}
