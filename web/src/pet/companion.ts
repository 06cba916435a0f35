// The assistant's side of the pet: whether the assistant is on, the glasses
// the pet wears when the assistant says so, and the motions the assistant's
// work asks for while it thinks, answers, uses a tool or fails.
import { companionMotion as motionTimings } from "../chat/companionMotion";
import type { Step } from "./rules";
import { logFailure, type AssistantSettings, type Listen, type PetScene } from "./scene";

const ASSISTANT_MOTIONS: Record<string, string> = {
  thinking: "running",
  streaming: "idle",
  tool: "running",
  authorization: "waiting",
  remembered: "review",
  reminder: "jumping",
  reading: "review",
  vision: "idle",
  error: "failed",
  "first-awake": "waving",
};

export interface CompanionHooks {
  runSequence(steps: Step[], source: string): void;
  // An assistant motion holds back the activities; they are scheduled
  // again when it ends.
  holdActivities(): void;
  scheduleActivity(): void;
}

export interface Companion {
  readonly assistant: AssistantSettings;
  readonly glasses: HTMLElement;
  readonly glassesShown: boolean;
  // What the assistant's work asks the pet to play, or null.
  readonly motion: string | null;
  readonly streaming: boolean;
  read(): Promise<void>;
  listen(on: Listen): void;
}

export function companion(scene: PetScene, hooks: CompanionHooks): Companion {
  let assistant: AssistantSettings = { enabled: false, vision: false, translation: false };
  let motion: string | null = null;
  let streaming = false;
  let glassesShown = false;
  let jumpTimer: (() => void) | null = null;
  let curiousTimer: (() => void) | null = null;
  const glasses = document.createElement("div");
  glasses.className = "pet-glasses";
  glasses.hidden = true;

  async function readAssistant(): Promise<void> {
    try {
      const s = await scene.host.invoke<Partial<AssistantSettings>>("companion_settings");
      assistant = { enabled: s?.enabled === true, vision: s?.vision === true, translation: s?.translation === true };
    } catch (error) {
      logFailure("companion_settings", error);
    }
  }

  function assistantChanged(s: Partial<AssistantSettings> | null): void {
    const next = { enabled: s?.enabled === true, vision: s?.vision === true, translation: s?.translation === true };
    const a = assistant;
    if (next.enabled === a.enabled && next.vision === a.vision && next.translation === a.translation) return;
    assistant = next;
    motion = null;
    streaming = false;
    scene.update();
  }

  function setMotion(next: string | null): void {
    motion = next;
    if (next !== null) {
      hooks.holdActivities();
    } else {
      hooks.scheduleActivity();
    }
    scene.update();
  }

  function companionMotion(m: { kind?: string; action?: string; sleep?: boolean; at?: number } | null): void {
    if (!assistant.enabled || !m || typeof m.kind !== "string") return;
    if (m.kind === "reminder" && m.action) {
      setMotion(null);
      askAction(m.action, m.sleep === true);
      return;
    }
    if (m.kind === "reminder") {
      // A jump, not a state: the pet goes back to its own life after it.
      setMotion("jumping");
      jumpTimer?.();
      jumpTimer = scene.clock.after(motionTimings().reminderJumpMs, () => {
        jumpTimer = null;
        if (motion === "jumping") setMotion(null);
      });
      return;
    }
    if (m.kind === "idle") {
      streaming = false;
      setMotion(null);
      return;
    }
    if (m.kind === "empty-selection") {
      // A look, not a motion: the pet stays free to do things by itself.
      streaming = false;
      setMotion(null);
      lookCurious();
      return;
    }
    streaming = m.kind === "streaming";
    setMotion(ASSISTANT_MOTIONS[m.kind] ?? "idle");
    if (m.action) askAction(m.action, m.sleep === true);
    if (m.kind === "thinking" && typeof m.at === "number") {
      scene.host.invoke("companion_timing", { kind: "reaction", at: m.at }).catch((e) => logFailure("companion_timing", e));
    }
  }

  function lookCurious(): void {
    curiousTimer?.();
    scene.sprite.dataset.pose = "curious";
    curiousTimer = scene.clock.after(motionTimings().curiousMs, () => {
      curiousTimer = null;
      delete scene.sprite.dataset.pose;
    });
  }

  function askAction(name: string, sleep: boolean): void {
    if (!scene.shown || scene.paused || scene.drag || scene.hovered || scene.clickOnly) return;
    const wanted = sleep && !scene.player.has(name) ? "@sleep" : name;
    if (!scene.player.has(wanted)) return;
    if (sleep) hooks.runSequence([{ play: wanted }], "asked");
    else {
      scene.transient = wanted;
      scene.update();
    }
  }

  function brainEvent(e: { method?: string; params?: { name?: string } } | null): void {
    if (!assistant.enabled || !e) return;
    if (e.method === "crash") setMotion("failed");
    else if (e.method === "chat.delta") {
      if (streaming) return;
      streaming = true;
      setMotion("idle");
    } else if (e.method === "chat.toolStart" && e.params?.name !== "pet_action") {
      setMotion(e.params?.name === "web_read" ? "review" : "running");
    } else if (e.method === "chat.remembered") setMotion("review");
  }

  return {
    get assistant() {
      return assistant;
    },
    glasses,
    get glassesShown() {
      return glassesShown;
    },
    get motion() {
      return motion;
    },
    get streaming() {
      return streaming;
    },
    read: readAssistant,
    listen(on) {
      on<Partial<AssistantSettings>>("companion-settings", (s) => assistantChanged(s));
      on<boolean>("companion-glasses", (wearing) => {
        glassesShown = wearing === true;
        glasses.hidden = !glassesShown;
        scene.update();
      });
      on<{ kind?: string; action?: string; sleep?: boolean; at?: number }>("companion-motion", (m) => companionMotion(m));
      on<{ method?: string; params?: { name?: string } }>("brain-event", (e) => brainEvent(e));
    },
  };
}
