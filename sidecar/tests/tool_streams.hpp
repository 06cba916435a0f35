// What a model service of each protocol streams when it calls a tool or
// answers in words, and where each protocol puts a tool's result in the
// next request: the fake model services of the tool tests.
#pragma once

#include "fake_http.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tool_streams {

using nlohmann::json;

struct Protocol {
  const char* name;  // the configuration's protocol name
  // One streamed answer that calls `tool` with `arguments` under `id` (the
  // google protocol names no id), after the text `before`.
  fake_http::Response (*call)(const std::string& id, const std::string& tool, const json& arguments,
                              const std::string& before);
  fake_http::Response (*text)(const std::string& text);
  // The result text the request body gives for the call `id` of `tool`;
  // empty when there is none.
  std::string (*result)(const json& body, const std::string& id, const std::string& tool);
  // The tool names the request offers.
  std::vector<std::string> (*offered)(const json& body);
};

const std::vector<Protocol>& protocols();
const Protocol& protocol(const std::string& name);
// The openai-completions protocol, the one tool_config() picks by default.
const Protocol& completions();

// What the model heard back for the call `id` of `tool` in the last
// request it got, in the openai-completions protocol of tool_config().
std::string heard(const fake_http::Server& model, const std::string& tool, const std::string& id = "call-1");

// A configuration for the model at `base_url` in `protocol`, whose tool
// test passed, so that it is offered tools.
json tool_config(const std::string& base_url, const std::string& protocol = "openai-completions");

// A chat request with the tools' switches on.
json tool_chat(const std::string& text, json extra = json::object());

}  // namespace tool_streams
