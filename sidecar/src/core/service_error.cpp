// The fields are those of the services' documented error shapes; the
// sentences are the fallback for the servers that give a model without tool
// support no field of its own (Ollama, vLLM, routers, Gemini), each a whole
// sentence, so that a text that merely names a tool or a function is never
// taken for a refusal of tools.
#include "core/service_error.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

namespace sidecar {

namespace {

using nlohmann::json;

// The request members that carry tools, in the protocols we speak.
constexpr std::string_view kToolMembers[] = {"tools", "tool_choice", "functions", "function_call"};

constexpr std::string_view kToolRefusals[] = {
    "does not support tools",
    "does not support tool use",
    "does not support tool calling",
    "does not support function calling",
    "tools are not supported",
    "tool use is not supported",
    "tool calling is not supported",
    "function calling is not supported",
    "function calling is not enabled",
    "no endpoints found that support tool use",
    "tool choice requires --enable-auto-tool-choice",
    "unsupported parameter: 'tools'",
    "unsupported parameter: 'tool_choice'",
};

constexpr std::string_view kLengthCodes[] = {"context_length_exceeded", "string_above_max_length",
                                             "array_above_max_length", "request_too_large"};

constexpr std::string_view kLengthSentences[] = {"context length", "context window", "prompt is too long",
                                                 "too many tokens", "maximum number of tokens"};

std::string text_member(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number_integer()) return found->dump();
  return {};
}

// The fields of google.rpc.BadRequest details.
void add_field_violations(const json& details, std::vector<std::string>& params) {
  if (!details.is_array()) return;
  for (const json& detail : details) {
    if (!detail.is_object()) continue;
    auto violations = detail.find("fieldViolations");
    if (violations == detail.end() || !violations->is_array()) continue;
    for (const json& violation : *violations)
      if (violation.is_object())
        if (std::string field = text_member(violation, "field"); !field.empty()) params.push_back(std::move(field));
  }
}

bool holds_any(const std::string& lowered, const auto& sentences) {
  for (std::string_view sentence : sentences)
    if (lowered.find(sentence) != std::string::npos) return true;
  return false;
}

// Whether the service turned the request away for its length: the model's
// context, a text or a list too long, the request too large.
bool refuses_length(const ServiceError& error) {
  for (std::string_view code : kLengthCodes)
    if (error.code == code || error.type == code) return true;
  return holds_any(ascii_lower(error.message), kLengthSentences);
}

}  // namespace

ServiceError service_error_of(const json& error) {
  ServiceError read;
  if (error.is_string()) {
    read.message = error.get<std::string>();
    return read;
  }
  if (!error.is_object()) return read;
  read.message = text_member(error, "message");
  read.code = text_member(error, "code");
  read.type = text_member(error, "type");
  if (read.type.empty()) read.type = text_member(error, "status");
  if (std::string param = text_member(error, "param"); !param.empty()) read.params.push_back(std::move(param));
  if (auto details = error.find("details"); details != error.end()) add_field_violations(*details, read.params);
  return read;
}

ServiceError read_service_error(std::string_view body) {
  const json parsed = read_json(body).value;
  if (!parsed.is_object()) return {};
  auto error = parsed.find("error");
  if (error != parsed.end() && (error->is_object() || error->is_string())) return service_error_of(*error);
  return service_error_of(parsed);
}

bool refuses_tools(const ServiceError& error) {
  if (refuses_length(error)) return false;
  for (const std::string& param : error.params)
    for (std::string_view member : kToolMembers)
      if (param == member) return true;
  return holds_any(ascii_lower(error.message), kToolRefusals);
}

}  // namespace sidecar
