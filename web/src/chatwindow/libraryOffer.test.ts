// The chip's library offer on its own: a new name is imported at once, a
// listed one asks first, and a refused import says why and offers again.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type { FileChip } from "./attachments";
import type * as Module from "./libraryOffer";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./libraryOffer");
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("the library offer", () => {
  it("asks before it replaces a listed name, and offers again after a refusal", async () => {
    const imports: Record<string, unknown>[] = [];
    let refuse = true;
    const failures: string[] = [];
    const file: FileChip = { name: "a.txt", data: "QQ==", text: "A", sections: 1 };
    const box = M.libraryOffer(
      file,
      async <T>(name: string, args?: Record<string, unknown>) => {
        if (name === "list_documents") return [{ id: 5, name: "a.txt" }] as T;
        imports.push(args!);
        if (refuse) throw new Error("library.tooBig");
        return 6 as T;
      },
      (text) => failures.push(text),
    );
    const click = async (text: string) => {
      [...box.querySelectorAll("button")].find((button) => button.textContent === text)!.click();
      await flush();
    };
    await click("Save to library");
    expect([...box.querySelectorAll("button")].map((button) => button.textContent)).toEqual(["Replace", "Keep both", "Cancel"]);
    await click("Replace");
    expect(imports.at(-1)).toMatchObject({ name: "a.txt", replaceId: 5 });
    expect(failures).toHaveLength(1);
    expect(box.textContent).toBe("Save to library");
    refuse = false;
    await click("Save to library");
    await click("Keep both");
    expect(imports.at(-1)).not.toHaveProperty("replaceId");
    expect([file.saved, box.querySelector("button")]).toEqual([true, null]);
  });
});
