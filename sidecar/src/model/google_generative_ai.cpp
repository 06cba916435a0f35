/*
 * Speaks the Gemini form of a model call: google_body turns the request into JSON, GoogleStream
 * folds the streamed chunks into a ModelResult, and run_google_generative_ai joins the two through
 * stream_events. The stream object, the result and the failure word share state by reference, so
 * they must all live until stream_events returns. Failures come by two paths, an error object
 * inside the stream or a refused HTTP status, and both consult error_word before the general
 * rules. Listing models reuses the same headers and name handling.
 */
#include "model/google_generative_ai.hpp"

#include "core/framing.hpp"
#include "core/json_reader.hpp"

namespace sidecar::model {

using nlohmann::json;

namespace {

// Without a key no header is sent at all, rather than an empty one.
http::Headers google_headers(const Endpoint& endpoint) {
  if (endpoint.api_key.empty()) return {};
  return {{"x-goog-api-key", endpoint.api_key}};
}

// Names may come with or without the prefix of seven characters. "models/abc" and "abc" both give
// "abc", so the address built later does not hold the prefix twice.
std::string model_path(std::string model) {
  if (model.rfind("models/", 0) == 0) model.erase(0, 7);
  return model;
}

// Function declarations take an OpenAPI subset: members it does not know
// make the whole request fail.
json schema_subset(json schema) {
  // Works on its own copy, so the tool's schema in the request stays whole. The recursion is
  // needed because nested objects and array items carry these members as well.
  if (schema.is_object()) {
    schema.erase("additionalProperties");
    schema.erase("$schema");
    for (auto& [key, value] : schema.items()) value = schema_subset(value);
  } else if (schema.is_array()) {
    for (json& value : schema) value = schema_subset(value);
  }
  return schema;
}

// The word of a {"code", "status", "message"} error object; "" when it has
// none of its own.
std::string error_word(const json& error) {
  const std::string status = text_of(error, "status");
  const std::string message = text_of(error, "message");
  // The message is searched besides the status, so a bad key is recognised even when the status
  // word is a more general one. This test comes first and therefore wins over the status words
  // below.
  if (status == "UNAUTHENTICATED" || message.find("API key not valid") != std::string::npos ||
      message.find("API_KEY_INVALID") != std::string::npos)
    return "auth";
  if (status == "PERMISSION_DENIED" || status == "FAILED_PRECONDITION") return "forbidden";
  if (status == "NOT_FOUND") return "notFound";
  if (status == "UNAVAILABLE" || status == "INTERNAL") return "server";
  if (status == "DEADLINE_EXCEEDED") return "timeout";
  return "";
}

// Holds references to the caller's result, callback and failure word, and so must not outlive
// them. One object serves one stream, since the finish mark and the byte count are never reset.
class GoogleStream {
 public:
  GoogleStream(ModelResult& result, const DeltaCallback& on_delta, std::string& failure, bool offered_tools)
      : result_(result), on_delta_(on_delta), failure_(failure), offered_tools_(offered_tools) {}

