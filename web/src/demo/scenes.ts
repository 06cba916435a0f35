// The fourteen demonstrations: what each shows on the miniature desk, with
// its captions, its loop length and the moments of its still frames.
import { t } from "../i18n/language";
import {
  click,
  countdown,
  gaze,
  h,
  hide,
  hop,
  keys,
  keysTwice,
  mark,
  pet,
  pointerPath,
  select,
  show,
  stream,
  text,
  type,
  words,
  type Cue,
  type Scene,
} from "./stage";

export const SCENE_IDS = [
  "chat-shortcut", "panel", "focus", "copy-translate", "menu-translate", "snip", "file-transfer", "phone",
  "memory", "clipboard", "todo", "reminder", "teach", "make-pet",
] as const;
export type SceneId = (typeof SCENE_IDS)[number];

export interface KeyCaps {
  caps: string[];
  label: string;
}

export interface Shortcuts {
  chat: KeyCaps;
  vision: KeyCaps;
  panel: KeyCaps;
  clipboard: KeyCaps;
  copy: KeyCaps;
  mac: boolean;
}

// Texts of other features that the scenes borrow; looked up by name so a
// feature that is not in the catalogue yet shows nothing instead.
const borrowed = (key: string, args?: Record<string, string | number>) => t(key, args);

// The parts every desk has: the pointer, the key caps and the pet with its
// bubble.
function desk(doc: Document, ...parts: (HTMLElement | null)[]): HTMLElement {
  return h(
    doc,
    "div",
    ...parts,
    h(doc, "div.demo-pet-box.part:pet-box", h(doc, "div.part:pet"), h(doc, "div.demo-bubble.part:bubble", h(doc, "div.demo-bubble-text.part:bubble-text"))),
    h(doc, "div.demo-keys.part:keys"),
    h(doc, "div.demo-pointer.part:pointer"),
  );
}

function hidden(element: HTMLElement): HTMLElement {
  element.hidden = true;
  return element;
}

function windowBox(doc: Document, spec: string, title: string, ...body: (HTMLElement | string | null)[]): HTMLElement {
  return h(doc, `div.demo-window.${spec}`, h(doc, "div.demo-window-title", title), h(doc, "div.demo-window-body", ...body));
}

function menu(doc: Document, part: string, items: { part: string; label: string }[]): HTMLElement {
  return hidden(h(doc, `div.demo-menu.part:${part}`, ...items.map((item) => h(doc, `div.demo-menu-item.part:${item.part}`, item.label))));
}

// The bubble in its states: asking for input, thinking, answering.
const bubbleInput = (at: number): Cue[] => [show(at, "bubble"), mark(at, "bubble", "state", true, "input")];
const bubbleThinking = (at: number): Cue[] => [show(at, "bubble"), mark(at, "bubble", "state", true, "thinking"), text(at, "bubble-text", "")];
const bubbleAnswer = (at: number, reply: string, ms = 1200): Cue[] => [
  show(at, "bubble"),
  mark(at, "bubble", "state", true, "answer"),
  stream(at, "bubble-text", reply, ms),
];

// A right-click on the pet opening a menu.
const rightClickPet = (at: number, menuPart: string): Cue[] => [...pointerPath([{ at, x: 72, y: 70 }]), click(at + 500), show(at + 600, menuPart)];

function chatShortcut(keysOf: Shortcuts): Scene {
  const clicking = keysOf.chat.caps.length === 0;
  const say = t("demo.chatShortcut.say");
  return {
    id: "chat-shortcut",
    length: 7500,
    captions: [
      { at: 0, text: clicking ? t("demo.chatShortcut.step1Click") : t("demo.chatShortcut.step1", { key: keysOf.chat.label }) },
      { at: 1500, text: t("demo.chatShortcut.step2") },
      { at: 2650, text: t("demo.chatShortcut.step3") },
    ],
    stills: [1200, 2300, 5200],
    markup: (d) =>
      desk(d, windowBox(d, "demo-doc", t("demo.chatShortcut.doc"), h(d, "div.demo-lines", h(d, "span"), h(d, "span"), h(d, "span")))),
    cues: [
      ...(clicking ? [...pointerPath([{ at: 200, x: 72, y: 70 }]), click(800)] : [keys(300, keysOf.chat.caps)]),
      hop(1000),
      ...bubbleInput(1000),
      type(1500, "bubble-text", say, 11),
      pet(2700, "waving"),
      ...bubbleAnswer(2900, t("demo.chatShortcut.reply"), 1300),
      pet(4400, "jumping"),
    ],
  };
}

