// The phone transfer's group on the hub's settings page: where received
// files go, the size limit, what removing a received file from the pet does,
// the trusted phones and a new QR code. It keeps the last settings the host
// gave and saves them with the changed keys put over them.
import { clockFormat, dateLocale, t } from "../i18n/language";

export interface PhoneSettingsRecord {
  folder: string;
  maxMb: number;
  discard: string;
  trusted: { id: string; name: string; seen?: number }[];
  explained: boolean;
  [other: string]: unknown;
}

interface SettingsValue {
  settings: PhoneSettingsRecord;
  folder: string;
}

export interface PhoneSectionOptions {
  doc: Document;
  container: HTMLElement;
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
}

export const SIZE_CHOICES = [500, 1024, 2048, 5120, 10240] as const;

// The choice nearest to the stored limit; a tie keeps the smaller one.
export function nearestSize(maxMb: number): number {
  let best: number = SIZE_CHOICES[0];
  for (const choice of SIZE_CHOICES) if (Math.abs(choice - maxMb) < Math.abs(best - maxMb)) best = choice;
  return best;
}

export const sizeLabel = (mb: number) => (mb < 1024 ? `${mb} MB` : `${mb / 1024} GB`);

// Windows names a recycle bin; Linux and macOS a trash.
const trashKey = () =>
  typeof navigator !== "undefined" && navigator.platform.includes("Win")
    ? "phone.settings.discard.trashWin" : "phone.settings.discard.trash";

export function mountPhoneSection(options: PhoneSectionOptions): { load(): Promise<void> } {
  const { doc, container, invoke } = options;
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text = "") => {
    const node = doc.createElement(tag);
    node.className = className;
    if (text) node.textContent = text;
    return node;
  };
  const button = (key: string, name: string) => {
    const node = make("button", "phone-set-button", t(key));
    node.type = "button";
    node.dataset.phone = name;
    return node;
  };

  const note = make("p", "ai-note", t("phone.settings.note"));
  const folderRow = make("div", "phone-set-row");
  const folderPath = make("span", "phone-set-folder");
  const open = button("phone.settings.open", "open");
  const change = button("phone.settings.change", "change");
  const reset = button("phone.settings.reset", "reset");
  folderRow.append(make("span", "phone-set-label", t("phone.settings.folder")), folderPath, open, change, reset);

  const more = make("details", "phone-set-more");
  more.append(make("summary", "", t("phone.settings.more")));
  const size = make("select", "phone-set-size");
  for (const choice of SIZE_CHOICES) size.append(new Option(sizeLabel(choice), String(choice)));
  const discard = make("select", "phone-set-discard");
  discard.append(new Option(t("phone.settings.discard.keep"), "keep"), new Option(t(trashKey()), "trash"));
  const trusted = make("div", "phone-set-trusted");
  const renew = button("phone.settings.renew", "renew");
  const renewNote = make("p", "ai-note", t("phone.settings.renewNote"));
  const labelled = (key: string, control: HTMLElement) => {
    const row = make("label", "phone-set-row");
    row.append(make("span", "phone-set-label", t(key)), control);
    return row;
  };
  more.append(labelled("phone.settings.max", size), labelled("phone.settings.discard", discard),
    make("p", "ai-note", t("phone.settings.discardNote")),
    make("p", "phone-set-label", t("phone.settings.trusted")), trusted, renew, renewNote);
  container.append(note, folderRow, more);

  let last: PhoneSettingsRecord | null = null;

  function fill(value: SettingsValue): void {
    last = value.settings;
    folderPath.textContent = value.folder;
    reset.hidden = last.folder === "";
    size.value = String(nearestSize(last.maxMb));
    discard.value = last.discard === "trash" ? "trash" : "keep";
    trusted.replaceChildren();
    if (last.trusted.length === 0) trusted.append(make("p", "ai-note", t("phone.settings.trustedNone")));
    last.trusted.forEach((phone, index) => {
      const row = make("div", "phone-set-row");
      row.append(make("span", "phone-set-name", phone.name));
      if (phone.seen) {
        const when = new Date(phone.seen).toLocaleString(dateLocale(),
          { month: "short", day: "numeric", ...clockFormat() });
        row.append(make("span", "ai-note", t("phone.settings.seen", { when })));
      }
      const forget = button("phone.settings.forget", "forget");
      forget.addEventListener("click", () => {
        if (last) void save({ trusted: last.trusted.filter((_, i) => i !== index) });
      });
      row.append(forget);
      trusted.append(row);
    });
  }

  async function save(change: Partial<PhoneSettingsRecord>): Promise<void> {
    if (!last) return;
    try {
      fill(await invoke<SettingsValue>("phone_save_settings", { settings: { ...last, ...change } }));
    } catch {
      // The controls keep the user's choice until the next load.
    }
  }

  open.addEventListener("click", () => void invoke("phone_open_folder").catch((e) => console.warn("phone_open_folder failed:", e)));
  change.addEventListener("click", async () => {
    try {
      const chosen = await invoke<string | null>("plugin:dialog|open", { directory: true });
      if (typeof chosen === "string" && chosen) await save({ folder: chosen });
    } catch {
      // No folder was chosen.
    }
  });
  reset.addEventListener("click", () => void save({ folder: "" }));
  const limits = () => void save({ maxMb: Number(size.value), discard: discard.value });
  size.addEventListener("change", limits);
  discard.addEventListener("change", limits);
  renew.addEventListener("click", async () => {
    try {
      await invoke("phone_renew");
      renewNote.textContent = t("phone.settings.renewed");
    } catch {
      // Nothing to show.
    }
  });

  return {
    async load() {
      try {
        fill(await invoke<SettingsValue>("phone_settings"));
      } catch {
        // Outside the program there is nothing to show.
      }
    },
  };
}
