// The 24-hour dial of the pet's timed rules: midnight at the top, the
// night shaded, a dot for each daily rule, a ring for each hourly one, the
// rules a draft would add drawn as pending, and a hand at the current time.
// The time and the caption under it stand in the half of the face the hand
// is not in, so the hand never runs through them.
import { clockOfDay, clockText, plural, t } from "../../i18n/language";
import type { Clock } from "./lcd";
import type { Layer, Rule, TeachingDraft } from "./teaching";

const SVG = "http://www.w3.org/2000/svg";
const SIZE = 120;
const CENTRE = SIZE / 2;
const FACE = 52;
const DOT = 44;
const NIGHT_FROM = 19 * 60;
const NIGHT_TO = 7 * 60;
// The sizes of the caption and the time, and their baselines from the
// centre in the upper half of the face and in the lower one: the wider
// caption nearest the middle, where there is most room between the ticks.
const CAPTION_PX = 8;
const TIME_PX = 12;
const UPPER = { time: -19, caption: -7 };
const LOWER = { time: 29, caption: 14 };
// The width a caption may take between the hour ticks at a baseline, from
// the edge of its letters farthest from the centre.
export function captionRoom(baseline: number, px = CAPTION_PX): number {
  const edge = baseline < 0 ? baseline - px : baseline + 2;
  return 2 * Math.floor(Math.sqrt((FACE - 10) ** 2 - edge ** 2));
}

export interface DialMark {
  kind: "dot" | "ring";
  at: string;
  label: string;
  pending: boolean;
  minute: number | null; // minutes after midnight of a daily rule
}

// About how wide `text` is drawn at `px`: a full em for the wide letters of
// Chinese, Japanese and Korean, a little over half an em for the rest.
export function captionWidth(text: string, px = CAPTION_PX): number {
  let ems = 0;
  for (const letter of text) ems += /[\u1100-\u11ff\u2e80-\ua4cf\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/u.test(letter) ? 1 : 0.56;
  return ems * px;
}

// The length a caption is squeezed to so that it stays inside the ticks, or
// null when it fits as it is.
export function captionSqueeze(text: string, room: number, px = CAPTION_PX): number | null {
  return captionWidth(text, px) > room ? room : null;
}

// Whether the hand at a time of day points into the upper half of the face
// (from 18:00 round midnight to 06:00), where the text must keep out of.
export function handUp(minute: number): boolean {
  return Math.cos(((minute % 1440) / 1440) * 2 * Math.PI) >= 0;
}

// Minutes after midnight of "HH:MM", or null for anything else.
export function minuteOfDay(at: string): number | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(at);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  return hours < 24 && minutes < 60 ? hours * 60 + minutes : null;
}

// The point of the dial at a time of day, `radius` from the centre;
// midnight is straight up and the day runs clockwise.
export function dialPoint(minute: number, radius: number): { x: number; y: number } {
  const angle = ((minute % 1440) / 1440) * 2 * Math.PI;
  return { x: CENTRE + radius * Math.sin(angle), y: CENTRE - radius * Math.cos(angle) };
}

function markOf(rule: Rule, pending: boolean): DialMark | null {
  if (rule.when.type !== "clock") return null;
  const at = rule.when.at;
  const hourly = at.startsWith("*");
  const minute = hourly ? null : minuteOfDay(at);
  if (!hourly && minute === null) return null;
  return { kind: hourly ? "ring" : "dot", at, label: rule.label || rule.id, pending, minute };
}

// The layer's clock rules, then those the draft adds.
export function dialMarks(layer: Layer, draft: TeachingDraft | null): DialMark[] {
  const marks = layer.rules.map((rule) => markOf(rule, false));
  if (draft) {
    for (const id of draft.addedRules) {
      const rule = draft.preview.rules.find((r) => r.id === id);
      if (rule) marks.push(markOf(rule, true));
    }
  }
  return marks.filter((mark): mark is DialMark => mark !== null);
}

function arcPath(from: number, to: number, radius: number): string {
  const start = dialPoint(from, radius);
  const end = dialPoint(to, radius);
  const span = (to - from + 1440) % 1440;
  return `M ${start.x} ${start.y} A ${radius} ${radius} 0 ${span > 720 ? 1 : 0} 1 ${end.x} ${end.y}`;
}