function panel(keysOf: Shortcuts): Scene {
  return {
    id: "panel",
    length: 7000,
    captions: [
      { at: 0, text: t("demo.panel.step1", { key: keysOf.panel.label }) },
      { at: 1700, text: t("demo.panel.step2") },
      { at: 4300, text: t("demo.panel.step3") },
    ],
    stills: [1200, 3000, 6000],
    markup: (d) =>
      desk(
        d,
        hidden(
          windowBox(
            d,
            "demo-side-panel.part:panel",
            t("demo.panel.title"),
            h(d, "p.demo-msg.demo-mine", t("demo.panel.msg1")),
            h(d, "p.demo-msg", t("demo.panel.msg2")),
            h(d, "p.demo-msg.demo-mine", t("demo.panel.msg3")),
          ),
        ),
      ),
    cues: [keys(300, keysOf.panel.caps), show(1000, "panel"), mark(1000, "panel", "in"), gaze(1100, { dx: 80, dy: 0 }), keys(4300, keysOf.panel.caps), mark(4900, "panel", "in", false), hide(5200, "panel"), gaze(5200, null)],
  };
}

function focus(): Scene {
  const item = t("focus.start");
  const ring: Cue = {
    at: 2900,
    apply: (d, elapsed) => d.part("clock")?.style.setProperty("--demo-progress", String(Math.min(1, elapsed / 3250))),
  };
  return {
    id: "focus",
    length: 9500,
    captions: [
      { at: 0, text: t("demo.focus.step1", { item }) },
      { at: 2300, text: t("demo.focus.step2") },
      { at: 6200, text: t("demo.focus.step3") },
    ],
    stills: [1800, 4200, 7400],
    markup: (d) =>
      desk(
        d,
        menu(d, "menu", [{ part: "menu-focus", label: item }, { part: "menu-other", label: t("todo.menuOpen") }]),
        hidden(h(d, "div.demo-clock.part:clock", h(d, "span.demo-clock-time.part:clock-time", "27:00"))),
        hidden(h(d, "div.demo-confetti.part:confetti")),
      ),
    cues: [
      ...rightClickPet(200, "menu"),
      ...pointerPath([{ at: 1400, x: 64, y: 46 }]),
      mark(1800, "menu-focus", "hot"),
      click(1900),
      hide(2300, "menu"),
      show(2300, "clock"),
      countdown(2900, "clock-time", ["21:36", "16:12", "10:48", "5:24", "0:00"], 650),
      ring,
      hide(2400, "pointer"),
      text(6200, "clock-time", "✓"),
      mark(6200, "clock", "cheer"),
      show(6200, "confetti"),
      pet(6200, "jumping"),
      ...bubbleAnswer(6500, borrowed("focus.done", { n: 5 }), 900),
    ],
  };
}

function copyTranslate(keysOf: Shortcuts): Scene {
  const [hold, key] = keysOf.copy.caps;
  return {
    id: "copy-translate",
    length: 8000,
    captions: [
      { at: 0, text: t("demo.copyTranslate.step1") },
      { at: 1500, text: t("demo.copyTranslate.step2", { key: keysOf.copy.label }) },
      { at: 4500, text: t("demo.copyTranslate.step3") },
    ],
    stills: [1450, 2450, 6400],
    markup: (d) => desk(d, windowBox(d, "demo-doc", "", words(d, t("demo.copyTranslate.source"), "source")), hidden(h(d, "button.demo-copy.part:copy", t("common.copy")))),
    cues: [
      select(200, "source", 150),
      keysTwice(1500, hold, key),
      pet(2300, "running"),
      ...bubbleThinking(2300),
      ...bubbleAnswer(4500, t("demo.copyTranslate.result"), 1200),
      show(5700, "copy"),
      pet(5800, "jumping"),
    ],
  };
}

