/*
 * Speaks the chat completions protocol, which many hosted and local servers share. The run
 * function builds the body, feeds the answer through an SseParser and lets read_chunk fold each
 * event into the result, while tool calls gather in a map until the end. A server that ignores
 * streaming sends one plain JSON body, which is kept aside and read by the same read_chunk. After
 * the transfer the order of the checks matters: errors found in the stream come before transport
 * errors, and an unfinished stream is refused before the tool calls are handed over.
 */
#include "model/openai_completions.hpp"

#include "core/framing.hpp"
#include "core/http.hpp"
#include "core/json_reader.hpp"
#include "core/sse.hpp"
#include "model/streaming.hpp"

#include <map>

namespace sidecar::model {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Text parts are joined with nothing between them, so "ab" and "cd" give "abcd", and a message
// without parts gives an empty string. A single image switches the whole message to the array
// form.
json message_content(const Message& message) {
  bool text_only = true;
  for (const Part& part : message.parts) text_only = text_only && part.kind == Part::Kind::text;
  // Plain text as a string: some local servers take nothing else.
  if (text_only) {
    std::string text;
    for (const Part& part : message.parts) text += part.text;
    return text;
  }
  json parts = json::array();
  for (const Part& part : message.parts) {
    if (part.kind == Part::Kind::text)
      parts.push_back({{"type", "text"}, {"text", part.text}});
    else
      parts.push_back({{"type", "image_url"},
                       {"image_url", {{"url", "data:" + part.image.mime_type + ";base64," + part.image.data}}}});
  }
  return parts;
}

// Null, negative, fractional and quoted values give nothing, so the caller keeps the figure it
// had.
std::optional<std::uint64_t> count(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Streams asked for usage may send "usage": null until the last chunk, which the first test skips.
// Later figures replace earlier ones.
void read_usage(const json& usage, Usage& out) {
  if (!usage.is_object()) return;
  if (auto value = count(usage, "prompt_tokens")) out.input_tokens = value;
  if (auto value = count(usage, "completion_tokens")) out.output_tokens = value;
  auto details = usage.find("prompt_tokens_details");
  if (details != usage.end() && details->is_object())
    if (auto value = count(*details, "cached_tokens")) out.cache_read = value;
  // One service reports its cache hits under a name of its own.
  if (auto value = count(usage, "prompt_cache_hit_tokens")) out.cache_read = value;
}

// The failure word of an error object inside a 200 stream.
std::string stream_error(const json& error, const std::vector<std::string>& secrets, bool offered_tools,
                         ModelResult& result) {
  // The whole object is searched as text, so it does not matter which member holds the word, or
  // whether the error is an object or a bare string.
  const std::string text = error.dump();
  // Tested before the rate limit: an error that mentions both "quota" and "rate_limit" is
  // "balance", which retry_can_fix rejects, while "busy" would bring in a backup.
  for (const char* word : {"insufficient_quota", "quota", "balance", "billing"})
    if (text.find(word) != std::string::npos) return "balance";
  if (text.find("rate_limit") != std::string::npos) return "busy";
  if (text.find("server_error") != std::string::npos || text.find("overloaded") != std::string::npos)
    return "server";
  return error_failure(service_error_of(error), offered_tools, secrets, result);
}

// One tool call while its pieces arrive. A later id replaces the earlier one, whereas name and
// arguments grow by appending.
struct ToolCallParts {
  std::string id, name, arguments;
};

// Folds one chunk into the result, counting what it keeps in `kept`; false
// when the chunk reports an error.
bool read_chunk(const json& chunk, ModelResult& result, std::map<std::int64_t, ToolCallParts>& calls,
                KeptBytes& kept, const DeltaCallback& on_delta, const Clock::time_point start,
                const Endpoint& endpoint, bool offered_tools, bool& finished) {
  if (!chunk.is_object()) return true;
  if (chunk.contains("error")) {
    result.error = stream_error(chunk["error"], {endpoint.api_key}, offered_tools, result);
    return false;
  }
  if (chunk.contains("model") && chunk["model"].is_string()) result.model = chunk["model"].get<std::string>();
  // Read before the choices, because the chunk with the totals may have no choices to go through.
  if (chunk.contains("usage")) read_usage(chunk["usage"], result.usage);
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array()) return true;
  for (const json& choice : *choices) {
    if (!choice.is_object()) continue;
    // Chunks before the last carry null here, so only a string marks the end.
    if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string()) finished = true;
    // A service that ignores "stream" answers with a whole message.
    const json* delta = nullptr;
    if (choice.contains("delta") && choice["delta"].is_object()) delta = &choice["delta"];
    else if (choice.contains("message") && choice["message"].is_object()) delta = &choice["message"];
    if (!delta) continue;
    auto content = delta->find("content");
    if (content != delta->end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
      const std::string& piece = content->get_ref<const std::string&>();
      // Set once, at the first piece that has text. The time runs from before the request was
      // sent, so it includes connecting and waiting.
      if (!result.first_ms)
        result.first_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      result.text += piece;
      kept.add(piece.size());
      if (on_delta) on_delta(piece);
    }
    // A reasoning model's thoughts are not part of the answer, but they show
    // it at work.
    for (const char* thought : {"reasoning_content", "reasoning"}) {
      // Services use either name for thoughts. Their text is not stored; a piece that is not empty
      // only reports progress.
      auto text = delta->find(thought);
      if (text != delta->end() && text->is_string() && !text->get_ref<const std::string&>().empty()) kept.progressed();
    }
    auto tool_calls = delta->find("tool_calls");
    if (tool_calls == delta->end() || !tool_calls->is_array()) continue;
    for (const json& call : *tool_calls) {
      if (!call.is_object()) continue;
      // The index ties the pieces of one call together across chunks. A call without an index
      // takes the number of calls held so far, so with 0 and 1 present it becomes 2.
      const std::int64_t index = call.contains("index") && call["index"].is_number_integer()
                                     ? call["index"].get<std::int64_t>()
                                     : static_cast<std::int64_t>(calls.size());
      // Finds the call begun by an earlier chunk or starts an empty one; only a new one is counted
      // as a call.
      auto [at, fresh] = calls.try_emplace(index);
      ToolCallParts& parts = at->second;
      if (fresh) kept.add_call(0);
      if (call.contains("id") && call["id"].is_string()) {
        std::string id = call["id"].get<std::string>();
        // Both lengths are passed because an id may be sent again. A first id of nine bytes
        // reports 0 and 9, and the same id repeated reports 9 and 9, so it does not weigh twice.
        kept.replaced(parts.id.size(), id.size());
        parts.id = std::move(id);
      }
      if (call.contains("function") && call["function"].is_object()) {
        const json& function = call["function"];
        if (function.contains("name") && function["name"].is_string()) {
          const std::string& name = function["name"].get_ref<const std::string&>();
          parts.name += name;
          kept.add(name.size());
        }
        if (function.contains("arguments") && function["arguments"].is_string()) {
          const std::string& arguments = function["arguments"].get_ref<const std::string&>();
          // The pieces are not valid JSON by themselves, for example {"a" followed by :1}, so
          // nothing is parsed here.
          parts.arguments += arguments;
          kept.add(arguments.size());
        }
      }
    }
  }
  return true;
}

}  // namespace

