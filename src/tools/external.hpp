// The user's own MCP servers, which of them are switched on, and the tool
// uses allowed for good: external.json in the companion's folder, read once
// when the companion loads and afterwards kept in memory as the only truth.
// Every change writes the whole file again.
#pragma once

#include "brain/host_context.hpp"
#include "core/json_io.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovel {

// One MCP server: an HTTP(S) endpoint, or a local program with arguments
// when `url` holds no "://". Two servers are the same only when all three
// fields are equal.
struct Server {
  std::string name;
  std::string url;
  std::vector<std::string> args;

  bool operator==(const Server&) const = default;
};

// One tool use allowed without asking.
struct Grant {
  Server server;
  std::string tool;

  bool operator==(const Grant&) const = default;
};

struct Config {
  std::vector<Server> servers;  // in the order the user added them
  std::vector<Grant> grants;
  std::vector<Server> enabled;  // full copies of the servers switched on
};

// Readers for the file, command arguments and side-car parameters alike:
// object or array form; unknown keys are refused in a Server and skipped
// elsewhere.
ReadError read_value(const json& value, Server& out);
ReadError read_value(const json& value, Grant& out);
ReadError read_value(const json& value, Config& out);

// The command arguments' checks of the two records.
ReadError check_server_record(const json& value);
ReadError check_grant_record(const json& value);

// The file form's value (keys in writing order), for write_json_atomic.
ordered_json serialize_external_config(const Config& config);
// The same value as a command reply.
json external_config_value(const Config& config);

// "mcpServers" of a chat request: one {name, url, args} per server, in order.
json mcp_servers_value(const std::vector<Server>& servers);

// The one-shot channel of a pending approval. The waiting request keeps the
// channel; the table entry keeps the sender, and dropping the sender closes
// the channel, which the waiter reads as "not allowed".
struct ApprovalChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> decision;
  bool closed = false;         // the sender was dropped
  bool receiver_gone = false;  // the waiter stopped waiting
};

class ApprovalSender {
 public:
  explicit ApprovalSender(std::shared_ptr<ApprovalChannel> channel) : channel_(std::move(channel)) {}
  ~ApprovalSender() { close(); }
  ApprovalSender(ApprovalSender&& other) noexcept = default;
  ApprovalSender& operator=(ApprovalSender&& other) noexcept;
  ApprovalSender(const ApprovalSender&) = delete;
  ApprovalSender& operator=(const ApprovalSender&) = delete;

  // Hands the decision to the waiter and closes the channel; false when the
  // waiter no longer waits.
  bool send(bool allowed);
  // Whether this sender feeds `channel`.
  bool feeds(const ApprovalChannel& channel) const { return channel_.get() == &channel; }

 private:
  void close();
  std::shared_ptr<ApprovalChannel> channel_;
};

// One question waiting for the user, keyed by the side-car's ticket.
struct PendingApproval {
  ApprovalSender reply;
  std::string token;
  Grant grant;
  std::chrono::steady_clock::time_point deadline;
};

// The tool state of the process, held by the HostContext. Lock order: the
// configuration lock, then the pending-approval lock, never the reverse.
struct ExternalState {
  explicit ExternalState(std::filesystem::path dir) : folder(std::move(dir)) {}

  const std::filesystem::path folder;  // holds external.json

  std::mutex config_mutex;
  Config config;

  std::mutex pending_mutex;
  std::unordered_map<std::string, PendingApproval, SeededHash, std::equal_to<>> pending;
};

std::filesystem::path external_file(const std::filesystem::path& folder);

// Reads external.json of `folder`; a missing file is an empty Config. Fails
// with the system's text when the file cannot be read and with
// host.toolsBroken when its content breaks the rules; `out` is set only on
// success.
std::optional<std::string> load_external_config(const std::filesystem::path& folder,
                                                std::shared_ptr<ExternalState>& out);

}  // namespace tovel
