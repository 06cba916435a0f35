// The pointer on the pet: a press that becomes a drag or a click, the hover
// over its body, the double click and the context menu, and the shape the
// host cuts the window's input to.
import { DragQueue, DragTracker, shapeRuns, type DragCall } from "./interaction";
import type { ScreenPoint } from "./look";
import { isMissingCommand, logFailure, type PetScene } from "./scene";
import type { PetShape } from "./shape";

export interface PointerHooks {
  hush(): void;
  // The user reached for the pet.
  touched(): void;
  stopSequence(): void;
  // The random actions and activities: stopped by a press, started again
  // at the release.
  stopPastimes(): void;
  resumePastimes(): void;
  fireEvent(event: string, fallback: () => void): void;
  hoverChanged(over: boolean): void;
  react(name: string): void;
  pointerAt(point: ScreenPoint): void;
  doubleClicked(): void;
  openMenu(): void;
}

export interface PetPointer {
  readonly drag: DragTracker | null;
  readonly hovered: boolean;
  // When the pointer last pressed or moved on the pet.
  readonly lastInputAt: number;
  attach(): void;
  down(e: PointerEvent): void;
  move(e: PointerEvent): void;
  up(e: PointerEvent, cancelled: boolean): void;
  doubleClick(): void;
  // The hover test for a pointer the host read (logical screen pixels).
  hoverAt(point: ScreenPoint): void;
}

