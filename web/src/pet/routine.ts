// The pet's routine: the sequence of steps that a taught rule, a preview or
// the assistant runs; the taught rules' answers to events and the ticks that
// try the idle and timed ones; and the one-off actions other windows ask for.
import { ActivityTracker, type Step } from "./rules";
import type { Listen, PetScene, Sequence, SequenceSource } from "./scene";

export interface RoutineHooks {
  // The random actions and activities wait while a sequence runs.
  stopPastimes(): void;
  resumePastimes(): void;
  // When the pointer last pressed or moved, on the pet or anywhere on the
  // screen as far as the page hears of it.
  lastInputAt(): number;
  // A preview's sequence ended: the draft's clips go.
  previewEnded(): void;
}

export interface Routine {
  readonly sequence: Sequence | null;
  // The user reached for the pet: the idle rules count from now.
  touched(): void;
  runSequence(steps: Step[], source: SequenceSource): void;
  stopSequence(): void;
  // Runs the event's taught rule, or the default reaction without one.
  fireEvent(event: string, fallback: () => void): void;
  // The pointer came onto the pet's body or left it.
  hoverChanged(over: boolean): void;
  // The player finished what it was asked to play.
  completed(): void;
  playAction(name: unknown): void;
  react(name: string): void;
  startTicks(): void;
  stopTicks(): void;
  listen(on: Listen): void;
}

// A deeper pet-idle stage chosen while a shallower one still runs, and the
// touch time it was chosen in.
interface QueuedStage {
  steps: Step[];
  touchedAt: number;
}

const USER_BACK_MS = 30_000;
const STAGE_PAUSE_MS = 120;

