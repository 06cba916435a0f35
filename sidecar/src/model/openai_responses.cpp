/*
 * Runs one streamed model call and lists the models of a service. run_openai_responses refuses
 * pictures for an endpoint that cannot see, builds the JSON body and hands both it and a
 * ResponsesStream to stream_events. The stream object writes text, tool calls, usage and model
 * name straight into the shared ModelResult, and leaves a failure word in a string that
 * stream_events reads after the transfer. A call without an error counts as an answer only if a
 * closing event has set finished_.
 */
#include "model/openai_responses.hpp"

#include "core/framing.hpp"
#include "core/json_reader.hpp"

namespace sidecar::model {

using nlohmann::json;

namespace {

// Without a key no Authorization header is sent at all, rather than a bare "Bearer ".
http::Headers responses_headers(const Endpoint& endpoint) {
  if (endpoint.api_key.empty()) return {};
  return {{"Authorization", "Bearer " + endpoint.api_key}};
}

std::string default_failure(long status, const std::string& body, const std::vector<std::string>& secrets,
                            bool offered_tools) {
  return http::status_failure(status, body, secrets, offered_tools);
}

// The word of an error object streamed in "error" or "response.failed".
std::string responses_error_word(const json& error, bool offered_tools, ModelResult& result) {
  // Exact codes are matched first. Any other code, or an error that is not an object (text_of then
  // gives ""), falls through to error_failure, which may also fill result.detail. No secrets are
  // passed there, because stream_events redacts both failure and detail before it returns.
  const std::string code = text_of(error, "code");
  if (code == "insufficient_quota") return "balance";
  if (code == "rate_limit_exceeded") return "busy";
  if (code == "server_error") return "server";
  if (code == "invalid_api_key") return "auth";
  if (code == "model_not_found") return "notFound";
  return error_failure(service_error_of(error), offered_tools, {}, result);
}

// Holds references to the result, the callback and the failure string, so all three must outlive
// it.
class ResponsesStream {
 public:
  ResponsesStream(ModelResult& result, const DeltaCallback& on_delta, std::string& failure, bool offered_tools)
      : result_(result), on_delta_(on_delta), failure_(failure), offered_tools_(offered_tools) {}

  // Returns true to go on reading and false to end the stream, with failure_ set beforehand. The
  // kind of event is taken from "type" in the payload, so the SSE event name is ignored.
  bool event(std::string_view, std::string_view data) {
    JsonRead read = read_json(data);
    // Too deep to read is a broken answer, not a keep-alive.
    if (read.too_deep) {
      failure_ = "model";
      return false;
    }
    const json& payload = read.value;
    if (!payload.is_object()) return true;
    const std::string type = text_of(payload, "type");
    if (type == "response.output_text.delta") {
      const std::string delta = text_of(payload, "delta");
      // Left before mark(), so an empty delta does not set first_ms.
      if (delta.empty()) return true;
      first_.mark(result_);
      result_.text += delta;
      kept_.add(delta.size());
      if (on_delta_) on_delta_(delta);
    } else if (type == "response.function_call_arguments.delta" || type == "response.reasoning_text.delta" ||
               type == "response.reasoning_summary_text.delta") {
      // Read whole when it is done; meanwhile it shows the model at work.
      kept_.progressed();
    } else if (type == "response.output_item.done") {
      // A call is taken from its finished item, where the arguments are complete, so the argument
      // deltas never need joining.
      const json& item = payload.value("item", json::object());
      if (text_of(item, "type") == "function_call") {
        result_.tool_calls.push_back(
            {text_of(item, "call_id"), text_of(item, "name"), text_of(item, "arguments"), ""});
        // Calls count toward the same byte limit as text: an id of 6 bytes, a name of 4 and
        // arguments of 20 add 30.
        const ToolCall& kept = result_.tool_calls.back();
        kept_.add_call(kept.id.size() + kept.name.size() + kept.arguments.size());
      }
    } else if (type == "response.created" || type == "response.completed" || type == "response.incomplete") {
      const json& response = payload.value("response", json::object());
      // An answer that names no model keeps the configured name set at the start of the call.
      if (std::string model = text_of(response, "model"); !model.empty()) result_.model = model;
      read_usage(response.value("usage", json::object()));
      // An incomplete response also closes the stream properly, so text that was cut short by the
      // service is returned as a success and not as a lost connection.
      if (type != "response.created") finished_ = true;
    } else if (type == "response.failed") {
      const json& response = payload.value("response", json::object());
      // Usage is read before the error, so a failed call still reports the tokens it used.
      read_usage(response.value("usage", json::object()));
      failure_ = responses_error_word(response.value("error", json::object()), offered_tools_, result_);
      return false;
    } else if (type == "error") {
      // Older streams put the members at the top, newer ones under "error".
      const json& error = payload.contains("error") && payload["error"].is_object() ? payload["error"] : payload;
      failure_ = responses_error_word(error, offered_tools_, result_);
      return false;
    }
    // Checked after the event has been stored, so the piece that crosses the limit is already in
    // the result.
    return kept_.within_limit(failure_);
  }

