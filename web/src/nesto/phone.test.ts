import { describe, expect, it } from "vitest";
import { nearestSize, sizeLabel } from "./phone";

describe("the phone group's size limit", () => {
  it("shows the choice nearest to the stored limit, the smaller on a tie", () => {
    expect([1536, 3000, 20480, 10, 5120].map(nearestSize)).toEqual([1024, 2048, 10240, 500, 5120]);
    expect([500, 1024, 10240].map(sizeLabel)).toEqual(["500 MB", "1 GB", "10 GB"]);
  });
});