export function routine(scene: PetScene, hooks: RoutineHooks): Routine {
  let sequence: Sequence | null = null;
  let waitTimer: (() => void) | null = null;
  let queued: QueuedStage | null = null;
  let stageTimer: (() => void) | null = null;
  // A play step is out with the player and its completion moves on.
  let playing = false;
  let touchedAt = 0;
  const tickers: (() => void)[] = [];
  let ticking = false;
  let idleLook: (() => void) | null = null;
  const tracker = new ActivityTracker();

  function runSequence(steps: Step[], source: SequenceSource): void {
    stopSequence(source);
    hooks.stopPastimes();
    sequence = { steps, index: -1, source };
    advance();
  }

  function advance(): void {
    const running = sequence;
    if (!running) return;
    const stage = queued;
    if (stage) {
      // The shallower stage makes room: a moment of idling, then the deeper
      // one, unless the pet was touched or put away meanwhile.
      stopSequence();
      scene.player.play("idle");
      stageTimer = scene.clock.after(STAGE_PAUSE_MS, () => {
        stageTimer = null;
        if (touchedAt === stage.touchedAt && scene.shown && !scene.paused) runSequence(stage.steps, "pet-idle");
        else hooks.resumePastimes();
      });
      return;
    }
    running.index++;
    const step = running.steps[running.index];
    if (!step) {
      stopSequence();
      scene.player.play("idle");
      scene.update();
      hooks.resumePastimes();
      return;
    }
    if ("wait" in step) {
      scene.player.play("idle", false);
      waitTimer = scene.clock.after(Math.max(0, step.wait), () => {
        waitTimer = null;
        advance();
      });
      return;
    }
    playing = true;
    scene.player.playSteps(step.play, step.repeat ?? 1);
  }

  // Drops the running sequence and any stage queued behind it. A preview's
  // clips go unless another preview takes its place.
  function stopSequence(next?: SequenceSource): void {
    waitTimer?.();
    waitTimer = null;
    stageTimer?.();
    stageTimer = null;
    queued = null;
    playing = false;
    const ended = sequence;
    sequence = null;
    if (ended?.source === "preview" && next !== "preview") hooks.previewEnded();
  }

  function fireEvent(event: string, fallback: () => void): void {
    const result = scene.engine?.fireEvent(event, scene.clock.now());
    if (!result?.found) {
      fallback();
      return;
    }
    if (result.run) runSequence(result.run.do, event);
  }

  // A sequence of its own stops when the hover changes; one the hover
  // started ends its loop when the pointer leaves. A sleeping pet takes no
  // notice: only a click wakes it.
  function hoverChanged(over: boolean): void {
    if (!scene.clickOnly) {
      if (sequence && sequence.source !== "hover") stopSequence();
      else if (!over && sequence?.source === "hover") scene.player.endSustained();
      if (over) fireEvent("hover", () => {});
    }
    hooks.resumePastimes();
  }

  // The deeper stage waits for the running one's loop or action to end,
  // and starts at once when only a wait stands in its way.
  function queueStage(steps: Step[]): void {
    queued = { steps, touchedAt };
    if (scene.player.endSustained() || playing) return;
    waitTimer?.();
    waitTimer = null;
    advance();
  }

  function petIdleTick(): void {
    if (!scene.shown || scene.paused || scene.drag || scene.focusHolds || !scene.engine) return;
    const idleSequence = sequence?.source === "pet-idle";
    if (!idleSequence && (sequence || scene.glassesShown || scene.motion)) return;
    const rule = scene.engine.petIdlePick(scene.clock.now(), touchedAt);
    const first = rule?.do.find((s): s is { play: string } => "play" in s);
    if (!rule || (first && !scene.player.has(first.play))) return;
    if (idleSequence) queueStage(rule.do);
    else runSequence(rule.do, "pet-idle");
  }

  // Idle time from the system, or, when it cannot tell, from the last move
  // of the pointer the page heard of.
  async function idleTime(now: number): Promise<number> {
    try {
      const seconds = await scene.host.invoke<number | null>("system_idle_seconds");
      if (typeof seconds === "number" && Number.isFinite(seconds)) return Math.max(0, seconds * 1000);
    } catch {
      // Falls back below.
    }
    return Math.max(0, now - hooks.lastInputAt());
  }

  async function timedTick(): Promise<void> {
    const now = scene.clock.now();
    const idleMs = await idleTime(now);
    const activity = tracker.measure(now, idleMs);
    if (sequence?.source === "idle" && scene.player.sustaining() && idleMs < USER_BACK_MS) scene.player.endSustained();
    if (scene.busy() || !scene.engine) return;
    const rule = scene.engine.timedPick(now, activity);
    if (rule) runSequence(rule.do, rule.when.type);
  }

  function completed(): void {
    if (sequence) {
      playing = false;
      advance();
      return;
    }
    const had = scene.transient !== null;
    scene.transient = null;
    if (had || scene.focusBase !== null) scene.update();
    hooks.resumePastimes();
  }
  // Plays an action on its own, unless the pet is asleep in a taught hold.
  function playAction(name: unknown): void {
    if (typeof name !== "string" || scene.clickOnly) return;
    stopSequence();
    hooks.stopPastimes();
    scene.transient = name;
    scene.player.play(name);
    scene.update();
  }

  function react(name: string): void {
    if (scene.clickOnly || !scene.shown) return;
    scene.transient = name;
    scene.update();
  }

  // The rule ticks run only while the document is visible, like the player.
  // Called again whenever the rules may have changed, to look anew at when
  // the next pet-idle rule can be due.
  function startTicks(): void {
    ticking = true;
    armIdleLook();
    if (tickers.length > 0) return;
    every(15_000, () => void timedTick());
  }

  function stopTicks(): void {
    ticking = false;
    idleLook?.();
    idleLook = null;
    tickers.splice(0).forEach((off) => off());
  }

  // Looks at the pet-idle rules once a second while one of them is due, and
  // sleeps until the earliest can be due otherwise; with none that can fire
  // before the next touch, nothing wakes the page.
  function armIdleLook(): void {
    idleLook?.();
    idleLook = null;
    if (!ticking) return;
    const due = nextPetIdleDue();
    if (due === null) return;
    idleLook = scene.clock.after(Math.max(1000, due - scene.clock.now()), () => {
      idleLook = null;
      petIdleTick();
      armIdleLook();
    });
  }

  // The earliest moment a pet-idle rule can be due: its minutes after the
  // last touch and its cooldown after its last fire; none for a rule that
  // already fired since the touch.
  function nextPetIdleDue(): number | null {
    const engine = scene.engine;
    if (!engine) return null;
    let earliest: number | null = null;
    for (const rule of engine.rules) {
      if (rule.enabled === false || rule.when.type !== "pet-idle") continue;
      const last = engine.memory[rule.id];
      if (last !== undefined && last >= touchedAt) continue;
      let at = touchedAt + rule.when.minutes * 60_000;
      if (last !== undefined) at = Math.max(at, last + (rule.cooldownMinutes ?? 0) * 60_000);
      earliest = earliest === null ? at : Math.min(earliest, at);
    }
    return earliest;
  }

  function every(ms: number, run: () => void): void {
    let cancel: () => void = () => {};
    const loop = () => {
      cancel = scene.clock.after(ms, loop);
      run();
    };
    cancel = scene.clock.after(ms, loop);
    tickers.push(() => cancel());
  }

  return {
    get sequence() {
      return sequence;
    },
    touched() {
      touchedAt = scene.clock.now();
      armIdleLook();
    },
    runSequence,
    stopSequence: () => stopSequence(),
    fireEvent,
    hoverChanged,
    completed,
    playAction,
    react,
    startTicks,
    stopTicks,
    listen(on) {
      on<string>("play-action", (name) => playAction(name));
      on<null>("todo-done", () => react("waving"));
    },
  };
}