  bool finished() const { return finished_; }
  const http::Progress& progress() const { return kept_.progress(); }

 private:
  // Overwrites just the figures that are present. A null or missing usage, as at the start of a
  // response, leaves earlier figures alone.
  void read_usage(const json& usage) {
    if (!usage.is_object()) return;
    if (auto input = count_of(usage, "input_tokens")) result_.usage.input_tokens = input;
    if (auto output = count_of(usage, "output_tokens")) result_.usage.output_tokens = output;
    if (auto cached = count_of(usage.value("input_tokens_details", json::object()), "cached_tokens"))
      result_.usage.cache_read = cached;
  }

  ModelResult& result_;
  const DeltaCallback& on_delta_;
  std::string& failure_;
  const bool offered_tools_;
  FirstText first_;
  KeptBytes kept_;
  bool finished_ = false;
};

}  // namespace

// Flattens the conversation into a list of items. One assistant message may become several: its
// text first, then one function_call per call, which a later function_call_output answers through
// the same call_id.
json responses_body(const Endpoint& endpoint, const ModelRequest& request) {
  json input = json::array();
  for (const Message& message : request.messages) {
    if (message.role == "tool") {
      // A tool result carries text only; joined_text leaves picture parts out.
      input.push_back({{"type", "function_call_output"}, {"call_id", message.tool_call_id},
                       {"output", joined_text(message)}});
      continue;
    }
    const bool assistant = message.role == "assistant";
    json content = json::array();
    for (const Part& part : message.parts) {
      if (part.kind == Part::Kind::text) {
        if (!part.text.empty() || message.tool_calls.empty())
          content.push_back({{"type", assistant ? "output_text" : "input_text"}, {"text", part.text}});
      } else if (!assistant) {
        content.push_back({{"type", "input_image"},
                           {"image_url", "data:" + part.image.mime_type + ";base64," + part.image.data}});
      }
    }
    // An assistant message that holds nothing but calls gets no empty message item. A message with
    // neither content nor calls is still sent, with an empty content list.
    if (!content.empty() || message.tool_calls.empty())
      input.push_back({{"role", assistant ? "assistant" : "user"}, {"content", std::move(content)}});
    for (const ToolCall& call : message.tool_calls)
      input.push_back({{"type", "function_call"}, {"call_id", call.id}, {"name", call.name},
                       {"arguments", call.arguments}});
  }
  // store false: the conversation lives in the host, not in the service.
  json body = {{"model", endpoint.model}, {"input", std::move(input)}, {"stream", true}, {"store", false}};
  if (!request.system.empty()) body["instructions"] = request.system;
  if (request.options.max_tokens) body["max_output_tokens"] = *request.options.max_tokens;
  // The test is whether a value is set, so a temperature of 0 is sent; an unset one leaves the
  // choice to the service.
  if (request.options.temperature) body["temperature"] = *request.options.temperature;
  if (!request.options.tools.empty()) {
    json tools = json::array();
    for (const Tool& tool : request.options.tools)
      tools.push_back({{"type", "function"},
                       {"name", tool.name},
                       {"description", tool.description},
                       {"parameters", tool.parameters}});
    body["tools"] = std::move(tools);
    // Sits inside the tools branch, so tool_choice is not sent without a tools list.
    if (request.options.tools_off) body["tool_choice"] = "none";
  }
  return body;
}

ModelResult run_openai_responses(const Endpoint& endpoint, const ModelRequest& request,
                                 const DeltaCallback& on_delta, CancelToken* cancel) {
  ModelResult result;
  result.model = endpoint.model;
  if (result.error = vision_refusal(endpoint, request); !result.error.empty()) return result;
  std::string failure;
  ResponsesStream stream(result, on_delta, failure, !request.options.tools.empty());
  // The call borrows pointers to the endpoint, the options and the stream's progress, so these
  // must live until stream_events returns.
  StreamCall call{join_url(endpoint.base_url, "responses"), responses_headers(endpoint),
                  to_line(responses_body(endpoint, request)), &endpoint, &request.options, cancel,
                  &stream.progress()};
  result.error = stream_events(
      call, [&](std::string_view event, std::string_view data) { return stream.event(event, data); }, failure,
      result.detail, default_failure);
  // A stream cut before its last event is a lost connection, not an answer.
  if (result.error.empty() && !stream.finished()) result.error = "network";
  return result;
}

ModelList list_openai_models(const Endpoint& endpoint, CancelToken* cancel) {
  return fetch_model_list(join_url(endpoint.base_url, "models"), responses_headers(endpoint), endpoint, cancel,
                          read_model_ids);
}

}  // namespace sidecar::model