  // Returns true to go on reading. Chunks that are not objects are skipped without ending the
  // stream.
  bool event(std::string_view, std::string_view data) {
    JsonRead read = read_json(data);
    // Too deep to read is a broken answer, not a keep-alive.
    if (read.too_deep) {
      failure_ = "model";
      return false;
    }
    const json& chunk = read.value;
    if (!chunk.is_object()) return true;
    if (auto error = chunk.find("error"); error != chunk.end() && error->is_object()) {
      // The order goes from specific to general: the service's own words first, then exhausted
      // resources as "busy", and error_failure only when neither gave a word.
      failure_ = error_word(*error);
      if (failure_.empty() && text_of(*error, "status") == "RESOURCE_EXHAUSTED") failure_ = "busy";
      if (failure_.empty()) failure_ = error_failure(service_error_of(*error), offered_tools_, {}, result_);
      return false;
    }
    if (std::string model = text_of(chunk, "modelVersion"); !model.empty()) result_.model = model;
    // Read before the candidates are looked at, because a chunk may carry figures and no answer,
    // and the return below would lose them.
    read_usage(chunk.value("usageMetadata", json::object()));
    const json candidates = chunk.value("candidates", json::array());
    if (!candidates.is_array() || candidates.empty()) {
      // A refused prompt comes back with a block reason and no answer.
      if (!text_of(chunk.value("promptFeedback", json::object()), "blockReason").empty()) {
        failure_ = "model";
        return false;
      }
      return true;
    }
    // Noted before the parts are read, as the finishing chunk may have none. Reading goes on
    // afterwards, so later figures still arrive.
    if (!text_of(candidates[0], "finishReason").empty()) finished_ = true;
    const json parts = candidates[0].value("content", json::object()).value("parts", json::array());
    if (!parts.is_array()) return true;
    for (const json& part : parts) {
      if (!part.is_object()) continue;
      // Thoughts stay out of the answer text and are not passed to the callback, but they count as
      // progress so that a long think is not taken for silence.
      if (part.value("thought", false)) {
        kept_.progressed();
        continue;
      }
      if (std::string text = text_of(part, "text"); !text.empty()) {
        first_.mark(result_);
        result_.text += text;
        kept_.add(text.size());
        if (on_delta_) on_delta_(text);
      }
      if (auto call = part.find("functionCall"); call != part.end() && call->is_object()) {
        const std::string name = text_of(*call, "name");
        std::string id = text_of(*call, "id");
        // The rest of the program pairs a result with its call by id, so a call without one gets
        // its position: the first becomes "call_1", the third "call_3".
        if (id.empty()) id = "call_" + std::to_string(result_.tool_calls.size() + 1);
        // The signature stands beside the call and must travel back with it.
        result_.tool_calls.push_back(
            {id, name, call->value("args", json::object()).dump(), text_of(part, "thoughtSignature")});
        // Counts what was really stored, the made-up id included: "call_1", a name of four
        // letters, "{}" and no signature make 6 + 4 + 2 + 0 = 12 bytes.
        const ToolCall& kept = result_.tool_calls.back();
        kept_.add_call(kept.id.size() + kept.name.size() + kept.arguments.size() + kept.signature.size());
      }
    }
    // Checked once per chunk, after its parts have been stored and passed on.
    return kept_.within_limit(failure_);
  }

  bool finished() const { return finished_; }
  // The address of this object goes into the StreamCall, so the stream has to outlive the request.
  const http::Progress& progress() const { return kept_.progress(); }

 private:
  // Every chunk carries the figures so far; the last one holds the totals.
  void read_usage(const json& usage) {
    // Figures replace the earlier ones and are not added up. With 25 answer tokens and 40 thought
    // tokens the output is 65, and a chunk that has neither leaves the last value standing.
    if (auto prompt = count_of(usage, "promptTokenCount")) result_.usage.input_tokens = prompt;
    auto answer = count_of(usage, "candidatesTokenCount");
    auto thoughts = count_of(usage, "thoughtsTokenCount");
    if (answer || thoughts) result_.usage.output_tokens = answer.value_or(0) + thoughts.value_or(0);
    if (auto cached = count_of(usage, "cachedContentTokenCount")) result_.usage.cache_read = cached;
  }

