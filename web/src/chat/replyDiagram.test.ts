// Mermaid itself needs a real layout engine, so it is replaced here by a
// stand-in whose drawings the test chooses; what is checked is what the
// renderer does with them.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Reply from "./renderReply";

const mermaid = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn<(id: string, text: string) => Promise<{ svg: string }>>(),
}));
vi.mock("mermaid", () => ({ default: mermaid }));

let renderReply: typeof Reply.renderReply;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  ({ renderReply } = await import("./renderReply"));
});

beforeEach(() => {
  mermaid.render.mockReset();
  mermaid.render.mockResolvedValue({ svg: '<svg xmlns="http://www.w3.org/2000/svg"><rect width="4"/></svg>' });
});

afterEach(() => document.body.replaceChildren());

const flush = () => new Promise((done) => setTimeout(done, 50));

function reply(text: string, streaming = false): HTMLElement {
  const container = document.createElement("div");
  document.body.append(container);
  renderReply(container, text, streaming);
  return container;
}

describe("diagrams in replies", () => {
  it("draws a diagram, cleaned, with its code collapsed beneath it", async () => {
    mermaid.render.mockResolvedValue({
      svg:
        '<svg xmlns="http://www.w3.org/2000/svg"><g class="node"><text>A</text></g>' +
        '<a href="javascript:alert(1)"><text>link</text></a><foreignObject><div>html</div></foreignObject>' +
        '<image href="https://e.com/track.png"/><script>alert(1)</script><rect onclick="alert(1)" width="3"/></svg>',
    });
    const container = reply("Look:\n\n```mermaid\ngraph TD; A-->B\n```");
    await vi.waitFor(() => expect(container.querySelector("figure")).not.toBeNull());

    const block = container.children[1];
    expect([...block.children].map((child) => child.tagName)).toEqual(["FIGURE", "DETAILS"]);
    const svg = block.querySelector("figure > svg")!;
    expect(svg.querySelector("text")!.textContent).toBe("A");
    expect(svg.querySelector("a, foreignObject, image, script")).toBeNull();
    expect(svg.querySelector("rect")!.hasAttribute("onclick")).toBe(false);
    const details = block.querySelector("details")!;
    expect(details.open).toBe(false);
    expect(details.querySelector("summary")!.textContent).toBe("Show diagram code");
    expect(details.querySelector("pre > code")!.textContent).toBe("graph TD; A-->B\n");
    expect(details.querySelector("pre > button.code-copy")).not.toBeNull();

    expect(mermaid.initialize).toHaveBeenCalledWith({
      startOnLoad: false,
      securityLevel: "strict",
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      suppressErrorRendering: true,
    });
    expect(mermaid.render).toHaveBeenCalledWith(expect.stringMatching(/^replyGraph\d+$/), "graph TD; A-->B");
  });

  it("numbers the drawings of the page and sets Mermaid up once", async () => {
    reply("```mermaid\ngraph A\n```\n\n```mermaid\ngraph B\n```");
    await vi.waitFor(() => expect(mermaid.render).toHaveBeenCalledTimes(2));
    const ids = mermaid.render.mock.calls.map(([id]) => Number(id.slice("replyGraph".length)));
    expect(ids[1]).toBe(ids[0] + 1);
    expect(mermaid.initialize).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["front matter", "  ---\nconfig:\n  securityLevel: loose\n---\ngraph TD; A-->B"],
    ["a directive", "graph TD; A-->B\n%%  {init: {'securityLevel': 'loose'}}%%"],
    ["more than 20,000 characters", `graph TD; ${"A-->B;".repeat(3400)}`],
  ])("leaves a diagram with %s as code", async (_, code) => {
    const container = reply("```mermaid\n" + code + "\n```");
    await flush();
    expect(mermaid.render).not.toHaveBeenCalled();
    expect(container.querySelector("figure, details")).toBeNull();
    expect(container.querySelector("pre > code")!.textContent).toBe(code + "\n");
  });

  it("does not draw while the block's fence is still open", async () => {
    reply("```mermaid\ngraph TD; A-->B", true);
    await flush();
    expect(mermaid.render).not.toHaveBeenCalled();
  });

  it.each<[string, () => void]>([
    ["Mermaid cannot parse it", () => mermaid.render.mockRejectedValue(new Error("Parse error"))],
    ["the drawing holds no picture", () => mermaid.render.mockResolvedValue({ svg: "<p>nothing</p>" })],
  ])("keeps the code block when %s", async (_, arrange) => {
    arrange();
    const container = reply("```mermaid\ngraph ???\n```");
    await vi.waitFor(() => expect(mermaid.render).toHaveBeenCalled());
    await flush();
    expect(container.querySelector("figure, details")).toBeNull();
    expect(container.querySelector("pre > code")).not.toBeNull();
  });

  it("drops a drawing whose block left the page meanwhile", async () => {
    let finish: (value: { svg: string }) => void = () => {};
    mermaid.render.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    const container = reply("```mermaid\ngraph TD; A-->B\n```");
    await vi.waitFor(() => expect(mermaid.render).toHaveBeenCalled());
    const drawn = container.children[0];
    renderReply(container, "Something else");
    finish({ svg: '<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>' });
    await flush();
    expect(drawn.querySelector("figure")).toBeNull();
    expect(drawn.querySelector("pre > code")).not.toBeNull();
  });
});
