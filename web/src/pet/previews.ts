// The hub's previews on the desktop: the steps of a draft's rule or of a
// saved action, with the actions the draft adds, and an activity played on
// demand.
import { draftActions, readStepsPreview } from "./preview";
import { frameMs } from "./repertoire";
import type { Step } from "./rules";
import { logFailure, type Listen, type PetScene } from "./scene";
import type { Activity } from "./snapshot";
import type { ClipSource } from "./spritePlayer";

export interface PreviewHooks {
  runSequence(steps: Step[], source: string): void;
  stopSequence(): void;
  playAction(name: string): void;
  activityAnimation(a: Activity): { spritesheetPath: string; frameCount: number; fps: number } | null;
  reloadOwn(): Promise<void>;
}

export interface Previews {
  listen(on: Listen): void;
  // The preview's sequence ended: the pet's own clips come back.
  ended(): void;
}

export function previews(scene: PetScene, hooks: PreviewHooks): Previews {
  let reloading: Promise<void> = Promise.resolve();

  // Runs the steps of a draft's rule or a saved action on the desktop.
  async function previewSteps(payload: unknown): Promise<void> {
    const preview = readStepsPreview(payload);
    const pet = scene.pet;
    if (!preview || scene.clickOnly || !pet || !scene.engine || preview.petId !== scene.engine.petId) return;
    // A preview still running gives its draft's clips back first.
    if (scene.sequence?.source === "preview") hooks.stopSequence();
    await reloading;
    if (preview.draftId !== null) {
      const clips: Record<string, ClipSource> = {};
      for (const [name, action] of Object.entries(draftActions(scene.snapshot?.drafts, preview.draftId, pet.id))) {
        try {
          const address = await scene.host.invoke<string>("read_action_image", {
            petId: pet.id,
            action: name,
            draftId: preview.draftId,
          });
          clips[name] = { address, ...action };
        } catch (error) {
          logFailure(`draft action "${name}"`, error);
        }
      }
      try {
        await scene.player.addClips(clips);
      } catch (error) {
        console.warn("the draft's actions failed to load:", error);
      }
      if (scene.pet?.id !== pet.id) return;
    }
    scene.transient = null;
    hooks.runSequence(preview.steps, "preview");
  }

  async function previewActivity(p: { petId?: string; activityId?: string } | null): Promise<void> {
    const pet = scene.pet;
    if (scene.clickOnly || !pet || p?.petId !== pet.id) return;
    const activity = pet.activities?.find((a) => a.id === p.activityId);
    if (!activity) return;
    const name = `activity:${activity.id}`;
    if (!scene.player.has(name)) {
      const worn = scene.worn;
      const a = hooks.activityAnimation(activity);
      if (!a) return;
      try {
        const address = await scene.host.invoke<string>("read_pet_asset", { petId: pet.id, path: a.spritesheetPath });
        if (scene.pet?.id !== pet.id || scene.worn !== worn) return;
        await scene.player.addClips({ [name]: { address, durations: Array(a.frameCount).fill(frameMs(a.fps)) } });
      } catch (error) {
        console.warn(`activity "${activity.id}" failed to load:`, error);
        return;
      }
    }
    hooks.playAction(name);
  }

  return {
    listen(on) {
      on<{ petId?: string; activityId?: string }>("preview-activity", (p) => void previewActivity(p));
      on<unknown>("preview-steps", (p) => void previewSteps(p));
    },
    ended() {
      reloading = hooks.reloadOwn();
    },
  };
}