function menuTranslate(): Scene {
  const item = t("menu.translateSelection");
  return {
    id: "menu-translate",
    length: 8500,
    captions: [
      { at: 0, text: t("demo.menuTranslate.step1") },
      { at: 1700, text: t("demo.menuTranslate.step2", { item }) },
      { at: 5000, text: t("demo.menuTranslate.step3") },
    ],
    stills: [1450, 4100, 7000],
    markup: (d) =>
      desk(
        d,
        windowBox(d, "demo-doc", "", words(d, t("demo.menuTranslate.source"), "source")),
        menu(d, "menu", [{ part: "menu-translate", label: item.split(/\s/)[0] || item }, { part: "menu-other", label: t("focus.start") }]),
        menu(d, "submenu", [{ part: "sub-translate", label: item }]),
        hidden(h(d, "button.demo-copy.part:copy", t("common.copy"))),
      ),
    cues: [
      select(200, "source", 130),
      ...rightClickPet(1700, "menu"),
      ...pointerPath([{ at: 2600, x: 64, y: 46 }]),
      show(2900, "submenu"),
      ...pointerPath([{ at: 3300, x: 45, y: 46 }]),
      mark(3700, "sub-translate", "hot"),
      click(3800),
      hide(4000, "menu", "submenu", "pointer"),
      ...bubbleThinking(4000),
      ...bubbleAnswer(5000, t("demo.menuTranslate.result"), 1100),
      show(6100, "copy"),
      pet(6300, "jumping"),
    ],
  };
}

function snip(keysOf: Shortcuts): Scene {
  const marquee: Cue = {
    at: 1300,
    apply: (d, elapsed) => {
      const box = d.part("marquee");
      if (!box) return;
      const p = Math.min(1, elapsed / 1000);
      box.hidden = false;
      box.style.width = `${Math.round(p * 34)}%`;
      box.style.height = `${Math.round(p * 30)}%`;
    },
  };
  // Without a snip key (the assistant not set up yet) the pet's menu starts it.
  const item = t("menu.snip");
  const byMenu = keysOf.vision.caps.length === 0;
  const start: Cue[] = byMenu
    ? [
        ...rightClickPet(0, "menu"),
        ...pointerPath([{ at: 650, x: 64, y: 46, ms: 300 }]),
        mark(950, "menu-snip", "hot"),
        click(1000),
        hide(1100, "menu"),
      ]
    : [keys(300, keysOf.vision.caps)];
  return {
    id: "snip",
    length: 8500,
    captions: [
      { at: 0, text: byMenu ? t("demo.menuTranslate.step2", { item }) : t("demo.snip.step1", { key: keysOf.vision.label }) },
      { at: 1300, text: t("demo.snip.step2") },
      { at: 2800, text: t("demo.snip.step3") },
    ],
    stills: [2400, 3900, 7000],
    markup: (d) =>
      desk(
        d,
        windowBox(d, "demo-chart", t("demo.snip.chart"), h(d, "div.demo-bars", h(d, "span"), h(d, "span"), h(d, "span"), h(d, "span"))),
        hidden(h(d, "div.demo-dim.part:dim")),
        hidden(h(d, "div.demo-marquee.part:marquee")),
        hidden(h(d, "div.demo-shot.part:shot")),
        byMenu ? menu(d, "menu", [{ part: "menu-snip", label: item }]) : null,
      ),
    cues: [
      ...start,
      show(1100, "dim"),
      ...pointerPath([{ at: 1100, x: 18, y: 24, ms: 200 }, { at: 1300, x: 52, y: 54, ms: 1000 }]),
      marquee,
      hide(2500, "dim", "marquee", "pointer"),
      ...bubbleInput(2500),
      show(2500, "shot"),
      type(2800, "bubble-text", t("demo.snip.ask"), 10),
      hide(4100, "shot"),
      ...bubbleAnswer(4300, t("demo.snip.reply"), 1400),
      pet(6000, "jumping"),
    ],
  };
}

