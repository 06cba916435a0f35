import { describe, expect, it } from "vitest";
import { CELL_HEIGHT } from "./manifest";
import { cutRows, UNUSED_ROW_MS, type DecodedImage, type RowClock, type RowCodec } from "./sheetRows";

const WIDTH = 1536;

function image(rows: number, tag = "sheet"): DecodedImage {
  const height = rows * CELL_HEIGHT;
  const alpha = new Uint8Array(WIDTH * height);
  for (let row = 0; row < rows; row++) alpha[row * CELL_HEIGHT * WIDTH] = row + 1;
  return { source: { tag } as unknown as CanvasImageSource, width: WIDTH, height, alpha };
}

// Rows kept as their index and first alpha byte; decodings wait until let go
// when `hold` is set.
function codec(hold = false, rows = 11) {
  const log = { cuts: [] as number[], decodes: [] as number[], drops: [] as string[], closed: 0 };
  const waiting: (() => void)[] = [];
  const fail = new Set<number>();
  const whole = image(rows);
  const codec: RowCodec<{ row: number; first: number }> = {
    open: async () => whole,
    close(picture) {
      expect(picture).toBe(whole);
      log.closed++;
    },
    async cut(picture, row) {
      log.cuts.push(row);
      return { row, first: (picture as DecodedImage).alpha[row * CELL_HEIGHT * picture.width] };
    },
    decode(piece) {
      log.decodes.push(piece.row);
      const made = () => {
        if (fail.has(piece.row)) throw new Error(`row ${piece.row} is broken`);
        const alpha = new Uint8Array(WIDTH * CELL_HEIGHT);
        alpha[0] = piece.first;
        return { image: { source: {} as CanvasImageSource, width: WIDTH, height: CELL_HEIGHT, alpha }, address: `row${piece.row}` };
      };
      if (!hold) return Promise.resolve().then(made);
      return new Promise((resolve, reject) =>
        waiting.push(() => {
          try {
            resolve(made());
          } catch (error) {
            reject(error);
          }
        }),
      );
    },
    drop(_image, address) {
      log.drops.push(address);
    },
  };
  const release = async () => {
    for (const run of waiting.splice(0)) run();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { rows: codec, log, release, fail };
}

// A clock moved by hand, its timers run as it passes them.
function handClock() {
  let now = 0;
  let timers: { at: number; run: () => void }[] = [];
  const clock: RowClock = {
    now: () => now,
    after(ms, run) {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return () => void (timers = timers.filter((t) => t !== timer));
    },
  };
  const pass = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const next = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      timers = timers.filter((t) => t !== next);
      now = next.at;
      next.run();
    }
    now = end;
  };
  return { clock, pass, pending: () => timers.length };
}

describe("cut sheet rows", () => {
  it("cuts every row once and decodes a row on demand as a picture of its own", async () => {
    const { rows: c, log } = codec();
    const rows = await cutRows("sheet", c);
    expect(log.cuts).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(log.closed).toBe(1);
    expect([rows.width, rows.height]).toEqual([WIDTH, 11 * CELL_HEIGHT]);
    expect(log.decodes).toEqual([]);

    expect(rows.cell(3)).toBeNull();
    await Promise.all([rows.want(3), rows.want(3)]);
    expect(log.decodes).toEqual([3]);
    const cell = rows.cell(3)!;
    expect(cell.address).toBe("row3");
    expect(cell.row).toBe(0);
    expect(cell.image.alpha[0]).toBe(4);
    await expect(rows.want(11)).rejects.toThrow("no row 11");
  });

  it("keeps the first row and the two last used, and gives the others back", async () => {
    const { rows: c, log } = codec();
    const rows = await cutRows("sheet", c);
    for (const row of [0, 1, 2]) await rows.want(row);
    rows.cell(1); // 1 is now used after 2
    await rows.want(5);
    expect(log.drops).toEqual(["row2"]);
    expect(rows.cell(0)).not.toBeNull();
    expect(rows.cell(1)).not.toBeNull();
    expect(rows.cell(5)).not.toBeNull();
    expect(rows.cell(2)).toBeNull();

    rows.close();
    expect(log.drops.sort()).toEqual(["row0", "row1", "row2", "row5"]);
    await expect(rows.want(0)).rejects.toThrow("closed");
  });

  it("gives back a row decoded after the sheet was closed, and forgets a failed decoding", async () => {
    const { rows: c, log, release, fail } = codec(true, 4);
    const rows = await cutRows("sheet", c);
    fail.add(2);
    const broken = rows.want(2);
    await release();
    await expect(broken).rejects.toThrow("row 2 is broken");
    fail.delete(2);
    const again = rows.want(2);
    await release();
    await again;
    expect(log.decodes).toEqual([2, 2]);

    const late = rows.want(1);
    rows.close();
    await release();
    await expect(late).rejects.toThrow("closed");
    expect(log.drops).toContain("row1");
  });

  it("gives back a row no frame has used for a while, but never the first", async () => {
    const { rows: c, log } = codec();
    const { clock, pass, pending } = handClock();
    const rows = await cutRows("sheet", c, clock);
    await rows.want(0);
    pass(UNUSED_ROW_MS * 3);
    expect(pending()).toBe(0);

    await rows.want(3);
    await rows.want(4);
    pass(UNUSED_ROW_MS / 2);
    rows.cell(4);
    rows.cell(0);
    pass(UNUSED_ROW_MS / 2);
    expect(log.drops).toEqual(["row3"]);
    expect(rows.cell(4)).not.toBeNull(); // used again: its time starts over
    pass(UNUSED_ROW_MS - 1);
    expect(log.drops).toEqual(["row3"]);
    pass(1);
    expect(log.drops).toEqual(["row3", "row4"]);
    expect(rows.cell(0)).not.toBeNull();
    expect(pending()).toBe(0);

    await rows.want(4);
    expect(pending()).toBe(1);
    rows.close();
    expect(pending()).toBe(0);
  });
});
