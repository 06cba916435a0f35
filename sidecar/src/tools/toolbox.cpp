/*
 * Runs the exchange between model and tools. The loop sends the request, runs the calls in the
 * answer one after another through the toolbox, appends the calls and their results to the same
 * request and asks again. A tool's failure becomes text for the model, so it can try again, while
 * a failed model call or a cancelled turn ends the loop. ToolTurn carries what the tools share:
 * the host connection, the steps and the web sources.
 */
#include "tools/toolbox.hpp"

#include "core/framing.hpp"
#include "core/json_reader.hpp"
#include "core/limits.hpp"
#include "core/text.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <set>

namespace sidecar::tools {

using nlohmann::json;

namespace {

// A missing configuration or a locale that is not a string gives "", which step_label() treats as
// English.
std::string config_locale(const Request& request) {
  if (!request.config || !request.config->is_object()) return {};
  auto locale = request.config->find("locale");
  return locale != request.config->end() && locale->is_string() ? locale->get<std::string>() : std::string();
}

// Gives every call of the turn an id of its own: some services leave it
// out or repeat it, and the host tells requests apart by it.
void name_calls(std::vector<model::ToolCall>& calls, std::set<std::string>& used) {
  // The set of used ids spans all rounds of the turn. If it holds only "a" and a call arrives with
  // "a" again, the number starts at 2 and the call becomes "call_2"; a number already taken is
  // passed over.
  for (model::ToolCall& call : calls) {
    if (!call.id.empty() && used.insert(call.id).second) continue;
    std::size_t number = used.size() + 1;
    while (!used.insert("call_" + std::to_string(number)).second) ++number;
    call.id = "call_" + std::to_string(number);
  }
}

ToolRun run_call(const Toolbox& box, ToolTurn& turn, const model::ToolCall& call) {
  const ToolEntry* entry = box.find(call.name);
  if (!entry)
    return ToolRun::failure("there is no tool named \"" + valid_utf8(utf8_prefix(call.name, 80)) +
                            "\"; use only the tools you were given");
  // Empty arguments stand for an empty object, so a tool without parameters can be called with
  // none.
  JsonRead read = call.arguments.empty() ? JsonRead{json::object(), true, false} : read_json(call.arguments);
  if (read.too_deep)
    return ToolRun::failure("the arguments nest deeper than " + std::to_string(limits::kNestingDepth) +
                            " levels; call the tool again with a flatter object that follows its parameters");
  const json& arguments = read.value;
  if (!arguments.is_object())
    return ToolRun::failure("the arguments were not a JSON object; call the tool again with an object that "
                            "follows its parameters");
  std::optional<std::size_t> step;
  // The step starts only after the name and arguments have passed, so a malformed call leaves no
  // step on the pages.
  if (!entry->step.empty())
    step = turn.steps.start(entry->step, entry->label, entry->argument ? entry->argument(arguments) : std::string(),
                            turn.text_offset());
  ToolRun run;
  try {
    // An exception from one tool is turned into a failed result here; otherwise it would end the
    // whole loop.
    run = entry->run(turn, arguments, call);
  } catch (const std::exception& e) {
    run = ToolRun::failure(std::string("the tool failed: ") + e.what());
  }
  // A stopped turn leaves its step running: the host marks it interrupted.
  if (step && !turn.cancelled()) turn.steps.finish(*step, run.ok, run.ok ? std::string() : run.text, run.pages);
  return run;
}

std::string result_text(const ToolRun& run) {
  std::string text = valid_utf8(run.ok ? run.text : "Error: " + run.text);
  // The limit applies to the text before the note, so a cut result is a little longer than
  // kMaxResultBytes.
  if (text.size() > kMaxResultBytes) text = std::string(utf8_prefix(text, kMaxResultBytes)) + "\n[… cut]";
  return text;
}

}  // namespace

// The steps get the member `token`, not the parameter, which has been moved from by then. This
// relies on `token` being declared before `steps`.
ToolTurn::ToolTurn(Request& request_, Server& server_, std::string token_)
    : request(request_), server(server_), token(std::move(token_)), locale(config_locale(request_)),
      steps(server_, token) {}

HostAnswer ToolTurn::ask_host(const std::string& method, json params, std::chrono::milliseconds timeout) {
  // The parameters are this function's own copy. A "token" the caller put there is overwritten.
  params["token"] = token;
  return server.host().call(method, std::move(params), timeout, request.cancel.get());
}

void ToolTurn::add_sources(const json& pages) {
  bool added = false;
  for (const json& page : pages) {
    const std::string url = page.value("url", "");
    bool known = false;
    // Pages are told apart by their exact address, and the first title seen for one is kept.
    for (const json& source : sources) known = known || source.value("url", "") == url;
    if (known || url.empty()) continue;
    sources.push_back({{"url", url}, {"title", page.value("title", "")}});
    added = true;
  }
  // Sends the full list, and only when it grew, so reading a known page again tells nobody.
  if (added && !token.empty()) server.notify("chat.sources", json{{"token", token}, {"sources", sources}});
}

// The pointer leads into the vector and is good only until the next add(). If two entries share a
// name, the first is found.
const ToolEntry* Toolbox::find(std::string_view name) const {
  for (const ToolEntry& entry : entries_)
    if (entry.tool.name == name) return &entry;
  return nullptr;
}

std::vector<model::Tool> Toolbox::tools() const {
  std::vector<model::Tool> tools;
  for (const ToolEntry& entry : entries_) tools.push_back(entry.tool);
  return tools;
}

model::ModelResult run_tool_loop(model::ModelRequest& ask, const Toolbox& box, ToolTurn& turn,
                                 const model::CallPurpose& purpose, const LoopHooks& hooks) {
  ask.options.tools = box.tools();
  std::string text;
  std::set<std::string> used_ids;
  for (int round = 0;; ++round) {
    // Rounds 0 to 7 may run tools and round 8 must answer in words, so there are at most nine
    // model calls. An empty toolbox makes the first call the last.
    const bool last = round >= kMaxToolRounds || box.empty();
    // The tools stay listed in the last round and are only switched off, as the messages by then
    // contain calls to them.
    ask.options.tools_off = last && !box.empty();
    if (hooks.before_call) hooks.before_call();
    model::ModelResult result = model::call_model(ask, purpose, turn.request, turn.server, hooks.on_delta,
                                                  hooks.on_rewind);
    if (hooks.after_call) hooks.after_call();
    // An empty last answer leaves the text of the rounds before it.
    if (result.error == "model" && !text.empty()) {
      result.error.clear();
      result.text = text;
      return result;
    }
    if (!result.ok()) return result;
    text += result.text;
    if (result.tool_calls.empty() || last) {
      // Calls after the last round get no answer: the text is what stays.
      if (!result.tool_calls.empty())
        std::cerr << "ruvareriv-izazo: tool calls after the last round were dropped" << std::endl;
      result.tool_calls.clear();
      result.text = text;
      if (text.empty()) result.error = "model";
      return result;
    }
    // The ids must be settled before the calls are copied into the message, because each result
    // refers to its call by id.
    name_calls(result.tool_calls, used_ids);
    model::Message calls("assistant", {});
    if (!result.text.empty()) calls.parts.push_back(model::Part::of_text(result.text));
    calls.tool_calls = result.tool_calls;
    ask.messages.push_back(std::move(calls));
    // Calls beyond the limit get a refusal as their result instead of being skipped, so none of
    // the calls goes unanswered. With ten calls, the ones at index 8 and 9 are refused.
    for (std::size_t index = 0; index < result.tool_calls.size(); ++index) {
      const model::ToolCall& call = result.tool_calls[index];
      ToolRun run = index < kMaxCallsPerRound
                        ? run_call(box, turn, call)
                        : ToolRun::failure("too many tool calls at once; make at most " +
                                           std::to_string(kMaxCallsPerRound) + " per answer");
      if (turn.cancelled()) {
        result.error = "stopped";
        return result;
      }
      model::Message outcome("tool", {model::Part::of_text(result_text(run))});
      outcome.tool_call_id = call.id;
      outcome.tool_name = call.name;
      ask.messages.push_back(std::move(outcome));
    }
  }
}

std::string text_arg(const json& arguments, const char* key) {
  // A missing key and a value that is not a string both give "", so callers cannot tell them
  // apart.
  if (!arguments.is_object()) return {};
  auto found = arguments.find(key);
  return found != arguments.end() && found->is_string() ? found->get<std::string>() : std::string();
}

json pick(const json& arguments, std::initializer_list<const char*> keys) {
  json picked = json::object();
  if (!arguments.is_object()) return picked;
  for (const char* key : keys) {
    auto found = arguments.find(key);
    // Only null is dropped; false, 0 and "" are values the model chose and are kept.
    if (found != arguments.end() && !found->is_null()) picked[key] = *found;
  }
  return picked;
}

ToolRun host_outcome(const HostAnswer& answer) {
  if (!answer.ok) return ToolRun::failure(answer.error);
  // A host request that succeeds without a result still needs words for the model, hence "done".
  return ToolRun::success(answer.result.is_null() ? std::string("done") : to_line(answer.result));
}

}  // namespace sidecar::tools
