import { describe, expect, it } from "vitest";
import { readingTime, Typewriter } from "./typewriter";

const PACE = { cps: 30, maxCps: 60, backlog: 24 };

// Runs frames of `step` seconds until `seconds` have passed.
function run(writer: Typewriter, seconds: number, step = 1 / 60): void {
  for (let elapsed = 0; elapsed < seconds - 1e-9; elapsed += step) writer.advance(step);
}

describe("Typewriter", () => {
  it("shows a short stream at 30 characters a second and a backlog at 60", () => {
    const writer = new Typewriter(PACE);
    writer.push("0123456789");
    run(writer, 0.2);
    expect(writer.visible).toBe("012345");
    run(writer, 0.15);
    expect(writer.visible).toBe("0123456789");

    const backlog = new Typewriter(PACE);
    backlog.push("x".repeat(100));
    run(backlog, 0.5);
    expect(backlog.visible.length).toBe(30);
  });

  it("shows the rest of a finished answer within 1.2 seconds", () => {
    const writer = new Typewriter(PACE);
    writer.push("a".repeat(40));
    writer.finish("a".repeat(40));
    run(writer, 1.2);
    expect(writer.drained).toBe(true);

    // A rest below the backlog still goes faster than 30 a second when
    // 1.2 s would not suffice at that pace.
    const slow = new Typewriter({ cps: 5, maxCps: 5, backlog: 1000 });
    slow.push("b".repeat(24));
    slow.finish("b".repeat(24));
    run(slow, 1.21);
    expect(slow.drained).toBe(true);
  });

  it("queues only the unseen rest of a final answer that continues the stream", () => {
    const writer = new Typewriter(PACE);
    writer.push("Hello");
    run(writer, 1);
    writer.push(" wor");
    writer.finish("Hello world");
    expect(writer.visible).toBe("Hello");
    expect(writer.queued).toBe(" world");
  });

  it("replaces the shown text at once when the final answer was rewritten", () => {
    const writer = new Typewriter(PACE);
    writer.push("draft text");
    run(writer, 1);
    writer.finish("Something else");
    expect(writer.visible).toBe("Something else");
    expect(writer.drained).toBe(true);
  });

  it("rewinds to the given text, dropping what waits", () => {
    const writer = new Typewriter(PACE);
    writer.push("abcdef");
    writer.rewind("ab");
    expect([writer.visible, writer.waiting]).toEqual(["ab", 0]);
  });

  it("shows the stopped text only when nothing was streamed", () => {
    const empty = new Typewriter(PACE);
    empty.stop("Stopped");
    expect([empty.visible, empty.drained]).toEqual(["Stopped", true]);

    const partial = new Typewriter(PACE);
    partial.push("half");
    partial.stop("Stopped");
    run(partial, 1);
    expect(partial.visible).toBe("half");
  });

  it("counts characters, not UTF-16 units", () => {
    const writer = new Typewriter(PACE);
    writer.push("😀😀");
    writer.advance(1 / 30);
    expect(writer.visible).toBe("😀");
  });
});

describe("readingTime", () => {
  it.each([
    [30, 8_000],
    [100, 16_400],
    [2_000, 60_000],
    [5, 8_000],
  ])("keeps a %i-character answer for %i ms", (characters, ms) => {
    expect(readingTime("字".repeat(characters), 8_000)).toBe(ms);
  });
});
