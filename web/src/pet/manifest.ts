// The sprite manifest: which sheet row plays which animation and for how
// long, the default behaviour and the playback constants. The host keeps the
// same document (src/pet_action.cpp); a test holds the two together.

export const CELL_WIDTH = 192;
export const CELL_HEIGHT = 208;
export const SHEET_COLUMNS = 8;
// A version-2 sheet has 11 rows; its last two hold the 16 gaze poses.
export const SHEET_HEIGHT_V2 = 11 * CELL_HEIGHT;
export const GAZE_FIRST_ROW = 9;

export interface AnimationEntry {
  readonly label: string;
  readonly row: number;
  // Milliseconds per frame, one per column from the left.
  readonly durations: readonly number[];
}

export const SPRITE_MANIFEST = {
  schemaVersion: 1,
  spriteVersionNumber: 2,
  width: 1536,
  height: 2288,
  cellWidth: 192,
  cellHeight: 208,
  animations: {
    idle: { label: "待机", row: 0, durations: [280, 110, 110, 140, 140, 320] },
    "running-right": { label: "向右跑", row: 1, durations: [120, 120, 120, 120, 120, 120, 120, 220] },
    "running-left": { label: "向左跑", row: 2, durations: [120, 120, 120, 120, 120, 120, 120, 220] },
    waving: { label: "打招呼", row: 3, durations: [140, 140, 140, 280] },
    jumping: { label: "跳跃", row: 4, durations: [140, 140, 140, 140, 280] },
    failed: { label: "失落", row: 5, durations: [140, 140, 140, 140, 140, 140, 140, 240] },
    waiting: { label: "等待", row: 6, durations: [150, 150, 150, 150, 150, 260] },
    running: { label: "专心工作", row: 7, durations: [120, 120, 120, 120, 120, 220] },
    review: { label: "观察", row: 8, durations: [150, 150, 150, 150, 150, 280] },
  } satisfies Record<string, AnimationEntry>,
  defaultBehavior: {
    enabled: true,
    minSeconds: 45,
    maxSeconds: 120,
    weights: { waving: 4, jumping: 1, review: 3, waiting: 1, running: 1, failed: 0.25 },
    clickAction: "open-nesto",
    doubleClickAction: null,
    gaze: true,
    interactionVersion: 2,
  },
  runtimePlayback: {
    idleDurationMultiplier: 6,
    actionRepetitions: 3,
    dragThreshold: 4,
    hoverAction: "waiting",
    hoverDurationMultiplier: 2,
    hoverReachPx: 6,
    hoverHoldPx: 16,
  },
} as const;

export type AnimationName = keyof typeof SPRITE_MANIFEST.animations;

export const PLAYBACK = SPRITE_MANIFEST.runtimePlayback;

const ANIMATIONS: Readonly<Record<string, AnimationEntry>> = SPRITE_MANIFEST.animations;

// Whether the name is one of the nine built-in animations.
export function isAnimation(name: string): name is AnimationName {
  return Object.hasOwn(ANIMATIONS, name);
}

// The manifest entry of a built-in animation, or undefined.
export function animation(name: string): AnimationEntry | undefined {
  return isAnimation(name) ? ANIMATIONS[name] : undefined;
}
