// The actions a teaching draft adds, as the desktop preview needs them.
import type { Step } from "./rules";

export interface DraftAction {
  durations: number[];
  loopFrames: [number, number] | null;
}

export interface StepsPreview {
  petId: string;
  draftId: string | null;
  steps: Step[];
}

function isStep(s: unknown): s is Step {
  const step = s as { play?: unknown; wait?: unknown; repeat?: unknown } | null;
  if (!step || typeof step !== "object") return false;
  if (typeof step.wait === "number") return Number.isFinite(step.wait);
  return typeof step.play === "string" && (step.repeat === undefined || typeof step.repeat === "number");
}

// Reads a `preview-steps` payload; anything malformed is no preview.
export function readStepsPreview(payload: unknown): StepsPreview | null {
  const p = payload as { petId?: unknown; draftId?: unknown; steps?: unknown } | null;
  if (!p || typeof p.petId !== "string" || !Array.isArray(p.steps) || !p.steps.every(isStep)) return null;
  return { petId: p.petId, draftId: typeof p.draftId === "string" ? p.draftId : null, steps: p.steps };
}

function actionOf(raw: unknown): DraftAction {
  const a = raw as { durations?: unknown; loopFrames?: unknown } | null;
  const durations = Array.isArray(a?.durations) ? a.durations.filter((d): d is number => typeof d === "number") : [];
  const loop = a?.loopFrames;
  const loopFrames =
    Array.isArray(loop) && loop.length === 2 && loop.every((n) => typeof n === "number") ? ([loop[0], loop[1]] as [number, number]) : null;
  return { durations, loopFrames };
}

// The added actions of the pet's draft, by name. `addedActions` is a map of
// name to action, or a list of actions that carry their `name`.
export function draftActions(drafts: unknown, draftId: string, petId: string): Record<string, DraftAction> {
  if (!Array.isArray(drafts)) return {};
  const draft = drafts.find((d) => d?.id === draftId && d?.petId === petId) as { addedActions?: unknown } | undefined;
  const added = draft?.addedActions;
  const out: Record<string, DraftAction> = {};
  if (Array.isArray(added)) {
    for (const a of added) if (typeof a?.name === "string") out[a.name] = actionOf(a);
  } else if (added && typeof added === "object") {
    for (const [name, a] of Object.entries(added)) out[name] = actionOf(a);
  }
  return out;
}
