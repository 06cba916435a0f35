import { describe, expect, it } from "vitest";
import { deviceName, extensionOf, fileFamily, groupTime, sizeText, text, uploadRefusal, type PageConfig } from "./words";

const config: PageConfig = {
  t: { "phone.page.sendN": "Send {n} · {size}", "phone.page.desk": "From {pet}", "phone.page.android": "Android phone",
    "phone.page.justNow": "Just now", "phone.page.today": "Today {time}", "phone.page.yesterday": "Yesterday {time}" },
  pet: "Mochi",
  lang: "en",
  dateLocale: "en-US",
};
const say = (key: string) => text(config, key);

describe("the phone page's words", () => {
  it("fills placeholders from the arguments, then the configuration", () => {
    expect(text(config, "sendN", { n: 3, size: sizeText(6 * 1048576) })).toBe("Send 3 · 6.0 MB");
    expect(text(config, "desk")).toBe("From Mochi");
    expect(text(config, "missing")).toBe("missing");
  });

  it("names the phone from its browser", () => {
    expect(deviceName("Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/UQ1A) Mobile", say)).toBe("Pixel 8");
    expect(deviceName("Mozilla/5.0 (Linux; Android 14; K) Mobile", say)).toBe("Android phone");
    expect(deviceName("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", say)).toBe("iPhone");
    expect(deviceName("Mozilla/5.0 (Macintosh; Intel Mac OS X) Mobile/15E148", say)).toBe("iPad");
  });

  it("writes sizes, glyphs and families", () => {
    expect([1023, 1024, 1048576 * 1.55, 1073741824 * 2].map(sizeText)).toEqual(["1023 B", "1 KB", "1.6 MB", "2.00 GB"]);
    expect([extensionOf("Report.numbers"), extensionOf("Makefile"), fileFamily("Budget.numbers")]).toEqual(["NUMB", "", "sheet"]);
  });

  it("heads a group by how long ago it was sent", () => {
    const now = new Date(2026, 2, 10, 15, 0).getTime();
    expect(groupTime(config, now - 60000, now)).toBe("Just now");
    expect(groupTime(config, new Date(2026, 2, 10, 9, 5).getTime(), now)).toMatch(/^Today 09:05/);
    expect(groupTime(config, new Date(2026, 2, 9, 9, 5).getTime(), now)).toMatch(/^Yesterday/);
    expect(groupTime(config, new Date(2026, 1, 2, 9, 5).getTime(), now)).toMatch(/^Feb 2 /);
    // The computer's clock, when it sends one.
    const twelve = { ...config, hour12: true };
    expect(groupTime(twelve, new Date(2026, 2, 10, 13, 5).getTime(), now)).toBe("Today 1:05 PM");
    expect(groupTime(twelve, new Date(2026, 1, 2, 9, 5).getTime(), now)).toBe("Feb 2 9:05 AM");
  });

  it("tells why an upload was refused", () => {
    const words = { ...config, t: { ...config.t, "phone.page.codeEnded": "A new pairing code ended this transfer." } };
    const sayOf = (key: string) => text(words, key);
    expect(uploadRefusal(409, JSON.stringify({ error: "This file has already arrived." }), sayOf)).toBe("This file has already arrived.");
    expect(uploadRefusal(404, JSON.stringify({ error: "" }), sayOf)).toBe("A new pairing code ended this transfer.");
    for (const body of ["", "<html>busy</html>", "{\"error\":404}", "null", "[\"error\"]"])
      expect(uploadRefusal(409, body, sayOf)).toBe("");
  });
});
