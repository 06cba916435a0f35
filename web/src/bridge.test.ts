import { afterEach, describe, expect, it, vi } from "vitest";
import { emit, invoke, listen } from "./bridge";

function mockHost(reply: (text: string) => Promise<unknown>) {
  const postMessage = vi.fn(reply);
  window.webkit = { messageHandlers: { tovel: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("posts the command as JSON and resolves with its value", async () => {
    const post = mockHost(async () => JSON.stringify({ ok: true, value: { pets: [1, 2] } }));
    await expect(invoke("get_state", { id: "cat", n: 2 })).resolves.toEqual({ pets: [1, 2] });
    await expect(invoke("app_language")).resolves.toEqual({ pets: [1, 2] });
    expect(post.mock.calls.map((call) => JSON.parse(call[0]))).toEqual([
      { cmd: "get_state", args: { id: "cat", n: 2 } },
      { cmd: "app_language", args: {} },
    ]);
  });

  it("resolves with null for a command that returns nothing", async () => {
    mockHost(async () => '{"ok":true,"value":null}');
    await expect(invoke("quit_app")).resolves.toBeNull();
  });

  it.each([
    ["a failure text", "Command nope not found"],
    ["a failure value", { code: "timeout" }],
  ])("rejects with %s unchanged", async (_, value) => {
    mockHost(async () => JSON.stringify({ ok: false, value }));
    await expect(invoke("nope")).rejects.toEqual(value);
  });

  it("rejects with an Error when the host bridge is missing", async () => {
    await expect(invoke("get_state")).rejects.toThrow(/bridge/);
    window.webkit = { messageHandlers: {} };
    await expect(invoke("get_state")).rejects.toBeInstanceOf(Error);
  });

  it.each([
    ["text that is not JSON", "nope"],
    ["JSON without ok", '{"value":1}'],
    ["a JSON array", "[true, 1]"],
    ["a non-text reply", 42],
    ["no reply at all", undefined],
  ])("rejects with an Error on %s", async (_, reply) => {
    mockHost(async () => reply);
    await expect(invoke("get_state")).rejects.toThrow(/malformed reply.*get_state/);
  });

  it("passes on a failure of the message handler itself", async () => {
    mockHost(async () => {
      throw new Error("web view went away");
    });
    await expect(invoke("get_state")).rejects.toThrow("web view went away");
  });
});

describe("emit", () => {
  it("hands the event to the host, which relays it to every window", async () => {
    const post = mockHost(async () => '{"ok":true,"value":null}');
    await expect(emit("nesto-block", "memory")).resolves.toBeUndefined();
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ emit: "nesto-block", payload: "memory" });
  });

  it("rejects when the host refuses it or the bridge is missing", async () => {
    mockHost(async () => '{"ok":false,"value":"refused"}');
    await expect(emit("x")).rejects.toBe("refused");
    delete window.webkit;
    await expect(emit("x")).rejects.toThrow(/bridge unavailable/);
  });
});

describe("listen", () => {
  const deliver = (name: string, payload: unknown) => window.__TOVEL__!.event(name, payload);

  it("delivers host events to every handler of that event, in registration order", () => {
    const seen: string[] = [];
    const offs = [
      listen<{ n: number }>("chat-updated", (p) => seen.push(`a${p.n}`)),
      listen("library-changed", () => seen.push("other")),
      listen<{ n: number }>("chat-updated", (p) => seen.push(`b${p.n}`)),
    ];
    deliver("chat-updated", { n: 1 });
    deliver("unheard-event", {});
    expect(seen).toEqual(["a1", "b1"]);
    offs.forEach((off) => off());
  });

  it("keeps delivering when one handler throws", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: number[] = [];
    const offs = [
      listen("tick", () => seen.push(1)),
      listen("tick", () => {
        throw new Error("boom");
      }),
      listen("tick", () => seen.push(3)),
    ];
    deliver("tick", null);
    expect(seen).toEqual([1, 3]);
    expect(error).toHaveBeenCalledTimes(1);
    offs.forEach((off) => off());
  });

  it("unlisten removes only its own registration, also during a delivery", () => {
    const seen: string[] = [];
    const twice = () => seen.push("twice");
    const offFirst = listen("tick", twice);
    const offSecond = listen("tick", twice);
    const offSelf = listen("tick", () => {
      seen.push("self");
      offSelf();
    });
    const offLast = listen("tick", () => seen.push("last"));

    deliver("tick", null);
    expect(seen).toEqual(["twice", "twice", "self", "last"]);

    seen.length = 0;
    offFirst();
    offFirst();
    deliver("tick", null);
    expect(seen).toEqual(["twice", "last"]);

    offSecond();
    offLast();
    seen.length = 0;
    deliver("tick", null);
    expect(seen).toEqual([]);
  });
});
