// A client of the Model Context Protocol: one session with one tool server,
// either a local program we start (its standard streams carry the messages,
// one per line) or a remote Streamable HTTP endpoint. Sessions are kept
// between turns and closed when the host says the server is gone.
#pragma once

#include "core/cancel.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sidecar::mcp {

class StdioLink;
class HttpLink;

// A server as the host names it: `url` is an http(s) address (it holds
// "://") or the program to start with `args`. `key` is the bearer key of a
// catalogue tool.
struct ServerRecord {
  std::string name;
  std::string url;
  std::vector<std::string> args;
  std::string key;

  bool remote() const { return url.find("://") != std::string::npos; }
  bool operator==(const ServerRecord&) const = default;
};

struct ToolInfo {
  std::string name;
  std::string description;
  nlohmann::json input_schema;  // always an object schema
};

// What a call of a tool gave: the text for the model, or why it failed.
struct CallOutcome {
  bool ok = false;
  std::string text;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Starts or reaches the server and completes the handshake; nullptr, with
  // `error` set, when it cannot.
  static std::shared_ptr<Session> open(const ServerRecord& record, CancelToken* cancel, std::string& error);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const ServerRecord& record() const { return record_; }
  bool alive() const;

  std::optional<std::vector<ToolInfo>> list_tools(CancelToken* cancel, std::string& error);
  CallOutcome call_tool(const std::string& name, const nlohmann::json& arguments, CancelToken* cancel);

  // Ends the session: a program is asked to end and then made to, a remote
  // session is deleted. Calls that still wait fail.
  void close();

 private:
  explicit Session(ServerRecord record);
  bool handshake(CancelToken* cancel, std::string& error);
  // The result of one request, or nothing with `error` set.
  std::optional<nlohmann::json> request(const std::string& method, nlohmann::json params,
                                        std::chrono::milliseconds timeout, CancelToken* cancel, std::string& error);
  // A remote server has `timeout` and `cancel` to take it.
  void notify(const std::string& method, nlohmann::json params, std::chrono::milliseconds timeout,
              CancelToken* cancel);

  const ServerRecord record_;
  std::unique_ptr<StdioLink> stdio_;
  std::unique_ptr<HttpLink> http_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The kept session for `record`, opened when there is none or the one kept
// has ended.
std::shared_ptr<Session> connect(const ServerRecord& record, CancelToken* cancel, std::string& error);
// Closes every kept session of the server called `name`.
void disconnect(const std::string& name);
// Closes every kept session; at the side-car's end.
void disconnect_all();

// The text a tool's result gives the model: its text content, with a note
// for pictures and other content.
std::string result_text(const nlohmann::json& result);

}  // namespace sidecar::mcp
