/*
 * Finds the function that runs a model call in two lookups: service_protocol turns a service key
 * into a protocol name, and protocol_function turns that name into a function. It also holds the
 * process-wide quiet limit, which each Options object copies when it is built.
 */
#include "model/protocol.hpp"

#include <array>
#include <atomic>
#include <utility>

namespace sidecar::model {

namespace {

// Kept as a plain count of milliseconds, 180000 for three minutes, so that threads can read and
// set it without a lock.
std::atomic<std::int64_t> quiet_limit_ms{std::chrono::milliseconds(kQuietLimit).count()};

}  // namespace

std::chrono::milliseconds quiet_limit() { return std::chrono::milliseconds(quiet_limit_ms.load()); }

// Options built earlier keep the limit they copied.
void set_quiet_limit(std::chrono::milliseconds limit) { quiet_limit_ms = limit.count(); }

bool ModelRequest::has_image() const {
  for (const Message& message : messages)
    for (const Part& part : message.parts)
      if (part.kind == Part::Kind::image) return true;
  return false;
}

std::optional<std::uint64_t> Usage::total() const {
  // A reported zero differs from no report: input 12 without output gives 12, 0 and 0 give 0, and
  // neither gives nothing. cache_read is not added.
  if (!input_tokens && !output_tokens) return std::nullopt;
  return input_tokens.value_or(0) + output_tokens.value_or(0);
}

std::string_view service_protocol(std::string_view service) {
  // The protocol column of the host's service table.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> table{{
      {"deepseek", kOpenAiCompletions},
      {"qwen-cn", kOpenAiCompletions},
      {"qwen-intl", kOpenAiCompletions},
      {"moonshotai-cn", kOpenAiCompletions},
      {"moonshotai", kOpenAiCompletions},
      {"glm", kOpenAiCompletions},
      {"minimax-cn", kAnthropicMessages},
      {"minimax", kAnthropicMessages},
      {"openai", kOpenAiResponses},
      {"anthropic", kAnthropicMessages},
      {"google", kGoogleGenerativeAi},
      {"openrouter", kOpenAiCompletions},
      {"ollama", kOpenAiCompletions},
      {"lmstudio", kOpenAiCompletions},
      {"custom", kOpenAiCompletions},
  }};
  for (const auto& [key, protocol] : table)
    if (key == service) return protocol;
  // The empty name matches no protocol, so protocol_function answers it with nullptr, which
  // callers must check before calling.
  return {};
}

ProtocolFunction protocol_function(std::string_view protocol) {
  if (protocol == kOpenAiCompletions) return run_openai_completions;
  if (protocol == kOpenAiResponses) return run_openai_responses;
  if (protocol == kAnthropicMessages) return run_anthropic_messages;
  if (protocol == kGoogleGenerativeAi) return run_google_generative_ai;
  return nullptr;
}

}  // namespace sidecar::model
