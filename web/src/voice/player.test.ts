import { describe, expect, it } from "vitest";
import { SpeechPlayer, SpeechReceiver, decodePcm } from "./player";
import { FakeAudio, pcmBase64 } from "./testAudio";

describe("decodePcm", () => {
  it.each([
    ["zero", [0x00, 0x00], [0]],
    ["little-endian low byte first", [0x01, 0x00], [1 / 32768]],
    ["high byte carries the sign", [0x00, 0x80], [-1]],
    ["largest positive", [0xff, 0x7f], [32767 / 32768]],
    ["minus one", [0xff, 0xff], [-1 / 32768]],
    ["odd byte count drops the last byte", [0x00, 0x40, 0x7f], [0.5]],
    ["a single byte is no sample", [0x05], []],
  ])("%s", (_name, bytes, samples) => {
    expect([...decodePcm(new Uint8Array(bytes))]).toEqual(samples);
  });

  it("reads a view that starts inside a larger buffer", () => {
    const whole = new Uint8Array([0x99, 0x00, 0xc0]);
    expect([...decodePcm(whole.subarray(1))]).toEqual([-0.5]);
  });
});

function setUp() {
  const audio = new FakeAudio();
  let made = 0;
  const changes: boolean[] = [];
  const player = new SpeechPlayer(
    () => {
      made += 1;
      return audio;
    },
    (speaking) => changes.push(speaking),
  );
  const receiver = new SpeechReceiver(player);
  const part = (part: unknown, samples: number[] | string, rate?: number) =>
    receiver.receive({
      method: "speech.audio",
      params: { audio: typeof samples === "string" ? samples : pcmBase64(samples), part, ...(rate ? { rate } : {}) },
    });
  return { audio, player, receiver, changes, part, made: () => made };
}

describe("speech playback", () => {
  it("plays parts back to back at their rates, with one start and one end of speaking", () => {
    const { audio, changes, part, made } = setUp();
    audio.currentTime = 10;
    part(1, new Array(2400).fill(1000));
    part(2, new Array(4800).fill(1000), 48000);
    part(3, new Array(1200).fill(-1000));
    expect(made()).toBe(1);
    const [a, b, c] = audio.sources;
    expect(a.startedAt).toBeCloseTo(10.05);
    expect(a.buffer!.rate).toBe(24000);
    expect(b.buffer!.rate).toBe(48000);
    expect(b.startedAt).toBeCloseTo(10.15);
    expect(c.startedAt).toBeCloseTo(10.25);
    expect(c.buffer!.samples[0]).toBeCloseTo(-1000 / 32768);
    expect(changes).toEqual([true]);

    a.end();
    b.end();
    expect(changes).toEqual([true]);
    c.end();
    expect(changes).toEqual([true, false]);
    expect(audio.suspends).toBe(1);
  });

  it("plays in arrival order: a lower part number that arrives later still goes last", () => {
    const { audio, part } = setUp();
    part(5, [100, 100]);
    part(4, [200, 200]);
    const [first, second] = audio.sources;
    expect(first.buffer!.samples[0]).toBeCloseTo(100 / 32768);
    expect(second.startedAt!).toBeGreaterThan(first.startedAt!);
  });

  it("after a gap the next part starts with the lead time again, not at the old schedule", () => {
    const { audio, part } = setUp();
    part(1, new Array(240).fill(1));
    audio.sources[0].end();
    audio.currentTime = 30;
    part(2, [1, 1]);
    expect(audio.sources[1].startedAt).toBeCloseTo(30.05);
  });

  it("a stop silences what sounds, drops what is queued and drops the late parts of that speech", () => {
    const { audio, receiver, changes, part } = setUp();
    part(1, [1, 2]);
    part(2, [1, 2]);
    part(3, [1, 2]);
    receiver.receive({ method: "speech.stop", params: {} });
    expect(audio.sources.every((s) => s.stopped && s.onended === null)).toBe(true);
    expect(changes).toEqual([true, false]);

    part(3, [1, 2]);
    expect(audio.sources).toHaveLength(3);
    part(4, [1, 2]);
    expect(audio.sources).toHaveLength(4);
    // Scheduling starts afresh after the stop.
    expect(audio.sources[3].startedAt).toBeCloseTo(0.05);
    expect(changes).toEqual([true, false, true]);
  });

  it("a stop while silent sends no change", () => {
    const { receiver, changes } = setUp();
    receiver.receive({ method: "speech.stop", params: {} });
    expect(changes).toEqual([]);
  });

  it("ignores parts without sound, without a number, and other methods", () => {
    const { receiver, changes, part, made } = setUp();
    part(1, btoa("\x05"));
    part(0, [1, 2]);
    part(undefined, [1, 2]);
    part(2, "");
    part(3, "%%% not base64");
    receiver.receive({ method: "speech.other", params: { audio: pcmBase64([1]), part: 4 } });
    receiver.receive(null);
    expect(made()).toBe(0);
    expect(changes).toEqual([]);
  });

  it("a refused resume still schedules the part", async () => {
    const { audio, part, changes } = setUp();
    audio.refuseResume = true;
    part(1, [1, 2]);
    await Promise.resolve();
    expect(audio.sources).toHaveLength(1);
    expect(changes).toEqual([true]);
  });
});
