// A tool the assistant wants to use waits for the user's choice in the
// bubble. The host denies by itself after two minutes; the page only counts.
import { invoke } from "../bridge";
import { plural, t } from "../i18n/language";

export interface Approval {
  id: string;
  token?: string;
  service?: string;
  tool?: string;
  args?: unknown;
}

export interface ApprovalPanel {
  show(request: Approval): void;
  stop(): void;
  // Arrow keys move among the choices, Enter elsewhere picks the first;
  // true when the key was the panel's.
  key(event: KeyboardEvent): boolean;
}

// The host's own name of its web-reading service, whatever the language.
const WEB_READER = "网页读取";
const APPROVAL_SECONDS = 120;

// `note` shows the request and the countdown, `choices` the buttons;
// `pending` tells which request the page still waits on, `changed` that the
// content changed size.
export function approvalPanel(
  note: HTMLElement,
  choices: HTMLElement,
  pending: () => Approval | null,
  changed: () => void,
): ApprovalPanel {
  let countdown: ReturnType<typeof setInterval> | undefined;
  const halt = () => {
    clearInterval(countdown);
    countdown = undefined;
  };
  // The request is over: no countdown, and no choice until the next one.
  const stop = () => {
    halt();
    for (const node of choices.querySelectorAll("button")) node.disabled = true;
  };
  const mark = (choice: Element) => {
    for (const node of choices.children) node.setAttribute("aria-pressed", String(node === choice));
  };

  function choose(request: Approval, choice: string): void {
    invoke("approve_tool", { id: request.id, choice }).catch(() => {
      if (pending() !== request) return;
      note.replaceChildren(t("approval.over"));
      changed();
    });
  }

  function show(request: Approval): void {
    halt();
    const service = request.service === WEB_READER ? t("approval.webReader") : String(request.service ?? "");
    const heading = document.createElement("p");
    heading.className = "bubble-approval-title";
    heading.textContent = `${service} · ${String(request.tool ?? "")}`;
    const args = document.createElement("code");
    args.className = "bubble-approval-args";
    args.textContent =
      request.args == null ? "" : typeof request.args === "string" ? request.args : JSON.stringify(request.args);
    const left = document.createElement("p");
    left.className = "bubble-countdown";
    note.replaceChildren(heading, args, left);
    note.hidden = false;
    let seconds = APPROVAL_SECONDS;
    left.textContent = plural("approval.autoDeny", seconds);
    countdown = setInterval(() => {
      if (pending() !== request) return halt();
      seconds = Math.max(0, seconds - 1);
      left.textContent = plural("approval.autoDeny", seconds);
      if (seconds === 0) halt();
    }, 1000);

    const options: [string, string][] = [["once", t("approval.allow")], ["deny", t("approval.deny")]];
    if (request.service === WEB_READER) options.push(["always", t("approval.always")]);
    choices.replaceChildren(
      ...options.map(([choice, label]) => {
        const node = document.createElement("button");
        node.type = "button";
        node.dataset.choice = choice;
        node.textContent = label;
        node.addEventListener("focus", () => mark(node));
        node.addEventListener("click", () => choose(request, choice));
        return node;
      }),
    );
    const first = choices.firstElementChild as HTMLButtonElement;
    mark(first);
    first.focus();
    changed();
  }

  function key(event: KeyboardEvent): boolean {
    const buttons = [...choices.querySelectorAll<HTMLButtonElement>("button")];
    if (!pending() || buttons.length === 0 || event.isComposing) return false;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      const step = event.key === "ArrowRight" ? 1 : -1;
      buttons[(Math.max(at, 0) + step + buttons.length) % buttons.length].focus();
      event.preventDefault();
      return true;
    }
    if (event.key === "Enter" && at < 0) {
      buttons[0].click();
      event.preventDefault();
      return true;
    }
    return false;
  }

  return { show, stop, key };
}
