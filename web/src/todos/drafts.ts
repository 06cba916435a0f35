// The assistant's drafts: a pasted text split into to-dos, or one to-do
// broken into steps. The panel shows them ticked; the user unticks what
// they do not want and adds the rest.
import { iconSvg } from "../icons";
import { clockOfDay, t } from "../i18n/language";
import { dayFromToday, dayLabel, type Draft, type TodoApi, type TodoItem } from "./api";
import { make, textButton } from "./rows";

export interface DraftsPanel {
  // Splits `text` into to-dos added with `source`; answers how many were added.
  tidy(text: string, source: string): Promise<number>;
  // Breaks `item` into steps that take its place; `replace` removes it (with undo).
  breakDown(item: TodoItem, replace: () => void): Promise<void>;
}

export interface DraftsOptions {
  doc: Document;
  panel: HTMLElement;
  api: TodoApi;
  face: () => string;
  // The panel holds the list's refreshes while it is open.
  hold(): void;
  release(): void;
  failed(failure: unknown): void;
}

export function draftsPanel(options: DraftsOptions): DraftsPanel {
  const { doc, panel, api } = options;
  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) => make(doc, tag, className, text);

  // Shows the drafts; `go` gets the ticked ones. Answers what `go` answered,
  // or 0 when the user added nothing.
  const show = async (
    planned: Promise<Draft[]>,
    keys: { lead: string; go: string; note?: string },
    go: (ticked: Draft[]) => Promise<number>,
  ): Promise<number> => {
    options.hold();
    let settle: (added: number) => void = () => {};
    const done = new Promise<number>((resolve) => (settle = resolve));
    const close = (added: number) => {
      panel.hidden = true;
      panel.replaceChildren();
      options.release();
      settle(added);
    };
    const thinking = el("div", "todo-drafts-thinking");
    const face = options.face();
    if (face) thinking.append(Object.assign(el("img", "todo-face"), { src: face, alt: "" }));
    thinking.append(el("span", "", t("todo.aiThinking")));
    panel.replaceChildren(thinking);
    panel.hidden = false;
    const list = await planned.catch(() => [] as Draft[]);
    const cancel = textButton(doc, "todo-drafts-cancel", t("todo.aiCancel"), () => close(0));
    if (list.length === 0) {
      panel.replaceChildren(el("p", "todo-drafts-none", t("todo.aiNone")), cancel);
      return done;
    }
    const ticked = list.map(() => true);
    const goKey = textButton(doc, "todo-drafts-go", "", async () => {
      const chosen = list.filter((_, i) => ticked[i]);
      if (chosen.length === 0) return;
      goKey.disabled = true;
      let added = 0;
      try {
        added = await go(chosen);
      } catch (failure) {
        options.failed(failure);
      }
      close(added);
    });
    const count = () => {
      const n = ticked.filter(Boolean).length;
      goKey.textContent = t(keys.go, { n });
      goKey.disabled = n === 0;
    };
    const rows = list.map((draft, i) => {
      const line = el("label", "todo-draft");
      const box = Object.assign(el("input", "todo-draft-tick"), { type: "checkbox", checked: true });
      box.addEventListener("change", () => {
        ticked[i] = box.checked;
        line.dataset.off = String(!box.checked);
        count();
      });
      line.append(box, el("span", "todo-draft-title", draft.title));
      if (draft.note) line.append(el("small", "todo-draft-note", draft.note));
      const when = [draft.day ? dayLabel(draft.day) : "", draft.time ? clockOfDay(draft.time) : ""].filter(Boolean).join(" ");
      if (when) {
        const note = el("small", "todo-draft-when", when);
        if (draft.time) note.prepend(iconSvg(document, "bell", 11), " ");
        line.append(note);
      }
      return line;
    });
    count();
    const parts: HTMLElement[] = [el("p", "todo-drafts-lead", t(keys.lead, { n: list.length })), ...rows];
    if (keys.note) parts.push(el("p", "todo-drafts-note", t(keys.note)));
    parts.push(goKey, cancel);
    panel.replaceChildren(...parts);
    return done;
  };

  return {
    tidy: (text, source) =>
      show(api.plan(text, "split"), { lead: "todo.aiTidyLead", go: "todo.aiAdd" }, async (chosen) => {
        let added = 0;
        for (const draft of chosen) {
          await api.add({ title: draft.title, day: draft.day ?? "", time: draft.time ?? "" }, source);
          added++;
        }
        return added;
      }),
    breakDown: async (item, replace) => {
      await show(
        api.plan(item.title, "break"),
        { lead: "todo.aiBreakLead", go: "todo.aiReplace", note: "todo.aiReplaceNote" },
        async (chosen) => {
          const today = item.group === "today";
          const day = today ? dayFromToday(0) : item.day ?? "";
          for (const draft of chosen) {
            const added = await api.add({ title: draft.title, ...(day ? { day } : {}) }, "app");
            await api.move(added.id, today, item.id);
          }
          replace();
          return chosen.length;
        },
      );
    },
  };
}
