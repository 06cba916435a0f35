/*
 * Turns the services listed in a chat request into tools the model can call. Each well-formed
 * entry becomes a Service record, which a thread of its own then fills: first the host's consent,
 * then the session, then the tool list. Once the threads are joined, one thread adds the tools to
 * the toolbox in list order and reports the services that failed. A call made later goes back to
 * the host or the user for permission before it uses the session opened here.
 */
#include "tools/service_tools.hpp"

#include "core/framing.hpp"
#include "core/text.hpp"
#include "mcp/session.hpp"
#include "tools/web_tools.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <thread>

namespace sidecar::tools {

using nlohmann::json;

namespace {

// A listed name that starts with this marks a catalogue tool; the rest is its id, so
// "catalog:maps" gives the id "maps".
constexpr std::string_view kCatalogPrefix = "catalog:";

// One listed service on its way to being offered.
struct Service {
  json server;  // {name, url, args} exactly as the host listed it
  mcp::ServerRecord record;
  bool catalog = false;
  std::string catalog_id;
  std::string display;                // the name the user knows it by
  std::vector<std::string> allowed;   // a catalogue tool's tool names
  // Null until the server has answered. The tool entries hold the whole Service, so the session
  // lives as long as they do.
  std::shared_ptr<mcp::Session> session;
  std::vector<mcp::ToolInfo> tools;
  // Empty means usable: add_service_tools offers tools only from services whose error is still
  // empty.
  std::string error;
  bool refused = false;  // the host said no, as opposed to a server that failed
};

// Builds a record without any network or host call. An entry with a name, url or argument of the
// wrong type is dropped whole; a missing "args" counts as an empty list.
std::optional<Service> service_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Service service;
  const json name = entry.value("name", json());
  const json url = entry.value("url", json());
  const json args = entry.value("args", json::array());
  if (!name.is_string() || !url.is_string() || !args.is_array() || name.empty() || url.empty()) return std::nullopt;
  service.record.name = name;
  service.record.url = url;
  for (const json& arg : args) {
    if (!arg.is_string()) return std::nullopt;
    service.record.args.push_back(arg);
  }
  service.server = {{"name", name}, {"url", url}, {"args", args}};
  service.catalog = service.record.name.rfind(kCatalogPrefix, 0) == 0;
  if (service.catalog) service.catalog_id = service.record.name.substr(kCatalogPrefix.size());
  service.display = service.catalog ? service.catalog_id : service.record.name;
  return service;
}

// Asks the host, reaches the server and lists its tools.
void prepare(Service& service, ToolTurn& turn) {
  // The host is asked before any connection is made, so a server it refuses is never contacted.
  // This runs on several threads at once, each writing only to its own Service.
  HostAnswer connection = turn.ask_host("host.mcpConnection", {{"server", service.server}});
  if (!connection.ok) {
    service.error = connection.error;
    service.refused = true;
    return;
  }
  if (service.catalog) {
    const json& answer = connection.result;
    if (!answer.is_object()) {
      service.error = "the host gave no connection";
      service.refused = true;
      return;
    }
    // The name, key and tool list of a catalogue tool come from the host's answer, not from the
    // chat request. Without a "tools" array the allowed list stays empty, and no tool of that
    // service is offered.
    if (answer.contains("name") && answer["name"].is_string()) service.display = answer["name"];
    if (answer.contains("key") && answer["key"].is_string()) service.record.key = answer["key"];
    if (answer.contains("tools") && answer["tools"].is_array())
      for (const json& tool : answer["tools"])
        if (tool.is_string()) service.allowed.push_back(tool);
  }
  service.session = mcp::connect(service.record, turn.request.cancel.get(), service.error);
  if (!service.session) return;
  auto tools = service.session->list_tools(turn.request.cancel.get(), service.error);
  if (!tools) {
    service.session.reset();
    return;
  }
  for (mcp::ToolInfo& tool : *tools) {
    // A catalogue service may list more tools than were accepted; the extra ones are left out
    // here. The user's own servers are not filtered.
    if (service.catalog && std::find(service.allowed.begin(), service.allowed.end(), tool.name) == service.allowed.end())
      continue;
    service.tools.push_back(std::move(tool));
  }
}

ToolRun call_service(const std::shared_ptr<Service>& service, const std::string& tool, ToolTurn& turn,
                     const json& arguments) {
  // Permission is asked again on each call, since it may have changed after the tools were
  // offered.
  if (service->catalog) {
    HostAnswer allowed =
        turn.ask_host("host.catalogAllowed", {{"id", service->catalog_id}, {"tool", tool}});
    if (!allowed.ok) return ToolRun::failure(allowed.error);
    // Nothing but a JSON true lets the call run; null, 1 or "true" count as switched off.
    if (allowed.result != true) return ToolRun::failure("this tool is switched off");
  } else {
    std::string refusal;
    if (!user_allows(turn, service->server, tool, arguments, refusal)) return ToolRun::failure(refusal);
  }
  mcp::CallOutcome outcome = service->session->call_tool(tool, arguments, turn.request.cancel.get());
  return outcome.ok ? ToolRun::success(outcome.text) : ToolRun::failure(outcome.text);
}

}  // namespace

