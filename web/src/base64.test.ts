import { describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64 } from "./base64";

describe("base64", () => {
  it("round-trips bytes across several slices with padding", () => {
    const bytes = new Uint8Array(50_000).map((_, index) => (index * 7) % 256);
    const text = bytesToBase64(bytes);
    expect(text).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(text.length).toBe(Math.ceil(50_000 / 3) * 4);
    expect(base64ToBytes(text)).toEqual(bytes);
  });

  it("round-trips bytes through Base64 with padding, beyond one chunk", () => {
    const bytes = new Uint8Array(70_001).map((_, index) => index % 256);
    const text = bytesToBase64(bytes);
    expect(text.endsWith("=")).toBe(true);
    expect(base64ToBytes(text)).toEqual(bytes);
  });
});