json openai_completions_body(const Endpoint& endpoint, const ModelRequest& request) {
  json messages = json::array();
  if (!request.system.empty()) messages.push_back({{"role", "system"}, {"content", request.system}});
  for (const Message& message : request.messages) {
    json entry = {{"role", message.role}, {"content", message_content(message)}};
    if (message.role == "tool") entry["tool_call_id"] = message.tool_call_id;
    if (!message.tool_calls.empty()) {
      // Arguments go back as the string that was stored, since this protocol carries them as text
      // and not as an object.
      json calls = json::array();
      for (const ToolCall& call : message.tool_calls)
        calls.push_back({{"id", call.id},
                         {"type", "function"},
                         {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
      entry["tool_calls"] = std::move(calls);
      // An assistant turn that only calls tools has no text, and null says so where an empty
      // string would be a text.
      if (entry["content"] == "") entry["content"] = nullptr;
    }
    messages.push_back(std::move(entry));
  }
  json body = {{"model", endpoint.model},
               {"messages", std::move(messages)},
               {"stream", true},
               {"stream_options", {{"include_usage", true}}}};
  if (request.options.max_tokens) body["max_tokens"] = *request.options.max_tokens;
  if (request.options.temperature) body["temperature"] = *request.options.temperature;
  if (!request.options.tools.empty()) {
    json tools = json::array();
    for (const Tool& tool : request.options.tools)
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
    body["tools"] = std::move(tools);
    // Sent only along with tools, which stay in the body so that earlier calls in the conversation
    // still have their definitions.
    if (request.options.tools_off) body["tool_choice"] = "none";
  }
  return body;
}

ModelResult run_openai_completions(const Endpoint& endpoint, const ModelRequest& request,
                                   const DeltaCallback& on_delta, CancelToken* cancel) {
  ModelResult result;
  // Refused before any connection is made, so an image never goes to a model that cannot see.
  if (request.has_image() && !endpoint.can_see) {
    result.error = "vision";
    return result;
  }
  const Clock::time_point start = Clock::now();
  // Sorted by index, so the finished calls come out in the service's order even when their pieces
  // arrive mixed.
  std::map<std::int64_t, ToolCallParts> calls;
  KeptBytes kept;
  const bool offered_tools = !request.options.tools.empty();
  bool saw_event = false;
  bool done = false;
  bool finished = false;  // a choice named its finish reason
  std::string plain;  // the body when it is not an event stream
  // The callback works on the locals above by reference. Returning false ends the reading, and
  // either done or result.error then tells why.
  SseParser parser([&](std::string_view, std::string_view data) {
    saw_event = true;
    // The answer is complete; a connection kept open after it must not
    // hold the call until the idle time-out.
    if (data == "[DONE]") {
      done = true;
      return false;
    }
    JsonRead chunk = read_json(data);
    // Too deep to read is a broken answer, not a keep-alive.
    if (chunk.too_deep) {
      result.error = "model";
      return false;
    }
    if (!read_chunk(chunk.value, result, calls, kept, on_delta, start, endpoint, offered_tools, finished)) return false;
    // Checked after each event, so one event may go past the limit before the stream is stopped.
    return kept.within_limit(result.error);
  });

  http::Request call;
  call.url = endpoint.base_url + "/chat/completions";
  call.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  if (!endpoint.api_key.empty()) call.headers.emplace_back("Authorization", "Bearer " + endpoint.api_key);
  // Tool results may carry text that is not UTF-8; it is replaced, not fatal.
  call.body = to_line(openai_completions_body(endpoint, request));
  call.cancel = cancel;
  call.idle_timeout = request.options.idle_timeout;
  call.total_timeout = request.options.total_timeout;
  call.quiet_timeout = request.options.quiet_timeout;
  // Points into kept, which therefore has to live until perform returns.
  call.progress = &kept.progress();
  call.secrets = {endpoint.api_key};
  call.offers_tools = offered_tools;
  call.on_body = [&](std::string_view chunk) {
    // Collects the raw body only until the first event shows that this is a stream. The size is
    // tested before appending, so the copy stops growing at 1048576 bytes plus at most the rest of
    // one chunk.
    if (!saw_event && plain.size() < (1u << 20)) plain.append(chunk);
    return parser.feed(chunk);
  };
  http::Response response = http::perform(std::move(call));
  // A cancelled call keeps its own outcome even if the parser had also hit its limit.
  if (parser.too_large() && !(cancel && cancel->cancelled())) result.error = "tooBig";
  // A stream error the parser found wins over the "stopped" it caused.
  if (!result.error.empty()) return result;
  // Stopping at "[DONE]" makes the transfer report "stopped", though the answer is whole. A stop
  // that came from the cancel token is not excused.
  const bool finished_early = done && response.error == "stopped" && !(cancel && cancel->cancelled());
  if (!response.ok() && !finished_early) {
    result.error = response.error;
    result.detail = response.detail;
    return result;
  }
  // Input may end with an event still held in the parser. Finishing can run the callback once
  // more, which is why the error is tested again below.
  if (!done) parser.finish();
  if (!result.error.empty()) return result;
  // A stream that ends before its last event is a lost connection, not an
  // answer, even when the service closed it cleanly.
  if (saw_event && !done && !finished) {
    result.error = "network";
    return result;
  }
  // The choices of a whole answer hold "message" where a stream has "delta", and read_chunk
  // accepts both. A body that is not an object adds nothing, and call_model turns the empty result
  // into "model".
  if (!saw_event) {
    JsonRead whole = read_json(plain);
    if (whole.too_deep) {
      result.error = "model";
      return result;
    }
    if (!read_chunk(whole.value, result, calls, kept, on_delta, start, endpoint, offered_tools, finished))
      return result;
  }
  // Runs only after every check has passed, so a broken stream never hands over half a call. The
  // last field is the signature, which read_chunk does not collect.
  for (auto& [index, parts] : calls)
    result.tool_calls.push_back(ToolCall{std::move(parts.id), std::move(parts.name), std::move(parts.arguments), ""});
  return result;
}

}  // namespace sidecar::model
