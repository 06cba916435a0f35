import { describe, expect, it } from "vitest";
import { fitSize, pictureFromDataUrl } from "./attachments";

describe("pictures to send", () => {
  it.each([
    [3000, 1000, 1568, 523],
    [1, 5000, 1, 1568],
    [100, 100, 100, 100],
    [1568, 1568, 1568, 1568],
  ])("%i × %i goes as %i × %i", (width, height, wantWidth, wantHeight) => {
    expect(fitSize(width, height)).toEqual({ width: wantWidth, height: wantHeight });
  });

  it("keeps the Base64 of a PNG address without its prefix, and refuses other addresses", () => {
    expect(pictureFromDataUrl("data:image/png;base64,iVBORw0K")).toEqual({
      data: "iVBORw0K",
      preview: "data:image/png;base64,iVBORw0K",
    });
    expect(() => pictureFromDataUrl("data:,")).toThrow();
  });
});

describe("files to send", () => {
  it("counts sections by characters and refuses what it cannot read", async () => {
    const { languageReady, t } = await import("../i18n/language");
    await languageReady;
    const { fileChip } = await import("./attachments");
    const noText = t("library.noText");
    const unsupported = t("library.unsupported");
    expect(noText).not.toBe("");
    const encode = (text: string) => new TextEncoder().encode(text);
    expect((await fileChip("Notes.MD", encode("字".repeat(2500)))).sections).toBe(3);
    expect((await fileChip("a.txt", encode("x"))).sections).toBe(1);
    await expect(fileChip("a.txt", encode(" \n "))).rejects.toThrow(noText);
    await expect(fileChip("a.zip", encode("PK"))).rejects.toThrow(unsupported);
  });
});
