// The hub's five blocks, in tab order, with the catalogue key of each tab.

export const BLOCKS = ["pet", "memory", "reminders", "focus", "settings"] as const;

export type Block = (typeof BLOCKS)[number];

export const TAB_KEYS: Readonly<Record<Block, string>> = {
  pet: "nesto.pet",
  memory: "memory.title",
  reminders: "todo.title",
  focus: "nesto.focus",
  settings: "nesto.settings",
};

export function isBlock(value: unknown): value is Block {
  return typeof value === "string" && (BLOCKS as readonly string[]).includes(value);
}
