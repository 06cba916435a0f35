/*
 * Scripts model replies in several streaming wire formats and reads back what a client sent in
 * answer, so that one tool test can run against them in turn. For a given format, one function
 * streams a tool call with optional text before it, one streams plain text, one finds a tool's
 * result in a request body, and one lists the tool names a request offered. The table in
 * protocols() binds these under the format's name, so callers pick a row and need not know the
 * wire shape. The last helpers build the config and chat parameters that start such a run.
 */
#include "tool_streams.hpp"

#include "model_session.hpp"

namespace tool_streams {

namespace {

using fake_http::Response;

// The SSE event name is copied from the payload's own type field, so the two cannot disagree.
// Events passed in must therefore hold a string under type.
Response named_events(const std::vector<json>& events) {
  Response response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  for (const json& data : events)
    response.body.push_back({"event: " + data["type"].get<std::string>() + "\ndata: " + data.dump() + "\n\n", {}});
  return response;
}

// --- openai-completions ------------------------------------------------------

json completion_chunk(json delta, json finish = nullptr) {
  // The extra pair of braces makes choices a one-element array; without it the key/value pairs
  // would collapse into a plain object. The finish reason stays null until a caller passes one,
  // which marks the closing chunk.
  return {{"choices", {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}}}};
}

Response completions_call(const std::string& id, const std::string& tool, const json& arguments,
                          const std::string& before) {
  const std::string text = arguments.dump();
  // Cutting the serialized arguments in two makes the client join fragments before parsing. For
  // {"q":"tea"}, 11 bytes long, half is 5, giving {"q": and then "tea"}, neither of which parses
  // alone.
  const std::size_t half = text.size() / 2;
  std::vector<std::string> chunks;
  if (!before.empty()) chunks.push_back(completion_chunk({{"content", before}}).dump());
  chunks.push_back(completion_chunk({{"tool_calls",
                                      {{{"index", 0}, {"id", id}, {"type", "function"},
                                        {"function", {{"name", tool}, {"arguments", text.substr(0, half)}}}}}}})
                       .dump());
  // The second fragment repeats neither id nor tool name, so the client has to tie it to the first
  // through index 0.
  chunks.push_back(
      completion_chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", text.substr(half)}}}}}}}).dump());
  chunks.push_back(completion_chunk(json::object(), "tool_calls").dump());
  return Response::sse(chunks);
}

Response completions_text(const std::string& text) {
  return Response::sse({completion_chunk({{"content", text}}).dump(), completion_chunk(json::object(), "stop").dump()});
}

// Matches on the call id, so the tool name is left unnamed and exists for the shared signature. No
// match gives an empty string, which a caller cannot tell from a tool that returned empty text.
std::string completions_result(const json& body, const std::string& id, const std::string&) {
  for (const json& message : body["messages"])
    if (message["role"] == "tool" && message.value("tool_call_id", "") == id) return message["content"];
  return {};
}

std::vector<std::string> completions_offered(const json& body) {
  std::vector<std::string> names;
  for (const json& tool : body.value("tools", json::array())) names.push_back(tool["function"]["name"]);
  return names;
}

// --- openai-responses --------------------------------------------------------

Response responses_call(const std::string& id, const std::string& tool, const json& arguments,
                        const std::string& before) {
  const std::string text = arguments.dump();
  std::vector<json> events = {{{"type", "response.created"}, {"response", {{"model", "m"}}}}};
  if (!before.empty()) events.push_back({{"type", "response.output_text.delta"}, {"delta", before}});
  // The item has two ids: call_id carries the caller's id and is what responses_result looks for
  // later, while the fixed id belongs to the item itself.
  json item = {{"type", "function_call"}, {"id", "fc_1"}, {"call_id", id}, {"name", tool}, {"arguments", ""}};
  events.push_back({{"type", "response.output_item.added"}, {"item", item}});
  events.push_back({{"type", "response.function_call_arguments.delta"}, {"delta", text}});
  // The added event already holds its own copy of the item, so it keeps the empty arguments; the
  // done event repeats the full text that the delta carried.
  item["arguments"] = text;
  events.push_back({{"type", "response.output_item.done"}, {"item", item}});
  events.push_back({{"type", "response.completed"}, {"response", {{"model", "m"}}}});
  return named_events(events);
}

Response responses_text(const std::string& text) {
  return named_events({{{"type", "response.output_text.delta"}, {"delta", text}},
                       {{"type", "response.completed"}, {"response", {{"model", "m"}}}}});
}

std::string responses_result(const json& body, const std::string& id, const std::string&) {
  for (const json& item : body["input"])
    if (item.value("type", "") == "function_call_output" && item.value("call_id", "") == id) return item["output"];
  return {};
}

// Serves both formats whose tools carry the name at the top level, unlike completions, which nests
// it under function.
std::vector<std::string> named_offered(const json& body) {
  std::vector<std::string> names;
  for (const json& tool : body.value("tools", json::array())) names.push_back(tool["name"]);
  return names;
}

// --- anthropic-messages ------------------------------------------------------

Response anthropic_call(const std::string& id, const std::string& tool, const json& arguments,
                        const std::string& before) {
  const std::string text = arguments.dump();
  const std::size_t half = text.size() / 2;
  std::vector<json> events = {{{"type", "message_start"}, {"message", {{"model", "m"}}}}};
  // Block indexes follow the order of content: the tool call is block 0 when it comes alone, and
  // block 1 when leading text has taken 0.
  int index = 0;
  if (!before.empty()) {
    events.push_back({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    events.push_back({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", before}}}});
    events.push_back({{"type", "content_block_stop"}, {"index", 0}});
    index = 1;
  }
  events.push_back({{"type", "content_block_start"},
                    {"index", index},
                    {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", tool}, {"input", json::object()}}}});
  // Both pieces share the tool block's index and must go out in order, since the client rebuilds
  // the input by appending them. Arguments of {} arrive as { and then }.
  for (const std::string& piece : {text.substr(0, half), text.substr(half)})
    events.push_back({{"type", "content_block_delta"},
                      {"index", index},
                      {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
  events.push_back({{"type", "content_block_stop"}, {"index", index}});
  events.push_back({{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}});
  events.push_back({{"type", "message_stop"}});
  return named_events(events);
}

Response anthropic_text(const std::string& text) {
  return named_events({{{"type", "message_start"}, {"message", {{"model", "m"}}}},
                       {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                       {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}},
                       {{"type", "message_stop"}}});
}

// Results sit inside message content as blocks, hence the nested loop. Content has to be an array
// of objects here, because value() throws on a plain string.
std::string anthropic_result(const json& body, const std::string& id, const std::string&) {
  for (const json& message : body["messages"])
    for (const json& block : message["content"])
      if (block.value("type", "") == "tool_result" && block.value("tool_use_id", "") == id) return block["content"];
  return {};
}

// --- google-generative-ai ----------------------------------------------------

Response google_call(const std::string&, const std::string& tool, const json& arguments, const std::string& before) {
  json parts = json::array();
  if (!before.empty()) parts.push_back({{"text", before}});
  // Arguments travel as a JSON object in one piece, not as split text. The call id is dropped,
  // which is why google_result searches by tool name. The signature is derived from the tool, so a
  // tool named search gets sig-search.
  parts.push_back({{"functionCall", {{"name", tool}, {"args", arguments}}}, {"thoughtSignature", "sig-" + tool}});
  return Response::sse(
      {json{{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}}}}}.dump()},
      std::chrono::milliseconds(0), false);
}

Response google_text(const std::string& text) {
  return Response::sse({json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                                              {"finishReason", "STOP"}}}}}
                            .dump()},
                       std::chrono::milliseconds(0), false);
}

// With no id to go by, the first response bearing the tool's name wins; if a tool ran twice in the
// conversation, this returns the earlier result.
std::string google_result(const json& body, const std::string&, const std::string& tool) {
  for (const json& content : body["contents"])
    for (const json& part : content["parts"])
      if (part.contains("functionResponse") && part["functionResponse"]["name"] == tool)
        return part["functionResponse"]["response"]["result"];
  return {};
}

std::vector<std::string> google_offered(const json& body) {
  std::vector<std::string> names;
  // Declarations are nested one level deeper than in the other formats, so names from several
  // groups are flattened into one list in request order.
  for (const json& group : body.value("tools", json::array()))
    for (const json& declaration : group["functionDeclarations"]) names.push_back(declaration["name"]);
  return names;
}

}  // namespace

const std::vector<Protocol>& protocols() {
  // Built once on first use and never changed, so references handed out by protocol() stay valid.
  // Order matters: the first row is also the fallback for unknown names.
  static const std::vector<Protocol> all = {
      {"openai-completions", completions_call, completions_text, completions_result, completions_offered},
      {"openai-responses", responses_call, responses_text, responses_result, named_offered},
      {"anthropic-messages", anthropic_call, anthropic_text, anthropic_result, named_offered},
      {"google-generative-ai", google_call, google_text, google_result, google_offered},
  };
  return all;
}

const Protocol& protocol(const std::string& name) {
  for (const Protocol& entry : protocols())
    if (entry.name == name) return entry;
  // An unknown name yields the openai-completions row instead of an error, so a misspelt name runs
  // that format's functions.
  return protocols().front();
}

const Protocol& completions() { return protocol("openai-completions"); }

// Looks at the latest request and reads it as openai-completions whatever the test's format, so
// the server must have received at least one request in that shape.
std::string heard(const fake_http::Server& model, const std::string& tool, const std::string& id) {
  return protocol("openai-completions").result(json::parse(model.received().back().body), id, tool);
}

json tool_config(const std::string& base_url, const std::string& protocol) {
  json config = model_session::config_for(base_url);
  config["protocol"] = protocol;
  // The check record repeats the same address and protocol as the config around it, so the yes
  // status describes the very endpoint the test will call.
  config["toolCheck"] = {{"baseUrl", base_url}, {"model", "main-model"}, {"protocol", protocol}, {"status", "yes"}};
  return config;
}

json tool_chat(const std::string& text, json extra) {
  json params = {{"text", text},
                 {"token", "turn-7"},
                 {"topic", 3},
                 {"timeNote", "［现在 21:04。］"},
                 {"history", json::array()},
                 {"mcpServers", json::array()},
                 {"remindersEnabled", true},
                 {"memoryEnabled", true},
                 {"libraryEnabled", true},
                 {"sections", {{"profile", ""}, {"user", ""}, {"notes", ""}, {"catalog", "#4 tea.md about teas"}}},
                 {"pet", {{"displayName", "Motu"}, {"description", "a round cat"}, {"personality", nullptr}}},
                 {"forceSearch", false},
                 {"petActions", json::array()}};
  // Keys in extra replace defaults at the top level without merging deeper: passing pet with a
  // displayName alone also drops the default description and personality. extra must be a JSON
  // object, or update() throws.
  params.update(extra);
  return params;
}

}  // namespace tool_streams
