import { afterEach, describe, expect, it, vi } from "vitest";
import { todoRowMenu } from "./rows";

afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

// Every menu is 100 x 80; a key sits at y 500 to 520.
function sizes() {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const box = this.classList.contains("todo-menu") ? { top: 0, left: 0, width: 100, height: 80 } : { top: 500, left: 0, width: 20, height: 20 };
    return { ...box, right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top, toJSON: () => ({}) } as DOMRect;
  });
}

const BOUNDS = { left: 0, top: 0, right: 400, bottom: 560 };
const entries = (labels: string[], picked: string[] = []) => labels.map((label) => ({ label, action: () => void picked.push(label) }));

describe("the row menu", () => {
  it.each([
    ["fits below the point", { x: 50, y: 100 }, { left: 50, top: 100 }],
    ["kept 8 px from the right edge", { x: 390, y: 100 }, { left: 292, top: 100 }],
    ["opened at the pointer near the bottom moves up", { x: 10, y: 530 }, { left: 10, top: 472 }],
    ["under a key near the bottom opens above the key", { x: 10, y: 520, below: true }, { left: 10, top: 420 }],
  ])("%s", (_name, at, place) => {
    sizes();
    const key = document.createElement("button");
    document.body.append(key);
    todoRowMenu(document, [entries(["a"])], { x: at.x, y: at.y, below: "below" in at ? key : undefined }, BOUNDS);
    const menu = document.querySelector<HTMLElement>(".todo-menu")!;
    expect({ left: parseFloat(menu.style.left), top: parseFloat(menu.style.top) }).toEqual(place);
  });

  it("separates its groups by rules, runs a chosen entry and closes on Escape", () => {
    const picked: string[] = [];
    todoRowMenu(document, [entries(["Move"], picked), [], entries(["Edit", "Focus"], picked)], { x: 0, y: 0 }, BOUNDS);
    const menu = document.querySelector<HTMLElement>(".todo-menu")!;
    expect([...menu.children].map((c) => c.textContent || c.tagName)).toEqual(["Move", "HR", "Edit", "Focus"]);
    menu.querySelectorAll<HTMLElement>(".todo-menu-item")[1].click();
    expect(picked).toEqual(["Edit"]);
    expect(menu.isConnected).toBe(false);

    todoRowMenu(document, [entries(["Move"])], { x: 0, y: 0 }, BOUNDS);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(document.querySelector(".todo-menu")).toBeNull();
  });
});
