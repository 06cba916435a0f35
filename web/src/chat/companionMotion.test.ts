import { afterEach, describe, expect, it } from "vitest";
import { companionMotion } from "./companionMotion";

afterEach(() => {
  document.head.querySelectorAll("style").forEach((style) => style.remove());
  document.documentElement.removeAttribute("style");
});

function styleSheet(text: string): void {
  const style = document.createElement("style");
  style.textContent = text;
  document.head.append(style);
}

describe("companionMotion", () => {
  it("reads each constant from its own custom property of the root", () => {
    styleSheet(`:root {
      --brain-reminder-jump-ms: 950; --brain-curious-ms: 1100; --brain-stiffness: 270;
      --brain-damping: 25; --brain-fade-ms: 120; --brain-read-ms: 8000;
      --brain-cps: 30; --brain-cps-max: 60; --brain-backlog: 24; --brain-dot-ms: .8s;
    }`);
    expect(companionMotion()).toEqual({
      reminderJumpMs: 950,
      curiousMs: 1100,
      stiffness: 270,
      damping: 25,
      fadeMs: 120,
      readMs: 8000,
      cps: 30,
      maxCps: 60,
      backlog: 24,
    });
  });

  it("reads an undefined or non-numeric property as 0", () => {
    styleSheet(":root { --brain-cps: 42.5; --brain-backlog: none; }");
    document.documentElement.style.setProperty("--brain-damping", "  7 ");
    const motion = companionMotion();
    expect(motion.cps).toBe(42.5);
    expect(motion.damping).toBe(7);
    expect(motion.backlog).toBe(0);
    expect(motion.readMs).toBe(0);
  });
});
