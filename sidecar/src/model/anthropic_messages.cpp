#include "model/anthropic_messages.hpp"

#include "core/framing.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace sidecar::model {

using nlohmann::json;

namespace {

constexpr const char* kVersion = "2023-06-01";
constexpr std::uint32_t kDefaultMaxTokens = 4096;

http::Headers auth_headers(const Endpoint& endpoint) {
  http::Headers headers = {{"anthropic-version", kVersion}};
  if (!endpoint.api_key.empty()) headers.emplace_back("x-api-key", endpoint.api_key);
  return headers;
}

// The word of an error object of the stream or of an error answer.
std::string error_type_word(const std::string& type) {
  if (type == "authentication_error") return "auth";
  if (type == "permission_error") return "forbidden";
  if (type == "not_found_error") return "notFound";
  if (type == "rate_limit_error" || type == "overloaded_error") return "busy";
  if (type == "billing_error") return "balance";
  if (type == "api_error") return "server";
  if (type == "timeout_error") return "timeout";
  return "";
}

json content_of(const Message& message) {
  json content = json::array();
  for (const Part& part : message.parts) {
    if (part.kind == Part::Kind::text) {
      // The service refuses empty text blocks, which a message that only
      // calls tools would otherwise carry.
      if (part.text.empty()) continue;
      content.push_back({{"type", "text"}, {"text", part.text}});
    } else {
      content.push_back({{"type", "image"},
                         {"source", {{"type", "base64"}, {"media_type", part.image.mime_type},
                                     {"data", part.image.data}}}});
    }
  }
  return content;
}

// Follows one streamed answer: text blocks, tool-use blocks and the usage
// figures of message_start and message_delta.
class Stream {
 public:
  Stream(ModelResult& result, const DeltaCallback& on_delta, std::string& failure, bool offered_tools)
      : result_(result), on_delta_(on_delta), failure_(failure), offered_tools_(offered_tools) {}

  bool event(std::string_view, std::string_view data) {
    JsonRead read = read_json(data);
    // Too deep to read is a broken answer, not a keep-alive.
    if (read.too_deep) {
      failure_ = "model";
      return false;
    }
    const json& payload = read.value;
    if (!payload.is_object()) return true;  // keep-alives and foreign lines
    const std::string type = text_of(payload, "type");
    if (type == "message_start") {
      const json& message = payload.value("message", json::object());
      if (std::string model = text_of(message, "model"); !model.empty()) result_.model = model;
      read_usage(message.value("usage", json::object()));
    } else if (type == "content_block_start") {
      const json& block = payload.value("content_block", json::object());
      if (text_of(block, "type") == "tool_use") {
        const ToolCall& call = result_.tool_calls.emplace_back(
            ToolCall{text_of(block, "id"), text_of(block, "name"), "", ""});
        kept_.add_call(call.id.size() + call.name.size());
        tool_index_ = payload.value("index", -1);
      }
      if (std::string text = text_of(block, "text"); !text.empty()) add_text(text);
    } else if (type == "content_block_delta") {
      const json& delta = payload.value("delta", json::object());
      const std::string kind = text_of(delta, "type");
      if (kind == "text_delta") add_text(text_of(delta, "text"));
      else if (kind == "thinking_delta") kept_.progressed();
      else if (kind == "input_json_delta" && !result_.tool_calls.empty() && payload.value("index", -2) == tool_index_) {
        const std::string part = text_of(delta, "partial_json");
        result_.tool_calls.back().arguments += part;
        kept_.add(part.size());
      }
    } else if (type == "message_stop") {
      finished_ = true;
    } else if (type == "message_delta") {
      read_usage(payload.value("usage", json::object()));
    } else if (type == "error") {
      const json& error = payload.value("error", json::object());
      failure_ = error_type_word(text_of(error, "type"));
      if (failure_.empty()) failure_ = error_failure(service_error_of(error), offered_tools_, {}, result_);
      return false;
    }
    return kept_.within_limit(failure_);
  }

  bool finished() const { return finished_; }
  const http::Progress& progress() const { return kept_.progress(); }

 private:
  void add_text(const std::string& text) {
    if (text.empty()) return;
    first_.mark(result_);
    result_.text += text;
    kept_.add(text.size());
    if (on_delta_) on_delta_(text);
  }

