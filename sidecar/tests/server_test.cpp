// The protocol loop in this process, with methods of the test's own that
// look at what a handler gets: its configuration snapshot and its calls to
// the host.
#include "harness.hpp"
#include "rpc/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <memory>
#include <unistd.h>

namespace {

using harness::json;
using harness::LineReader;
using namespace std::chrono_literals;

// Runs the loop on a second thread between two pipes: the test writes to to_server_[1] and reads
// from from_server_[0], and the server has the other two ends. start() does not send "initialize",
// so a test that needs a configuration sends it itself.
class ServerRig {
 public:
  ServerRig() {
    if (pipe2(to_server_, O_CLOEXEC) || pipe2(from_server_, O_CLOEXEC)) ADD_FAILURE() << "pipe";
    server_ = std::make_unique<sidecar::Server>(to_server_[0], from_server_[1], sidecar::TestMode{});
    out_ = std::make_unique<LineReader>(from_server_[0]);
  }
  ~ServerRig() {
    // The loop has to be joined before the read end is closed and before server_ is destroyed, as
    // the thread uses both until it returns.
    finish();
    ::close(from_server_[0]);
  }

  sidecar::Server& server() { return *server_; }
  LineReader& out() { return *out_; }
  void start() {
    thread_ = std::thread([this] { status_ = server_->run(); });
  }
  void send(const json& message) {
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // added newline is the one that ends the message.
    std::string line = message.dump() + "\n";
    ASSERT_EQ(::write(to_server_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::optional<json> call(const json& id, const std::string& method, const json& params = nullptr) {
    send(harness::request(id, method, params));
    return harness::read_answer(*out_, id);
  }
  // Ends the input and waits for the loop; returns its status.
  int finish() {
    // Closing the write end gives the loop its end of input, without which the join below would
    // wait for ever. The -1 keeps a second call from closing a descriptor number that may have
    // been reused, since the destructor calls finish() again after a test has done so.
    if (to_server_[1] >= 0) {
      ::close(to_server_[1]);
      to_server_[1] = -1;
    }
    if (thread_.joinable()) thread_.join();
    ::close(to_server_[0]);
    to_server_[0] = -1;
    // Read after the join, so the loop thread's write to status_ is complete. It stays -1 if the
    // loop was never started.
    return status_;
  }

 private:
  int to_server_[2] = {-1, -1};
  int from_server_[2] = {-1, -1};
  std::unique_ptr<sidecar::Server> server_;
  std::unique_ptr<LineReader> out_;
  std::thread thread_;
  int status_ = -1;
};

TEST(Server, RunningRequestKeepsTheConfigurationItStartedWith) {
  ServerRig rig;
  // Declared after the rig, so it is destroyed first. If the test leaves early, the broken promise
  // releases the waiting handler, and the rig's destructor can then join the loop.
  std::promise<void> go;
  // Shared, because "peek" is called three times and waits on the same gate each time; once it is
  // open, later calls pass straight through.
  std::shared_future<void> gate = go.get_future().share();
  rig.server().add_method("peek", [gate](sidecar::Request& request, sidecar::Server&) {
    gate.wait();
    return sidecar::Reply::ok(*request.config);
  });
  rig.start();
  EXPECT_EQ(rig.call(0, "initialize", {{"a", 1}, {"nested", {{"x", 1}}}}).value()["result"], json({{"ready", true}}));
  rig.send(harness::request(1, "peek"));
  // Request 1 is still held at the gate, so this answer shows that the configuration was replaced
  // while an earlier request was running.
  EXPECT_EQ(rig.call(2, "configure", {{"b", 2}}).value()["result"], nullptr);
  go.set_value();
  EXPECT_EQ(harness::read_answer(rig.out(), 1).value()["result"], json({{"a", 1}, {"nested", {{"x", 1}}}}));
  // The swap is whole: nothing of the old configuration is merged in.
  EXPECT_EQ(rig.call(3, "peek").value()["result"], json({{"b", 2}}));

  // Parameters that are not an object are refused, and the next "peek" shows that the
  // configuration in force is left as it was.
  json refused = rig.call(4, "configure", "not an object").value();
  EXPECT_EQ(refused["error"]["code"], sidecar::kInvalidParams);
  EXPECT_EQ(rig.call(5, "peek").value()["result"], json({{"b", 2}}));
}

// "ask" passes its params."n" to host.time and answers with what the host
// said; its own time limit comes from params."timeoutMs".
void add_ask(sidecar::Server& server) {
  server.add_method("ask", [](sidecar::Request& request, sidecar::Server& self) {
    auto limit = std::chrono::milliseconds(request.params.value("timeoutMs", 5000));
    sidecar::HostAnswer answer =
        self.host().call("host.time", {{"n", request.params.value("n", 0)}}, limit, request.cancel.get());
    return answer.ok ? sidecar::Reply::ok(answer.result) : sidecar::Reply::fail(answer.error);
  });
}

json read_host_request(LineReader& out) {
  std::optional<std::string> line = out.next();
  // A null value makes the callers' checks on "method" fail, where parsing a missing line could
  // not.
  if (!line) return nullptr;
  return json::parse(*line);
}

TEST(Server, HostAnswersReachTheirOwnCallersOnly) {
  ServerRig rig;
  add_ask(rig.server());
  rig.start();
  rig.send(harness::request(1, "ask", {{"n", 1}}));
  rig.send(harness::request(2, "ask", {{"n", 2}}));
  // The two requests may reach the host in either order, so the ids are filed under n and not by
  // arrival.
  std::map<int, json> host_ids;  // n -> the id the side-car chose
  for (int i = 0; i < 2; ++i) {
    json asked = read_host_request(rig.out());
    ASSERT_EQ(asked["method"], "host.time");
    ASSERT_EQ(asked["jsonrpc"], "2.0");
    host_ids[asked["params"]["n"].get<int>()] = asked["id"];
  }
  ASSERT_EQ(host_ids.size(), 2u);
  ASSERT_NE(host_ids[1], host_ids[2]);

  // Answers that match nobody: the id as a string, and an id never sent.
  rig.send({{"jsonrpc", "2.0"}, {"id", host_ids[2].dump()}, {"result", "wrong"}});
  rig.send({{"jsonrpc", "2.0"}, {"id", 987654}, {"result", "wrong"}});
  // Answered in the reverse order, and one with an error, so that a mix-up between the two callers
  // would show.
  rig.send({{"jsonrpc", "2.0"}, {"id", host_ids[2]}, {"error", {{"code", -32004}, {"message", "会话已结束"}}}});
  rig.send({{"jsonrpc", "2.0"}, {"id", host_ids[1]}, {"result", 1700000000000}});

  auto answers = harness::read_answers(rig.out(), {1, 2});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers["2"]["error"]["message"], "会话已结束");
  EXPECT_EQ(answers["1"]["result"], 1700000000000);
}

TEST(Server, HostCallEndsOnTimeoutCancelAndInputEnd) {
  ServerRig rig;
  add_ask(rig.server());
  rig.start();

  rig.send(harness::request(1, "ask", {{"timeoutMs", 100}}));
  // Kept so that the answer can be sent after the call has already timed out.
  json late_id = read_host_request(rig.out())["id"];
  EXPECT_EQ(harness::read_answer(rig.out(), 1).value()["error"]["message"], "timeout");
  rig.send({{"jsonrpc", "2.0"}, {"id", late_id}, {"result", 1}});  // too late: dropped

  auto started = std::chrono::steady_clock::now();
  rig.send(harness::request(2, "ask", {{"timeoutMs", 20000}, {"token", "turn-7"}}));
  // Waiting for the host request makes sure that the call is under way before the cancel is sent.
  read_host_request(rig.out());
  rig.send(harness::request(3, "cancel", {{"token", "turn-7"}}));
  auto answers = harness::read_answers(rig.out(), {2, 3});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers["3"]["result"], nullptr);
  EXPECT_EQ(answers["2"]["error"]["message"], "stopped");
  // The call's own limit is 20 seconds, so ending within 2 shows that the cancel ended it and not
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  rig.send(harness::request(4, "ask", {{"timeoutMs", 20000}}));
  read_host_request(rig.out());
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.finish(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The loop has returned by now, but the answer it wrote is still in the pipe, whose read end
  // stays open until the rig is destroyed.
  EXPECT_EQ(harness::read_answer(rig.out(), 4).value()["error"]["message"], "stopped");
}

}  // namespace
