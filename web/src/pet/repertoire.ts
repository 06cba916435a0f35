// What the pet can play: the sheet of the outfit it wears, its taught
// actions, the sleep strip and the activities drawn for that look; and the
// rule engine over its taught rules, with the nap it takes by default.
import defaultSleepStrip from "../../../assets/sample-pet/sleep-default.png";
import { t } from "../i18n/language";
import type { OutfitLike } from "./behavior";
import { RuleEngine, readMemory, type MemoryStore } from "./rules";
import { logFailure, type PetScene } from "./scene";
import { layerOf, type Activity, type Pet, type StateSnapshot } from "./snapshot";
import type { ClipSource } from "./spritePlayer";

const SLEEP_DURATIONS = [160, 220, 300, 180, 175, 175, 175, 175, 175, 175, 175, 175, 140, 320, 290, 220];
// The sample pet has no sleep strip of its own and sleeps with the pages' one.
const SAMPLE_PET_ID = "motu";

export function frameMs(fps: number): number {
  return Math.max(1, Math.round(1000 / fps));
}

export interface Repertoire {
  // The outfit whose sheet is loaded.
  readonly worn: string;
  readonly engine: RuleEngine | null;
  // The activities whose strips loaded for the worn look.
  readonly activityNames: readonly string[];
  // Loads the outfit's sheet, or the pet's own one when that fails.
  wear(pet: Pet, outfit: string): Promise<void>;
  // The next load reads the clips afresh.
  forget(): void;
  load(snapshot: StateSnapshot, pet: Pet, samePet: boolean): Promise<void>;
  // Puts back the pet's own clips after a preview brought in a draft's.
  reloadOwn(): Promise<void>;
  activityAnimation(a: Activity): { spritesheetPath: string; frameCount: number; fps: number } | null;
}

