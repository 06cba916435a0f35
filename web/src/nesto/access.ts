// The settings' access section: one row per capability the user may take
// away from the program, with the system's state, a way to the system's
// settings and the program's own switch; and the start-at-login switch of
// the general section.
import { t } from "../i18n/language";
import { failureText } from "../i18n/failures";

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => unknown;

export const KINDS = ["accessibility", "screen", "appData", "localNetwork"] as const;
export type Kind = (typeof KINDS)[number];

export interface PermissionStatus {
  platform: string;
  prefs: Record<Kind, boolean>;
  os: Record<Kind, string>;
  // Whether the desktop has a settings program for the kind; a kind left
  // out is taken as having one.
  systemSettings?: Partial<Record<Kind, boolean>>;
}

// Whether "Open System Settings" can open anything for `kind`.
export function canOpenSettings(status: PermissionStatus, kind: Kind): boolean {
  return status.systemSettings?.[kind] !== false;
}

// What a page preview shows: every capability allowed.
export function previewStatus(): PermissionStatus {
  return {
    platform: "linux",
    prefs: { accessibility: true, screen: true, appData: true, localNetwork: true },
    os: { accessibility: "not_needed", screen: "on_demand", appData: "not_needed", localNetwork: "on_demand" },
  };
}

// The rows this system shows, with their texts.
const ROWS: readonly { kind: Kind; name: string; why: string }[] = [
  { kind: "screen", name: "perm.win.screen", why: "perm.win.screenDesc" },
  { kind: "localNetwork", name: "perm.win.localNetwork", why: "perm.win.localNetworkDesc" },
];

// The state label: the program's own switch first, then the system's word.
// Linux never asks for these itself, so there a capability the system has
// no word on is simply on.
export function stateKey(status: PermissionStatus, kind: Kind): string {
  if (status.prefs?.[kind] === false) return "perm.state.off";
  const os = status.os?.[kind];
  if (os === "granted") return "perm.state.granted";
  if (os === "denied") return "perm.state.denied";
  return status.platform === "linux" ? "perm.linux.state.on" : "perm.state.onDemand";
}

export interface AccessOptions {
  doc: Document;
  container: HTMLElement;
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
}

export interface AccessSection {
  readonly element: HTMLElement;
  refresh(): Promise<void>;
}

