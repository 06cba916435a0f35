// The built side-car in its normal mode, driven through its pipes.
#include "app/methods.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::json;
using harness::SidecarProcess;
using namespace std::chrono_literals;

// The answers are compared byte for byte, which works because nlohmann::json writes object keys in
// sorted order: id, jsonrpc, result.
TEST(Protocol, AnswersInitializeAndPingWithExactLines) {
  SidecarProcess sidecar;
  auto started = std::chrono::steady_clock::now();
  sidecar.send(harness::request(0, "initialize", {{"apiKey", ""}, {"enabled", true}}));
  EXPECT_EQ(sidecar.out().next(), R"({"id":0,"jsonrpc":"2.0","result":{"ready":true}})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The same kind of request with its members in another order, null params and a CRLF ending; the
  // carriage return must not spoil the parse.
  sidecar.send_raw(R"({"method":"ping","id":1,"params":null,"jsonrpc":"2.0"})" "\r\n");
  EXPECT_EQ(sidecar.out().next(), R"({"id":1,"jsonrpc":"2.0","result":"pong"})");
}

// Reads the /proc link that names what a process has open at a descriptor. readlink adds no
// terminator, so the string is built from the returned length; a failed read gives an empty
// string.
std::string fd_target(pid_t pid, int fd) {
  char target[256] = {};
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Whatever a library prints to descriptor 1 must land on standard error,
// never among the protocol lines.
TEST(Protocol, DescriptorOneIsStandardError) {
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  std::string one = fd_target(sidecar.pid(), 1);
  // Two failed lookups would both be empty and compare equal, so the first must be known to have
  // worked.
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one, fd_target(sidecar.pid(), 2));
}

// Lines that cannot be read get the parse error, requests without a method
// the invalid-request error; other lines that are no requests get no answer;
// none of them disturbs the requests around them, and everything written
// back is a JSON-RPC line.
TEST(Protocol, AnswersUnreadableLinesAndWritesOnlyProtocolLines) {
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // The id is passed as JSON text and pasted in unquoted, so "null" and "5" become null and 5.
  auto invalid = [](const std::string& id) {
    return R"({"error":{"code":-32600,"message":"Invalid Request"},"id":)" + id + R"(,"jsonrpc":"2.0"})";
  };
  // Four lines: two are parse errors ("plain words" and the unterminated object), and the two
  // blank ones between them get no answer.
  sidecar.send_raw("plain words\n\n\r\n{\"unterminated\":\n");
  // The byte 0x28 cannot follow 0xC3 in UTF-8, so this is a parse error despite the matching
  // quotes.
  sidecar.send_raw("\"\xC3\x28\"\n");
  // The brackets balance, yet the expected answer is a parse error: nesting this deep is refused
  // while the process goes on serving.
  sidecar.send_raw(std::string(200000, '[') + std::string(200000, ']') + "\n");
  sidecar.send_raw("[1]\n");
  sidecar.send({{"jsonrpc", "2.0"}, {"id", 5}});
  sidecar.send({{"jsonrpc", "2.0"}, {"id", 6}, {"method", 7}});
  // An object is no valid id, so the error is sent with a null id instead of echoing it.
  sidecar.send({{"jsonrpc", "2.0"}, {"id", {{"no", "id"}}}, {"params", 1}});
  sidecar.send({{"jsonrpc", "1.0"}, {"id", 2}, {"method", "ping"}});
  sidecar.send({{"jsonrpc", "2.0"}, {"method", "ping"}});  // a notification: nothing to answer
  sidecar.send({{"jsonrpc", "2.0"}, {"id", 3}, {"result", "an answer to nothing"}});
  std::vector<std::string> skipped;
  // The ping marks the end of the batch: whatever was written before its answer lands in
  // `skipped`. An answer to the "1.0" request, the notification or the stray result would show up
  // there as an extra line.
  EXPECT_EQ(sidecar.call(4, "ping", nullptr, &skipped).value()["result"], "pong");
  // Four parse errors first, then the array, ids 5 and 6, and the object id, in the order they
  // were sent.
  const std::vector<std::string> errors = {parse_error, parse_error, parse_error, parse_error,
                                           invalid("null"), invalid("5"), invalid("6"), invalid("null")};
  EXPECT_EQ(skipped, errors);

  sidecar.send(harness::request("text id", "ping"));
  EXPECT_EQ(harness::read_answer(sidecar.out(), "text id").value()["result"], "pong");
  sidecar.close_stdin();
  // Closing the input lets the process finish, so this drains what is left. The loop also stops
  // when next() yields nothing for another reason, hence the check of ended() after it.
  while (auto line = sidecar.out().next()) {
    // With exceptions off, bad JSON gives a discarded value; is_object() is then false and the
    // member lookup is not reached.
    json message = json::parse(*line, nullptr, false);
    EXPECT_TRUE(message.is_object() && message["jsonrpc"] == "2.0") << *line;
  }
  EXPECT_TRUE(sidecar.out().ended());
  EXPECT_EQ(sidecar.wait_exit(), 0);
}

TEST(Protocol, UnknownAndTestOnlyMethodsAreNotFound) {
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  int id = 1;
  // "Ping" shows that names are case-sensitive. The error message has to repeat the name that was
  // asked for.
  for (const char* method : {"nope", "Ping", "echo", "sleep", "flood", "exit", "env"}) {
    json answer = sidecar.call(id++, method, json::object()).value();
    EXPECT_EQ(answer["error"]["code"], -32601) << method;
    EXPECT_NE(answer["error"]["message"].get<std::string>().find(method), std::string::npos) << method;
  }
}

TEST(Protocol, SpeechMethodsCheckTheirParamsAndAStopIsAnnounced) {
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  // In order: no text, no speech settings, a provider in the wrong letter case, no voice, and an
  // unknown provider in the catalogue request.
  const std::vector<std::pair<std::string, json>> refused = {
      {"speak", json::object()},
      {"speak", {{"text", "hi"}}},
      {"speak", {{"text", "hi"}, {"speak", {{"provider", "OpenAI"}, {"apiKey", "k"}, {"voice", "alloy"}}}}},
      {"speak", {{"text", "hi"}, {"speak", {{"provider", "openai"}, {"apiKey", "k"}}}}},
      {"voice_catalog", {{"provider", "nobody"}}},
  };
  int id = 1;
  for (const auto& [method, params] : refused)
    EXPECT_EQ(sidecar.call(id++, method, params).value()["error"]["code"], -32602) << params.dump();
  std::vector<std::string> skipped;
  // The stop succeeds with nothing being spoken, and its notification is written before the
  // answer, which is why it turns up in `skipped`.
  EXPECT_EQ(sidecar.call(id, "speech_stop", json::object(), &skipped).value()["result"], nullptr);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(json::parse(skipped[0]), (json{{"jsonrpc", "2.0"}, {"method", "speech.stop"}, {"params", json::object()}}));
}

TEST(Protocol, CancelAndConfigureCheckTheirParams) {
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  // A token that matches no running call is no error, so a cancel that comes too late does no
  // harm; leaving the token out is one.
  EXPECT_EQ(sidecar.call(1, "cancel", {{"token", "nobody"}}).value()["result"], nullptr);
  EXPECT_EQ(sidecar.call(2, "cancel", json::object()).value()["error"]["code"], -32602);
  EXPECT_EQ(sidecar.call(3, "configure", {{"apiKey", "k"}}).value()["result"], nullptr);
  EXPECT_EQ(sidecar.call(4, "configure", json::array()).value()["error"]["code"], -32602);
  // Wrong types at the top level, inside "search" and inside an entry of "fallbacks", plus a
  // negative limit. The message must begin with the method and an opening backquote.
  const json wrong[] = {
      {{"baseUrl", 5}, {"apiKey", json::array()}},
      {{"canSee", "yes"}},
      {{"dailyLimit", -1}},
      {{"search", {{"apiKey", 1}}}},
      {{"fallbacks", {{{"model", false}}}}},
      {{"fallbacks", "x"}},
      {{"toolCheck", 1}},
  };
  int id = 5;
  for (const json& config : wrong) {
    json answer = sidecar.call(id++, "configure", config).value();
    EXPECT_EQ(answer["error"]["code"], -32602) << config;
    EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("configure: `")) << answer;
  }
  // The accepted neighbours of the refused values: a null "search" and a daily limit of 0, where
  // -1 was refused.
  EXPECT_EQ(sidecar.call(id++, "configure", {{"baseUrl", "http://x"}, {"search", nullptr}, {"dailyLimit", 0}})
                .value()["result"],
            nullptr);
}

