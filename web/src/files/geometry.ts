// Where the scene's things go in the pet window, from the geometry the host
// reports: the window's origin at the pet's cell, the work area around it
// and the pet's size with its body. Pure functions of that geometry, so that
// a window that moves around the pet cannot move what is placed beside it.
import { placePanel, type Box } from "./items";

export interface Geometry {
  origin: { x: number; y: number };
  work: Box;
  pet: { width: number; height: number; body: Box };
}

export const DEFAULT_GEOMETRY: Geometry = {
  origin: { x: 0, y: 0 },
  work: { x: 0, y: 0, width: 544, height: 400 },
  pet: { width: 192, height: 208, body: { x: 0, y: 0, width: 1, height: 1 } },
};

type Size = { width: number; height: number };
type Point = { x: number; y: number };

// The default place of the pile at index i, in window pixels.
export function pilePlace(geometry: Geometry, index: number): Point {
  const { body, width, height } = geometry.pet;
  return {
    x: (body.x + body.width) * width - 24 + 4 * index + geometry.origin.x,
    y: body.y * height + 4 * index + geometry.origin.y,
  };
}

// The notice: centred on the pet at the foot of its cell, 12 px inside the
// work area. Where that would lie over one of `files` (the piles and the
// open panel), which a wide text does beside the pet, it takes a row of its
// own below all of them, else above.
export function noticePlace(geometry: Geometry, size: Size, files: readonly Box[]): Point {
  const { origin, work, pet } = geometry;
  const { width, height } = size;
  const clampInto = (value: number, low: number, length: number, room: number) =>
    Math.max(low + 12, Math.min(value, low + room - 12 - length));
  const left = clampInto(origin.x + (pet.width - width) / 2, work.x, width, work.width);
  const rows = [
    origin.y + Math.max(0, pet.height - height - 4),
    Math.max(origin.y + pet.height, ...files.map((box) => box.y + box.height)) + 8,
    Math.min(origin.y, ...files.map((box) => box.y)) - 8 - height,
  ].map((top) => clampInto(top, work.y, height, work.height));
  const covers = (top: number) =>
    files.some((box) => left < box.x + box.width && box.x < left + width && top < box.y + box.height && box.y < top + height);
  const top = rows.find((row) => !covers(row)) ?? rows[0];
  return { x: Math.round(left), y: Math.round(top) };
}

// The permission card: centred over the pet, above it when that stays 12 px
// inside the work area, else below it.
export function cardPlace(geometry: Geometry, size: Size): Point {
  const { origin, work, pet } = geometry;
  const left = origin.x + (pet.width - size.width) / 2;
  const above = origin.y - 8 - size.height;
  const top = above >= work.y + 12 ? above : origin.y + pet.height + 8;
  return { x: Math.round(Math.max(work.x + 12, Math.min(left, work.x + work.width - 12 - size.width))), y: Math.round(top) };
}

// The open pile's panel beside the pile and the pet, inside the work area,
// relative to the pile's top whose size is `pile`.
export function panelPlace(geometry: Geometry, index: number, pile: Size): Box {
  const { origin, work, pet } = geometry;
  const place = pilePlace(geometry, index);
  const pileBox = { x: place.x - origin.x, y: place.y - origin.y, ...pile };
  const bodyBox = {
    x: pet.body.x * pet.width,
    y: pet.body.y * pet.height,
    width: pet.body.width * pet.width,
    height: pet.body.height * pet.height,
  };
  const x1 = Math.min(bodyBox.x, pileBox.x);
  const y1 = Math.min(bodyBox.y, pileBox.y);
  const union = {
    x: x1,
    y: y1,
    width: Math.max(bodyBox.x + bodyBox.width, pileBox.x + pileBox.width) - x1,
    height: Math.max(bodyBox.y + bodyBox.height, pileBox.y + pileBox.height) - y1,
  };
  const box = placePanel(union, { ...work, x: work.x - origin.x, y: work.y - origin.y });
  return { x: box.x - pileBox.x, y: box.y - pileBox.y, width: box.width, height: box.height };
}

// The geometry the host reported last; a report that changes nothing is
// no change.
export interface GeometryHolder {
  get(): Geometry;
  update(next: Partial<Geometry>): boolean;
}

export function geometryHolder(initial: Geometry): GeometryHolder {
  let geometry = initial;
  return {
    get: () => geometry,
    update(next) {
      const merged = { ...geometry, ...next };
      if (JSON.stringify(merged) === JSON.stringify(geometry)) return false;
      geometry = merged;
      return true;
    },
  };
}
