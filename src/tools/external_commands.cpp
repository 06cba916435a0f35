#include "tools/external_commands.hpp"

#include "brain/companion.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "tools/card_commands.hpp"
#include "core/url.hpp"

#include <algorithm>
#include <utility>

namespace tovel {

namespace {

constexpr std::size_t kMaxServerName = 80;
constexpr const char* kWebReader = "网页读取";

bool contains(const std::vector<Server>& list, const Server& server) {
  return std::find(list.begin(), list.end(), server) != list.end();
}

// The companion and its tool state, or the failure the command answers.
std::optional<std::string> tool_state_of(CommandCall& call, Companion*& companion, ExternalState*& state) {
  companion = call.app.try_state<Companion>();
  if (!companion) return "state `Companion` is not managed for command `" + std::string(call.name) + "`";
  state = companion->host_context->external.get();
  if (!state) return host_message("host.toolsBroken");
  return std::nullopt;
}

// The server argument; the dispatch has already checked that it reads.
Server server_argument(const CommandCall& call) {
  Server server;
  (void)read_value(call.value("server"), server);
  return server;
}

// The address rules of a server the user adds, as the message key of the
// first rule it breaks.
std::optional<const char*> server_refusal(const Server& server) {
  if (server.name.empty() || server.name.size() > kMaxServerName || server.name.starts_with("catalog:") ||
      server.name == kWebReader)
    return "host.toolNeeds";
  if (trim_white_space(server.url).empty()) return "host.toolNeeds";
  // A command line: the program and its arguments are the user's business.
  if (server.url.find("://") == std::string::npos) return std::nullopt;
  const std::optional<Url> url = url_parse(server.url);
  if (!url) return "host.addressBad";
  const bool web = url->scheme == "http" || url->scheme == "https";
  if (!web || !url->host || url->host->empty() || !url->username.empty() || !url->password.empty() || url->query ||
      !server.args.empty())
    return "host.httpEndpoint";
  return std::nullopt;
}

}  // namespace

Config external_config_snapshot(HostContext& context) {
  ExternalState* state = context.external.get();
  if (!state) return {};
  std::lock_guard<std::mutex> hold(state->config_mutex);
  return state->config;
}

bool is_web_read_grant(const Grant& grant) {
  if (grant.tool != "web_read" || grant.server.name != kWebReader || !grant.server.args.empty()) return false;
  const std::optional<Url> url = url_parse(grant.server.url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
  return url->host && !url->host->empty() && url->username.empty() && url->password.empty();
}

std::optional<std::string> commit_config(ExternalState& state, std::unique_lock<std::mutex>& config_lock,
                                         Config next) {
  std::erase_if(next.enabled, [&](const Server& server) { return !contains(next.servers, server); });
  std::erase_if(next.grants, [&](const Grant& grant) {
    return !is_web_read_grant(grant) && !contains(next.servers, grant.server);
  });
  if (auto failure = write_json_atomic(external_file(state.folder), serialize_external_config(next))) {
    config_lock.unlock();
    return failure;
  }
  {
    // Dropping an entry closes its channel: the waiting request ends as
    // not allowed.
    std::lock_guard<std::mutex> hold(state.pending_mutex);
    std::erase_if(state.pending, [&](const auto& entry) {
      const Grant& grant = entry.second.grant;
      return !is_web_read_grant(grant) && !contains(next.enabled, grant.server);
    });
  }
  state.config = std::move(next);
  config_lock.unlock();
  return std::nullopt;
}

std::optional<std::string> send_disconnect_mcp(Companion& companion, const std::string& name) {
  BrainClient client;
  if (companion_brain(companion, client)) return std::nullopt;
  const BrainResult result = brain_request(client, "disconnect_mcp", json{{"name", name}});
  if (!result.ok) return result.error;
  return std::nullopt;
}

BrainResult host_mcp_connection(HostContext& context, const json& params) {
  Server server;
  const auto found = params.find("server");
  if (found == params.end() || read_value(*found, server)) return BrainResult::failure("无效服务");
  if (server.name.starts_with("catalog:"))
    return catalog_mcp_connection(data_folder_of(context), std::string_view(server.name).substr(8), server.url,
                                  server.args.empty());
  if (!contains(external_config_snapshot(context).enabled, server)) return BrainResult::failure("工具已停用");
  return BrainResult::success(json::object());
}

CommandResult cmd_set_mcp(CommandCall& call) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.toolsInSettings"));
  const Server server = server_argument(call);
  const bool remove = call.boolean("remove");
  if (const auto refusal = server_refusal(server)) return CommandResult::failure(host_message(*refusal));

  Companion* companion = nullptr;
  ExternalState* state = nullptr;
  if (auto failure = tool_state_of(call, companion, state)) return CommandResult::failure(std::move(*failure));

  std::unique_lock<std::mutex> config_lock(state->config_mutex);
  Config next = state->config;
  const auto same_name = [&](const Server& other) { return other.name == server.name; };
  std::erase_if(next.enabled, same_name);
  std::erase_if(next.servers, same_name);
  if (!remove) next.servers.push_back(server);
  if (auto failure = commit_config(*state, config_lock, std::move(next)))
    return CommandResult::failure(std::move(*failure));
  return CommandResult::outcome(send_disconnect_mcp(*companion, server.name));
}

CommandResult cmd_enable_mcp(CommandCall& call) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.confirmInSettings"));
  const Server server = server_argument(call);
  const bool enabled = call.boolean("enabled");