export function petPointer(scene: PetScene, hooks: PointerHooks): PetPointer {
  let drag: DragTracker | null = null;
  let hovered = false;
  let wake = false;
  let pressedClickOnly = false;
  let lastInputAt = 0;
  const dragQueue = new DragQueue((call: DragCall) => scene.host.invoke("drag_pet", { ...call }));

  function cellPoint(event: MouseEvent): [number, number] {
    const box = scene.sprite.getBoundingClientRect();
    const width = box.width || 1;
    const height = box.height || 1;
    return [(event.clientX - box.left) / width, (event.clientY - box.top) / height];
  }

  // Every change of the hover is told on the canvas; the clock follows it.
  // The window's input shape follows too: pointer events reach the page only
  // inside it, so a hovering pointer keeps the pet within the hold outline.
  function setHovered(over: boolean): void {
    hovered = over;
    scene.sprite.dispatchEvent(new CustomEvent("pet-hover", { bubbles: true, detail: over }));
    reportShape(scene.player.shape);
  }

  function attach(): void {
    const c = scene.sprite;
    c.addEventListener("pointerdown", (e) => pointerDown(e));
    c.addEventListener("pointermove", (e) => pointerMove(e));
    c.addEventListener("pointerup", (e) => pointerUp(e, false));
    c.addEventListener("pointercancel", (e) => pointerUp(e, true));
    c.addEventListener("lostpointercapture", (e) => pointerUp(e, true));
    c.addEventListener("pointerleave", () => {
      if (drag || !hovered) return;
      setHovered(false);
      hooks.hoverChanged(false);
      scene.update();
    });
    c.addEventListener("dblclick", (e) => {
      e.preventDefault();
      doubleClick();
    });
    c.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      hooks.openMenu();
    });
    c.addEventListener("pet-shape", (e) => reportShape((e as CustomEvent<PetShape | null>).detail));
    window.addEventListener("resize", () => reportShape(scene.player.shape));
  }

  function pointerDown(e: PointerEvent): void {
    lastInputAt = scene.clock.now();
    hooks.hush();
    if (e.button !== 0 || e.ctrlKey) return;
    if (scene.clickOnly && !scene.player.hit(...cellPoint(e))) return;
    hooks.touched();
    try {
      scene.sprite.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; the drag still works.
    }
    const box = scene.sprite.getBoundingClientRect();
    drag = new DragTracker(e.clientX - box.left, e.clientY - box.top);
    pressedClickOnly = scene.clickOnly;
    // Waking the pet from the focus break's sleep is still a click.
    const focusSleep = scene.focusBase === "sleep" || scene.focusBase === "@sleep";
    wake = pressedClickOnly || (scene.player.endSustained() && !focusSleep);
    if (!wake) {
      hooks.stopSequence();
      scene.transient = null;
      hooks.stopPastimes();
    }
  }

  function pointerMove(e: PointerEvent): void {
    lastInputAt = scene.clock.now();
    if (Number.isFinite(e.screenX) && Number.isFinite(e.screenY)) hooks.pointerAt({ x: e.screenX, y: e.screenY });
    const held = drag;
    if (!held) {
      const [fx, fy] = cellPoint(e);
      const shape = scene.player.shape;
      const over = shape ? shape.hit(fx, fy, hovered) : true;
      if (over !== hovered) {
        setHovered(over);
        hooks.hoverChanged(over);
        scene.update();
      }
      return;
    }
    const box = scene.sprite.getBoundingClientRect();
    const before = held.direction;
    const wasMoved = held.moved;
    // A drag is no event of the rules: a taught drag rule only lends the
    // pose the pet runs in while it is dragged.
    if (!held.move(e.clientX - box.left, e.clientY - box.top)) return;
    dragQueue.push({ grabX: held.grabX, grabY: held.grabY, release: false });
    if (held.direction !== before || !wasMoved) scene.update();
  }

  function pointerUp(e: PointerEvent, cancelled: boolean): void {
    const held = drag;
    if (!held) return;
    drag = null;
    hooks.touched();
    if (e.type !== "lostpointercapture") {
      try {
        scene.sprite.releasePointerCapture(e.pointerId);
      } catch {
        // Not captured.
      }
    }
    if (held.moved) dragQueue.push({ grabX: held.grabX, grabY: held.grabY, release: true });
    scene.update();
    hooks.resumePastimes();
    if (held.moved) {
      hooks.fireEvent("drop", () => {});
      return;
    }
    if (cancelled) return;
    // A click on the sleeping pet's body is what wakes it.
    if (pressedClickOnly) {
      scene.player.endSustained();
      return;
    }
    if (wake) return;
    click();
  }

  function click(): void {
    hooks.fireEvent("click", () => {
      const action = scene.behavior.clickAction;
      if (scene.assistant.enabled && action === "open-nesto") {
        scene.host.invoke("open_chat", { fromPet: true }).catch((e) => {
          logFailure("open_chat", e);
          // Without the chat the pet still answers the click.
          if (isMissingCommand(e)) hooks.react("waving");
        });
        return;
      }
      if (!scene.assistant.enabled) scene.host.invoke("tips_pet_click").catch((e) => logFailure("tips_pet_click", e));
      scene.transient = action === "open-nesto" ? "waving" : action;
      scene.update();
    });
  }

  function doubleClick(): void {
    if (scene.clickOnly) return;
    hooks.doubleClicked();
    hooks.fireEvent("double-click", () => {
      if (scene.assistant.enabled) {
        const action = scene.behavior.doubleClickAction;
        if (!action) return;
        scene.transient = action;
        scene.update();
        return;
      }
      scene.host.invoke("open_nesto").catch((e) => logFailure("open_nesto", e));
      scene.host.emit("companion-open", false).catch((e) => logFailure("companion-open", e));
    });
  }

  // A pointer that rests where the pet appears (a start, the pet shown
  // again) sends the page no pointer event until it moves: the host's
  // reading of it stands in, once the pet has a shape to test against.
  function hoverAt(point: ScreenPoint): void {
    const shape = scene.player.shape;
    const box = scene.sprite.getBoundingClientRect();
    if (drag || !shape || box.width <= 0 || box.height <= 0) return;
    const fx = (point.x - window.screenX - box.left) / box.width;
    const fy = (point.y - window.screenY - box.top) / box.height;
    const over = fx >= 0 && fy >= 0 && fx < 1 && fy < 1 && shape.hit(fx, fy, hovered);
    if (over === hovered) return;
    setHovered(over);
    hooks.hoverChanged(over);
    scene.update();
  }

  function reportShape(shape: PetShape | null): void {
    const box = scene.sprite.getBoundingClientRect();
    scene.host
      .emit("pet-shape", { width: box.width, height: box.height, runs: shapeRuns(shape, hovered) })
      .catch((e) => logFailure("pet-shape", e));
  }

  return {
    get drag() {
      return drag;
    },
    get hovered() {
      return hovered;
    },
    get lastInputAt() {
      return lastInputAt;
    },
    attach,
    down: pointerDown,
    move: pointerMove,
    up: pointerUp,
    doubleClick,
    hoverAt,
  };
}