export class TimerDial {
  readonly element: HTMLElement;
  private readonly svg: SVGSVGElement;
  private layer: Layer = { actions: {}, rules: [] };
  private draft: TeachingDraft | null = null;
  private session: string | null = null;
  private cancel: (() => void) | null = null;

  constructor(
    private readonly doc: Document,
    private readonly clock: Clock,
    private readonly now: () => Date = () => new Date(),
  ) {
    this.element = doc.createElement("figure");
    this.element.className = "pet-dial";
    this.svg = doc.createElementNS(SVG, "svg");
    this.svg.setAttribute("viewBox", `0 0 ${SIZE} ${SIZE}`);
    this.element.append(this.svg);
  }

  show(layer: Layer, draft: TeachingDraft | null): void {
    this.layer = layer;
    this.draft = draft;
    this.draw();
  }

  // The running focus session's line, which the caption shows in place of
  // the timers while it lasts; null between sessions.
  showSession(line: string | null): void {
    if (line === this.session) return;
    this.session = line;
    if (this.cancel) this.draw();
  }

  stop(): void {
    this.cancel?.();
    this.cancel = null;
  }

  private node<K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string | number>): SVGElementTagNameMap[K] {
    const element = this.doc.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    return element;
  }

  private squeeze(text: SVGTextElement, length: number | null): void {
    if (length === null) return;
    text.setAttribute("textLength", String(length));
    text.setAttribute("lengthAdjust", "spacingAndGlyphs");
  }

  private draw(): void {
    const now = this.now();
    const parts: SVGElement[] = [
      this.node("circle", { class: "pet-dial-face", cx: CENTRE, cy: CENTRE, r: FACE }),
      this.node("path", { class: "pet-dial-night", d: arcPath(NIGHT_FROM, NIGHT_TO, FACE - 3) }),
    ];
    for (let hour = 0; hour < 24; hour++) {
      const major = hour % 6 === 0;
      const outer = dialPoint(hour * 60, FACE);
      const inner = dialPoint(hour * 60, FACE - (major ? 8 : 4));
      parts.push(this.node("line", { class: major ? "pet-dial-tick major" : "pet-dial-tick", x1: inner.x, y1: inner.y, x2: outer.x, y2: outer.y }));
    }
    const marks = dialMarks(this.layer, this.draft);
    marks.forEach((mark, index) => {
      const point = mark.kind === "dot" ? dialPoint(mark.minute!, DOT) : null;
      const shape = point
        ? this.node("circle", { cx: point.x, cy: point.y, r: 3.5 })
        : this.node("circle", { cx: CENTRE, cy: CENTRE, r: DOT - 6 - 3 * index, fill: "none" });
      shape.setAttribute("class", `pet-dial-mark ${mark.kind}${mark.pending ? " pending" : ""}`);
      const title = this.node("title", {});
      title.textContent = `${clockOfDay(mark.at)} · ${mark.label}`;
      shape.append(title);
      parts.push(shape);
    });
    const minute = now.getHours() * 60 + now.getMinutes();
    const tip = dialPoint(minute, FACE - 10);
    parts.push(this.node("line", { class: "pet-dial-hand", x1: CENTRE, y1: CENTRE, x2: tip.x, y2: tip.y }));
    const place = handUp(minute) ? LOWER : UPPER;
    const time = this.node("text", { class: "pet-dial-time", x: CENTRE, y: CENTRE + place.time, "text-anchor": "middle" });
    time.textContent = clockText(now);
    this.squeeze(time, captionSqueeze(time.textContent, captionRoom(place.time, TIME_PX), TIME_PX));
    const timers = this.layer.rules.filter((rule) => rule.when.type === "clock").length;
    const count = this.node("text", { class: "pet-dial-count", x: CENTRE, y: CENTRE + place.caption, "text-anchor": "middle" });
    count.textContent = this.session ?? (timers ? plural("nesto.timedCount", timers) : t("nesto.noTimers"));
    this.squeeze(count, captionSqueeze(count.textContent, captionRoom(place.caption)));
    parts.push(time, count);
    this.svg.replaceChildren(...parts);

    // Drawn again at the next full minute.
    this.stop();
    const wait = 60_000 - (now.getSeconds() * 1000 + now.getMilliseconds());
    this.cancel = this.clock.after(wait, () => this.draw());
  }
}
