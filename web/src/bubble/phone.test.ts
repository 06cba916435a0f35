import { beforeAll, describe, expect, it } from "vitest";
import type * as Card from "./phone";

let card: typeof Card;

// The language comes from the host, so the card is loaded once English is in place.
beforeAll(async () => {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) =>
          JSON.stringify(JSON.parse(text).cmd === "app_language" ? { ok: true, value: "en" } : { ok: false, value: "" }),
      },
    },
  };
  await (await import("../i18n/language")).languageReady;
  card = await import("./phone");
});

describe("the phone card's offer question", () => {
  it("counts photos, videos and other files with their total size", () => {
    const files = [
      { name: "a.JPG", size: 400000 }, { name: "b.heic", size: 400000 }, { name: "c.mov", size: 800000 },
      { name: "d.pdf", size: 400000 }, { name: "e.zip", size: 200000 }, { name: "Makefile", size: 200000 },
    ];
    expect(card.offerSummary(files, false)).toBe("2 photos, 1 video, 3 files (2.3 MB)");
    expect(card.offerSummary([{ name: "x.txt", size: 100 }], true)).toBe("1 file (1 KB) and some text");
  });

  it("writes sizes as the question does", () => {
    expect([100, 1048575, 12 * 1048576, 10485759].map(card.offerSize)).toEqual(["1 KB", "1024 KB", "12 MB", "10.0 MB"]);
  });
});
