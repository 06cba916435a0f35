// One row per "host." method, each answered by the folder that owns its
// data; the dispatcher in brain/ only checks the conversation and the gate.
#include "app/host_methods.hpp"

#include "chat/search.hpp"
#include "memory/document_library.hpp"
#include "memory/ops.hpp"
#include "reminders/commands.hpp"
#include "todos/focus_link.hpp"
#include "todos/tool.hpp"
#include "tools/approval.hpp"
#include "tools/authorize.hpp"
#include "tools/card_commands.hpp"
#include "tools/external.hpp"
#include "tools/external_commands.hpp"

#include <array>
#include <utility>

namespace tovel {

namespace {

BrainResult todo_request(const HostCall& call) {
  json answer;
  // An error ends the request before `answer` is read, so whatever the tool had put there by then
  // is dropped.
  if (auto error = todo_tool(*call.context.app.get(), call.params, answer)) return BrainResult::failure(std::move(*error));
  return BrainResult::success(std::move(answer));
}

// The size is written out, so a new row must raise 15 to 16: one row too many fails to compile,
// but a size larger than the rows given compiles and leaves empty entries at the end. The lambdas
// capture nothing; all they need arrives in the HostCall.
constexpr std::array<HostMethod, 15> kHostMethods{{
    {"host.todo", HostGate::App, todo_request},  // to-dos: todo_tool
    {"host.focus", HostGate::App,                 // to-dos and focus timer: todo_focus_set, focus_tool
     [](const HostCall& call) { return host_focus_request(*call.context.app.get(), call.params); }},
    {"host.memory", HostGate::Memory,
     [](const HostCall& call) { return host_memory_request(call.context, call.params, call.token, call.conversation); }},
    {"host.search", HostGate::Memory,
     [](const HostCall& call) { return host_search(call.context, call.params); }},
    {"host.webResults", HostGate::None,
     [](const HostCall& call) { return host_web_results(call.context, call.params, call.conversation.turn_id); }},
    {"host.reserveSearch", HostGate::Turn,
     [](const HostCall& call) { return host_reserve_search(call.context); }},
    {"host.library_read", HostGate::None,
     [](const HostCall& call) { return library_read_request(call.context.library_dir, call.params); }},
    {"host.library_search", HostGate::None,
     [](const HostCall& call) { return library_search_request(call.context.library_dir, call.params); }},
    {"host.mcpConnection", HostGate::Turn,
     [](const HostCall& call) { return host_mcp_connection(call.context, call.params); }},
    {"host.catalogAllowed", HostGate::Turn,
     [](const HostCall& call) { return host_catalog_allowed(data_folder_of(call.context), call.params); }},
    {"host.cancelApproval", HostGate::None,
     [](const HostCall& call) {
       // Cancels by the call's token, through the same function that conversation_ended uses
       // below.
       cancel_approvals(call.context, call.token);
       // The reply is a JSON null and does not tell whether an approval was waiting.
       return BrainResult::success(nullptr);
     }},
    {"host.reminder_create", HostGate::Reminders,
     [](const HostCall& call) { return host_reminder_create(call.context, call.params, call.token, call.conversation); }},
    {"host.reminder_list", HostGate::Reminders, [](const HostCall& call) { return host_reminder_list(call.context); }},
    {"host.reminder_edit", HostGate::Reminders,
     [](const HostCall& call) { return host_reminder_edit(call.context, call.params); }},
    {"host.reminder_manage", HostGate::Reminders,
     [](const HostCall& call) { return host_reminder_manage(call.context, call.params); }},
}};

}  // namespace

std::shared_ptr<const HostHandlers> host_handlers() {
  // Built on the first call, and only once even if threads race to it; later calls share the same
  // constant object.
  static const std::shared_ptr<const HostHandlers> handlers = std::make_shared<const HostHandlers>(HostHandlers{
      .methods = kHostMethods,
      .authorize = host_authorize_start,
      .conversation_ended = [](HostContext& context, const std::string& token) { cancel_approvals(context, token); },
  });
  return handlers;
}

std::optional<std::string> new_host_context(std::filesystem::path brain_dir, std::filesystem::path library_dir,
                                            std::shared_ptr<HostContext>& out) {
  std::shared_ptr<ExternalState> external;
  // Must come before the context is built, because brain_dir is moved away there and would no
  // longer hold the path.
  if (auto error = load_external_config(brain_dir, external)) return error;
  auto context = std::make_shared<HostContext>(std::move(brain_dir), std::move(library_dir));
  context->external = std::move(external);
  context->handlers = host_handlers();
  // Assigned last, once the context has its configuration and handlers, so the caller does not
  // receive a half-filled one. No app is set here.
  out = std::move(context);
  return std::nullopt;
}

}  // namespace tovel