// `storage` keeps the rules' memory between runs.
export function repertoire(scene: PetScene, storage: MemoryStore | null, random: () => number): Repertoire {
  let worn = "default";
  let clipKey: string | null = null;
  let activityNames: string[] = [];
  let engine: RuleEngine | null = null;

  async function loadSheet(pet: Pet, wanted: string): Promise<string> {
    if (wanted !== "default") {
      try {
        await scene.player.load(await scene.host.invoke<string>("read_sprite", { id: pet.id, outfit: wanted }));
        return wanted;
      } catch (error) {
        console.warn(`outfit "${wanted}" failed to load:`, error);
      }
    }
    try {
      await scene.player.load(await scene.host.invoke<string>("read_sprite", { id: pet.id }));
    } catch (error) {
      console.warn("the pet's sheet failed to load:", error);
    }
    return "default";
  }

  function outfit(pet: Pet): OutfitLike | undefined {
    return pet.wardrobe?.outfits?.find((o) => o.id === worn);
  }

  async function loadClips(snapshot: StateSnapshot, pet: Pet, samePet: boolean): Promise<void> {
    const { layer, version } = layerOf(snapshot, pet.id);
    const taughtSleep = Array.isArray(layer.actions.sleep?.loopFrames);
    const outfitStrip = worn === "default" ? null : outfit(pet)?.sleepStrip;
    const ownStrip = !!outfitStrip || !!pet.sleepStrip;
    const hasStrip = ownStrip || pet.id === SAMPLE_PET_ID;
    const rules = [...layer.rules];
    const nap = scene.behavior.napMinutes ?? 10;
    if (taughtSleep || hasStrip) {
      const naps = rules.filter((r) => r.enabled !== false && r.when.type === "pet-idle" && r.when.minutes === nap);
      const widened = naps.some((r) => r.when.type === "pet-idle" && r.when.includeDefaultSleep === true);
      const playsSleep = naps.some((r) => r.do.some((s) => "play" in s && (s.play === "sleep" || s.play === "@sleep")));
      if (naps.length === 0 || (widened && !playsSleep)) {
        rules.push({
          id: "@default-nap",
          label: t("pet.autoSleep"),
          when: { type: "pet-idle", minutes: nap },
          do: [{ play: taughtSleep ? "sleep" : "@sleep" }],
        });
      }
    }
    // The rules go live once the clips they play are there, so that none
    // fires into a clip still loading and is spent on nothing. A snapshot
    // overtaken while its clips loaded leaves the rules to the newer one.
    const useRules = () => {
      if (scene.snapshot !== snapshot) return;
      if (samePet && engine?.petId === pet.id) engine.rules = rules;
      else engine = new RuleEngine(pet.id, rules, readMemory(storage, pet.id), scene.clock.now(), storage, random);
    };

    const key = JSON.stringify([pet.id, pet.fingerprint, pet.revision, pet.sleepStrip, worn, outfitStrip, version]);
    if (key === clipKey) {
      useRules();
      return;
    }
    clipKey = key;
    // Another pet's rules would play its actions over this pet's sheet.
    if (engine?.petId !== pet.id) engine = null;
    const wornAtStart = worn;
    const clips: Record<string, ClipSource> = {};
    for (const [name, action] of Object.entries(layer.actions)) {
      try {
        const address = await scene.host.invoke<string>("read_action_image", { petId: pet.id, action: name, draftId: null });
        clips[name] = { address, durations: action.durations ?? [], loopFrames: action.loopFrames ?? null };
      } catch (error) {
        logFailure(`taught action "${name}"`, error);
      }
    }
    if (!taughtSleep && hasStrip) {
      try {
        const args: Record<string, unknown> = { id: pet.id, sleep: true };
        if (worn !== "default") args.outfit = worn;
        const address = ownStrip ? await scene.host.invoke<string>("read_sprite", args) : defaultSleepStrip;
        clips["@sleep"] = { address, durations: SLEEP_DURATIONS, loopFrames: [5, 12], whilePlaying: true };
      } catch (error) {
        console.warn("the sleep strip failed to load:", error);
      }
    }
    const activities = (pet.activities ?? []).flatMap((a) => {
      const strip = activityAnimation(a);
      return strip ? [{ id: a.id, ...strip }] : [];
    });
    activityNames = [];
    const keep = [...Object.keys(clips), ...activities.map((a) => `activity:${a.id}`)];
    scene.player.removeClipsExcept(keep);
    try {
      await scene.player.addClips(clips);
    } catch (error) {
      console.warn("the pet's taught clips failed to load:", error);
    }
    useRules();
    for (const a of activities) {
      try {
        const address = await scene.host.invoke<string>("read_pet_asset", { petId: pet.id, path: a.spritesheetPath });
        if (scene.pet?.id !== pet.id || worn !== wornAtStart) return;
        await scene.player.addClips({ [`activity:${a.id}`]: { address, durations: Array(a.frameCount).fill(frameMs(a.fps)) } });
        activityNames.push(a.id);
      } catch (error) {
        console.warn(`activity "${a.id}" failed to load:`, error);
      }
    }
  }

  // The activity's strip for the worn look; an activity not drawn for that
  // look is not played in it.
  function activityAnimation(a: Activity): { spritesheetPath: string; frameCount: number; fps: number } | null {
    if ((a.outfitId ?? "default") === worn) return a;
    return a.outfitVariants?.find((v) => v.outfitId === worn) ?? null;
  }

  async function reloadOwnClips(): Promise<void> {
    const pet = scene.pet;
    const snapshot = scene.snapshot;
    if (!pet || !snapshot) return;
    clipKey = null;
    await loadClips(snapshot, pet, true);
  }

  return {
    get worn() {
      return worn;
    },
    get engine() {
      return engine;
    },
    get activityNames() {
      return activityNames;
    },
    async wear(pet, outfit) {
      worn = await loadSheet(pet, outfit);
    },
    forget() {
      clipKey = null;
    },
    load: loadClips,
    reloadOwn: reloadOwnClips,
    activityAnimation,
  };
}
