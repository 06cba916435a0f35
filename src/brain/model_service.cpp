#include "brain/model_service.hpp"

#include "brain/api_keys.hpp"
#include "brain/companion.hpp"
#include "brain/settings_validation.hpp"
#include "core/locale.hpp"
#include "pets/assets.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "pets/wardrobe.hpp"

#include <mutex>

namespace tovel {

namespace {

// The built-in model services, in the order the set-up page lists them.
// Kept as JSON text so that the table reads like the data it is.
constexpr const char* kServiceTable = R"({
  "deepseek": {"label": "DeepSeek", "baseUrl": "https://api.deepseek.com", "protocol": "openai-completions", "keyRequired": true},
  "qwen-cn": {"label": "通义千问 · 国内", "baseUrl": "https://dashscope.aliyuncs.com/compatible-mode/v1", "protocol": "openai-completions", "keyRequired": true},
  "qwen-intl": {"label": "通义千问 · 国际", "baseUrl": "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "protocol": "openai-completions", "keyRequired": true},
  "moonshotai-cn": {"label": "Kimi · 国内", "baseUrl": "https://api.moonshot.cn/v1", "protocol": "openai-completions", "keyRequired": true},
  "moonshotai": {"label": "Kimi · 国际", "baseUrl": "https://api.moonshot.ai/v1", "protocol": "openai-completions", "keyRequired": true},
  "glm": {"label": "智谱 GLM", "baseUrl": "https://open.bigmodel.cn/api/paas/v4", "protocol": "openai-completions", "keyRequired": true},
  "minimax-cn": {"label": "MiniMax · 国内", "baseUrl": "https://api.minimaxi.com/anthropic", "protocol": "anthropic-messages", "keyRequired": true},
  "minimax": {"label": "MiniMax · 国际", "baseUrl": "https://api.minimax.io/anthropic", "protocol": "anthropic-messages", "keyRequired": true},
  "openai": {"label": "OpenAI", "baseUrl": "https://api.openai.com/v1", "protocol": "openai-responses", "keyRequired": true},
  "anthropic": {"label": "Claude", "baseUrl": "https://api.anthropic.com", "protocol": "anthropic-messages", "keyRequired": true},
  "google": {"label": "Google Gemini", "baseUrl": "https://generativelanguage.googleapis.com/v1beta", "protocol": "google-generative-ai", "keyRequired": true},
  "openrouter": {"label": "OpenRouter", "baseUrl": "https://openrouter.ai/api/v1", "protocol": "openai-completions", "keyRequired": true},
  "ollama": {"label": "Ollama · 本机", "baseUrl": "http://localhost:11434/v1", "protocol": "openai-completions", "keyRequired": false},
  "lmstudio": {"label": "LM Studio · 本机", "baseUrl": "http://localhost:1234/v1", "protocol": "openai-completions", "keyRequired": false},
  "custom": {"label": "自定义服务", "baseUrl": "", "protocol": "openai-completions", "keyRequired": false}
})";

// This computer: localhost, 127.x.x.x or ::1. Names that merely resolve
// to this computer do not count, since the check cannot see the resolver.
bool is_local_host(const Url& url) {
  if (!url.host) return false;
  if (url.host_kind == UrlHostKind::Domain) return *url.host == "localhost";
  if (url.host_kind == UrlHostKind::IPv4) return url.host->starts_with("127.");
  if (url.host_kind == UrlHostKind::IPv6) return *url.host == "[::1]";
  return false;
}

constexpr std::size_t kMaxModelBytes = 200;
constexpr std::uint32_t kMinContextWindow = 256;
constexpr std::uint32_t kMaxContextWindow = 16000000;

// Model names go into request bodies and headers of the side-car: no
// control characters, and a length that no real model name comes near.
bool usable_model_name(std::string_view name) {
  return name.size() <= kMaxModelBytes && !has_control_character(name);
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

ReadError read_value(const json& value, Draft& out) {
  Draft read;
  auto error = RecordReader(value, "Draft", RecordReader::Unknown::Refuse)
                   .required("service", read.service)
                   .required("baseUrl", read.baseUrl)
                   .required("model", read.model)
                   .required("visionModel", read.visionModel)
                   .required("canSee", read.canSee)
                   .required("contextWindow", read.contextWindow)
                   .required("protocol", read.protocol)
                   .finish();
  if (error) return error;
  out = std::move(read);
  return std::nullopt;
}

ReadError draft_from_value(const json& value, Draft& out) { return read_value(value, out); }

ReadError check_draft_record(const json& value) {
  Draft ignored;
  return read_value(value, ignored);
}

json model_entry_value(const Draft& draft) {
  return json{{"service", draft.service}, {"baseUrl", draft.baseUrl},   {"model", draft.model},
              {"visionModel", draft.visionModel}, {"canSee", draft.canSee}, {"contextWindow", draft.contextWindow},
              {"protocol", draft.protocol}};
}

std::optional<std::string> provider_table_row(std::string_view service, json& out) {
  // Parsed on every call: the table is small and lookups are rare.
  const json table = json::parse(kServiceTable);
  auto row = table.find(service);
  if (row == table.end()) return host_message("host.unknownService");
  out = *row;
  return std::nullopt;
}

std::optional<std::string> endpoint_check(std::string_view address, std::string& out) {
  const std::string trimmed = trim_white_space(address);
  if (trimmed.empty()) return host_message("host.fullAddress");
  std::optional<Url> url = url_parse(trimmed);
  if (!url) return host_message("host.fullAddress");
  if (!url->host || url->host->empty() || !url->username.empty() || !url->password.empty() || url->query ||
      url->fragment)
    return host_message("host.addressParts");
  const bool secure = url->scheme == "https";
  const bool local_plain = url->scheme == "http" && is_local_host(*url);
  if (!secure && !local_plain) return host_message("host.needHttps");
  out = std::string(without_trailing_slashes(url->href()));
  return std::nullopt;
}

std::optional<std::string> model_draft_check(const Draft& draft, bool require_model, Draft& out) {
  json row;
  if (auto error = provider_table_row(draft.service, row)) return error;
  Draft checked = draft;
  if (auto error = endpoint_check(draft.baseUrl, checked.baseUrl)) return error;
  checked.model = trim_white_space(draft.model);
  checked.visionModel = trim_white_space(draft.visionModel);
  if (require_model && checked.model.empty()) return host_message("host.enterModel");
  if (!usable_model_name(checked.model) || !usable_model_name(checked.visionModel))
    return host_message("host.modelBad");
  if (checked.contextWindow < kMinContextWindow || checked.contextWindow > kMaxContextWindow)
    return host_message("host.contextRange");
  if (checked.service != "custom") checked.protocol = row.value("protocol", "");
  if (!known_protocol(checked.protocol)) return host_message("host.pickProtocol");
  out = std::move(checked);
  return std::nullopt;
}

std::string service_address_print(std::string_view service, std::string_view address) {
  return std::string(service) + "-" + sha256_hex(without_trailing_slashes(address));
}

Draft model_draft_from_settings(const CompanionSettings& settings) {
  Draft draft;
  draft.service = settings.service;
  draft.baseUrl = settings.baseUrl;
  draft.model = settings.model;
  draft.visionModel = settings.visionModel;
  draft.canSee = settings.canSee;
  draft.contextWindow = settings.contextWindow;
  draft.protocol = settings.protocol;
  json row;
  if (draft.protocol.empty() && !provider_table_row(settings.service, row)) draft.protocol = row["protocol"];
  return draft;
}

void model_draft_clone(const Draft& draft, CompanionSettings& settings, std::string_view credential_ref) {
  settings.service = draft.service;
  settings.baseUrl = draft.baseUrl;
  settings.model = draft.model;
  settings.visionModel = draft.visionModel;
  settings.canSee = draft.canSee;
  settings.contextWindow = draft.contextWindow;
  settings.protocol = draft.protocol;
  settings.credentialRef = std::string(credential_ref);
}

std::optional<std::string> settings_legacy_print(const Draft& checked, Companion& companion) {
  const CompanionSettings settings = companion_settings_snapshot(companion);
  if (settings.service != checked.service || !settings.credentialRef.empty()) return std::nullopt;
  std::string address;
  if (endpoint_check(settings.baseUrl, address) || address != checked.baseUrl) return std::nullopt;
  return service_address_print(settings.service, settings.baseUrl);
}

std::optional<std::string> model_draft_revision(const Draft& checked, Companion& companion, std::string& out) {
  const std::string print = service_address_print(checked.service, checked.baseUrl);
  std::optional<std::string> pending;
  if (auto error = credentials_index_lookup(companion.brain_dir, print, pending)) return error;
  if (pending) {
    out = std::move(*pending);
    return std::nullopt;
  }
  const CompanionSettings settings = companion_settings_snapshot(companion);
  out = service_address_print(settings.service, settings.baseUrl) == print ? settings.credentialRef : std::string();
  return std::nullopt;
}

std::optional<std::string> model_draft_key(const Draft& checked, Companion& companion, std::string_view revision,
                                           std::string& out) {
  std::optional<std::string> print;
  if (revision.empty()) print = settings_legacy_print(checked, companion);
  if (!print) print = service_address_print(checked.service, checked.baseUrl);
  return model_key_for_address(*print, revision, out);
}

}  // namespace tovel