// Works without a ToolTurn and asks the host nothing, which is why catalogue entries are turned
// away: their key would have to come from the host.
std::optional<std::size_t> probe_service(const json& server, CancelToken* cancel, std::string& error) {
  std::optional<Service> service = service_of(server);
  if (!service || service->catalog) {
    error = "not a server of the user's";
    return std::nullopt;
  }
  std::shared_ptr<mcp::Session> session = mcp::connect(service->record, cancel, error);
  if (!session) return std::nullopt;
  auto tools = session->list_tools(cancel, error);
  if (!tools) return std::nullopt;
  return tools->size();
}

// The service number keeps equal tool names of two services apart: "files.read" of service 2
// becomes "s2_files_read". Bytes are replaced one by one, so a two-byte character gives two
// underscores.
std::string model_tool_name(std::size_t service, const std::string& tool) {
  std::string name = "s" + std::to_string(service) + "_";
  for (unsigned char c : tool) name += std::isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_';
  if (name.size() > 64) name.resize(64);
  return name;
}

void add_service_tools(Toolbox& box, ToolTurn& turn, const json& servers) {
  if (!servers.is_array()) return;
  std::vector<std::shared_ptr<Service>> services;
  for (const json& entry : servers) {
    // Malformed entries do not count towards the limit, because only accepted ones are in the
    // list.
    if (services.size() == kMaxServices) break;
    if (auto service = service_of(entry)) services.push_back(std::make_shared<Service>(std::move(*service)));
  }
  if (services.empty()) return;
  // All at once: one slow server does not hold up the others.
  std::vector<std::thread> threads;
  // The threads hold references to the vector's elements and to the turn, so the vector must not
  // change and the function must not return before all are joined.
  for (auto& service : services) threads.emplace_back([&service, &turn] { prepare(*service, turn); });
  for (std::thread& thread : threads) thread.join();
  if (turn.cancelled()) return;

  json unreachable = json::array();
  for (std::size_t index = 0; index < services.size(); ++index) {
    const auto& service = services[index];
    if (!service->error.empty()) {
      std::cerr << "ruvareriv-izazo: tool service " << service->record.name << " not used: " << service->error
                << std::endl;
      // A server the host has just switched off is no news to the user.
      if (!service->refused || service->catalog) unreachable.push_back(service->display);
      continue;
    }
    for (const mcp::ToolInfo& tool : service->tools) {
      ToolEntry entry;
      // The number is the place in the accepted list, counted from 1 and including failed
      // services, so one failure does not rename the tools of the next service.
      entry.tool = {model_tool_name(index + 1, tool.name),
                    "Tool \"" + tool.name + "\" of the service \"" + service->display + "\"" +
                        (tool.description.empty() ? std::string(".") : ": " + tool.description),
                    tool.input_schema};
      // Replaced characters or the cut at 64 can make two names equal; the first one added stays,
      // as a lookup could not reach the second.
      if (box.find(entry.tool.name)) continue;
      entry.step = entry.tool.name;
      entry.label = step_label("service", turn.locale, service->display + " · " + tool.name);
      entry.argument = [](const json& arguments) {
        return valid_utf8(utf8_prefix(to_line(arguments), 200));
      };
      // Keeps the service's own tool name, because the server does not know the name the model
      // uses.
      entry.run = [service, name = tool.name](ToolTurn& turn, const json& arguments, const model::ToolCall&) {
        return call_service(service, name, turn, arguments);
      };
      box.add(std::move(entry));
    }
  }
  if (!unreachable.empty() && !turn.token.empty())
    turn.server.notify("chat.toolsUnavailable", json{{"token", turn.token}, {"services", unreachable}});
}

}  // namespace sidecar::tools
