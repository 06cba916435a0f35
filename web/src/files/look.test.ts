// Rules of the scene's style sheet that jsdom's computed styles can check:
// where the pile's remove button lands beside the pet, and whether the
// shadows stay inside the room the host leaves around what it is told of.
import { beforeAll, describe, expect, it } from "vitest";
// The scene brings its style sheet, which the test set-up loads in full.
import { mountFileScene, type FileHost, type Geometry } from "./scene";

beforeAll(async () => {
  await (await import("../i18n/language")).languageReady;
});

const px = (value: string) => Number.parseFloat(value) || 0;

// The host's margins around a reported region (pet-local pixels), for a
// large one (the panel, the card): left, top, right, bottom.
const LARGE_ROOM = { left: 24, top: 22, right: 24, bottom: 28 };

// Each outer shadow's reach beyond its box on every side.
function shadowReach(value: string) {
  const shadows = value
    .split(/,(?![^(]*\))/)
    .filter((entry) => entry.trim() !== "" && entry.trim() !== "none" && !entry.includes("inset"));
  return shadows.map((entry) => {
    const [x = 0, y = 0, blur = 0, spread = 0] = (entry.replace(/rgba?\([^)]*\)|#\w+/g, "").match(/-?[\d.]+px|\b0\b/g) ?? []).map(px);
    const reach = blur + spread;
    return { left: reach - x, top: reach - y, right: reach + x, bottom: reach + y };
  });
}

describe("the scene's look", () => {
  it("puts the pile's remove button beside the pet, not on its body", async () => {
    const geometry: Geometry = {
      origin: { x: 40, y: 30 },
      work: { x: 0, y: 0, width: 1000, height: 800 },
      pet: { width: 192, height: 208, body: { x: 0.2, y: 0.1, width: 0.6, height: 0.85 } },
    };
    const host: FileHost = {
      async invoke<T>(name: string): Promise<T> {
        return (name === "lab_geometry" ? geometry : name === "lab_describe" ? [] : null) as T;
      },
      listen: () => () => undefined,
    };
    const root = document.createElement("div");
    document.body.append(root);
    try {
      const scene = await mountFileScene(root, { host });
      scene.receive(["/home/u/a.pdf", "/home/u/b.png"], 150, 40, false);
      await new Promise((resolve) => setTimeout(resolve, 0));
      const pile = root.querySelector<HTMLElement>(".pile")!;
      const button = getComputedStyle(root.querySelector(".pile-remove")!);
      // A button the sheet does not place or size could never overlap.
      expect(button.position).toBe("absolute");
      expect(px(button.width)).toBeGreaterThan(0);
      const pileWidth = px(getComputedStyle(pile).width);
      const left = px(pile.style.left) + (button.left !== "auto" && button.left ? px(button.left) : pileWidth - px(button.right) - px(button.width));
      const top = px(pile.style.top) + px(button.top);
      const { body, width, height } = geometry.pet;
      const bodyBox = {
        left: geometry.origin.x + body.x * width,
        top: geometry.origin.y + body.y * height,
        right: geometry.origin.x + (body.x + body.width) * width,
        bottom: geometry.origin.y + (body.y + body.height) * height,
      };
      const overlaps =
        left < bodyBox.right && left + px(button.width) > bodyBox.left && top < bodyBox.bottom && top + px(button.height) > bodyBox.top;
      expect(overlaps).toBe(false);
    } finally {
      root.remove();
    }
  });

  it.each([["panel"], ["perm-card"]])("keeps the %s's shadow inside the window's room around it", (className) => {
    const node = document.createElement("div");
    node.className = className;
    document.body.append(node);
    try {
      const reach = shadowReach(getComputedStyle(node).boxShadow);
      expect(reach.length).toBeGreaterThan(0);
      for (const side of reach) {
        expect(side.left).toBeLessThanOrEqual(LARGE_ROOM.left);
        expect(side.top).toBeLessThanOrEqual(LARGE_ROOM.top);
        expect(side.right).toBeLessThanOrEqual(LARGE_ROOM.right);
        expect(side.bottom).toBeLessThanOrEqual(LARGE_ROOM.bottom);
      }
    } finally {
      node.remove();
    }
  });
});