function fileTransfer(): Scene {
  const dragged = (at: number, part: string): Cue => ({
    at,
    apply: (d, elapsed) => {
      const file = d.part(part);
      if (!file) return;
      const p = Math.min(1, elapsed / 700);
      file.style.transform = `translate(${p * 190}%, ${p * 160}%) scale(${1 - 0.4 * p})`;
      file.style.opacity = p >= 1 ? "0" : "1";
    },
  });
  return {
    id: "file-transfer",
    length: 9000,
    captions: [
      { at: 0, text: t("demo.files.step1") },
      { at: 2200, text: t("demo.files.step2") },
      { at: 4400, text: t("demo.files.step3") },
    ],
    stills: [1700, 3800, 7600],
    markup: (d) =>
      desk(
        d,
        windowBox(
          d,
          "demo-folder",
          t("demo.files.folder"),
          h(d, "div.demo-file.part:file1", t("demo.files.file1")),
          h(d, "div.demo-file.part:file2", t("demo.files.file2")),
        ),
        hidden(h(d, "div.demo-pile.part:pile", h(d, "span.part:pile-count", "1"))),
        hidden(
          windowBox(
            d,
            "demo-chat.part:chat",
            t("demo.files.chat"),
            h(d, "div.demo-drop.part:drop", t("demo.files.compose")),
            hidden(h(d, "div.demo-chip.part:both", t("demo.files.both"))),
            hidden(h(d, "p.demo-msg.demo-mine.part:request", "")),
            hidden(h(d, "p.demo-msg.part:reply", "")),
          ),
        ),
      ),
    cues: [
      ...pointerPath([
        { at: 200, x: 22, y: 38 },
        { at: 800, x: 72, y: 72, ms: 700 },
        { at: 2200, x: 22, y: 50 },
        { at: 2800, x: 72, y: 72, ms: 700 },
        { at: 4700, x: 72, y: 72, ms: 100 },
        { at: 5000, x: 30, y: 36, ms: 800 },
      ]),
      dragged(800, "file1"),
      show(1500, "pile"),
      hop(1500),
      pet(1500, "jumping"),
      dragged(2800, "file2"),
      text(3500, "pile-count", "2"),
      hop(3500),
      pet(3500, "jumping"),
      show(4400, "chat"),
      hide(5800, "pile", "drop", "pointer"),
      show(5800, "both"),
      pet(6000, "waving"),
      show(6400, "request"),
      type(6400, "request", t("demo.files.request"), 14),
      show(7600, "reply"),
      stream(7600, "reply", t("demo.files.reply"), 900),
    ],
  };
}

