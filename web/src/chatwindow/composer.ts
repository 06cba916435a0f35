// The chat window's composer: what goes with the next message (the tray),
// the field that grows with its text, the globe, snip, picture and file
// buttons, send and stop, and the status line. It owns the field and the
// pickers, and decides what a message says when only a picture or a file
// goes with it.
import { growField } from "../chat/growField";
import { element as node } from "../chat/pageKit";
import { t } from "../i18n/language";
import type { Picture } from "./attachments";
import type { AttachmentTray } from "./attachmentTray";
import type { Outgoing } from "./conversation";
import { iconButton } from "./iconButton";
import type { SearchToggle } from "./searchToggle";
import type { StatusLine } from "./status";

const TEXTAREA_MAX_PX = 160;

export interface ComposerParts {
  tray: AttachmentTray;
  status: StatusLine;
  search: SearchToggle;
  snip: HTMLButtonElement;
}

export interface ComposerHooks {
  // Whether a turn runs; nothing is sent meanwhile.
  busy(): boolean;
  send(turn: Outgoing): void;
  stop(): void;
  // The user's last question, which ArrowUp in an empty field brings back.
  lastAsked(): string | undefined;
}

export interface Composer {
  readonly element: HTMLFormElement;
  readonly textarea: HTMLTextAreaElement;
  readonly empty: boolean;
  focus(): void;
  // Send turns to stop while a turn runs.
  setBusy(on: boolean): void;
  // A screenshot with the text typed before the snip, which fills the field
  // only when the user has typed nothing since.
  attachScreenshot(shot: Picture, draft: string | undefined): void;
}

export function composer(parts: ComposerParts, hooks: ComposerHooks): Composer {
  const { tray, status, search } = parts;
  const form = node("form", "chat-composer");
  const textarea = node("textarea", "", { rows: "1", "aria-label": t("chat.message") });
  textarea.placeholder = t("chat.placeholder");
  const tools = node("div", "chat-tools");
  const pictureButton = iconButton("chat-picture-button", t("chat.sendImage"), "picture");
  const fileButton = iconButton("chat-file-button", t("chat.attach"), "file");
  fileButton.title = t("chat.attachHint");
  const send = node("button", "chat-send", { type: "submit" });
  send.textContent = t("chat.send");
  const stop = node("button", "chat-stop", { type: "button" });
  stop.textContent = t("chat.stop");
  stop.hidden = true;
  tools.append(search.element, parts.snip, pictureButton, fileButton, send, stop);
  const picturePicker = node("input", "", { type: "file", accept: "image/*", hidden: "" });
  const filePicker = node("input", "", { type: "file", accept: ".txt,.md,.pdf,.docx,.html", multiple: "", hidden: "" });
  form.append(tray.pictureBox, tray.chips, textarea, tools, status.element, picturePicker, filePicker);

  const grow = () => growField(textarea, TEXTAREA_MAX_PX);

  function submit(): void {
    let text = textarea.value.trim();
    if (text === "") text = tray.picture ? t("chat.whatIsThis") : tray.fileCount ? t("chat.lookAtFile") : "";
    if (hooks.busy() || text === "") return;
    const forceSearch = search.takeOnce();
    textarea.value = "";
    grow();
    const { picture, files } = tray.take();
    hooks.send({ text, picture, forceSearch, files });
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    submit();
  });
  textarea.addEventListener("keydown", (event) => {
    // WebKit marks the Enter that ends a composition only by its key code.
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      submit();
      return;
    }
    if (event.key === "ArrowUp" && textarea.value === "") {
      const mine = hooks.lastAsked();
      if (mine === undefined) return;
      event.preventDefault();
      textarea.value = mine;
      grow();
    }
  });
  textarea.addEventListener("input", grow);
  textarea.addEventListener("paste", (event) => {
    const image = [...(event.clipboardData?.files ?? [])].find((file) => file.type.startsWith("image/"));
    if (!image) return;
    event.preventDefault();
    void tray.addPicture(image);
  });
  stop.addEventListener("click", () => hooks.stop());
  pictureButton.addEventListener("click", () => picturePicker.click());
  fileButton.addEventListener("click", () => filePicker.click());
  picturePicker.addEventListener("change", () => {
    const file = picturePicker.files?.[0];
    picturePicker.value = "";
    if (file) void tray.addPicture(file);
  });
  filePicker.addEventListener("change", () => {
    const list = [...(filePicker.files ?? [])];
    filePicker.value = "";
    if (list.length) void tray.addFiles(list);
  });

  return {
    element: form,
    textarea,
    get empty() {
      return textarea.value.trim() === "" && tray.picture === null && tray.fileCount === 0;
    },
    focus: () => textarea.focus(),
    setBusy(on) {
      stop.hidden = !on;
      send.hidden = on;
    },
    attachScreenshot(shot, draft) {
      tray.setPicture(shot);
      if (draft !== undefined && draft.trim() !== "" && textarea.value.trim() === "") {
        textarea.value = draft;
        grow();
      }
      status.show("");
      textarea.focus();
      textarea.setSelectionRange(textarea.value.length, textarea.value.length);
    },
  };
}