  void read_usage(const json& usage) {
    // Cached and cache-writing input is billed input too.
    auto input = count_of(usage, "input_tokens");
    auto written = count_of(usage, "cache_creation_input_tokens");
    auto read = count_of(usage, "cache_read_input_tokens");
    if (input || written || read)
      result_.usage.input_tokens = input.value_or(0) + written.value_or(0) + read.value_or(0);
    if (read) result_.usage.cache_read = read;
    if (auto output = count_of(usage, "output_tokens")) result_.usage.output_tokens = output;
  }

  ModelResult& result_;
  const DeltaCallback& on_delta_;
  std::string& failure_;
  const bool offered_tools_;
  FirstText first_;
  KeptBytes kept_;
  int tool_index_ = -1;
  bool finished_ = false;
};

}  // namespace

json anthropic_body(const Endpoint& endpoint, const ModelRequest& request) {
  json messages = json::array();
  for (const Message& message : request.messages) {
    if (message.role == "tool") {
      json result = {{"type", "tool_result"}, {"tool_use_id", message.tool_call_id}, {"content", joined_text(message)}};
      // The results of one turn's calls travel together in one user message.
      if (!messages.empty() && messages.back()["role"] == "user" && messages.back().value("toolResults", false)) {
        messages.back()["content"].push_back(std::move(result));
      } else {
        messages.push_back({{"role", "user"}, {"content", json::array({std::move(result)})}, {"toolResults", true}});
      }
      continue;
    }
    json content = content_of(message);
    for (const ToolCall& call : message.tool_calls)
      content.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", arguments_object(call)}});
    messages.push_back({{"role", message.role == "assistant" ? "assistant" : "user"}, {"content", std::move(content)}});
  }
  for (json& message : messages) message.erase("toolResults");
  json body = {{"model", endpoint.model},
               {"max_tokens", request.options.max_tokens.value_or(kDefaultMaxTokens)},
               {"messages", std::move(messages)},
               {"stream", true}};
  if (!request.system.empty()) body["system"] = request.system;
  if (request.options.temperature) body["temperature"] = *request.options.temperature;
  if (!request.options.tools.empty()) {
    json tools = json::array();
    for (const Tool& tool : request.options.tools)
      tools.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}});
    body["tools"] = std::move(tools);
    if (request.options.tools_off) body["tool_choice"] = {{"type", "none"}};
  }
  return body;
}

std::string anthropic_failure(long status, const std::string& body, const std::vector<std::string>& secrets,
                              bool offered_tools) {
  json answer = read_json(body).value;
  const json error = answer.is_object() ? answer.value("error", json::object()) : json::object();
  if (status == 529) return "busy";
  if (status == 400) {
    const std::string message = ascii_lower(text_of(error, "message"));
    if (message.find("credit balance") != std::string::npos) return "balance";
  }
  return http::status_failure(status, body, secrets, offered_tools);
}

ModelResult run_anthropic_messages(const Endpoint& endpoint, const ModelRequest& request,
                                   const DeltaCallback& on_delta, CancelToken* cancel) {
  ModelResult result;
  result.model = endpoint.model;
  if (result.error = vision_refusal(endpoint, request); !result.error.empty()) return result;
  std::string failure;
  Stream stream(result, on_delta, failure, !request.options.tools.empty());
  StreamCall call{join_url(endpoint.base_url, "v1/messages"), auth_headers(endpoint),
                  to_line(anthropic_body(endpoint, request)), &endpoint, &request.options, cancel,
                  &stream.progress()};
  result.error = stream_events(
      call, [&](std::string_view event, std::string_view data) { return stream.event(event, data); }, failure,
      result.detail, anthropic_failure);
  // A stream cut before its last event is a lost connection, not an answer.
  if (result.error.empty() && !stream.finished()) result.error = "network";
  for (ToolCall& tool : result.tool_calls)
    if (tool.arguments.empty()) tool.arguments = "{}";
  return result;
}

ModelList list_anthropic_models(const Endpoint& endpoint, CancelToken* cancel) {
  return fetch_model_list(join_url(endpoint.base_url, "v1/models?limit=1000"), auth_headers(endpoint), endpoint,
                          cancel, read_model_ids);
}

}  // namespace sidecar::model
