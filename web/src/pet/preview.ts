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

// The actions the pet's draft adds, by name: `addedActions` lists their
// names, and the draft's `preview` layer holds each one's frames.
export function draftActions(drafts: unknown, draftId: string, petId: string): Record<string, DraftAction> {
  if (!Array.isArray(drafts)) return {};
  const draft = drafts.find((d) => d?.id === draftId && d?.petId === petId) as
    | { addedActions?: unknown; preview?: { actions?: unknown } }
    | undefined;
  const names = Array.isArray(draft?.addedActions) ? draft.addedActions : [];
  const actions = draft?.preview?.actions;
  const out: Record<string, DraftAction> = {};
  if (!actions || typeof actions !== "object") return out;
  for (const name of names) {
    if (typeof name !== "string" || !Object.hasOwn(actions, name)) continue;
    const action = actionOf((actions as Record<string, unknown>)[name]);
    if (action.durations.length > 0) out[name] = action;
  }
  return out;
}