export function mountAccess({ doc, container, invoke, listen, inApp }: AccessOptions): AccessSection {
  const element = doc.createElement("div");
  element.className = "access";
  const note = doc.createElement("p");
  note.className = "ai-note";
  note.textContent = t("perm.noteWin");
  const list = doc.createElement("div");
  list.className = "access-rows";
  const footer = doc.createElement("p");
  footer.className = "ai-note access-footer";
  footer.textContent = t("perm.win.footerNote");
  const status = doc.createElement("p");
  status.className = "access-status";
  status.setAttribute("role", "status");
  element.append(note, list, footer, status);
  container.append(element);

  let current: PermissionStatus = previewStatus();
  let generation = 0;

  const openPage = (kind: Kind) => {
    if (!inApp) return;
    invoke("open_permission_settings", { kind }).catch((error) => {
      status.textContent = failureText(error);
    });
  };

  const draw = () => {
    // Linux asks for none of these itself, unlike the system the other text is for.
    footer.textContent = t(current.platform === "linux" ? "perm.linux.footerNote" : "perm.win.footerNote");
    list.replaceChildren(
      ...ROWS.map(({ kind, name, why }) => {
        const row = doc.createElement("div");
        row.className = "access-row";
        row.dataset.kind = kind;
        const text = doc.createElement("div");
        text.className = "access-text";
        const title = doc.createElement("strong");
        title.textContent = t(name);
        const desc = doc.createElement("small");
        desc.textContent = t(why);
        text.append(title, desc);
        const state = doc.createElement("span");
        state.className = "access-state";
        state.dataset.state = stateKey(current, kind).split(".").at(-1);
        state.textContent = t(stateKey(current, kind));
        const open = doc.createElement("button");
        open.type = "button";
        open.className = "access-open";
        open.textContent = t("settings.openSystemSettings");
        open.addEventListener("click", () => openPage(kind));
        open.hidden = !canOpenSettings(current, kind);
        const toggle = doc.createElement("input");
        toggle.type = "checkbox";
        toggle.className = "access-switch";
        toggle.setAttribute("role", "switch");
        toggle.setAttribute("aria-label", t(name));
        toggle.checked = current.prefs?.[kind] !== false;
        // The section saves on its own; the settings form must not.
        toggle.addEventListener("change", (event) => {
          event.stopPropagation();
          void set(kind, toggle.checked);
        });
        row.append(text, state, open, toggle);
        return row;
      }),
    );
  };

  async function set(kind: Kind, enabled: boolean): Promise<void> {
    if (!inApp) {
      current = { ...current, prefs: { ...current.prefs, [kind]: enabled } };
      draw();
      return;
    }
    try {
      const answer = await invoke<PermissionStatus>("set_permission_enabled", { kind, enabled });
      if (answer && typeof answer === "object") current = answer;
      status.textContent = "";
      if (enabled && current.os?.[kind] === "denied") openPage(kind);
    } catch (error) {
      status.textContent = failureText(error);
    }
    draw();
  }

  async function refresh(): Promise<void> {
    if (!inApp) {
      draw();
      return;
    }
    const mine = ++generation;
    try {
      const answer = await invoke<PermissionStatus>("permissions_status");
      if (mine === generation && answer && typeof answer === "object") current = answer;
    } catch (error) {
      if (mine === generation) status.textContent = failureText(error);
    }
    if (mine === generation) draw();
  }

  listen<PermissionStatus>("permissions-changed", (payload) => {
    if (!payload || typeof payload !== "object") return;
    generation += 1;
    current = payload;
    draw();
  });
  doc.defaultView?.addEventListener("focus", () => void refresh());
  draw();
  void refresh();
  return { element, refresh };
}

// ---- start at login ----

export interface LoginSwitch {
  readonly element: HTMLElement;
  read(): Promise<void>;
}

// The switch always shows what the system's startup list holds: it reads it
// when built and whenever the window gets the focus, and a change shows the
// state read back afterwards.
export function mountLoginSwitch({ doc, container, invoke, inApp }: Omit<AccessOptions, "listen">): LoginSwitch {
  const element = doc.createElement("label");
  element.className = "ai-field login-field";
  element.dataset.ownSave = "";
  const name = doc.createElement("span");
  name.textContent = t("login.start");
  const toggle = doc.createElement("input");
  toggle.type = "checkbox";
  toggle.className = "login-switch";
  toggle.setAttribute("role", "switch");
  toggle.disabled = inApp;
  const line = doc.createElement("small");
  line.className = "login-status";
  line.setAttribute("role", "status");
  element.append(name, toggle, line);
  container.append(element);

  let counter = 0;
  let changing = false;

  async function read(): Promise<void> {
    if (!inApp || changing) return;
    const mine = ++counter;
    try {
      const on = await invoke<boolean>("login_start_enabled");
      if (mine !== counter) return;
      toggle.checked = on === true;
      toggle.disabled = false;
      line.textContent = "";
    } catch {
      if (mine !== counter) return;
      toggle.disabled = true;
      line.textContent = t("login.unreadable");
    }
  }

  toggle.addEventListener("change", (event) => {
    event.stopPropagation();
    if (!inApp) return;
    const wanted = toggle.checked;
    const mine = ++counter;
    changing = true;
    toggle.disabled = true;
    invoke<boolean>("set_login_start", { enabled: wanted })
      .then(
        (on) => {
          if (mine !== counter) return;
          toggle.checked = on === true;
          line.textContent = on === wanted ? "" : t("login.confirm");
        },
        () => {
          if (mine !== counter) return;
          toggle.checked = !wanted;
          line.textContent = t("login.failed");
        },
      )
      .finally(() => {
        changing = false;
        if (mine === counter) toggle.disabled = false;
      });
  });
  doc.defaultView?.addEventListener("focus", () => void read());
  void read();
  return { element, read };
}
