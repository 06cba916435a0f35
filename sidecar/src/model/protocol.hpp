// The common shape of one model call, whatever the service's protocol: who
// to ask (Endpoint), what to ask (ModelRequest), where streamed text goes
// (DeltaCallback) and what came back (ModelResult). Each protocol is one
// function of the same signature.
#pragma once

#include "core/cancel.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::model {

// The four protocol names of the configuration.
inline constexpr std::string_view kOpenAiCompletions = "openai-completions";
inline constexpr std::string_view kOpenAiResponses = "openai-responses";
inline constexpr std::string_view kAnthropicMessages = "anthropic-messages";
inline constexpr std::string_view kGoogleGenerativeAi = "google-generative-ai";

// One model service as the configuration names it.
struct Endpoint {
  std::string service;   // key of the service table ("openai", "custom", ...)
  std::string base_url;  // without trailing "/"
  std::string model;
  std::string api_key;   // empty for services without a key
  std::string protocol;  // one of the four names, already resolved
  bool can_see = false;
};

struct Image {
  std::string mime_type;  // "image/png"
  std::string data;       // standard Base64, no data: prefix
};

// A text part or a picture part of one message.
struct Part {
  enum class Kind { text, image };
  Kind kind = Kind::text;
  std::string text;
  Image image;

  static Part of_text(std::string text) { return Part{Kind::text, std::move(text), {}}; }
  static Part of_image(Image image) { return Part{Kind::image, {}, std::move(image)}; }
};

// A tool the model may call; `parameters` is a JSON schema object.
struct Tool {
  std::string name;
  std::string description;
  nlohmann::json parameters = nlohmann::json::object();
};

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text as the model wrote it
  // Opaque state some services attach to a call and want back with it in
  // the next request (a thought signature); empty for most.
  std::string signature;
};

struct Message {
  Message() = default;
  Message(std::string role_, std::vector<Part> parts_) : role(std::move(role_)), parts(std::move(parts_)) {}

  std::string role;  // "user", "assistant" or "tool"
  std::vector<Part> parts;
  // The calls an assistant message made; for role "tool", the id and the
  // name of the call whose result the text parts are.
  std::vector<ToolCall> tool_calls;
  std::string tool_call_id;
  std::string tool_name;
};

// How long a model call may go, once its answer has begun, without any of
// the answer (text, a call, the model's reasoning) before it ends with
// "serviceSilent". Longer than the idle time-out, which ends a connection
// that sends nothing at all: a service whose keep-alives say it is still
// working (a long prompt being read, a model thinking behind a router) gets
// more time than a silent one, but no turn, and no scheduled task or review
// that nobody watches, waits without end on a stream of keep-alives.
inline constexpr std::chrono::minutes kQuietLimit{3};

// The quiet limit of the calls made from now on: kQuietLimit unless the
// tests set a shorter one.
std::chrono::milliseconds quiet_limit();
void set_quiet_limit(std::chrono::milliseconds limit);

struct Options {
  std::optional<std::uint32_t> max_tokens;
  std::optional<double> temperature;
  std::vector<Tool> tools;  // empty: the model is offered no tool
  // The tools stay declared (a conversation that holds calls needs them)
  // but the model must answer in words.
  bool tools_off = false;
  // No byte from the service for this long fails with "timeout".
  std::chrono::milliseconds idle_timeout{120000};
  // No answer content for this long fails with "serviceSilent" (see
  // kQuietLimit).
  std::chrono::milliseconds quiet_timeout = quiet_limit();
  // The whole call; zero means no limit.
  std::chrono::milliseconds total_timeout{0};
};

struct ModelRequest {
  std::string system;  // empty: no system text
  std::vector<Message> messages;
  Options options;

  bool has_image() const;
};

// Token figures of one call; absent when the service did not report them.
struct Usage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read;

  // input + output, absent unless at least one of them was reported.
  std::optional<std::uint64_t> total() const;
};

struct ModelResult {
  std::string text;  // the whole answer text
  std::vector<ToolCall> tool_calls;
  Usage usage;
  std::string model;  // the model that answered, as the service named it
  // Milliseconds from the request until the first streamed text; absent when
  // no text came.
  std::optional<std::int64_t> first_ms;
  // Empty on success; else a failure word ("auth", "busy", "stopped", ...)
  // or the service's own short error text, never holding a key.
  std::string error;
  // The service's own words behind a failure word that stands for them
  // ("unsupportedTools": what it said of the tools), never holding a key.
  std::string detail;

  bool ok() const { return error.empty(); }
};

// Gets every piece of answer text as it streams in.
using DeltaCallback = std::function<void(std::string_view delta)>;

using ProtocolFunction = ModelResult (*)(const Endpoint&, const ModelRequest&, const DeltaCallback&,
                                         CancelToken*);

// One function per protocol. A request with a picture for an endpoint that
// cannot see fails with "vision" before anything is sent.
ModelResult run_openai_completions(const Endpoint& endpoint, const ModelRequest& request,
                                   const DeltaCallback& on_delta, CancelToken* cancel);
ModelResult run_openai_responses(const Endpoint& endpoint, const ModelRequest& request,
                                 const DeltaCallback& on_delta, CancelToken* cancel);
ModelResult run_anthropic_messages(const Endpoint& endpoint, const ModelRequest& request,
                                   const DeltaCallback& on_delta, CancelToken* cancel);
ModelResult run_google_generative_ai(const Endpoint& endpoint, const ModelRequest& request,
                                     const DeltaCallback& on_delta, CancelToken* cancel);

// The protocol of a service in the built-in service table; empty when the
// service has no row.
std::string_view service_protocol(std::string_view service);

// The function of a protocol name; nullptr for an unknown name.
ProtocolFunction protocol_function(std::string_view protocol);

}  // namespace sidecar::model