function phone(): Scene {
  const item = borrowed("phone.menu.start");
  const counted: Cue = {
    at: 6000,
    apply: (d, elapsed) => {
      const count = d.part("pile-count");
      if (count) count.textContent = String(Math.min(3, 1 + Math.floor(elapsed / 300)));
    },
  };
  return {
    id: "phone",
    length: 9200,
    captions: [
      { at: 0, text: t("demo.phone.step1", { item }) },
      { at: 2600, text: t("demo.phone.step2") },
      { at: 4700, text: t("demo.phone.step3") },
    ],
    stills: [2400, 4300, 7600],
    markup: (d) =>
      desk(
        d,
        menu(d, "menu", [{ part: "menu-phone", label: item }, { part: "menu-other", label: t("focus.start") }]),
        hidden(h(d, "div.demo-qr.part:qr", h(d, "div.demo-qr-code"), h(d, "small", borrowed("phone.scan")))),
        hidden(
          h(
            d,
            "div.demo-phone.part:phone",
            h(d, "div.demo-phone-screen.part:phone-screen", h(d, "div.demo-photos", h(d, "span.part:photo1"), h(d, "span"), h(d, "span"))),
          ),
        ),
        hidden(
          h(
            d,
            "div.demo-offer.part:offer",
            h(d, "span", borrowed("phone.photos.other", { n: 3 })),
            h(d, "button.part:accept", borrowed("phone.accept")),
            h(d, "button", borrowed("phone.reject")),
          ),
        ),
        hidden(h(d, "div.demo-pile.part:pile", h(d, "span.part:pile-count", "1"))),
      ),
    cues: [
      ...rightClickPet(200, "menu"),
      ...pointerPath([{ at: 1300, x: 64, y: 46 }]),
      mark(1600, "menu-phone", "hot"),
      click(1700),
      hide(1900, "menu", "pointer"),
      show(1900, "qr"),
      show(2600, "phone"),
      mark(2600, "phone", "scanning"),
      mark(3300, "phone", "scanning", false),
      mark(3300, "phone-screen", "page"),
      mark(3800, "photo1", "picked"),
      mark(4300, "phone-screen", "waiting"),
      hide(4700, "qr"),
      show(4700, "offer"),
      ...pointerPath([{ at: 5000, x: 60, y: 36 }]),
      click(5600),
      mark(5600, "accept", "hot"),
      hide(5900, "offer", "pointer"),
      mark(6000, "phone-screen", "flying"),
      show(6000, "pile"),
      counted,
      pet(6900, "jumping"),
      mark(6900, "phone-screen", "done"),
    ],
  };
}

function memory(): Scene {
  const title = t("memory.title");
  return {
    id: "memory",
    length: 8500,
    captions: [
      { at: 0, text: t("demo.memory.step1") },
      { at: 2300, text: t("demo.memory.step2") },
      { at: 4600, text: t("demo.memory.step3", { title }) },
    ],
    stills: [1200, 3800, 6500],
    markup: (d) =>
      desk(
        d,
        hidden(h(d, "div.demo-receipt.part:receipt", h(d, "span", t("bubble.remembered")), h(d, "button", t("common.undo")))),
        hidden(
          windowBox(
            d,
            "demo-memory.part:memory",
            title,
            h(d, "p.demo-entry", t("demo.memory.item1")),
            h(d, "p.demo-entry", t("demo.memory.item2")),
            h(d, "p.demo-entry.part:fresh", t("demo.memory.item3")),
          ),
        ),
      ),
    cues: [
      ...bubbleInput(200),
      type(300, "bubble-text", t("demo.memory.say"), 12),
      ...bubbleAnswer(2300, t("demo.memory.reply"), 1100),
      show(3500, "receipt"),
      show(4600, "memory"),
      mark(4900, "fresh", "fresh"),
    ],
  };
}

