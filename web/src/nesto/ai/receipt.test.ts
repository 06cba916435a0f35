import { beforeAll, describe, expect, it } from "vitest";
import type * as Receipt from "./receipt";

let UsageReceipt: typeof Receipt.UsageReceipt;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../../i18n/language")).languageReady;
  delete window.webkit;
  ({ UsageReceipt } = await import("./receipt"));
});

const totals = (over: Partial<Receipt.UsageTotals> = {}): Receipt.UsageTotals => ({
  tokens: 0,
  cacheRead: 0,
  costUsd: 0,
  missingTokens: false,
  missingCache: false,
  missingCost: false,
  ...over,
});

async function shown(load: () => Promise<Receipt.UsageSummary>) {
  const receipt = new UsageReceipt(document, { load, now: () => new Date(2025, 2, 7, 23, 59) });
  await receipt.refresh();
  const rows = [...receipt.element.querySelectorAll("tbody tr")].map((row) =>
    [...row.children].map((cell) => cell.textContent),
  );
  return { receipt, rows, date: receipt.element.querySelector(".usage-date")!.textContent };
}

describe("the usage receipt", () => {
  it("shows today's and the month's figures with their notes", async () => {
    const { rows, date, receipt } = await shown(async () => ({
      today: totals({ tokens: 1234567, cacheRead: null, costUsd: 0.001, missingCache: true }),
      month: totals({ tokens: 2000000, cacheRead: 10, costUsd: null, missingCost: true }),
    }));
    expect(date).toBe("2025 / 03 / 07");
    expect(rows).toEqual([
      ["Total tokens", "1,234,567", "2,000,000"],
      ["Of which cached", "Not reported Partial", "10"],
      ["Estimated cost", "under ¥0.01", "No price yet Partial"],
    ]);
    expect(receipt.element.querySelector("thead th")!.getAttribute("aria-label")).toBe("Usage");
  });

  it.each([
    [0, "¥0.00"],
    [0.0015, "¥0.01"],
    [1.5, "¥10.01"],
  ])("converts %s US dollars to %s", async (usd, text) => {
    const { rows } = await shown(async () => ({ today: totals({ costUsd: usd }), month: totals() }));
    expect(rows[2][1]).toBe(text);
  });

  it("counts a missing totals object as nothing used", async () => {
    const { rows } = await shown(async () => ({ month: totals({ tokens: 5 }) }));
    expect(rows.map((row) => row[1])).toEqual(["0", "0", "¥0.00"]);
  });

  it("says so when the usage cannot be read", async () => {
    const { receipt } = await shown(async () => {
      throw "database is locked";
    });
    expect(receipt.element.querySelector("table")).toBeNull();
    expect(receipt.element.textContent).toContain("Can't read usage right now");
  });
});
