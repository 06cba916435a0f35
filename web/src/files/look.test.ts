// Rules of the scene's style sheet that jsdom's computed styles can check:
// where the pile's remove button lands beside the pet, and whether the
// shadows stay inside the room the host leaves around what it is told of.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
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

const PET = { width: 192, height: 208, body: { x: 0.2, y: 0.1, width: 0.6, height: 0.85 } };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A scene mounted on `geometry`, with its host's events, holding `paths`.
async function sceneWith(root: HTMLElement, geometry: Geometry, paths: string[]) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const host: FileHost = {
    async invoke<T>(name: string): Promise<T> {
      return (name === "lab_geometry" ? geometry : name === "lab_describe" ? [] : null) as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
  };
  const scene = await mountFileScene(root, { host });
  scene.receive(paths, geometry.origin.x + 150, geometry.origin.y + 40, false);
  await settle();
  return { scene, fire: (event: string, payload: unknown) => handlers.get(event)?.(payload) };
}

describe("the scene's look", () => {
  it("puts the pile's remove button beside the pet, not on its body", async () => {
    const geometry: Geometry = { origin: { x: 40, y: 30 }, work: { x: 0, y: 0, width: 1000, height: 800 }, pet: PET };
    const root = document.createElement("div");
    document.body.append(root);
    try {
      await sceneWith(root, geometry, ["/home/u/a.pdf", "/home/u/b.png"]);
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

describe("the scene's notice", () => {
  // The sizes WebKit lays these out at on screen (the notice of a moved
  // file, in English); jsdom lays nothing out. The open panel is as tall as
  // the page lets it be.
  const SIZES: Record<string, [number, number]> = { notice: [300, 40], "pile-top": [64, 78] };
  const measured = (axis: 0 | 1) =>
    function (this: HTMLElement) {
      return Object.entries(SIZES).find(([name]) => this.classList.contains(name))?.[1][axis] ?? 0;
    };
  const saved = ["offsetWidth", "offsetHeight"].map((key) => [key, Object.getOwnPropertyDescriptor(HTMLElement.prototype, key)!] as const);
  beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get: measured(0) });
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", { configurable: true, get: measured(1) });
  });
  afterAll(() => saved.forEach(([key, descriptor]) => Object.defineProperty(HTMLElement.prototype, key, descriptor)));

  const box = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height });
  const meets = (a: ReturnType<typeof box>, b: ReturnType<typeof box>) =>
    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const MANY = Array.from({ length: 9 }, (_, i) => `/home/u/file ${i + 1}.txt`);

  it.each([
    ["no panel is open", { x: 400, y: 300 }, { x: 0, y: 0, width: 1000, height: 800 }, false],
    ["the panel opens beside the pet", { x: 400, y: 300 }, { x: 0, y: 0, width: 1000, height: 800 }, true],
    ["the panel opens beside a pet at the foot of the work area", { x: 600, y: 560 }, { x: 0, y: 0, width: 1000, height: 800 }, true],
    ["the panel opens below a pet in a narrow work area", { x: 50, y: 20 }, { x: 0, y: 0, width: 330, height: 800 }, true],
  ])("lays a notice over no file when %s", async (_, origin, work, open) => {
    const geometry: Geometry = { origin, work, pet: PET };
    const root = document.createElement("div");
    document.body.append(root);
    try {
      const { scene, fire } = await sceneWith(root, geometry, MANY);
      if (open) fire("lab-expand", true);
      await settle();
      // The same files again: the notice says they are already held.
      scene.receive(MANY.slice(0, 1), origin.x + 150, origin.y + 40, false);
      const notice = root.querySelector<HTMLElement>(".notice")!;
      expect(notice.textContent).not.toBe("");
      const shown = box(px(notice.style.left), px(notice.style.top), ...SIZES.notice);
      expect(Number.isFinite(Number.parseFloat(notice.style.left)) && Number.isFinite(Number.parseFloat(notice.style.top))).toBe(true);

      const pile = root.querySelector<HTMLElement>(".pile")!;
      const at = { x: px(pile.style.left), y: px(pile.style.top) };
      // The remove button stands 6 px out of the pile's top corner.
      const files = [box(at.x - 6, at.y - 6, SIZES["pile-top"][0] + 12, SIZES["pile-top"][1] + 12)];
      const panel = root.querySelector<HTMLElement>(".panel");
      expect(panel !== null).toBe(open);
      if (panel) {
        expect(panel.classList.contains("placed")).toBe(true);
        files.push(box(at.x + px(panel.style.left), at.y + px(panel.style.top), px(panel.style.width), px(panel.style.maxHeight)));
      }
      for (const file of files) expect(meets(shown, file)).toBe(false);
      // Within the work area, 12 px in.
      expect(shown.left).toBeGreaterThanOrEqual(work.x + 12);
      expect(shown.right).toBeLessThanOrEqual(work.x + work.width - 12);
      expect(shown.top).toBeGreaterThanOrEqual(work.y + 12);
      expect(shown.bottom).toBeLessThanOrEqual(work.y + work.height - 12);
    } finally {
      root.remove();
    }
  });
});
