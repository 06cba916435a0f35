// The tip card in the bubble: one short usage tip with its buttons. A tip
// that opened the bubble goes away by itself after its reading time; one
// that came into an open bubble stays until the user answers.
import { emit, invoke } from "../bridge";
import { element } from "../chat/pageKit";
import { t } from "../i18n/language";
import { DEMO_LIST, tipSettings, tipsOff, tipText } from "../tips/tips";

export interface TipCardHooks {
  // Whether the bubble is in its tip state (then dismissing closes it).
  inTipState(): boolean;
  closeBubble(): void;
  pointerOver(): boolean;
  resize(): void;
  readMs: number;
}

export interface TipCard {
  show(id: string, autoHide: boolean): void;
  hide(): void;
  dispose(): void;
}

const LONGEST_MS = 60_000;
const RETRY_MS = 1_000;

// The time a tip stays: the bubble's reading time, plus 120 ms for every
// character beyond 30, at most a minute.
export function tipReadingMs(text: string, readMs: number): number {
  return Math.min(LONGEST_MS, readMs + Math.max(0, [...text].length - 30) * 120);
}

// Buttons start hidden and are shown only with their tip, so nothing can
// press one while no tip stands behind it.
function button(name: string): HTMLButtonElement {
  const node = element("button", "bubble-tip-button", { type: "button", [name]: "" });
  node.hidden = true;
  return node;
}

export function tipCard(slot: HTMLElement, hooks: TipCardHooks): TipCard {
  const text = element("p", "bubble-tip-text", { "data-tip-text": "" });
  text.style.whiteSpace = "pre-line";
  const buttons = element("div", "bubble-tip-buttons");
  const showHow = button("data-tip-show");
  showHow.textContent = t("tip.show");
  const setup = button("data-tip-setup");
  const ok = button("data-tip-ok");
  const off = button("data-tip-off");
  off.textContent = t("tip.off");
  buttons.append(showHow, setup, ok, off);
  slot.replaceChildren(text, buttons);

  let current = "";
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Each show counts, so a text that arrives for an older tip is dropped.
  let shown = 0;

  const stopTimer = () => {
    clearTimeout(timer);
    timer = undefined;
  };

  function hide(): void {
    shown += 1;
    stopTimer();
    slot.hidden = true;
    slot.removeAttribute("data-tip-id");
    for (const node of [showHow, setup, ok, off]) node.hidden = true;
    current = "";
  }

  function dismiss(): void {
    const closes = hooks.inTipState();
    hide();
    hooks.resize();
    if (closes) hooks.closeBubble();
  }

  function arm(ms: number): void {
    stopTimer();
    timer = setTimeout(() => {
      timer = undefined;
      if (hooks.pointerOver()) return arm(RETRY_MS);
      if (hooks.inTipState()) dismiss();
    }, ms);
  }

  // The text needs the shortcuts of the settings first; until it is in,
  // nothing of the tip shows, so its buttons never stand without it.
  function show(id: string, autoHide: boolean): void {
    hide();
    const run = shown;
    void tipSettings().then((settings) => {
      if (run !== shown) return;
      current = id;
      const hello = id === "hello";
      text.textContent = tipText(id, settings);
      showHow.hidden = !DEMO_LIST.includes(id);
      setup.hidden = !(hello || id === "double-click");
      setup.textContent = hello ? t("tip.startSetup") : t("tip.setup");
      ok.textContent = hello ? t("tip.exploreFirst") : t("tip.ok");
      ok.hidden = false;
      off.hidden = hello;
      slot.setAttribute("data-tip-id", id);
      slot.hidden = false;
      hooks.resize();
      if (autoHide && !hello) arm(tipReadingMs(text.textContent, hooks.readMs));
    });
  }

  const quiet = () => {};
  // A click that arrives with no tip current (a stale event, a script) must
  // not fall through to some other place of the hub.
  const whenShown = (act: () => void) => () => {
    if (current) act();
  };
  showHow.addEventListener("click", whenShown(() => {
    const id = current;
    dismiss();
    invoke("open_nesto").catch(quiet);
    emit("nesto-block", "pet").catch(quiet);
    emit("skill-book-open", id).catch(quiet);
  }));
  setup.addEventListener("click", whenShown(() => {
    const hello = current === "hello";
    dismiss();
    invoke("open_nesto").catch(quiet);
    if (hello) emit("guide-open", null).catch(quiet);
    else emit("companion-open", false).catch(quiet);
  }));
  ok.addEventListener("click", whenShown(dismiss));
  off.addEventListener("click", whenShown(() => {
    dismiss();
    void tipsOff(true);
  }));

  slot.hidden = true;
  return { show, hide, dispose: hide };
}
