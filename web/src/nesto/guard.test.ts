import { describe, expect, it, vi } from "vitest";
import { startReleaseGuard, track } from "./guard";

function setUp(html: string) {
  const doc = document.implementation.createHTMLDocument();
  doc.body.innerHTML = html;
  const release = vi.fn();
  const guard = startReleaseGuard(doc, release);
  return { doc, guard, release, field: (selector: string) => doc.querySelector(selector) as HTMLInputElement };
}

function focus(field: HTMLElement) {
  field.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
}

function type(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("the release guard", () => {
  it("counts a field changed until it holds its first value again", () => {
    const { guard, release, field } = setUp('<input id="name" value="Motu">');
    const name = field("#name");
    name.value = "Mochi"; // filled in by the page before the user arrives
    focus(name);
    type(name, "Mochi!");
    expect(guard.busy()).toBe(true);
    guard.answer();
    expect(release).not.toHaveBeenCalled();

    type(name, "Mochi");
    expect(guard.busy()).toBe(false);
    guard.answer();
    expect(release).toHaveBeenCalledTimes(1);
  });

  it("compares a field typed into without focus against its default value", () => {
    const { guard, field } = setUp('<textarea id="note">hello</textarea>');
    const note = field("#note");
    type(note, "hello there");
    expect(guard.busy()).toBe(true);
    type(note, "hello");
    expect(guard.busy()).toBe(false);
  });

  it.each([
    ["<input>", true],
    ['<input type="text">', true],
    ['<input type="url">', true],
    ['<input type="password">', true],
    ['<input type="email">', true],
    ['<input type="number">', true],
    ['<input type="checkbox">', false],
    ['<input type="range">', false],
    ['<input type="search">', false],
    ['<input type="date">', false],
  ])("%s is watched: %s", (html, watched) => {
    const { guard, doc } = setUp(html);
    const input = doc.querySelector("input")!;
    focus(input);
    type(input, "5");
    expect(guard.busy()).toBe(watched);
  });

  it("takes a submitted form's values as saved", () => {
    const { guard, doc, field } = setUp('<form><input id="a"></form><input id="b">');
    type(field("#a"), "kept");
    expect(guard.busy()).toBe(true);
    doc.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    expect(guard.busy()).toBe(false);
    type(field("#a"), "kept, then changed");
    expect(guard.busy()).toBe(true);
    type(field("#a"), "kept");
    expect(guard.busy()).toBe(false);

    // A field outside the form keeps its mark.
    type(field("#b"), "x");
    doc.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    expect(guard.busy()).toBe(true);
  });

  it("forgets changed fields that left the page", () => {
    const { guard, release, field } = setUp('<input id="gone">');
    type(field("#gone"), "draft");
    field("#gone").remove();
    guard.answer();
    expect(release).toHaveBeenCalledTimes(1);
  });

  it("is busy while a dialog is open or an element reports itself busy", () => {
    const { guard, doc, release } = setUp('<dialog></dialog><div id="list"></div>');
    const dialog = doc.querySelector("dialog")!;
    dialog.setAttribute("open", "");
    guard.answer();
    dialog.removeAttribute("open");
    const list = doc.querySelector("#list")!;
    list.setAttribute("aria-busy", "true");
    guard.answer();
    expect(release).not.toHaveBeenCalled();
    list.setAttribute("aria-busy", "false");
    guard.answer();
    expect(release).toHaveBeenCalledTimes(1);
  });

  it("is busy while a tracked operation runs, whether it succeeds or fails", async () => {
    const { guard } = setUp("");
    let finish!: () => void;
    let fail!: (reason: unknown) => void;
    const save = track(new Promise<void>((resolve) => (finish = resolve)));
    const attempt = track(new Promise<void>((_, reject) => (fail = reject)));
    expect(guard.busy()).toBe(true);
    finish();
    await save;
    expect(guard.busy()).toBe(true);
    fail("timeout");
    await expect(attempt).rejects.toBe("timeout");
    expect(guard.busy()).toBe(false);
  });
});
