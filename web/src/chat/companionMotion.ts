// The motion and typing timings of the pet and the bubble, kept as custom
// properties of the style sheet so they are set in one place.
import "./companionMotion.css";

export interface CompanionMotion {
  reminderJumpMs: number;
  curiousMs: number;
  stiffness: number;
  damping: number;
  fadeMs: number;
  readMs: number;
  cps: number;
  maxCps: number;
  backlog: number;
}

const PROPERTIES: Readonly<Record<keyof CompanionMotion, string>> = {
  reminderJumpMs: "--brain-reminder-jump-ms",
  curiousMs: "--brain-curious-ms",
  stiffness: "--brain-stiffness",
  damping: "--brain-damping",
  fadeMs: "--brain-fade-ms",
  readMs: "--brain-read-ms",
  cps: "--brain-cps",
  maxCps: "--brain-cps-max",
  backlog: "--brain-backlog",
};

// The nine constants as the document root's computed style has them; a
// property the page's style sheets leave undefined (or not numeric) reads 0.
export function companionMotion(): CompanionMotion {
  const style = getComputedStyle(document.documentElement);
  const read = (property: string): number => {
    const value = Number.parseFloat(style.getPropertyValue(property));
    return Number.isFinite(value) ? value : 0;
  };
  const entries = Object.entries(PROPERTIES).map(([key, property]) => [key, read(property)]);
  return Object.fromEntries(entries) as unknown as CompanionMotion;
}
