// The home's usage card: the compact usage receipt and the way to the
// usage details of the settings.
import { t } from "../../i18n/language";
import { UsageReceipt, type UsageSummary } from "../ai/receipt";
import { action, cardFrame, type CardSettings, type HomeCard, type Invoke, type Listen } from "./card";

export interface UsageCardOptions {
  doc: Document;
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
  picture?: () => Promise<string | null>;
  // Shows the settings block at its usage part.
  openUsage(): void;
}

// What a page preview shows instead of the host's figures.
export const SAMPLE_USAGE: UsageSummary = {
  today: { tokens: 18_420, cacheRead: 6_300, costUsd: 0.0123, missingTokens: false, missingCache: false, missingCost: false },
  month: { tokens: 412_880, cacheRead: 120_500, costUsd: 0.84, missingTokens: false, missingCache: false, missingCost: false },
};

export function mountUsageCard({ doc, invoke, listen, inApp, picture, openUsage }: UsageCardOptions): HomeCard {
  const { element, body } = cardFrame(doc, "usage", t("home.w.usage"));
  const receipt = new UsageReceipt(doc, {
    load: () => (inApp ? invoke<UsageSummary>("companion_usage") : Promise.resolve(SAMPLE_USAGE)),
    picture,
  });
  receipt.element.classList.add("usage-receipt-compact");
  body.append(receipt.element, action(doc, "home-link", t("settings.usage"), openUsage));
  const again = () => {
    if (element.isConnected) void receipt.refresh();
  };
  doc.defaultView?.addEventListener("focus", again);
  listen("companion-settings", again);
  return { id: "usage", element, offered: (settings: CardSettings) => settings.enabled === true, reload: () => receipt.refresh() };
}
