// The getting-started guide of the settings block: three steps (a model,
// the permissions, a first hello), the banner that offers it while set-up
// is not finished, and the guide group with its rows and the tips switch.
import { t } from "../i18n/language";
import { tipsGuideShown, tipsOff, tipsState } from "../tips/tips";
import { mountDemo, type Demo } from "../demo/demo";
import { pressEffect } from "../skin/spring";
import { canOpenSettings, previewStatus, stateKey, type Invoke, type Listen, type PermissionStatus } from "./access";

export const GUIDE_STEPS = ["model", "permissions", "hello"] as const;
export type GuideStep = (typeof GUIDE_STEPS)[number];

// The parts of the assistant's settings the guide follows.
export interface GuideSettings {
  enabled?: boolean;
  modelVerified?: boolean;
  chatShortcut?: string;
}

export interface GuideOptions {
  doc: Document;
  // The hub page's root: it takes the page-local notices.
  root: HTMLElement;
  // Where the guide and the banner go, and the settings they stand for.
  panel: HTMLElement;
  settingsElement: HTMLElement;
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
  // The assistant's settings as the settings page holds them.
  settings(): GuideSettings;
  // The skill book's key in the rail, lit while the last step shows.
  skillKey?: () => HTMLElement | null;
  openSection(id: string): void;
}

export interface Guide {
  readonly element: HTMLElement;
  readonly banner: HTMLElement;
  // Opens the guide; `mark` records that the user has been offered it.
  open(mark: boolean): Promise<void>;
  close(): void;
  step(): GuideStep | null;
  // The settings changed (a save, the model set-up).
  update(): void;
  // The rows of the guide group for the general tab.
  group(): HTMLElement;
}