function clipboard(keysOf: Shortcuts): Scene {
  const query = t("demo.clipboard.query");
  const filter: Cue = {
    at: 1850,
    apply: (d, elapsed) => {
      const typed = Array.from(query).slice(0, Math.floor(elapsed / 240)).join("").toLowerCase();
      d.root.querySelectorAll<HTMLElement>(".demo-clip").forEach((row) => {
        row.hidden = typed !== "" && !(row.dataset.text ?? "").toLowerCase().includes(typed);
      });
    },
  };
  const row = (d: Document, label: string, meta: string, kind: string) => {
    const item = h(d, `div.demo-clip.demo-clip-${kind}`, h(d, "span", label), h(d, "small", meta));
    item.dataset.text = label;
    return item;
  };
  return {
    id: "clipboard",
    length: 7400,
    captions: [
      { at: 0, text: t("demo.clipboard.step1", { key: keysOf.clipboard.label }) },
      { at: 1850, text: t("demo.clipboard.step2") },
      { at: 4700, text: t("demo.clipboard.step3") },
    ],
    stills: [1200, 3500, 6000],
    markup: (d) =>
      desk(
        d,
        windowBox(
          d,
          "demo-chat",
          t("demo.clipboard.room"),
          h(d, "p.demo-msg", t("demo.clipboard.ask")),
          h(d, "div.demo-compose.part:compose", t("demo.clipboard.placeholder")),
          hidden(h(d, "span.demo-badge.part:pasted", t("demo.clipboard.pasted"))),
        ),
        hidden(
          windowBox(
            d,
            "demo-clipboard.part:panel",
            "",
            h(d, "div.demo-search.part:search", t("demo.clipboard.searchPlaceholder")),
            h(
              d,
              "div.demo-chips",
              h(d, "span.demo-chip-on", t("demo.clipboard.all")),
              h(d, "span", t("demo.clipboard.text")),
              h(d, "span", t("demo.clipboard.image")),
            ),
            row(d, t("demo.clipboard.item1"), t("demo.clipboard.item1Meta"), "text"),
            row(d, t("demo.clipboard.image"), t("demo.clipboard.imgMeta"), "image"),
            row(d, t("demo.clipboard.link"), t("demo.clipboard.linkMeta"), "link"),
            row(d, t("demo.clipboard.item2"), t("demo.clipboard.item1Meta"), "text"),
            row(d, t("demo.clipboard.item3"), t("demo.clipboard.item3Meta"), "text"),
          ),
        ),
      ),
    cues: [
      keys(300, keysOf.clipboard.caps),
      show(900, "panel"),
      type(1850, "search", query, 1000 / 240),
      mark(1850, "search", "typing"),
      filter,
      keys(4400, ["↵"]),
      hide(4700, "panel"),
      text(4700, "compose", t("demo.clipboard.item2")),
      mark(4700, "compose", "filled"),
      show(4800, "pasted"),
      hide(5800, "pasted"),
    ],
  };
}

function todo(): Scene {
  const item = t("todo.menuOpen");
  const tidy = t("todo.aiTidy");
  const draft = (d: Document, index: number) =>
    h(d, `label.demo-draft.part:draft${index}`, h(d, "span.demo-box", "✓"), h(d, "span", t(`demo.todo.draft${index}`)), h(d, "small", t(`demo.todo.draft${index}When`)));
  return {
    id: "todo",
    length: 12500,
    captions: [
      { at: 0, text: t("demo.todo.step1", { item }) },
      { at: 2100, text: t("demo.todo.step2") },
      { at: 5600, text: t("demo.todo.step3", { tidy }) },
    ],
    stills: [1600, 4300, 9600],
    markup: (d) =>
      desk(
        d,
        menu(d, "menu", [{ part: "menu-todo", label: item }, { part: "menu-other", label: t("focus.start") }]),
        hidden(
          windowBox(
            d,
            "demo-todo.part:card",
            t("demo.todo.title"),
            h(d, "div.demo-todo-row", h(d, "span.demo-box"), t("demo.todo.row1")),
            h(d, "div.demo-compose.part:field", h(d, "span.part:typed"), hidden(h(d, "span.demo-chip.part:when", t("demo.todo.sayWhen")))),
            hidden(h(d, "p.demo-note.part:added", borrowed("todo.added", { title: t("demo.todo.say") }))),
            hidden(h(d, "p.demo-paragraph.part:paragraph", t("demo.todo.paragraph"))),
            hidden(h(d, "button.demo-key.part:tidy", tidy)),
            hidden(h(d, "div.demo-drafts.part:drafts", draft(d, 1), draft(d, 2), draft(d, 3))),
            hidden(h(d, "p.demo-note.part:tidied", borrowed("todo.aiAdded", { n: 3 }))),
          ),
        ),
      ),
    cues: [
      ...rightClickPet(200, "menu"),
      ...pointerPath([{ at: 1100, x: 64, y: 46 }]),
      mark(1500, "menu-todo", "hot"),
      click(1600),
      hide(1800, "menu", "pointer"),
      show(1800, "card"),
      type(2100, "typed", t("demo.todo.say"), 12),
      show(3800, "when"),
      mark(3800, "field", "recognised"),
      show(4600, "added"),
      text(4600, "typed", ""),
      hide(4600, "when"),
      hide(5600, "added"),
      show(5600, "paragraph"),
      show(6300, "tidy"),
      ...pointerPath([{ at: 6300, x: 40, y: 60 }]),
      click(6900),
      hide(7200, "tidy", "paragraph"),
      show(7400, "drafts"),
      click(8800),
      hide(9200, "drafts", "pointer"),
      show(9200, "tidied"),
      pet(9300, "jumping"),
    ],
  };
}

