// What goes with the next message: one picture and any number of files
// turned into text, shown above the composer's field. It owns both, reads
// what the user hands it (blobs, picked or dropped files, paths from the
// host) and says in the status line why something was refused.
import { base64ToBytes } from "../base64";
import { failureText } from "../chat/errorText";
import { element as node } from "../chat/pageKit";
import { readFileBytes } from "../documents/convert";
import { plural, t } from "../i18n/language";
import {
  baseName,
  fileChip,
  isDocumentName,
  isPictureName,
  pictureType,
  preparePicture,
  type FileChip,
  type Picture,
  type PictureCodec,
} from "./attachments";
import { iconButton } from "./iconButton";
import { libraryOffer } from "./libraryOffer";
import type { StatusLine } from "./status";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface TrayHooks {
  codec: PictureCodec;
  invoke: Invoke;
  status: StatusLine;
  // Files or paths are about to be read (the topic list makes way).
  adding(): void;
  // At least one of them was attached.
  added(): void;
}

export interface Attached {
  picture: Picture | null;
  files: FileChip[];
}

export interface AttachmentTray {
  readonly pictureBox: HTMLElement;
  readonly chips: HTMLElement;
  readonly picture: Picture | null;
  readonly fileCount: number;
  setPicture(next: Picture | null): void;
  // Resolves with whether the blob became the picture.
  addPicture(blob: Blob): Promise<boolean>;
  addFiles(list: readonly File[]): Promise<void>;
  addPaths(paths: readonly string[]): Promise<void>;
  // Hands over what is attached and empties the tray.
  take(): Attached;
}

export function attachmentTray(hooks: TrayHooks): AttachmentTray {
  const { invoke, status } = hooks;
  let picture: Picture | null = null;
  let files: FileChip[] = [];

  const pictureBox = node("div", "chat-attached-picture");
  pictureBox.hidden = true;
  const pictureImage = node("img", "", { alt: t("chat.imageToSend") });
  const removePicture = iconButton("chat-remove-picture", t("chat.removeImage"), "×");
  pictureBox.append(pictureImage, removePicture);
  removePicture.addEventListener("click", () => setPicture(null));
  const chips = node("div", "chat-chips");
  chips.hidden = true;

  function setPicture(next: Picture | null): void {
    picture = next;
    pictureBox.hidden = next === null;
    if (next) pictureImage.src = next.preview;
    else pictureImage.removeAttribute("src");
  }

  function renderChips(): void {
    chips.hidden = files.length === 0;
    chips.replaceChildren(
      ...files.map((file) => {
        const chip = node("span", "chat-chip");
        const label = node("span", "chat-chip-name");
        label.textContent = `📄 ${file.name}`;
        const note = node("small");
        note.textContent = t("chat.fileThisTime", { sections: plural("library.sections", file.sections) });
        const remove = iconButton("chat-chip-remove", t("chat.removeFile"), "×");
        remove.addEventListener("click", () => {
          files = files.filter((other) => other !== file);
          renderChips();
        });
        chip.append(label, note, libraryOffer(file, invoke, status.show), remove);
        return chip;
      }),
    );
  }

  async function addPicture(blob: Blob): Promise<boolean> {
    try {
      setPicture(await preparePicture(blob, hooks.codec));
      status.show("");
      return true;
    } catch {
      status.show(t("chat.badImage"));
      return false;
    }
  }

  async function addFile(name: string, bytes: Uint8Array): Promise<boolean> {
    status.show(t("chat.readingFile"));
    try {
      const chip = await fileChip(name, bytes);
      files = [...files.filter((file) => file.name !== name), chip];
      renderChips();
      status.show("");
      return true;
    } catch (error) {
      status.show(failureText(error));
      return false;
    }
  }

  // Reads each of `items` with `read`, which resolves with whether it was
  // attached or with the sentence that refused it; the last refusal stays in
  // the status line.
  async function addEach<T>(items: readonly T[], read: (item: T) => Promise<true | string>): Promise<void> {
    hooks.adding();
    let added = false;
    let failure = "";
    for (const item of items) {
      const outcome = await read(item);
      if (outcome === true) added = true;
      else failure = outcome;
    }
    if (failure) status.show(failure);
    if (added) hooks.added();
  }
  const refusal = (attached: boolean): true | string => attached || status.text;

  // Files from the pickers or from a drop of the page itself.
  const addFiles = (list: readonly File[]) =>
    addEach(list, async (file) => {
      if (file.type.startsWith("image/")) return refusal(await addPicture(file));
      if (!isDocumentName(file.name)) return t("chat.unsupported");
      let bytes: Uint8Array;
      try {
        bytes = await readFileBytes(file);
      } catch (error) {
        return failureText(error);
      }
      return refusal(await addFile(file.name, bytes));
    });

  // Paths dropped on the window or handed over by the host.
  const addPaths = (paths: readonly string[]) =>
    addEach(paths, async (path) => {
      const fileName = baseName(path);
      try {
        if (isPictureName(fileName)) {
          const data = await invoke<string>("chat_image_source", { path });
          return refusal(await addPicture(new Blob([base64ToBytes(data)], { type: pictureType(fileName) })));
        }
        if (!isDocumentName(fileName)) return t("chat.dropTypes");
        const data = await invoke<string>("library_source", { path });
        return refusal(await addFile(fileName, base64ToBytes(data)));
      } catch (error) {
        return failureText(error);
      }
    });

  return {
    pictureBox,
    chips,
    get picture() {
      return picture;
    },
    get fileCount() {
      return files.length;
    },
    setPicture,
    addPicture,
    addFiles,
    addPaths,
    take() {
      const attached = { picture, files };
      setPicture(null);
      files = [];
      renderChips();
      return attached;
    },
  };
}
