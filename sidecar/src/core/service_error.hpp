// What a model service's refusal says of itself, read from the fields the
// services document rather than from the letters of their words, and the
// one decision taken on it here: whether the service refused the tools a
// request offered (the request may then be asked again without them, and
// the model is known to have none) or refused for another reason, such as
// a conversation too long for the model, whose own words the user sees.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sidecar {

// The members of one error, as text; empty where the service sent none.
struct ServiceError {
  std::string message;
  // OpenAI's "code" ("context_length_exceeded"); a number becomes its digits.
  std::string code;
  // OpenAI's and Anthropic's "type" ("invalid_request_error"), or Google's
  // "status" ("INVALID_ARGUMENT").
  std::string type;
  // The request members the error names: OpenAI's "param" ("tools",
  // "messages"), or the fields of Google's field violations.
  std::vector<std::string> params;
};

// The error of a refusal's body: {"error": {...}} (OpenAI, Anthropic, Google
// and the servers that copy them), {"error": "text"}, or the members at the
// top ({"object": "error", "message", "type", "param", "code"}). Nothing when
// the body is not JSON or holds no error.
ServiceError read_service_error(std::string_view body);

// The same for one error object, as a stream carries it; a string is its
// message.
ServiceError service_error_of(const nlohmann::json& error);

// Whether the service refused the request's tools themselves: the error
// names the tools member ("tools", "tool_choice", "functions",
// "function_call"), or its message holds one of the few whole sentences
// that services give for a model without tool support ("… does not support
// tools", "tools are not supported", "Function calling is not enabled").
// Never when it refused the request's length, even where the tools made it
// long or the words name them ("… in the functions", "a tool result").
bool refuses_tools(const ServiceError& error);

}  // namespace sidecar
