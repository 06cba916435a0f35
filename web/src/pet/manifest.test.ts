// The page and the host must agree on every row and frame time: the host
// tells the assistant what the page will play.
import { describe, expect, it } from "vitest";
import { SPRITE_MANIFEST, animation, isAnimation } from "./manifest";

const hostSources = import.meta.glob<string>("../../../src/pets/action.cpp", {
  query: "?raw",
  import: "default",
  eager: true,
});

function hostManifest(): unknown {
  const source = Object.values(hostSources)[0];
  const match = /R"manifest\(([\s\S]*?)\)manifest"/.exec(source ?? "");
  if (!match) throw new Error("the host's manifest text was not found");
  return JSON.parse(match[1]);
}

describe("sprite manifest", () => {
  it("is the host's document, animations in the same order", () => {
    const host = hostManifest() as typeof SPRITE_MANIFEST;
    expect(SPRITE_MANIFEST).toEqual(host);
    expect(Object.keys(SPRITE_MANIFEST.animations)).toEqual(Object.keys(host.animations));
  });

  it("knows only its own animations", () => {
    expect(animation("waving")?.row).toBe(3);
    for (const name of ["sleep", "@sleep", "toString", "constructor", "__proto__", ""]) {
      expect(isAnimation(name), name).toBe(false);
      expect(animation(name), name).toBeUndefined();
    }
  });
});
