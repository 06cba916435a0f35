#include "brain/host_requests.hpp"

#include "chat/search.hpp"
#include "memory/document_library.hpp"
#include "tools/external_commands.hpp"
#include "focus/commands.hpp"
#include "memory/ops.hpp"
#include "reminders/commands.hpp"
#include "todos/focus_link.hpp"
#include "tools/approval.hpp"
#include "tools/authorize.hpp"
#include "tools/card_commands.hpp"
#include "brain/usage.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tovel {

namespace {

// What a method's handler gets: the request and a copy of its
// conversation's entry, taken under the token lock and released before the
// handler runs, so a conversation that ends meanwhile does not block it.
struct HostCall {
  HostContext& context;
  const json& params;
  const std::string& token;
  TokenEntry conversation;
};

using HostHandler = BrainResult (*)(const HostCall& call);

// What must hold before a method's parameters are even read.
enum class Gate { None, App, Memory, Reminders, Turn };

struct HostMethod {
  std::string_view name;
  Gate gate;
  // The owner's entry; empty while the owning subsystem is not built, and
  // the method then answers like one that does not exist.
  HostHandler handler;
};

constexpr const char* kUnknownMethod = "未知后台方法";

// The assistant's timer request {action, minutes, todo_id}.
BrainResult focus_request(const HostCall& call) {
  App& app = *call.context.app.get();
  const json& params = call.params;
  auto member = [&](const char* key) -> const json* {
    if (!params.is_object()) return nullptr;
    const auto found = params.find(key);
    return found == params.end() ? nullptr : &*found;
  };
  const json* action_value = member("action");
  const std::string action = action_value && action_value->is_string() ? action_value->get<std::string>() : "";
  // A session started on a to-do puts that to-do in focus first; one that
  // cannot be put in focus starts nothing.
  std::int64_t todo_id = 0;
  const json* todo = member("todo_id");
  if (todo && action == "start" && !read_value(*todo, todo_id))
    if (auto error = todo_focus_set(app, todo_id)) return BrainResult::failure(std::move(*error));
  std::optional<std::uint32_t> minutes;
  if (const json* given = member("minutes")) {
    if (given->is_number_unsigned())
      minutes = static_cast<std::uint32_t>(std::min<std::uint64_t>(given->get<std::uint64_t>(), UINT32_MAX));
    else if (given->is_number_integer() && given->get<std::int64_t>() >= 0)
      minutes = static_cast<std::uint32_t>(std::min<std::int64_t>(given->get<std::int64_t>(), UINT32_MAX));
  }
  json answer;
  if (auto error = focus_tool(app, action, minutes, answer)) return BrainResult::failure(std::move(*error));
  return BrainResult::success(std::move(answer));
}

// One row per method; the owners plug their handlers in here.
constexpr std::array<HostMethod, 15> kMethods{{
    {"host.todo", Gate::App, nullptr},                 // to-dos: todo_tool
    {"host.focus", Gate::App, focus_request},          // to-dos and focus timer: todo_focus_set, focus_tool
    {"host.memory", Gate::Memory,
     [](const HostCall& call) { return host_memory_request(call.context, call.params, call.token, call.conversation); }},
    {"host.search", Gate::Memory,
     [](const HostCall& call) { return host_search(call.context, call.params); }},
    {"host.webResults", Gate::None,
     [](const HostCall& call) { return host_web_results(call.context, call.params, call.conversation.turn_id); }},
    {"host.reserveSearch", Gate::Turn,
     [](const HostCall& call) { return host_reserve_search(call.context); }},
    {"host.library_read", Gate::None,
     [](const HostCall& call) { return library_read_request(call.context.library_dir, call.params); }},
    {"host.library_search", Gate::None,
     [](const HostCall& call) { return library_search_request(call.context.library_dir, call.params); }},
    {"host.mcpConnection", Gate::Turn,
     [](const HostCall& call) { return host_mcp_connection(call.context, call.params); }},
    {"host.catalogAllowed", Gate::Turn,
     [](const HostCall& call) { return host_catalog_allowed(data_folder_of(call.context), call.params); }},
    {"host.cancelApproval", Gate::None,
     [](const HostCall& call) {
       cancel_approvals(call.context, call.token);
       return BrainResult::success(nullptr);
     }},
    {"host.reminder_create", Gate::Reminders,
     [](const HostCall& call) { return host_reminder_create(call.context, call.params, call.token, call.conversation); }},
    {"host.reminder_list", Gate::Reminders, [](const HostCall& call) { return host_reminder_list(call.context); }},
    {"host.reminder_edit", Gate::Reminders,
     [](const HostCall& call) { return host_reminder_edit(call.context, call.params); }},
    {"host.reminder_manage", Gate::Reminders,
     [](const HostCall& call) { return host_reminder_manage(call.context, call.params); }},
}};

const HostMethod* find_method(std::string_view name) {
  for (const HostMethod& method : kMethods)
    if (method.name == name) return &method;
  return nullptr;
}

// The refusal of a gate that does not hold, or nothing.
std::optional<std::string> gate_refusal(Gate gate, const HostCall& call) {
  switch (gate) {
    case Gate::None:
      return std::nullopt;
    case Gate::App:
      if (!call.context.app.get()) return std::string("应用还没准备好");
      return std::nullopt;
    case Gate::Memory:
      if (!call.context.memory_enabled.load()) return std::string("记忆已关闭");
      return std::nullopt;
    case Gate::Reminders:
      if (!call.context.reminders_enabled.load()) return std::string("提醒已关闭");
      return std::nullopt;
    case Gate::Turn:
      if (!call.conversation.turn_id) return std::string(kUnknownMethod);
      return std::nullopt;
  }
  return std::nullopt;
}

// The usage figures need no conversation: the side-car reports every model
// call, background work included.
BrainResult usage_request(HostContext& context, std::string_view method, const json& params) {
  json answer;
  if (auto error = usage_record(context.brain_dir, method, params, context.daily_limit.load(), answer))
    return BrainResult::failure(std::move(*error));
  return BrainResult::success(std::move(answer));
}

}  // namespace

BrainResult host_dispatch(HostContext& context, std::string_view method, const json& params) {
  if (method == "host.usage" || method == "host.budget") return usage_request(context, method, params);

  const json* token = nullptr;
  if (params.is_object())
    if (const auto found = params.find("token"); found != params.end() && found->is_string()) token = &*found;
  if (!token) return BrainResult::failure("缺少对话编号");
  const std::string& token_text = token->get_ref<const std::string&>();

  TokenEntry conversation;
  {
    std::lock_guard<std::mutex> hold(context.tokens_mutex);
    const auto entry = context.tokens.find(token_text);
    if (entry == context.tokens.end()) return BrainResult::failure("对话已结束");
    conversation = entry->second;
  }

  const HostMethod* row = find_method(method);
  if (!row) return BrainResult::failure(kUnknownMethod);
  const HostCall call{context, params, token_text, std::move(conversation)};
  if (auto refusal = gate_refusal(row->gate, call)) return BrainResult::failure(std::move(*refusal));
  if (!row->handler) return BrainResult::failure(kUnknownMethod);
  return row->handler(call);
}

BrainHost host_request_hooks(std::shared_ptr<HostContext> context) {
  BrainHost host;
  host.dispatch = [context](const std::string& method, const json& params) {
    return host_dispatch(*context, method, params);
  };
  host.authorize = [context](BrainAuthorizeJob job) { host_authorize_start(std::move(job), context); };
  return host;
}

}  // namespace tovel
