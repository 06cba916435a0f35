import { describe, expect, it } from "vitest";
import { lists } from "./catalog";
import { PROVIDERS } from "../../chat/providers";

const ids = (service: string) => Object.keys(lists[service] ?? {});

describe("the model catalogue", () => {
  it("lists the suggested chat models of a service in order", () => {
    expect(ids("deepseek")).toEqual(["deepseek-flash", "deepseek-v4-pro"]);
    expect(ids("qwen-intl")).toEqual(ids("qwen-cn"));
    expect(ids("moonshotai")).toEqual(ids("moonshotai-cn"));
    expect(ids("minimax")).toEqual(ids("minimax-cn"));
    expect(ids("glm")).toHaveLength(7);
    for (const local of ["ollama", "lmstudio", "custom"]) expect(ids(local)).toEqual([]);
  });

  it("keys every entry by its id, as a chat model of a service in the table", () => {
    const services = new Set(PROVIDERS.map((row) => row.key));
    for (const [service, entries] of Object.entries(lists)) {
      expect(services.has(service), service).toBe(true);
      const row = PROVIDERS.find((r) => r.key === service)!;
      for (const [id, entry] of Object.entries(entries)) {
        expect([entry.id, entry.type, entry.provider, entry.baseUrl]).toEqual([id, "chat", service, row.baseUrl]);
        expect(entry.input[0]).toBe("text");
        expect(entry.contextWindow).toBeGreaterThanOrEqual(256);
      }
    }
  });
});
