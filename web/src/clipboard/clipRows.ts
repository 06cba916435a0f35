// The clipboard panel's list: one row per clip found (pinned ones first, set
// apart), the current row the keyboard and the footer act on, the page of
// rows after it, and the searches that fill it. It owns the clips listed,
// whether more are to be had, the current row and its searches.
import { ICONS, iconSvg, type IconName } from "../icons";
import { element, textElement } from "../chat/pageKit";
import { clockFormat, dateLocale, t } from "../i18n/language";
import type { ClipSelection } from "./clipSelection";
import { clipSearches, clipTitle, dimensions, formatBytes, SEARCH_PAGE, sourceLabel, type ClipSummary, type Command, type Filter } from "./settings";

// The time of a clip: only the time for today, else month, day and time.
export function clipTime(at: number, now = new Date()): string {
  const date = new Date(at);
  const today = date.toDateString() === now.toDateString();
  const options: Intl.DateTimeFormatOptions = today ? clockFormat() : { month: "short", day: "numeric", ...clockFormat() };
  return date.toLocaleString(dateLocale() || undefined, options);
}

// The second line of a row.
export function clipMeta(clip: ClipSummary, now = new Date()): string {
  if (clip.kind === "text") return `${sourceLabel(clip.source)} · ${clipTime(clip.at, now)}`;
  return [
    clip.ocrPreview ? dimensions(clip) : "",
    clip.bytes !== undefined ? formatBytes(clip.bytes) : "",
    sourceLabel(clip.source),
    clipTime(clip.at, now),
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

// A button with one of the drawn icons, or with a short text of its own.
export function iconButton(className: string, icon: IconName | string, label: string): HTMLButtonElement {
  const node = element("button", className, { type: "button", "aria-label": label, title: label });
  if (icon in ICONS) node.append(iconSvg(document, icon as IconName, 13));
  else node.textContent = icon;
  return node;
}

function kindIcon(icon: IconName): HTMLElement {
  const span = element("span", "clip-icon");
  span.append(iconSvg(document, icon, 13));
  return span;
}

export interface RowsHooks {
  call: Command;
  query(): string;
  filter(): Filter;
  selection: ClipSelection;
  // Whether recording is on: the empty list says how to turn it on.
  recording(): boolean;
  alive(): boolean;
  fail(error: unknown): void;
  // A click on a row outside the choosing mode.
  paste(clip: ClipSummary): void;
  remove(clip: ClipSummary, index: number): void;
  openMenu(index: number, button: HTMLElement): void;
  enable(): void;
  // The list or its current row changed.
  changed(): void;
  // A button of the list that had the focus (Turn on recording, Show more)
  // went with a redraw; the keys must stay in the panel.
  focusLost(): void;
}

export interface ClipRows {
  readonly element: HTMLElement;
  readonly list: readonly ClipSummary[];
  readonly current: number;
  currentClip(): ClipSummary | undefined;
  // The row of the current clip, when it is drawn.
  currentRow(): HTMLElement | null;
  setCurrent(index: number): void;
  makeCurrent(index: number): void;
  // The arrows: the next or the previous row becomes current, in view.
  step(by: 1 | -1): void;
  // A new search (or the next page); the row of `keep` stays current when the
  // current clip is gone.
  search(append?: boolean, keep?: number): Promise<void>;
  draw(): void;
  // Turns the choice of a row over in the choosing mode.
  toggle(index: number, shift: boolean): void;
  dispose(): void;
}

export function clipRows(hooks: RowsHooks): ClipRows {
  const { selection } = hooks;
  const listBox = element("div", "clip-list", { id: "clip-results", role: "listbox", "aria-label": t("clip.title") });
  let list: ClipSummary[] = [];
  let more = false;
  let current = 0;
  const searches = clipSearches(hooks.call, hooks.alive, hooks.fail);
  const currentClip = () => list[current];

  function draw(): void {
    const hadFocus = listBox.contains(document.activeElement);
    listBox.replaceChildren();
    let sawPinned = false;
    list.forEach((clip, index) => {
      const line = element("div", "clip-row");
      if (sawPinned && !clip.pinned) {
        line.classList.add("clip-group-start");
        sawPinned = false;
      }
      if (clip.pinned) sawPinned = true;
      const isCurrent = index === current;
      const row = element("button", "clip-item", {
        type: "button",
        role: "option",
        id: `clip-${clip.id}`,
        "aria-selected": String(isCurrent),
        tabindex: "-1",
      });
      if (isCurrent) line.classList.add("clip-current");
      if (selection.selecting) {
        const box = element("input", "clip-check", { type: "checkbox", tabindex: "-1", "aria-hidden": "true" });
        box.checked = selection.has(clip.id);
        row.append(box);
        if (box.checked) line.classList.add("clip-selected");
      }
      if (clip.kind === "image" && clip.thumb) row.append(element("img", "clip-thumb", { src: clip.thumb, alt: "" }));
      else row.append(clip.kind === "image" ? kindIcon("picture") : clip.link ? kindIcon("link") : textElement("span", "clip-icon", "¶"));
      const title = clipTitle(clip);
      const texts = element("span", "clip-texts");
      texts.append(textElement("span", "clip-title", title), textElement("span", "clip-meta", clipMeta(clip)));
      row.append(texts);
      if (clip.pinned) row.append(element("span", "clip-pin", { title: t("clip.pinned") }));
      row.addEventListener("focus", () => makeCurrent(index));
      row.addEventListener("click", (event) => {
        if (selection.selecting) toggle(index, event.shiftKey);
        else {
          current = index;
          hooks.paste(clip);
        }
      });
      line.append(row);
      if (!selection.selecting) {
        const quick = iconButton("clip-quick-delete", "trash", `${t("clip.delete")} · ${title}`);
        quick.title = `${t("clip.delete")} (Ctrl+Del)`;
        quick.addEventListener("focus", () => makeCurrent(index));
        quick.addEventListener("click", () => hooks.remove(clip, index));
        const menu = iconButton("clip-more", "···", `${t("clip.more")} · ${title}`);
        menu.addEventListener("focus", () => makeCurrent(index));
        menu.addEventListener("click", () => hooks.openMenu(index, menu));
        line.append(quick, menu);
      }
      listBox.append(line);
    });
    if (list.length === 0) {
      const filtered = hooks.query() !== "" || hooks.filter() !== "all";
      const key = filtered ? "clip.noMatch" : hooks.recording() ? "clip.empty" : "clip.intro";
      listBox.append(textElement("p", "clip-empty", t(key)));
    }
    if (!hooks.recording()) {
      const enable = textElement("button", "clip-enable", t("clip.enable"));
      enable.type = "button";
      enable.addEventListener("click", () => hooks.enable());
      listBox.append(enable);
    }
    if (more) {
      const next = textElement("button", "clip-next", t("clip.next"));
      next.type = "button";
      next.addEventListener("click", () => void search(true));
      listBox.append(next);
    }
    hooks.changed();
    if (hadFocus && !listBox.contains(document.activeElement)) hooks.focusLost();
  }

  function makeCurrent(index: number): void {
    if (index === current) return;
    current = index;
    for (const [i, line] of [...listBox.querySelectorAll<HTMLElement>(".clip-row")].entries()) {
      line.classList.toggle("clip-current", i === index);
      line.querySelector(".clip-item")?.setAttribute("aria-selected", String(i === index));
    }
    hooks.changed();
  }

  async function search(append = false, keep?: number): Promise<void> {
    const remembered = currentClip()?.id;
    const answer = await searches.run(hooks.query(), hooks.filter(), append ? list.length : 0);
    if (!answer) return;
    list = append ? [...list, ...answer] : answer;
    more = answer.length === SEARCH_PAGE;
    selection.prune(list);
    const found = list.findIndex((clip) => clip.id === remembered);
    current = found >= 0 ? found : keep !== undefined && list.length > 0 ? Math.min(keep, list.length - 1) : 0;
    draw();
  }

  function toggle(index: number, shift: boolean): void {
    selection.toggle(list, index, shift);
    current = index;
    draw();
  }

  return {
    element: listBox,
    get list() {
      return list;
    },
    get current() {
      return current;
    },
    currentClip,
    currentRow: () => listBox.querySelector<HTMLElement>(`#clip-${currentClip()?.id}`),
    setCurrent: (index) => void (current = index),
    makeCurrent,
    step(by) {
      if (list.length === 0) return;
      const next = Math.max(0, Math.min(list.length - 1, current + by));
      makeCurrent(next);
      listBox.querySelector(`#clip-${list[next].id}`)?.scrollIntoView?.({ block: "nearest" });
    },
    search,
    draw,
    toggle,
    dispose() {
      searches.forget();
      list = [];
    },
  };
}
