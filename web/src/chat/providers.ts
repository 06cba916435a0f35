// The model services the hub offers for the main and backup models, with
// the address, protocol and key rule the host's service table gives each
// one, and the search services. The chat window asks them too whether its
// service searches by itself, so they sit here, below both.
import { tOr } from "../i18n/language";

export interface Provider {
  key: string;
  label: string; // shown when the catalogue has no name of its own
  labelKey?: string;
  baseUrl: string;
  protocol: string;
  keyRequired: boolean;
}

// In the host table's order; the addresses must stay equal to the host's.
export const PROVIDERS: readonly Provider[] = [
  { key: "deepseek", label: "DeepSeek", baseUrl: "https://api.deepseek.com", protocol: "openai-completions", keyRequired: true },
  { key: "qwen-cn", label: "通义千问 · 国内", labelKey: "service.qwen-cn", baseUrl: "https://dashscope.aliyuncs.com/compatible-mode/v1", protocol: "openai-completions", keyRequired: true },
  { key: "qwen-intl", label: "通义千问 · 国际", labelKey: "service.qwen-intl", baseUrl: "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", protocol: "openai-completions", keyRequired: true },
  { key: "moonshotai-cn", label: "Kimi · 国内", labelKey: "service.moonshotai-cn", baseUrl: "https://api.moonshot.cn/v1", protocol: "openai-completions", keyRequired: true },
  { key: "moonshotai", label: "Kimi · 国际", labelKey: "service.moonshotai", baseUrl: "https://api.moonshot.ai/v1", protocol: "openai-completions", keyRequired: true },
  { key: "glm", label: "智谱 GLM", labelKey: "service.glm", baseUrl: "https://open.bigmodel.cn/api/paas/v4", protocol: "openai-completions", keyRequired: true },
  { key: "minimax-cn", label: "MiniMax · 国内", labelKey: "service.minimax-cn", baseUrl: "https://api.minimaxi.com/anthropic", protocol: "anthropic-messages", keyRequired: true },
  { key: "minimax", label: "MiniMax · 国际", labelKey: "service.minimax", baseUrl: "https://api.minimax.io/anthropic", protocol: "anthropic-messages", keyRequired: true },
  { key: "openai", label: "OpenAI", baseUrl: "https://api.openai.com/v1", protocol: "openai-responses", keyRequired: true },
  { key: "anthropic", label: "Claude", baseUrl: "https://api.anthropic.com", protocol: "anthropic-messages", keyRequired: true },
  { key: "google", label: "Google Gemini", baseUrl: "https://generativelanguage.googleapis.com/v1beta", protocol: "google-generative-ai", keyRequired: true },
  { key: "openrouter", label: "OpenRouter", baseUrl: "https://openrouter.ai/api/v1", protocol: "openai-completions", keyRequired: true },
  { key: "ollama", label: "Ollama · 本机", labelKey: "service.ollama", baseUrl: "http://localhost:11434/v1", protocol: "openai-completions", keyRequired: false },
  { key: "lmstudio", label: "LM Studio · 本机", labelKey: "service.lmstudio", baseUrl: "http://localhost:1234/v1", protocol: "openai-completions", keyRequired: false },
  { key: "custom", label: "自定义服务", labelKey: "service.custom", baseUrl: "", protocol: "openai-completions", keyRequired: false },
];

export function provider(key: string): Provider | undefined {
  return PROVIDERS.find((row) => row.key === key);
}

export function providerLabel(key: string): string {
  const row = provider(key);
  if (!row) return key;
  return row.labelKey ? tOr(row.labelKey, row.label) : row.label;
}

const trimSlashes = (address: string) => address.replace(/\/+$/, "");

// Services whose own web search the side-car can use, but only at the
// service's own address: a proxy in between may not pass it on.
const BUILT_IN_SEARCH = new Set(["glm", "deepseek", "moonshotai", "moonshotai-cn"]);

export function hasBuiltInSearch(service: string, baseUrl: string): boolean {
  const row = provider(service);
  return BUILT_IN_SEARCH.has(service) && row !== undefined && trimSlashes(baseUrl) === trimSlashes(row.baseUrl);
}

export type SearchGuide = "online.searchBuiltIn" | "online.searchLocal" | "online.searchNone";

export function searchGuide(service: string, baseUrl: string): SearchGuide {
  if (hasBuiltInSearch(service, baseUrl)) return "online.searchBuiltIn";
  if (service === "ollama" || service === "lmstudio") return "online.searchLocal";
  return "online.searchNone";
}

// The search select's values: "follow" uses the model service's own search,
// the empty value is off.
export const SEARCH_CHOICES = ["follow", "", "bocha", "glm", "tavily", "brave", "searxng"] as const;

// Where a user gets a key (or, for SearXNG, learns to run an instance).
export const SEARCH_KEY_PAGES: Readonly<Record<string, string>> = {
  bocha: "https://open.bochaai.com/",
  glm: "https://open.bigmodel.cn/usercenter/apikeys",
  tavily: "https://app.tavily.com/",
  brave: "https://brave.com/search/api/",
  searxng: "https://docs.searxng.org/admin/installation.html",
};