TEST(Protocol, ExitsWithZeroWhenInputEnds) {
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize());
  sidecar.close_stdin();
  EXPECT_EQ(sidecar.wait_exit(2s), 0);
  EXPECT_FALSE(sidecar.out().next(1s));
}

// Runs the binary through the shell and returns its exit code with its standard output; standard
// error is thrown away. The arguments are pasted in unquoted, so the shell splits them. A process
// ended by a signal reports -1.
std::pair<int, std::string> run_with_args(const std::string& args) {
  std::string command = std::string(SIDECAR_BIN) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  // Called after the pipe has been read to its end, so the child can finish writing; the result is
  // a wait status that still has to be decoded.
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Protocol, HelpAndVersionPrintAndExit) {
  auto [help_status, help] = run_with_args("--help");
  EXPECT_EQ(help_status, 0);
  EXPECT_NE(help.find("Usage: ruvareriv-izazo"), std::string::npos);
  EXPECT_NE(help.find("speak, speech_stop and voice_catalog"), std::string::npos);
  auto [version_status, version] = run_with_args("--version");
  EXPECT_EQ(version_status, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(version.rfind("ruvareriv-izazo ", 0), 0u);
  auto [bad_status, bad_out] = run_with_args("--bogus");
  EXPECT_EQ(bad_status, 2);
  // Standard error is dropped by the helper, so this shows that a bad option leaves standard
  // output empty for whoever reads it.
  EXPECT_TRUE(bad_out.empty());
}

}  // namespace
