/*
 * Shared groundwork for the protocol functions: tolerant JSON getters, URL joining, one streamed
 * POST and one model list GET. stream_events feeds body chunks to an SSE parser, which passes
 * events to the protocol's own callback. That callback returns false to stop and explains why
 * through the failure string. Afterwards the possible causes of an early end are checked in a
 * fixed order, and the first that applies becomes the error word; an empty string means success.
 */
#include "model/streaming.hpp"

#include "core/json_reader.hpp"
#include "core/limits.hpp"

namespace sidecar::model {

using nlohmann::json;

// A missing key, a null or a value of another type all read as "", so callers need no type checks
// of their own.
std::string text_of(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::uint64_t> count_of(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Parsed non-negative integers are unsigned, while those built in code may be signed; both are
  // accepted. So 12 passes, but -1 and 12.0 count as not reported.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string joined_text(const Message& message) {
  std::string text;
  for (const Part& part : message.parts)
    if (part.kind == Part::Kind::text) text += part.text;
  return text;
}

// Arguments that do not read as a JSON object, such as [1], become {}, so the caller can rely on
// getting an object.
json arguments_object(const ToolCall& call) {
  json arguments = read_json(call.arguments).value;
  return arguments.is_object() ? arguments : json::object();
}

std::string vision_refusal(const Endpoint& endpoint, const ModelRequest& request) {
  return !endpoint.can_see && request.has_image() ? "vision" : "";
}

std::string error_failure(const ServiceError& error, bool offered_tools, const std::vector<std::string>& secrets,
                          ModelResult& result) {
  std::string word = http::refusal_failure(error, offered_tools, secrets);
  // The word alone would hide what the service said of the tools, so its message is kept in detail
  // for this case.
  if (word == "unsupportedTools") result.detail = http::short_message(error.message, secrets);
  return word;
}

bool KeptBytes::within_limit(std::string& failure) const {
  // A total of exactly kStreamBytes still passes.
  if (kept_ <= limits::kStreamBytes) return true;
  failure = "tooBig";
  return false;
}

// The clock starts at construction, so the owner must be created before the request is sent. It is
// a steady clock, which changes to the system time do not disturb.
FirstText::FirstText() : start_(std::chrono::steady_clock::now()) {}

void FirstText::mark(ModelResult& result) const {
  // Later pieces of text leave the first time untouched.
  if (result.first_ms) return;
  result.first_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

std::string stream_events(const StreamCall& call, const SseParser::EventCallback& on_event, std::string& failure,
                          std::string& detail, StatusWord status_word) {
  // An event of an unexpected shape is skipped, not fatal: services add
  // members and event kinds over time.
  SseParser parser([&on_event](std::string_view event, std::string_view data) {
    try {
      return on_event(event, data);
    } catch (const nlohmann::json::exception&) {
      return true;
    }
  });
  http::Request request;
  request.method = "POST";
  request.url = call.url;
  request.headers = call.headers;
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "text/event-stream");
  request.body = call.body;
  request.idle_timeout = call.options->idle_timeout;
  request.total_timeout = call.options->total_timeout;
  request.quiet_timeout = call.options->quiet_timeout;
  request.progress = call.progress;
  request.cancel = call.cancel;
  // Kept as a separate copy, because the request is moved into perform and the key is still needed
  // for redacting afterwards.
  const std::vector<std::string> secrets = {call.endpoint->api_key};
  request.secrets = secrets;
  request.offers_tools = !call.options->tools.empty();
  request.on_body = [&parser](std::string_view chunk) { return parser.feed(chunk); };
  const bool offered_tools = request.offers_tools;
  http::Response response = http::perform(std::move(request));
  // Cancelling comes first, since a stopped transfer may look like any other failure. The parser
  // limit and the callback's own failure follow, as both cut the transfer short and say more than
  // the transport error that results.
  if (call.cancel && call.cancel->cancelled()) return "stopped";
  if (parser.too_large()) return "tooBig";
  // A streamed error carries the service's own words, which may echo the key.
  if (!failure.empty()) {
    detail = http::redact(detail, secrets);
    return http::redact(failure, secrets);
  }
  // Status 0 means no HTTP answer came, so it is left to response.error below. A 429, by contrast,
  // goes to status_word together with its body.
  const bool answered_failure = response.status >= 300 || (response.status > 0 && response.status < 200);
  if (answered_failure && !response.ok()) {
    std::string word = status_word(response.status, response.body, secrets, offered_tools);
    if (word == "unsupportedTools") detail = response.detail;
    return word;
  }
  if (!response.ok()) return response.error;
  // An event without its closing blank line still counts.
  if (!parser.finish() && !failure.empty()) {
    detail = http::redact(detail, secrets);
    return http::redact(failure, secrets);
  }
  return "";
}

// Avoids doubling a first path segment that the base already ends with: "host/v1/" and
// "v1/messages" give "host/v1/messages". The comparison includes the slash, so a base ending in
// "/xv1" does not match. A path of one segment, such as "models", is always appended.
std::string join_url(const std::string& base_url, const std::string& path) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string first = path.substr(0, path.find('/'));
  const std::string tail = "/" + first;
  if (first != path && base.size() >= tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0)
    return base + path.substr(first.size());
  return base + "/" + path;
}

ModelList fetch_model_list(const std::string& url, const http::Headers& headers, const Endpoint& endpoint,
                           CancelToken* cancel, bool (*read)(const json& answer, ModelList& list)) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = headers;
  request.headers.emplace_back("Accept", "application/json");
  request.total_timeout = std::chrono::seconds(60);
  request.cancel = cancel;
  request.secrets = {endpoint.api_key};
  http::Response response = http::perform(std::move(request));
  ModelList list;
  // Tested before ok(), so a service without a model list is reported as "catalog" and not as a
  // general HTTP failure.
  if (response.status == 404 || response.status == 405) {
    list.error = "catalog";
    return list;
  }
  if (!response.ok()) {
    list.error = response.error;
    return list;
  }
  json answer = read_json(response.body).value;
  // read may have added models before it gave up, so the list is cleared and an error never comes
  // with half a catalog.
  if (!answer.is_object() || !read(answer, list)) {
    list.models.clear();
    list.error = "catalog";
  }
  return list;
}

// Entries without a text id are skipped. An empty data array is a valid answer and gives an empty
// list without an error.
bool read_model_ids(const nlohmann::json& answer, ModelList& list) {
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) return false;
  for (const nlohmann::json& item : *data)
    if (std::string id = text_of(item, "id"); !id.empty()) list.models.push_back(id);
  return true;
}

}  // namespace sidecar::model