export function mountGuide(options: GuideOptions): Guide {
  const { doc, root, panel, settingsElement, invoke, listen, inApp } = options;
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) => {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const button = (className: string, text: string, run: () => void) => {
    const node = make("button", className, text);
    node.type = "button";
    node.addEventListener("click", run);
    pressEffect(node);
    return node;
  };

  const element = make("section", "guide");
  element.hidden = true;
  element.setAttribute("aria-label", t("guide.title"));
  const banner = make("div", "guide-banner");
  banner.hidden = true;
  panel.prepend(banner);
  settingsElement.before(element);

  let current: GuideStep | null = null;
  let demo: Demo | null = null;
  let permissions: PermissionStatus = previewStatus();
  // Whether `permissions` is the system's answer rather than the stand-in
  // that the step is drawn with until that answer comes.
  let reported = false;
  let chatted = false;
  let greeted = false;
  let greeting = false;

  const stepsLeft = () => {
    const settings = options.settings();
    return settings.enabled === true && settings.modelVerified === true ? 0 : GUIDE_STEPS.length;
  };

  function drawBanner(): void {
    const left = stepsLeft();
    banner.hidden = left === 0 || !element.hidden;
    banner.replaceChildren(
      make("span", "", t("onboard.bannerLeft", { n: left })),
      button("guide-banner-go", t("onboard.bannerGo"), () => void open(false)),
    );
  }

  function stopDemo(): void {
    demo?.destroy();
    demo = null;
  }

  function showDemo(host: HTMLElement, feature: string): void {
    stopDemo();
    demo = mountDemo(host, feature, { invoke, listen, inApp });
  }

  // ---- the steps ----

  function modelStep(): HTMLElement[] {
    const settings = options.settings();
    const ready = settings.enabled === true && settings.modelVerified === true;
    const state = make("p", "guide-state", t(ready ? "onboard.verified" : "onboard.waiting"));
    state.dataset.ready = String(ready);
    return [
      make("h3", "", t("onboard.modelTitle")),
      make("p", "guide-note", t("onboard.modelNote")),
      state,
      button("guide-model", t("settings.configureModel"), () =>
        root.dispatchEvent(new CustomEvent("model-setup-open", { bubbles: true })),
      ),
    ];
  }

  function permissionStep(): HTMLElement[] {
    const row = (kind: "screen", name: string, why: string) => {
      const line = make("div", "guide-perm");
      line.dataset.kind = kind;
      if (reported) line.dataset.reported = "";
      const text = make("div", "guide-perm-text");
      text.append(make("strong", "", t(name)), make("small", "", t(why)));
      const state = make("span", "access-state", t(stateKey(permissions, kind)));
      state.dataset.state = stateKey(permissions, kind).split(".").at(-1);
      const open = button("guide-perm-open", t("settings.openSystemSettings"), () => {
        if (inApp) invoke("open_permission_settings", { kind }).catch(() => {});
      });
      open.hidden = !canOpenSettings(permissions, kind);
      line.append(text, state, open);
      return line;
    };
    const stage = make("div", "guide-demo");
    queueMicrotask(() => showDemo(stage, "snip"));
    return [
      make("h3", "", t("onboard.permTitleWin")),
      make("p", "guide-note", t(permissions.platform === "linux" ? "onboard.permNoteLinux" : "onboard.permNote")),
      row("screen", "onboard.screen", "onboard.screenWhy"),
      stage,
      button("guide-all-perms", t("onboard.manageAllPerms"), () => {
        close();
        options.openSection("access");
      }),
    ];
  }

  function helloStep(): HTMLElement[] {
    const settings = options.settings();
    const ready = settings.enabled === true && settings.modelVerified === true;
    const noShortcut = (settings.chatShortcut ?? "").trim() === "";
    const state = make(
      "p",
      "guide-state",
      chatted ? t("onboard.talked") : greeting ? t("onboard.waitingHello") : "",
    );
    const talk = button("guide-talk", t("onboard.talk"), () => {
      if (inApp) invoke("open_chat_window").catch(() => {});
    });
    talk.disabled = !ready;
    const stage = make("div", "guide-demo");
    queueMicrotask(() => showDemo(stage, "chat-shortcut"));
    const explore = make("div", "guide-explore");
    explore.append(
      make("h4", "", t("onboard.exploreTitle")),
      make("p", "guide-note", t("onboard.exploreNote")),
      make("p", "guide-note", t("onboard.makePetTip")),
      button("guide-skill-book", t("onboard.skillBook"), () => root.dispatchEvent(new CustomEvent("skill-book-open"))),
    );
    return [
      make("h3", "", t("onboard.helloTitle")),
      make("p", "guide-note", t(noShortcut ? "onboard.helloNoteClick" : "onboard.helloNote")),
      state,
      talk,
      stage,
      explore,
    ];
  }

  // The first hello comes once per page life, from the pet, when the last
  // step shows and the assistant can answer and nobody has chatted yet.
  function greet(): void {
    const settings = options.settings();
    if (greeted || !inApp || chatted || settings.enabled !== true || settings.modelVerified !== true) return;
    greeted = true;
    greeting = true;
    invoke("greet_user")
      .catch(() => {})
      .finally(() => {
        greeting = false;
        if (current === "hello") draw();
      });
  }

  function draw(): void {
    stopDemo();
    if (current === null) return;
    const index = GUIDE_STEPS.indexOf(current);
    const steps = make("ol", "guide-steps");
    GUIDE_STEPS.forEach((step, i) => {
      const item = make("li", "guide-step-tab", t(`onboard.step${i + 1}`));
      item.dataset.step = step;
      if (step === current) item.setAttribute("aria-current", "step");
      if (i < index) item.dataset.done = "";
      steps.append(item);
    });
    const header = make("header", "guide-header");
    header.append(make("h2", "", t("guide.title")), button("guide-close", "×", close));
    header.querySelector(".guide-close")!.setAttribute("aria-label", t("common.close"));
    const body = make("div", "guide-body");
    body.dataset.step = current;
    body.append(...(current === "model" ? modelStep() : current === "permissions" ? permissionStep() : helloStep()));
    const keys = make("div", "guide-keys");
    if (index > 0) keys.append(button("guide-back", t("common.back"), () => go(GUIDE_STEPS[index - 1])));
    if (index < GUIDE_STEPS.length - 1) {
      const settings = options.settings();
      const ready = settings.enabled === true && settings.modelVerified === true;
      if (current === "model" && !ready) keys.append(button("guide-skip", t("onboard.skipStep"), () => go(GUIDE_STEPS[index + 1])));
      else keys.append(button("guide-next", t("common.next"), () => go(GUIDE_STEPS[index + 1])));
    } else {
      keys.append(
        button("guide-done", t("common.done"), () => {
          close();
          root.dispatchEvent(new CustomEvent("show-block", { detail: "pet" }));
        }),
      );
    }
    element.replaceChildren(header, steps, body, keys);
    options.skillKey?.()?.toggleAttribute("data-lit", current === "hello");
  }

  function go(step: GuideStep): void {
    current = step;
    draw();
    if (step === "permissions") void readPermissions();
    if (step === "hello") greet();
  }

  async function readPermissions(): Promise<void> {
    if (!inApp) return;
    try {
      const answer = await invoke<PermissionStatus>("permissions_status");
      if (answer && typeof answer === "object") {
        permissions = answer;
        reported = true;
      }
    } catch {
      return;
    }
    if (current === "permissions") draw();
  }

  async function open(mark: boolean): Promise<void> {
    if (mark) void (inApp ? invoke("tips_guide_shown").catch(() => {}) : tipsGuideShown());
    element.hidden = false;
    settingsElement.hidden = true;
    drawBanner();
    go("model");
  }

  function close(): void {
    stopDemo();
    current = null;
    element.hidden = true;
    element.replaceChildren();
    settingsElement.hidden = false;
    options.skillKey?.()?.removeAttribute("data-lit");
    drawBanner();
  }

  listen("chat-updated", () => {
    chatted = true;
    if (current === "hello") draw();
  });
  listen<PermissionStatus>("permissions-changed", (payload) => {
    if (!payload || typeof payload !== "object") return;
    permissions = payload;
    reported = true;
    if (current === "permissions") draw();
  });
  doc.defaultView?.addEventListener("focus", () => {
    if (current === "permissions") void readPermissions();
  });

  // ---- the guide group of the general tab ----
  function group(): HTMLElement {
    const box = make("div", "guide-group");
    const row = (title: string, note: string, className: string, run: () => void) => {
      const entry = button(`guide-row ${className}`, "", run);
      entry.append(make("strong", "", t(title)), make("small", "", t(note)));
      return entry;
    };
    box.append(
      row("guide.steps", "guide.stepsNote", "guide-row-steps", () => void open(true)),
      row("guide.skills", "guide.skillsNote", "guide-row-skills", () => root.dispatchEvent(new CustomEvent("skill-book-open"))),
    );
    const teach = make("label", "ai-field guide-teach");
    teach.dataset.ownSave = "";
    const toggle = make("input", "guide-teach-switch");
    toggle.type = "checkbox";
    toggle.setAttribute("role", "switch");
    toggle.disabled = true;
    void tipsState().then((state) => {
      toggle.checked = !state.off;
      toggle.disabled = false;
    });
    toggle.addEventListener("change", () => void tipsOff(!toggle.checked));
    teach.append(make("span", "", t("onboard.teach")), toggle);
    box.append(teach);
    return box;
  }

  drawBanner();
  return {
    element,
    banner,
    open,
    close,
    step: () => current,
    update: () => {
      drawBanner();
      if (current === "model" || current === "hello") draw();
    },
    group,
  };
}
