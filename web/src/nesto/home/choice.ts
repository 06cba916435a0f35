// Which cards the hub's home shows, in which order: the settings' homeCards.

export const HOME_CARDS = ["today", "focus", "memory", "chats", "usage"] as const;
export type HomeCardId = (typeof HOME_CARDS)[number];

// What a home shows before the user has chosen.
export const DEFAULT_CARDS: readonly HomeCardId[] = ["today", "focus", "memory"];

export function isHomeCard(value: unknown): value is HomeCardId {
  return typeof value === "string" && (HOME_CARDS as readonly string[]).includes(value);
}

// The stored choice as the home reads it: an absent choice gives the
// default cards, an empty one none; unknown and repeated ids are dropped.
export function readHomeCards(value: unknown): HomeCardId[] {
  if (!Array.isArray(value)) return [...DEFAULT_CARDS];
  const chosen: HomeCardId[] = [];
  for (const entry of value) {
    const id = typeof entry === "string" ? entry : (entry as { id?: unknown } | null)?.id;
    if (isHomeCard(id) && !chosen.includes(id)) chosen.push(id);
  }
  return chosen;
}

// The choice in its stored form.
export function homeCardsValue(ids: readonly HomeCardId[]): { id: HomeCardId }[] {
  return ids.map((id) => ({ id }));
}

// The chooser's rows: the chosen cards in their order, then the others in
// their usual order.
export function chooserOrder(chosen: readonly HomeCardId[]): HomeCardId[] {
  return [...chosen, ...HOME_CARDS.filter((id) => !chosen.includes(id))];
}