  Companion* companion = nullptr;
  ExternalState* state = nullptr;
  if (auto failure = tool_state_of(call, companion, state)) return CommandResult::failure(std::move(*failure));

  std::unique_lock<std::mutex> config_lock(state->config_mutex);
  if (!contains(state->config.servers, server)) return CommandResult::failure(host_message("host.serviceMissing"));
  Config next = state->config;
  std::erase(next.enabled, server);
  if (enabled)
    next.enabled.push_back(server);
  else
    std::erase_if(next.grants, [&](const Grant& grant) { return grant.server == server; });
  if (auto failure = commit_config(*state, config_lock, std::move(next)))
    return CommandResult::failure(std::move(*failure));
  if (enabled) return CommandResult::success();
  return CommandResult::outcome(send_disconnect_mcp(*companion, server.name));
}

CommandResult cmd_probe_mcp(CommandCall& call) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.toolsInSettings"));
  const Server server = server_argument(call);
  Companion* companion = nullptr;
  ExternalState* state = nullptr;
  if (auto failure = tool_state_of(call, companion, state)) return CommandResult::failure(std::move(*failure));
  {
    // Only a server the user switched on is started or reached.
    std::lock_guard<std::mutex> hold(state->config_mutex);
    if (!contains(state->config.enabled, server)) return CommandResult::failure(host_message("host.serviceMissing"));
  }
  BrainClient client;
  if (companion_brain(*companion, client)) return CommandResult::failure(host_message("host.probeNeedsAssistant"));
  const BrainResult result = brain_request(client, "probe_mcp", json{{"server", mcp_servers_value({server}).at(0)}});
  if (!result.ok) return CommandResult::failure(result.error);
  const auto tools = result.value.find("tools");
  if (tools == result.value.end() || !tools->is_number_unsigned()) return CommandResult::failure(host_message("host.answerUnreadable"));
  return CommandResult::success(json{{"tools", *tools}});
}

CommandResult cmd_revoke_tool(CommandCall& call) {
  Grant grant;
  (void)read_value(call.value("grant"), grant);
  Companion* companion = nullptr;
  ExternalState* state = nullptr;
  if (auto failure = tool_state_of(call, companion, state)) return CommandResult::failure(std::move(*failure));

  std::unique_lock<std::mutex> config_lock(state->config_mutex);
  Config next = state->config;
  std::erase(next.grants, grant);
  return CommandResult::outcome(commit_config(*state, config_lock, std::move(next)));
}

CommandResult cmd_external_config(CommandCall& call) {
  Companion* companion = nullptr;
  ExternalState* state = nullptr;
  if (auto failure = tool_state_of(call, companion, state)) return CommandResult::failure(std::move(*failure));
  return CommandResult::success(external_config_value(external_config_snapshot(*companion->host_context)));
}

}  // namespace tovel
