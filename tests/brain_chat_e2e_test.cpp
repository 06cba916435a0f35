// The whole road of one chat request: the host's supervisor starts the real
// side-car with the settings, the side-car streams from a fake model service
// on 127.0.0.1, its notifications reach the windows as brain-event, the
// answer comes back as the request's result, and the tokens land in the
// usage database.
#include "brain_start.hpp"

#include "brain_client.hpp"
#include "brain_test_support.hpp"
#include "companion.hpp"
#include "companion_fixture.hpp"
#include "platform/credentials.hpp"
#include "platform/hotkeys.hpp"
#include "platform/shell_headless.hpp"
#include "states.hpp"
#include "usage.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// Answers one POST with a server-sent event stream of `events`, a pause
// before each, and keeps the request it read.
class OneStreamServer {
 public:
  explicit OneStreamServer(std::vector<std::string> events) : events_(std::move(events)) {
    listen_fd_ = brain_test::listen_on_loopback(4, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneStreamServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  std::string request() {
    std::lock_guard<std::mutex> hold(mutex_);
    return request_;
  }

 private:
  void serve() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string buffer;
    char chunk[8192];
    std::size_t end = std::string::npos;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string lower_head = [&] {
      std::string head = buffer.substr(0, end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return head;
    }();
    const std::size_t at = lower_head.find("content-length:");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(lower_head.substr(at + 15));
    while (end != std::string::npos && buffer.size() < end + 4 + length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      request_ = buffer;
    }
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    for (const std::string& event : events_) {
      std::this_thread::sleep_for(20ms);
      out = "data: " + event + "\n\n";
      ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    out = "data: [DONE]\n\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    ::close(fd);
  }

  std::vector<std::string> events_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string request_;
};

std::string delta_event(const std::string& text) {
  return json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

// The assistant's application with a hidden bubble and the companion as
// start-up loads it.
class BrainChatEndToEnd : public companion_test::CompanionApp {
 protected:
  BrainChatEndToEnd() : CompanionApp(companion_test::config_with_bubble(false)) {}

  void SetUp() override {
    CompanionApp::SetUp();
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded), std::nullopt);
    companion_ = &app_.manage<Companion>(std::move(loaded));
  }

  std::vector<json> brain_events(const std::string& method) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "*" && event.event == "brain-event" && event.payload.value("method", "") == method)
        found.push_back(event.payload["params"]);
    return found;
  }
};

TEST_F(BrainChatEndToEnd, AChatStreamsAsBrainEventsThenAnswers) {
  OneStreamServer service({delta_event("Hel"), delta_event("lo!"),
                           json{{"choices", json::array()},
                                {"usage", {{"prompt_tokens", 30}, {"completion_tokens", 4}}}}
                               .dump()});
  CompanionSettings record;
  record.enabled = true;
  record.language = "en";
  record.service = "custom";
  record.baseUrl = service.url();
  record.model = "e2e-model";
  record.protocol = "openai-completions";
  record.credentialRef = "none";
  {
    std::lock_guard<std::mutex> change(companion_->change_lock);
    ASSERT_EQ(brain_start(*companion_, app_, record, "sk-e2e-2718"), std::nullopt);
  }
  BrainClient client;
  ASSERT_EQ(companion_brain(*companion_, client), std::nullopt);

  const json params = {{"text", "hello"},
                       {"token", "e2e-turn"},
                       {"topic", 1},
                       {"timeNote", ""},
                       {"history", json::array()},
                       {"pet", {{"displayName", "Motu"}, {"description", ""}, {"personality", nullptr}}},
                       {"sections", {{"profile", ""}, {"user", ""}, {"notes", ""}, {"catalog", ""}}},
                       {"petActions", json::array()},
                       {"forceSearch", false}};
  BrainResult answer = brain_request(client, "chat", params);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["text"], "Hello!");
  EXPECT_TRUE(answer.value["petAction"].is_null());

  // Every delta went out as brain-event before the answer came back.
  std::string streamed;
  for (const json& delta : brain_events("chat.delta")) {
    EXPECT_EQ(delta["token"], "e2e-turn");
    streamed += delta["delta"].get<std::string>();
  }
  EXPECT_EQ(streamed, "Hello!");
  EXPECT_EQ(brain_events("usage.changed").size(), 1u);

  // The service got the key and the model of the settings.
  const std::string sent = service.request();
  EXPECT_NE(sent.find("Bearer sk-e2e-2718"), std::string::npos);
  EXPECT_NE(sent.find("\"model\":\"e2e-model\""), std::string::npos);

  // host.usage reached the day's row of the usage database.
  json summary;
  ASSERT_EQ(usage_summary(companion_->brain_dir, summary), std::nullopt);
  EXPECT_EQ(summary["today"]["tokens"], 34);
}

}  // namespace
}  // namespace tovel
