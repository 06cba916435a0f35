// The whole road of one chat request: the host's supervisor starts the real
// side-car with the settings, the side-car streams from a fake model service
// on 127.0.0.1, its notifications reach the windows as brain-event, the
// answer comes back as the request's result, and the tokens land in the
// usage database.
#include "brain/start.hpp"

#include "app/app_setup.hpp"
#include "brain/client.hpp"
#include "brain/test_support.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/fake_model_service.hpp"
#include "platform/credentials.hpp"
#include "platform/hotkeys.hpp"
#include "platform/shell_headless.hpp"
#include "app/states.hpp"
#include "brain/usage.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

// The assistant's application with a hidden bubble and the companion as
// start-up loads it.
class BrainChatEndToEnd : public companion_test::CompanionApp {
 protected:
  BrainChatEndToEnd() : CompanionApp(companion_test::config_with_bubble(false)) {}

  void SetUp() override {
    CompanionApp::SetUp();
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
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
  brain_test::FakeModelService service([](const std::string&) {
    brain_test::ServiceReply reply;
    reply.stream = true;
    reply.events = {brain_test::completion_delta("Hel"), brain_test::completion_delta("lo!"),
                    brain_test::completion_usage(30, 4)};
    return reply;
  });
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
  ASSERT_EQ(service.requests().size(), 1u);
  const std::string sent = service.requests()[0];
  EXPECT_NE(sent.find("Bearer sk-e2e-2718"), std::string::npos);
  EXPECT_NE(sent.find("\"model\":\"e2e-model\""), std::string::npos);

  // host.usage reached the day's row of the usage database.
  json summary;
  ASSERT_EQ(usage_summary(companion_->brain_dir, summary), std::nullopt);
  EXPECT_EQ(summary["today"]["tokens"], 34);
}

}  // namespace
}  // namespace tovel
