// What the anthropic-messages, google-generative-ai and openai-responses
// clients share: posting a request whose answer streams as server-sent
// events, reading a JSON answer, and the model list of the `models` method.
#pragma once

#include "core/http.hpp"
#include "core/sse.hpp"
#include "model/protocol.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sidecar::model {

// A streamed call: each event goes to `on_event` (name, data); it returns
// false to end the stream, after putting the reason in `failure`.
struct StreamCall {
  std::string url;
  http::Headers headers;
  std::string body;
  const Endpoint* endpoint = nullptr;
  const Options* options = nullptr;
  CancelToken* cancel = nullptr;
  // What the event callback has read of the answer (see Options::quiet_timeout).
  const http::Progress* progress = nullptr;
};

// Runs the call. The answer's error is, in this order: "stopped" when
// cancelled, `failure` when the event callback set one, the HTTP failure
// (mapped by `status_word` for non-2xx statuses), or empty. `detail` gets
// the service's words behind a word that stands for them (see
// ModelResult::detail), with the key removed.
using StatusWord = std::string (*)(long status, const std::string& body, const std::vector<std::string>& secrets,
                                   bool offered_tools);
std::string stream_events(const StreamCall& call, const SseParser::EventCallback& on_event, std::string& failure,
                          std::string& detail, StatusWord status_word);

// What one call counts for besides its texts, so that endless empty calls
// are bounded too.
constexpr std::size_t kCallOverhead = 64;

// What a streamed answer keeps (its text and its calls, finished or still
// being put together), counted where each piece is appended, so that the
// bound costs the same however much was kept. Each piece is also the
// stream's progress, which the quiet time-out reads.
class KeptBytes {
 public:
  void add(std::size_t bytes) {
    kept_ += bytes;
    if (bytes > 0) progress_.mark();
  }
  // A new call, with the texts it starts with.
  void add_call(std::size_t text_bytes) {
    kept_ += kCallOverhead + text_bytes;
    progress_.mark();
  }
  // A kept text of `before` bytes that was replaced by one of `after`.
  void replaced(std::size_t before, std::size_t after) { kept_ = kept_ - before + after; }
  // Answer that is not kept, the model's reasoning, is progress too.
  void progressed() { progress_.mark(); }
  // False, with "tooBig" in `failure`, once more than limits::kStreamBytes
  // is kept.
  bool within_limit(std::string& failure) const;
  const http::Progress& progress() const { return progress_; }

 private:
  std::size_t kept_ = 0;
  http::Progress progress_;
};

// What a service's own error makes the answer's failure (see
// http::refusal_failure), `secrets` removed; its message goes to
// `result.detail` when a word stands for it.
std::string error_failure(const ServiceError& error, bool offered_tools, const std::vector<std::string>& secrets,
                          ModelResult& result);

// Text of `object[key]` when it is a string, else "".
std::string text_of(const nlohmann::json& object, const char* key);
// `object[key]` when it is a non-negative integer.
std::optional<std::uint64_t> count_of(const nlohmann::json& object, const char* key);

// The text parts of a message, joined.
std::string joined_text(const Message& message);
// The arguments of a call as a JSON object; {} when the model wrote
// something else, which the tool itself was told about.
nlohmann::json arguments_object(const ToolCall& call);

// "vision" when the request holds a picture the endpoint cannot see.
std::string vision_refusal(const Endpoint& endpoint, const ModelRequest& request);

// Measures the time to the first streamed text.
class FirstText {
 public:
  FirstText();
  void mark(ModelResult& result) const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// What the `models` method answers: names, or a failure word.
struct ModelList {
  std::vector<std::string> models;
  std::string error;
};

// GETs `url` and hands the parsed JSON object to `read`, which adds the names
// it finds; an answer that is not JSON, or where `read` finds no list, is
// "catalog", and so is a 404 or 405 (the service has no list to give).
ModelList fetch_model_list(const std::string& url, const http::Headers& headers, const Endpoint& endpoint,
                           CancelToken* cancel, bool (*read)(const nlohmann::json& answer, ModelList& list));

// The reader of a list given as {"data": [{"id": name}, ...]}, the form of
// the openai and anthropic services.
bool read_model_ids(const nlohmann::json& answer, ModelList& list);

// base_url + "/" + path, or base_url + "/" + the rest of the path when the
// base already ends in the first segment of `path` ("v1/messages" on a base
// ending in "/v1").
std::string join_url(const std::string& base_url, const std::string& path);

}  // namespace sidecar::model
