import { beforeAll, describe, expect, it } from "vitest";
import type * as AccessModule from "./access";
import type * as GuideModule from "./guide";
import { settleEnglish } from "../i18n/testEnglish";

let A: typeof AccessModule;
let G: typeof GuideModule;

beforeAll(async () => {
  await settleEnglish();
  A = await import("./access");
  G = await import("./guide");
});

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

type Answer = (args: Record<string, unknown>) => unknown;

// A host answering from `answers` (a missing command fails like the real
// one) and recording every call; events are handed to the page by `emit`.
function fakeHost(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const invoke = (async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(args);
  }) as AccessModule.Invoke;
  const listen = ((event: string, handler: (payload: unknown) => void) => {
    handlers.set(event, [...(handlers.get(event) ?? []), handler]);
  }) as AccessModule.Listen;
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((handler) => handler(payload));
  return { calls, invoke, listen, emit, names: () => calls.map(([name]) => name) };
}

const status = (screen: boolean, os: Record<string, string> = {}): AccessModule.PermissionStatus => ({
  platform: "linux",
  prefs: { accessibility: true, screen, appData: true, localNetwork: true },
  os: { accessibility: "not_needed", screen: "on_demand", appData: "not_needed", localNetwork: "on_demand", ...os },
});

describe("the access section", () => {
  it("shows the screen and network rows with their state, and a switch saves and shows the answer", async () => {
    const host = fakeHost({
      permissions_status: () => status(true),
      set_permission_enabled: ({ enabled }) => status(enabled === true, { screen: "denied" }),
      open_permission_settings: () => null,
    });
    const container = document.createElement("div");
    A.mountAccess({ doc: document, container, invoke: host.invoke, listen: host.listen, inApp: true });
    await flush();
    const rows = [...container.querySelectorAll<HTMLElement>(".access-row")];
    // Linux asks for neither itself: an allowed capability is simply on.
    expect(rows.map((row) => [row.dataset.kind, row.querySelector(".access-state")!.textContent])).toEqual([
      ["screen", "On"],
      ["localNetwork", "On"],
    ]);
    const screen = () => container.querySelector<HTMLInputElement>('.access-row[data-kind="screen"] .access-switch')!;
    screen().checked = false;
    screen().dispatchEvent(new Event("change", { bubbles: true }));
    await flush();
    expect(host.calls.at(-1)).toEqual(["set_permission_enabled", { kind: "screen", enabled: false }]);
    expect(container.querySelector('.access-row[data-kind="screen"] .access-state')!.textContent).toBe("Off");
    expect(screen().checked).toBe(false);

    // Switched on again while the system refuses it: its settings page opens.
    screen().checked = true;
    screen().dispatchEvent(new Event("change", { bubbles: true }));
    await flush();
    expect(host.calls.at(-1)).toEqual(["open_permission_settings", { kind: "screen" }]);

    // Another window's change redraws the rows; the window's focus reads again.
    host.emit("permissions-changed", status(false));
    expect(screen().checked).toBe(false);
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(host.names().filter((name) => name === "permissions_status")).toHaveLength(2);
    expect(screen().checked).toBe(true);
  });
});

describe("the state word", () => {
  it("puts the program's switch first, then the system's word, and calls an unasked capability on under Linux", () => {
    const cases: [string, boolean, string, string][] = [
      ["linux", true, "on_demand", "perm.linux.state.on"],
      ["linux", true, "denied", "perm.state.denied"],
      ["linux", false, "granted", "perm.state.off"],
      ["win", true, "on_demand", "perm.state.onDemand"],
      ["win", true, "granted", "perm.state.granted"],
    ];
    const named = cases.map(([platform, screen, os]) => A.stateKey({ ...status(screen, { screen: os }), platform }, "screen"));
    expect(named).toEqual(cases.map(([, , , key]) => key));
  });
});

describe("the start-at-login switch", () => {
  function mount(answers: Record<string, Answer>) {
    const host = fakeHost(answers);
    const container = document.createElement("div");
    const login = A.mountLoginSwitch({ doc: document, container, invoke: host.invoke, inApp: true });
    const toggle = container.querySelector<HTMLInputElement>(".login-switch")!;
    const line = container.querySelector(".login-status")!;
    const change = async (on: boolean) => {
      toggle.checked = on;
      toggle.dispatchEvent(new Event("change"));
      await flush();
    };
    return { host, login, toggle, line, change };
  }

  it("offers the system's settings only for a kind whose settings program is installed, with Linux's note", async () => {
    const host = fakeHost({
      permissions_status: () => ({ ...status(true), systemSettings: { screen: false, appData: false, localNetwork: true } }),
    });
    const container = document.createElement("div");
    A.mountAccess({ doc: document, container, invoke: host.invoke, listen: host.listen, inApp: true });
    await flush();
    const offered = [...container.querySelectorAll<HTMLElement>(".access-row")].map((row) => [
      row.dataset.kind,
      !row.querySelector<HTMLButtonElement>(".access-open")!.hidden,
    ]);
    expect(offered).toEqual([["screen", false], ["localNetwork", true]]);
    expect(container.querySelector(".access-footer")!.textContent).toContain("The switches above decide");
  });

  it("shows what the system reports, and asks for a confirmation when that differs from the choice", async () => {
    const { toggle, line, change } = mount({ login_start_enabled: () => false, set_login_start: () => false });
    expect(toggle.disabled).toBe(true);
    await flush();
    expect([toggle.disabled, toggle.checked, line.textContent]).toEqual([false, false, ""]);
    await change(true);
    expect([toggle.disabled, toggle.checked, line.textContent]).toEqual([false, false, "The system hasn't applied this yet. Please confirm it in the system's startup settings"]);
  });

  it("goes back after a failed change, and is disabled while it cannot read", async () => {
    const failing = mount({ login_start_enabled: () => true });
    await flush();
    await failing.change(false);
    expect([failing.toggle.checked, failing.line.textContent]).toEqual([true, "Couldn't change it. Please try again"]);

    const unreadable = mount({});
    await flush();
    expect([unreadable.toggle.disabled, unreadable.line.textContent]).toEqual([true, "Couldn't read whether Tovel starts at login"]);
  });

  it("lets only the latest read or change speak", async () => {
    let finishRead: (value: boolean) => void = () => {};
    const { toggle, change } = mount({
      login_start_enabled: () => new Promise<boolean>((resolve) => (finishRead = resolve)),
      set_login_start: ({ enabled }) => enabled,
    });
    await change(true);
    expect(toggle.checked).toBe(true);
    finishRead(false);
    await flush();
    expect(toggle.checked).toBe(true);
  });
});

