// The tools a model is offered in one conversation and the loop that runs
// the calls it makes: each call is one host request, one page fetch or one
// call of an outside tool service, its outcome goes back to the model as
// text, and the model answers once it calls no more tools.
#pragma once

#include "model/client.hpp"
#include "rpc/server.hpp"
#include "tools/steps.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar::tools {

// Rounds of tool calls in one turn; the model's next answer after them must
// be in words.
constexpr int kMaxToolRounds = 8;
// Calls run per round; more in one answer are refused.
constexpr std::size_t kMaxCallsPerRound = 8;
// The most of one tool's result that goes back to the model.
constexpr std::size_t kMaxResultBytes = 16000;

// What a call gave back: the text the model reads, and whether it worked.
struct ToolRun {
  bool ok = true;
  std::string text;
  nlohmann::json pages;  // for a step that read pages: [{url, title}]

  static ToolRun success(std::string text) { return {true, std::move(text), nullptr}; }
  static ToolRun failure(std::string text) { return {false, std::move(text), nullptr}; }
};

// Everything one conversation's tools share.
struct ToolTurn {
  ToolTurn(Request& request, Server& server, std::string token);

  Request& request;
  Server& server;
  const std::string token;
  const std::string locale;  // the interface language of the configuration
  StepLog steps;
  nlohmann::json sources = nlohmann::json::array();  // web pages used, {url, title}
  nlohmann::json answers = nlohmann::json::array();  // the user's answers to questions
  int asked = 0;                                     // questions asked so far
  // Where in the shown answer text a step happens (UTF-16 units).
  std::function<std::size_t()> text_offset = [] { return std::size_t{0}; };

  // A host request with the conversation token added; "stopped" when the
  // turn is cancelled first.
  HostAnswer ask_host(const std::string& method, nlohmann::json params,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool cancelled() const { return request.cancel->cancelled(); }
  // Adds pages ([{url, title}]) to the turn's sources and tells the pages.
  void add_sources(const nlohmann::json& pages);
};

struct ToolEntry {
  model::Tool tool;
  // The step the pages show while the tool runs ("" for none) and its
  // label; `argument` picks what the step names from the arguments.
  std::string step;
  std::string label;
  std::function<std::string(const nlohmann::json& arguments)> argument;
  std::function<ToolRun(ToolTurn& turn, const nlohmann::json& arguments, const model::ToolCall& call)> run;
};

class Toolbox {
 public:
  void add(ToolEntry entry) { entries_.push_back(std::move(entry)); }
  const ToolEntry* find(std::string_view name) const;
  std::vector<model::Tool> tools() const;
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<ToolEntry> entries_;
};

// What the loop tells the caller around each model call, for the streamed
// text the pages show.
struct LoopHooks {
  model::DeltaCallback on_delta;
  std::function<void()> on_rewind;
  std::function<void()> before_call;
  std::function<void()> after_call;
};

// Asks the model with the toolbox's tools until it answers without calling
// one, or the rounds are used up. The result's text is the text of every
// call joined; its error is the failure word of a failed call, "stopped"
// when the turn was cancelled, or "model" when it ended without a word.
model::ModelResult run_tool_loop(model::ModelRequest& ask, const Toolbox& box, ToolTurn& turn,
                                 const model::CallPurpose& purpose, const LoopHooks& hooks);

// Helpers for the tools' argument objects.
std::string text_arg(const nlohmann::json& arguments, const char* key);
// The members of `arguments` named in `keys`, where present and not null.
nlohmann::json pick(const nlohmann::json& arguments, std::initializer_list<const char*> keys);
// A host answer as the text the model reads: the result as compact JSON,
// or the host's own refusal.
ToolRun host_outcome(const HostAnswer& answer);

}  // namespace sidecar::tools
