// The pet's look at the bubble on its own: at most every 400 ms, at once
// when asked, never while the bubble fades out.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { enterTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let M: typeof import("./look");

beforeAll(async () => {
  host = enterTestHost();
  M = await import("./look");
});

afterAll(() => {
  delete window.webkit;
});

describe("the pet looking at the bubble", () => {
  it("looks at most every 400 ms, at once when asked, and not while the bubble fades", async () => {
    let time = 1000;
    let fading = false;
    const look = M.petLook(document.createElement("div"), document.createElement("div"), { frame() {}, now: () => time }, () => fading);
    look.atCard();
    time += 399;
    look.atCard();
    look.now();
    time += 400;
    fading = true;
    look.atCard();
    look.clear();
    await flush();
    expect(host.calls.map(([name]) => name)).toEqual(["emit:bubble-look", "emit:bubble-look", "emit:bubble-look-clear"]);
  });
});
