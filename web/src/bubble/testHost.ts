// The bubble window's host in the page tests: it answers commands by name
// (an unknown name fails as the host's dispatch does), records every call
// and every event the page sends, and hands events to the page.
type Reply = { ok: boolean; value: unknown };
export type Answer = (args: Record<string, unknown>) => Reply | Promise<Reply>;

export interface TestHost {
  // [command, arguments], or ["emit:" + event, payload].
  readonly calls: [string, unknown][];
  answers: Record<string, Answer>;
  event(name: string, payload: unknown): void;
  called(name: string): unknown[];
}

export function enterTestHost(): TestHost {
  const host: TestHost = {
    calls: [],
    answers: {},
    event: (name, payload) => window.__TOVEL__!.event(name, payload),
    called: (name) => host.calls.filter(([cmd]) => cmd === name).map(([, args]) => args),
  };
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const message = JSON.parse(text) as { cmd?: string; args?: unknown; emit?: string; payload?: unknown };
          if (message.emit !== undefined) {
            host.calls.push([`emit:${message.emit}`, message.payload]);
            return JSON.stringify({ ok: true, value: null });
          }
          host.calls.push([message.cmd!, message.args ?? {}]);
          const answer = await host.answers[message.cmd!]?.((message.args ?? {}) as Record<string, unknown>);
          return JSON.stringify(answer ?? { ok: false, value: `Command ${message.cmd} not found` });
        },
      },
    },
  };
  return host;
}

// The test host with the pages' English texts loaded; the modules under test
// are imported after it, so that they find the bridge.
export async function englishTestHost(): Promise<TestHost> {
  const host = enterTestHost();
  host.answers = { app_language: () => ({ ok: true, value: "en" }) };
  await (await import("../i18n/language")).languageReady;
  return host;
}

// Lets the page's promise chains run.
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

// The timing values of the pages' style sheet, which jsdom does not load.
export function bubbleTimings(): void {
  const style = document.createElement("style");
  style.textContent = `:root { --brain-stiffness: 270; --brain-damping: 25; --brain-fade-ms: 120;
    --brain-read-ms: 8000; --brain-cps: 30; --brain-cps-max: 60; --brain-backlog: 24; }`;
  document.head.append(style);
}

// Animation frames that run only when the test says so, at 60 a second of
// the test's own clock.
export class Frames {
  time = 0;
  private waiting: (() => void)[] = [];
  readonly clock = {
    frame: (callback: () => void) => void this.waiting.push(callback),
    now: () => this.time,
  };
  // Runs the frames of `seconds`; answers how many frames are still asked for.
  run(seconds: number, step = 1 / 60): number {
    for (let elapsed = 0; elapsed < seconds - 1e-9; elapsed += step) {
      this.time += step * 1000;
      for (const callback of this.waiting.splice(0)) callback();
    }
    return this.waiting.length;
  }
}
