// A Web Audio context for tests: it records what is scheduled and lets the
// test move its clock and end parts by hand.
import type { SpeechContext } from "./player";

export interface FakeSource {
  buffer: { samples: Float32Array; rate: number; duration: number } | null;
  startedAt: number | null;
  stopped: boolean;
  onended: (() => void) | null;
  end(): void;
}

export class FakeAudio implements SpeechContext {
  currentTime = 0;
  readonly destination = {} as AudioNode;
  readonly sources: FakeSource[] = [];
  resumes = 0;
  suspends = 0;
  refuseResume = false;

  createBuffer(_channels: number, length: number, rate: number): AudioBuffer {
    const samples = new Float32Array(length);
    return {
      duration: length / rate,
      length,
      sampleRate: rate,
      copyToChannel: (from: Float32Array) => samples.set(from),
      samples,
      rate,
    } as unknown as AudioBuffer;
  }

  createBufferSource(): AudioBufferSourceNode {
    const source: FakeSource & Record<string, unknown> = {
      buffer: null,
      startedAt: null,
      stopped: false,
      onended: null,
      connect: () => {},
      start: (when: number) => (source.startedAt = when),
      stop: () => (source.stopped = true),
      end: () => source.onended?.(),
    };
    this.sources.push(source);
    return source as unknown as AudioBufferSourceNode;
  }

  resume(): Promise<void> {
    this.resumes += 1;
    return this.refuseResume ? Promise.reject(new Error("not allowed")) : Promise.resolve();
  }

  suspend(): Promise<void> {
    this.suspends += 1;
    return Promise.resolve();
  }
}

// Little-endian 16-bit samples as the host sends them: base64 text.
export function pcmBase64(samples: number[]): string {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  samples.forEach((value, i) => view.setInt16(i * 2, value, true));
  return btoa(String.fromCharCode(...bytes));
}