function reminder(): Scene {
  const choice = (d: Document, key: string, at: string) => h(d, "div.demo-choice", h(d, "span", borrowed(key)), h(d, "small", at));
  return {
    id: "reminder",
    length: 10000,
    captions: [
      { at: 0, text: t("demo.reminder.step1") },
      { at: 2100, text: t("demo.reminder.step2") },
      { at: 3800, text: t("demo.reminder.step3") },
    ],
    stills: [1200, 3300, 7400],
    markup: (d) =>
      desk(
        d,
        h(d, "div.demo-desk-clock.part:clock", "14:58"),
        hidden(
          h(
            d,
            "div.demo-due.part:due",
            h(d, "strong", t("demo.reminder.what")),
            h(d, "div.demo-due-keys", h(d, "button", borrowed("todo.menuDone")), h(d, "button.part:snooze", borrowed("todo.snooze"))),
            hidden(
              h(
                d,
                "div.demo-choices.part:choices",
                choice(d, "todo.in10", "15:10"),
                choice(d, "todo.in60", "16:00"),
                choice(d, "todo.tonight", "20:00"),
                choice(d, "todo.tomorrowMorning", "09:00"),
              ),
            ),
          ),
        ),
      ),
    cues: [
      ...bubbleInput(200),
      type(300, "bubble-text", t("demo.reminder.say"), 12),
      ...bubbleAnswer(2100, t("demo.reminder.reply"), 1100),
      hide(3800, "bubble"),
      countdown(4000, "clock", ["14:58", "14:59", "15:00"], 700),
      mark(5400, "clock", "due"),
      pet(5600, "jumping"),
      show(5800, "due"),
      ...pointerPath([{ at: 6300, x: 66, y: 40 }]),
      click(6900),
      show(7000, "choices"),
    ],
  };
}

// The hub and an AI assistant's window, shared by teaching and new pets.
function aiWindow(d: Document): HTMLElement {
  return hidden(
    windowBox(
      d,
      "demo-ai.part:ai",
      t("demo.ai.title"),
      hidden(h(d, "p.demo-msg.demo-mine.part:pasted", t("demo.ai.pasted"))),
      h(d, "p.demo-msg.demo-mine.part:ask", ""),
      hidden(h(d, "p.demo-msg.part:working", "")),
      hidden(h(d, "p.demo-msg.part:done", t("demo.ai.done"))),
    ),
  );
}

function copyPopup(d: Document): HTMLElement {
  return hidden(h(d, "div.demo-popup.part:popup", h(d, "div.demo-code"), h(d, "button.part:copy-line", t("nesto.copyLine"))));
}

