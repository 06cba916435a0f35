// Speech playback in the pet page: parts of raw PCM arrive from the host as
// the `speech` event and sound back to back through one audio context.
import { base64ToBytes } from "../base64";

export const DEFAULT_RATE = 24000;
// The least time between scheduling a part and hearing it, so that a part
// scheduled "now" is not clipped at its start.
const LEAD_SECONDS = 0.05;

// Signed 16-bit little-endian mono samples as floats in [-1, 1). A trailing
// odd byte is no sample and is left out.
export function decodePcm(bytes: Uint8Array): Float32Array<ArrayBuffer> {
  const count = Math.floor(bytes.length / 2);
  const view = new DataView(bytes.buffer, bytes.byteOffset, count * 2);
  const samples = new Float32Array(count);
  for (let i = 0; i < count; i++) samples[i] = view.getInt16(i * 2, true) / 32768;
  return samples;
}

// Standard base64 into bytes; text that is not base64 gives null.
export function decodeBase64(text: string): Uint8Array | null {
  try {
    return base64ToBytes(text);
  } catch {
    return null;
  }
}

// The part of the Web Audio context the player uses.
export interface SpeechContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  createBuffer(channels: number, length: number, rate: number): AudioBuffer;
  createBufferSource(): AudioBufferSourceNode;
  resume(): Promise<void>;
  suspend(): Promise<void>;
}

export class SpeechPlayer {
  private context: SpeechContext | null = null;
  private readonly sounding = new Set<AudioBufferSourceNode>();
  private nextStart = 0;

  // `speakingChanged` hears every turn between silence and sound.
  constructor(
    private readonly makeContext: () => SpeechContext,
    private readonly speakingChanged: (speaking: boolean) => void,
  ) {}

  get speaking(): boolean {
    return this.sounding.size > 0;
  }

  // Queues one part after everything already scheduled.
  play(bytes: Uint8Array, rate: number): void {
    const samples = decodePcm(bytes);
    if (samples.length === 0) return;
    // Made at the first part, never before: the page may never speak.
    if (!this.context) {
      try {
        this.context = this.makeContext();
      } catch (error) {
        console.warn("no audio output for speech:", error);
        return;
      }
    }
    const context = this.context;
    context.resume().catch(() => {});
    let buffer: AudioBuffer;
    try {
      buffer = context.createBuffer(1, samples.length, rate);
    } catch {
      // A rate the audio system cannot play: the part is lost, not the page.
      return;
    }
    buffer.copyToChannel(samples, 0);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const start = Math.max(this.nextStart, context.currentTime + LEAD_SECONDS);
    this.nextStart = start + buffer.duration;
    source.onended = () => this.ended(source);
    const wasSilent = this.sounding.size === 0;
    this.sounding.add(source);
    source.start(start);
    if (wasSilent) this.speakingChanged(true);
  }

  // Silences everything at once and forgets the queue.
  stop(): void {
    const wasSpeaking = this.sounding.size > 0;
    for (const source of this.sounding) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // Already over.
      }
    }
    this.sounding.clear();
    this.nextStart = 0;
    if (wasSpeaking) this.speakingChanged(false);
    this.context?.suspend().catch(() => {});
  }

  private ended(source: AudioBufferSourceNode): void {
    if (!this.sounding.delete(source) || this.sounding.size > 0) return;
    this.nextStart = 0;
    this.speakingChanged(false);
    this.context?.suspend().catch(() => {});
  }
}

interface SpeechEvent {
  method?: unknown;
  params?: { audio?: unknown; part?: unknown; rate?: unknown } | null;
}

// The pet page's reading of the `speech` event. Part numbers keep rising for
// as long as the page lives, so a stop drops every part numbered at or below
// the highest one seen: those still on their way belong to the stopped
// speech, later ones to new speech.
export class SpeechReceiver {
  private highest = 0;
  private cutOff = 0;

  constructor(readonly player: SpeechPlayer) {}

  receive(event: unknown): void {
    const { method, params } = (event ?? {}) as SpeechEvent;
    if (method === "speech.stop") {
      this.stop();
      return;
    }
    if (method !== "speech.audio" || !params) return;
    const { audio, part, rate } = params;
    if (typeof audio !== "string" || audio === "" || typeof part !== "number" || !(part > 0)) return;
    this.highest = Math.max(this.highest, part);
    if (part <= this.cutOff) return;
    const bytes = decodeBase64(audio);
    if (!bytes) return;
    this.player.play(bytes, typeof rate === "number" && rate > 0 ? rate : DEFAULT_RATE);
  }

  // Silences the pet and drops the parts of what was being said.
  stop(): void {
    this.cutOff = this.highest;
    this.player.stop();
  }
}
