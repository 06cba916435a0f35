// For page tests: settles the page language as English, as a host that
// answers app_language "en" would, and leaves no bridge behind. Page modules
// must be imported after it, since they take their texts when they load.
export async function settleEnglish(): Promise<void> {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("./language")).languageReady;
  delete window.webkit;
}