function teach(): Scene {
  return {
    id: "teach",
    length: 10000,
    captions: [
      { at: 0, text: t("demo.teach.step1", { button: "+" }) },
      { at: 2400, text: t("demo.teach.step2") },
      { at: 6400, text: t("demo.teach.step3") },
    ],
    stills: [2000, 5800, 8000],
    markup: (d) =>
      desk(
        d,
        windowBox(
          d,
          "demo-hub",
          t("nesto.teach"),
          h(d, "div.demo-tiles", h(d, "span.demo-tile"), h(d, "span.demo-tile"), h(d, "span.demo-tile.demo-plus.part:plus", "+")),
          hidden(
            h(
              d,
              "div.demo-trick.part:trick",
              h(d, "strong", t("demo.teach.trick")),
              h(d, "button.part:try", t("demo.teach.try")),
              h(d, "button.part:keep", t("demo.teach.keep")),
            ),
          ),
        ),
        copyPopup(d),
        aiWindow(d),
      ),
    cues: [
      ...pointerPath([
        { at: 300, x: 33, y: 36 },
        { at: 1300, x: 30, y: 58 },
        { at: 6800, x: 22, y: 74 },
        { at: 8000, x: 38, y: 74 },
      ]),
      click(800),
      show(900, "popup"),
      click(1800),
      mark(1800, "copy-line", "hot"),
      hide(2300, "popup"),
      show(2400, "ai"),
      show(2500, "pasted"),
      type(3000, "ask", t("demo.teach.ask"), 14),
      show(4400, "working"),
      stream(4400, "working", t("demo.teach.working"), 800),
      show(5400, "done"),
      hide(6400, "ai"),
      show(6400, "trick"),
      click(7300),
      pet(7400, "jumping"),
      click(8500),
      mark(8600, "keep", "hot"),
    ],
  };
}

function makePet(): Scene {
  const item = t("nesto.makePetMenu");
  return {
    id: "make-pet",
    length: 10500,
    examplePet: true,
    captions: [
      { at: 0, text: t("demo.makePet.step1", { item }) },
      { at: 3000, text: t("demo.makePet.step2") },
      { at: 7400, text: t("demo.makePet.step3") },
    ],
    stills: [1100, 6800, 9200],
    markup: (d) => {
      const root = desk(
        d,
        windowBox(
          d,
          "demo-hub",
          "",
          h(d, "div.demo-roster", h(d, "span.demo-tile"), hidden(h(d, "span.demo-tile.demo-new.part:new-pet", t("demo.makePet.name"))), h(d, "span.demo-tile.demo-plus", "+")),
        ),
        menu(d, "menu", [{ part: "menu-make", label: item }]),
        copyPopup(d),
        aiWindow(d),
      );
      root.querySelector<HTMLElement>('[data-part="pet-box"]')!.hidden = true;
      return root;
    },
    cues: [
      ...pointerPath([
        { at: 300, x: 14, y: 62 },
        { at: 1300, x: 22, y: 52 },
        { at: 2100, x: 30, y: 58 },
      ]),
      click(800),
      show(900, "menu"),
      mark(1700, "menu-make", "hot"),
      click(1800),
      hide(1900, "menu"),
      show(2000, "popup"),
      click(2500),
      mark(2500, "copy-line", "hot"),
      hide(2900, "popup", "pointer"),
      show(3000, "ai"),
      show(3100, "pasted"),
      type(3500, "ask", t("demo.makePet.ask"), 14),
      show(5200, "working"),
      stream(5200, "working", t("demo.makePet.working"), 900),
      show(6300, "done"),
      hide(7400, "ai"),
      show(7400, "new-pet"),
      mark(7400, "new-pet", "fresh"),
      show(8000, "pet-box"),
      pet(8200, "waving"),
    ],
  };
}

const SCENES: Readonly<Record<SceneId, (keysOf: Shortcuts) => Scene>> = {
  "chat-shortcut": chatShortcut,
  panel,
  focus,
  "copy-translate": copyTranslate,
  "menu-translate": menuTranslate,
  snip,
  "file-transfer": fileTransfer,
  phone,
  memory,
  clipboard,
  todo,
  reminder,
  teach,
  "make-pet": makePet,
};

export function buildScene(id: string, keysOf: Shortcuts): Scene {
  const make = SCENES[(SCENE_IDS as readonly string[]).includes(id) ? (id as SceneId) : "chat-shortcut"];
  return make(keysOf);
}