describe("the getting-started guide", () => {
  function mount(settings: GuideModule.GuideSettings, answers: Record<string, Answer> = {}) {
    const host = fakeHost({ permissions_status: () => status(true), greet_user: () => null, tips_guide_shown: () => null, ...answers });
    const root = document.createElement("div");
    const panel = document.createElement("section");
    const settingsElement = document.createElement("div");
    panel.append(settingsElement);
    root.append(panel);
    const guide = G.mountGuide({
      doc: document,
      root,
      panel,
      settingsElement,
      invoke: host.invoke,
      listen: host.listen,
      inApp: true,
      settings: () => settings,
      openSection: () => {},
    });
    const next = async () => {
      guide.element.querySelector<HTMLButtonElement>(".guide-next, .guide-skip")!.click();
      await flush();
    };
    return { host, guide, next, settingsElement, panel };
  }

  it("greets once per page life on its last step, while the assistant can answer", async () => {
    const { host, guide, next, settingsElement } = mount({ enabled: true, modelVerified: true });
    await guide.open(false);
    expect(settingsElement.hidden).toBe(true);
    expect(guide.step()).toBe("model");
    await next();
    expect(guide.step()).toBe("permissions");
    await next();
    expect(guide.step()).toBe("hello");
    expect(host.names().filter((name) => name === "greet_user")).toHaveLength(1);
    guide.element.querySelector<HTMLButtonElement>(".guide-back")!.click();
    await next();
    expect(host.names().filter((name) => name === "greet_user")).toHaveLength(1);
    guide.element.querySelector<HTMLButtonElement>(".guide-done")!.click();
    expect(settingsElement.hidden).toBe(false);
  });

  it("does not greet after a chat, nor without a working model", async () => {
    const chatted = mount({ enabled: true, modelVerified: true });
    chatted.host.emit("chat-updated", null);
    await chatted.guide.open(false);
    await chatted.next();
    await chatted.next();
    expect(chatted.host.names()).not.toContain("greet_user");

    const noModel = mount({ enabled: false, modelVerified: false });
    await noModel.guide.open(false);
    expect(noModel.guide.element.querySelector(".guide-skip")).not.toBeNull();
    await noModel.next();
    await noModel.next();
    expect(noModel.guide.step()).toBe("hello");
    expect(noModel.host.names()).not.toContain("greet_user");
  });

  it("shows the system's permission state once the system has answered, and marks the row so", async () => {
    let answer: (value: AccessModule.PermissionStatus) => void = () => {};
    const { guide, next } = mount({ enabled: false }, {
      permissions_status: () => new Promise<AccessModule.PermissionStatus>((resolve) => (answer = resolve)),
    });
    await guide.open(false);
    await next();
    const row = () => guide.element.querySelector<HTMLElement>('.guide-perm[data-kind="screen"]')!;
    const shown = () => [row().querySelector<HTMLElement>(".access-state")!.dataset.state, row().hasAttribute("data-reported")];
    expect(shown()).toEqual(["on", false]);
    expect(row().querySelector<HTMLButtonElement>(".guide-perm-open")!.hidden).toBe(false);
    answer({ ...status(true, { screen: "denied" }), systemSettings: { screen: false } });
    await flush();
    expect(shown()).toEqual(["denied", true]);
    // Nothing on this desktop would open: no button that does nothing.
    expect(row().querySelector<HTMLButtonElement>(".guide-perm-open")!.hidden).toBe(true);
  });

  it("tells in its permission step what the desktop does before a feature uses the screen or the network", async () => {
    const note = async (platform: string) => {
      const { guide, next } = mount({ enabled: false }, { permissions_status: () => ({ ...status(true), platform }) });
      await guide.open(false);
      await next();
      return guide.element.querySelector(".guide-note")!.textContent;
    };
    expect(await note("linux")).toContain("Linux doesn't ask before they do");
    expect(await note("win")).toContain("the system asks when they do");
  });

  it("marks the guide shown when opened from its row or by the host, not from the banner", async () => {
    const { host, guide, panel } = mount({ enabled: false });
    const banner = panel.querySelector<HTMLElement>(".guide-banner")!;
    expect(banner.hidden).toBe(false);
    banner.querySelector<HTMLButtonElement>(".guide-banner-go")!.click();
    await flush();
    expect(guide.step()).toBe("model");
    expect(host.names()).not.toContain("tips_guide_shown");
    guide.close();
    const group = guide.group();
    group.querySelector<HTMLButtonElement>(".guide-row-steps")!.click();
    await flush();
    expect(host.names()).toContain("tips_guide_shown");
  });
});
