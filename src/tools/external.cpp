#include "tools/external.hpp"

#include "core/locale.hpp"
#include "core/whole_file.hpp"

#include <utility>

namespace tovel {

namespace {

template <class J>
J server_value(const Server& server) {
  J value = J::object();
  value["name"] = server.name;
  value["url"] = server.url;
  value["args"] = server.args;
  return value;
}

template <class J>
J config_value(const Config& config) {
  J servers = J::array();
  for (const Server& server : config.servers) servers.push_back(server_value<J>(server));
  J grants = J::array();
  for (const Grant& grant : config.grants) {
    J value = J::object();
    value["server"] = server_value<J>(grant.server);
    value["tool"] = grant.tool;
    grants.push_back(std::move(value));
  }
  J enabled = J::array();
  for (const Server& server : config.enabled) enabled.push_back(server_value<J>(server));
  J value = J::object();
  value["servers"] = std::move(servers);
  value["grants"] = std::move(grants);
  value["enabled"] = std::move(enabled);
  return value;
}

}  // namespace

ReadError read_value(const json& value, Server& out) {
  return RecordReader(value, "Server", RecordReader::Unknown::Refuse)
      .required("name", out.name)
      .required("url", out.url)
      .field("args", out.args)
      .finish();
}

ReadError read_value(const json& value, Grant& out) {
  return RecordReader(value, "Grant").required("server", out.server).required("tool", out.tool).finish();
}

ReadError read_value(const json& value, Config& out) {
  return RecordReader(value, "Config")
      .required("servers", out.servers)
      .required("grants", out.grants)
      .field("enabled", out.enabled)
      .finish();
}

ReadError check_server_record(const json& value) {
  Server ignored;
  return read_value(value, ignored);
}

ReadError check_grant_record(const json& value) {
  Grant ignored;
  return read_value(value, ignored);
}

ordered_json serialize_external_config(const Config& config) { return config_value<ordered_json>(config); }

json external_config_value(const Config& config) { return config_value<json>(config); }

json mcp_servers_value(const std::vector<Server>& servers) {
  json value = json::array();
  for (const Server& server : servers) value.push_back(server_value<json>(server));
  return value;
}

ApprovalSender& ApprovalSender::operator=(ApprovalSender&& other) noexcept {
  if (this == &other) return *this;
  close();
  channel_ = std::move(other.channel_);
  return *this;
}

bool ApprovalSender::send(bool allowed) {
  const std::shared_ptr<ApprovalChannel> channel = std::move(channel_);
  if (!channel) return false;
  std::lock_guard<std::mutex> hold(channel->mutex);
  channel->closed = true;
  if (channel->receiver_gone) return false;
  channel->decision = allowed;
  channel->changed.notify_all();
  return true;
}

void ApprovalSender::close() {
  const std::shared_ptr<ApprovalChannel> channel = std::move(channel_);
  if (!channel) return;
  std::lock_guard<std::mutex> hold(channel->mutex);
  channel->closed = true;
  channel->changed.notify_all();
}

std::filesystem::path external_file(const std::filesystem::path& folder) { return folder / "external.json"; }

std::optional<std::string> load_external_config(const std::filesystem::path& folder,
                                                std::shared_ptr<ExternalState>& out) {
  Config config;
  std::string bytes;
  bool missing = false;
  if (auto error = read_whole_file(external_file(folder), bytes, missing)) {
    if (!missing) return error;
  } else {
    // The parser's and the reader's reasons are dropped: the user can do
    // nothing with them but repair or remove the file.
    json value;
    if (parse_json(bytes, value) || read_value(value, config))
      return host_message("host.toolsBroken", locale_current_id());
  }
  auto state = std::make_shared<ExternalState>(folder);
  state->config = std::move(config);
  out = std::move(state);
  return std::nullopt;
}

}  // namespace tovel