  ModelResult& result_;
  const DeltaCallback& on_delta_;
  std::string& failure_;
  const bool offered_tools_;
  FirstText first_;
  KeptBytes kept_;
  bool finished_ = false;
};

bool read_models(const json& answer, ModelList& list) {
  auto models = answer.find("models");
  if (models == answer.end() || !models->is_array()) return false;
  for (const json& item : *models) {
    const std::string name = model_path(text_of(item, "name"));
    if (name.empty()) continue;
    const json methods = item.value("supportedGenerationMethods", json::array());
    // A model that lists no methods is kept, since nothing says it cannot generate. One that lists
    // only "embedContent" is left out.
    bool generates = !methods.is_array() || methods.empty();
    if (methods.is_array())
      for (const json& method : methods) generates = generates || method == "generateContent";
    if (generates) list.models.push_back(name);
  }
  return true;
}

}  // namespace

json google_body(const ModelRequest& request) {
  json contents = json::array();
  for (const Message& message : request.messages) {
    if (message.role == "tool") {
      json answer = {{"functionResponse", {{"name", message.tool_name}, {"response", {{"result", joined_text(message)}}}}}};
      // The answers to one turn's calls travel together in one content.
      if (!contents.empty() && contents.back().value("answers", false)) {
        contents.back()["parts"].push_back(std::move(answer));
      } else {
        contents.push_back({{"role", "user"}, {"parts", json::array({std::move(answer)})}, {"answers", true}});
      }
      continue;
    }
    json parts = json::array();
    for (const Part& part : message.parts) {
      if (part.kind == Part::Kind::text) {
        // An empty text beside tool calls is dropped. Without calls it is kept, as the content
        // could otherwise be left with no parts.
        if (!part.text.empty() || message.tool_calls.empty()) parts.push_back({{"text", part.text}});
      } else {
        parts.push_back({{"inlineData", {{"mimeType", part.image.mime_type}, {"data", part.image.data}}}});
      }
    }
    for (const ToolCall& call : message.tool_calls) {
      json part = {{"functionCall", {{"name", call.name}, {"args", arguments_object(call)}}}};
      // The signature goes back on the same part as its call, just as GoogleStream.event received
      // it.
      if (!call.signature.empty()) part["thoughtSignature"] = call.signature;
      parts.push_back(std::move(part));
    }
    contents.push_back({{"role", message.role == "assistant" ? "model" : "user"}, {"parts", std::move(parts)}});
  }
  // The private mark has to go before the body is built, as it is not a member of the protocol.
  for (json& content : contents) content.erase("answers");
  json body = {{"contents", std::move(contents)}};
  if (!request.system.empty()) body["systemInstruction"] = {{"parts", json::array({{{"text", request.system}}})}};
  json config = json::object();
  if (request.options.max_tokens) config["maxOutputTokens"] = *request.options.max_tokens;
  if (request.options.temperature) config["temperature"] = *request.options.temperature;
  if (!config.empty()) body["generationConfig"] = std::move(config);
  if (!request.options.tools.empty()) {
    json declarations = json::array();
    for (const Tool& tool : request.options.tools)
      declarations.push_back(
          {{"name", tool.name}, {"description", tool.description}, {"parameters", schema_subset(tool.parameters)}});
    body["tools"] = json::array({{{"functionDeclarations", std::move(declarations)}}});
    // The declarations stay in the body even when calling is switched off; the mode alone forbids
    // new calls.
    if (request.options.tools_off) body["toolConfig"] = {{"functionCallingConfig", {{"mode", "NONE"}}}};
  }
  return body;
}

std::string google_failure(long status, const std::string& body, const std::vector<std::string>& secrets,
                           bool offered_tools) {
  json answer = read_json(body).value;
  // Only a 400 needs the error object, because that status covers several causes. Other statuses,
  // and a 400 without a word of its own, go by the general rule.
  if (status == 400 && answer.is_object() && answer.contains("error") && answer["error"].is_object())
    if (std::string word = error_word(answer["error"]); !word.empty()) return word;
  return http::status_failure(status, body, secrets, offered_tools);
}

ModelResult run_google_generative_ai(const Endpoint& endpoint, const ModelRequest& request,
                                     const DeltaCallback& on_delta, CancelToken* cancel) {
  ModelResult result;
  result.model = endpoint.model;
  // The assignment is the first half of the condition: the refusal word lands in the result, and
  // an empty one lets the call proceed.
  if (result.error = vision_refusal(endpoint, request); !result.error.empty()) return result;
  std::string failure;
  GoogleStream stream(result, on_delta, failure, !request.options.tools.empty());
  StreamCall call{join_url(endpoint.base_url, "models/" + model_path(endpoint.model) + ":streamGenerateContent?alt=sse"),
                  google_headers(endpoint), to_line(google_body(request)), &endpoint, &request.options, cancel,
                  &stream.progress()};
  result.error = stream_events(
      call, [&](std::string_view event, std::string_view data) { return stream.event(event, data); }, failure,
      result.detail, google_failure);
  // A stream cut before its last event is a lost connection, not an answer.
  if (result.error.empty() && !stream.finished()) result.error = "network";
  return result;
}

ModelList list_google_models(const Endpoint& endpoint, CancelToken* cancel) {
  return fetch_model_list(join_url(endpoint.base_url, "models?pageSize=1000"), google_headers(endpoint), endpoint,
                          cancel, read_models);
}

}  // namespace sidecar::model
