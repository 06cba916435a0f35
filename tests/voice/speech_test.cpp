#include "voice/speech.hpp"

#include "brain/api_keys.hpp"
#include "brain/events.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/fake_model_service.hpp"
#include "pets/pet_fixtures.hpp"
#include "test_files.hpp"
#include "voice/voice.hpp"
#include "voice/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using companion_test::CompanionFixture;

const json kPetStop = {{"method", "speech.stop"}, {"params", json::object()}};

class VoiceSpeechTest : public CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    companion_with(companion_settings_default());
    WindowConfig pet;
    pet.label = "pet";
    pet.url = "index.html?pet";
    ASSERT_EQ(create_window(pet), std::nullopt);
    speech_streaming.store(false);
  }
  void TearDown() override {
    speech_streaming.store(false);
    CompanionFixture::TearDown();
  }

  fs::path voice_file() const { return brain_dir() / "voice.json"; }

  CommandResult run(CommandHandler handler, const char* name, const json& args = json::object(),
                    const char* window = "nesto") {
    CommandCall call{app_, name, window, args};
    return handler(call);
  }
  CommandResult save_voice(const json& voice) { return run(cmd_save_voice, "save_voice", {{"voice", voice}}); }
  CommandResult save_key(const std::string& provider, const std::string& key) {
    return run(cmd_save_voice_key, "save_voice_key", {{"provider", provider}, {"key", key}});
  }
  // A voice the side-car could speak with, the key saved second as the hub
  // does, and speech switched on or off.
  void make_ready(bool enabled, const json& extra = json::object()) {
    json voice = {{"provider", "openai"}, {"voice", "alloy"}};
    voice.update(extra);
    ASSERT_TRUE(save_voice(voice).ok);
    ASSERT_TRUE(save_key("openai", "sk-voice").ok);
    ASSERT_TRUE(run(cmd_set_voice_enabled, "set_voice_enabled", {{"on", enabled}}).ok);
  }

  std::vector<json> pet_speech() {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "pet" && event.event == "speech") found.push_back(event.payload);
    return found;
  }
};

TEST_F(VoiceSpeechTest, SpeakBlockCarriesTheKeyAndOnlyTheFieldsThatAreSet) {
  make_ready(true, {{"model", "tts-1"}, {"instructions", " calm "}, {"voiceLabel", "Alloy"}});
  EXPECT_EQ(speech_params(brain_dir(), false),
            (json{{"provider", "openai"},
                  {"apiKey", "sk-voice"},
                  {"voice", "alloy"},
                  {"model", "tts-1"},
                  {"instructions", " calm "}}));
}

TEST_F(VoiceSpeechTest, NoSpeakBlockUnlessOnAndReadyWithAReadableKey) {
  make_ready(false);
  EXPECT_EQ(speech_params(brain_dir(), false), std::nullopt);
  EXPECT_NE(speech_params(brain_dir(), true), std::nullopt);  // the voice test still speaks

  ASSERT_TRUE(save_voice({{"provider", "aliyun"}, {"voice", "longxiaochun"}}).ok);
  EXPECT_EQ(speech_params(brain_dir(), true), std::nullopt) << "the key belongs to another provider";

  ASSERT_TRUE(save_voice({{"provider", "openai"}}).ok);
  EXPECT_EQ(speech_params(brain_dir(), true), std::nullopt) << "no voice chosen";

  ASSERT_TRUE(save_voice({{"provider", "openai"}, {"voice", "alloy"}}).ok);
  headless::set_credentials_unavailable(true);
  EXPECT_EQ(speech_params(brain_dir(), true), std::nullopt) << "credential store unavailable";
  headless::set_credentials_unavailable(false);

  // Deleted outside the program: the entry of keys stays, the key reads empty.
  for (const auto& [account, secret] : headless::stored_credentials(kKeyService))
    credential_delete(kKeyService, account);
  EXPECT_EQ(speech_params(brain_dir(), true), std::nullopt);
  CommandResult test = run(cmd_test_voice, "test_voice");
  EXPECT_EQ(test.value, host_message("host.voiceSetup"));
}

TEST_F(VoiceSpeechTest, TestVoiceNeedsSetUpAndReportsTheSideCarsFailure) {
  CommandResult unset = run(cmd_test_voice, "test_voice");
  EXPECT_FALSE(unset.ok);
  EXPECT_EQ(unset.value, host_message("host.voiceSetup"));

  // Speech switched off, no side-car running: the speak request cannot go.
  make_ready(false);
  CommandResult no_brain = run(cmd_test_voice, "test_voice");
  EXPECT_FALSE(no_brain.ok);
  EXPECT_EQ(no_brain.value, "disabled");
}

TEST_F(VoiceSpeechTest, GreetingUsesTheCurrentPetsName) {
  EXPECT_EQ(voice_greeting(app_), "Hi, I'm Tovel.");
  ASSERT_EQ(update_settings(app_.state<State>(), [](Settings& s) { s.activeId = "ghost"; }), std::nullopt);
  EXPECT_EQ(voice_greeting(app_), "Hi, I'm Tovel.") << "a pet that does not load";
  fixtures::install_test_pet(data_dir(), "mochi");
  ASSERT_EQ(update_settings(app_.state<State>(), [](Settings& s) { s.activeId = "mochi"; }), std::nullopt);
  EXPECT_EQ(voice_greeting(app_), "Hi, I'm mochi.");
}

TEST_F(VoiceSpeechTest, StopSilencesThePetAndAsksTheSideCarOnlyWhileItStreams) {
  // Nothing streamed: no request, so the missing side-car does not matter.
  CommandResult idle = run(cmd_stop_speech, "stop_speech", json::object(), "pet");
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.value, nullptr);
  EXPECT_EQ(pet_speech(), std::vector<json>{kPetStop});

  headless::clear_events();
  speech_streaming.store(true);
  CommandResult streaming = run(cmd_stop_speech, "stop_speech", json::object(), "pet");
  EXPECT_FALSE(streaming.ok);
  EXPECT_EQ(streaming.value, "disabled");
  EXPECT_EQ(pet_speech(), std::vector<json>{kPetStop}) << "the pet is silenced first";
}

TEST_F(VoiceSpeechTest, SwitchingOffWritesStopsThenAnnounces) {
  make_ready(true);
  headless::clear_events();
  speech_streaming.store(true);

  CommandResult off = run(cmd_set_voice_enabled, "set_voice_enabled", {{"on", false}});
  ASSERT_TRUE(off.ok) << off.value;  // the unreachable side-car does not fail the switch
  EXPECT_FALSE(load_voice(brain_dir()).enabled);
  EXPECT_FALSE(off.value["enabled"]);
  EXPECT_TRUE(off.value["ready"]);
  const std::vector<headless::EmittedEvent> events = headless::events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "pet");
  EXPECT_EQ(events[0].payload, kPetStop);
  EXPECT_EQ(events[1].event, "voice-changed");
  EXPECT_EQ(events[1].payload, off.value);

  headless::clear_events();
  CommandResult on = run(cmd_set_voice_enabled, "set_voice_enabled", {{"on", true}});
  ASSERT_TRUE(on.ok);
  EXPECT_TRUE(load_voice(brain_dir()).enabled);
  EXPECT_TRUE(pet_speech().empty());
  EXPECT_EQ(events_named("voice-changed"), std::vector<json>{on.value});
}

TEST_F(VoiceSpeechTest, FailedSwitchChangesNothingElse) {
  fs::create_directories(voice_file() / "inside");
  speech_streaming.store(true);
  CommandResult off = run(cmd_set_voice_enabled, "set_voice_enabled", {{"on", false}});
  EXPECT_FALSE(off.ok);
  EXPECT_TRUE(headless::events().empty());
}

TEST_F(VoiceSpeechTest, RealSideCarFailuresReachTheCaller) {
  brain_test::FakeModelService service([](const std::string&) { return brain_test::ServiceReply{}; });
  start_brain(service.url());
  if (HasFatalFailure() || IsSkipped()) return;
  // Nothing listens on port 1: the voice service cannot be reached, and that
  // must not read as a voice that spoke, nor as a machine that is offline.
  make_ready(false, {{"baseUrl", "http://127.0.0.1:1/v1"}});
  CommandResult test = run(cmd_test_voice, "test_voice");
  EXPECT_FALSE(test.ok);
  EXPECT_EQ(test.value, "refused");
  speech_streaming.store(true);
  EXPECT_TRUE(run(cmd_stop_speech, "stop_speech").ok) << "the side-car answers a stop even with nothing to stop";
}

// ---- Keys ----

TEST_F(VoiceSpeechTest, SavedKeyIsTrimmedStoredOutsideTheFileAndAnnounced) {
  ASSERT_TRUE(save_voice({{"provider", "elevenlabs"}}).ok);
  headless::clear_events();
  CommandResult saved = save_key("elevenlabs", "  sk-eleven  ");
  ASSERT_TRUE(saved.ok) << saved.value;

  const std::string ref = load_voice(brain_dir()).keys.at("elevenlabs");
  EXPECT_TRUE(ref.starts_with("voice-elevenlabs/")) << ref;
  EXPECT_EQ(headless::stored_credentials(kKeyService), (std::map<std::string, std::string>{{ref, "sk-eleven"}}));
  EXPECT_EQ(fixtures::read(voice_file()).find("sk-eleven"), std::string::npos);
  EXPECT_TRUE(saved.value["hasKey"]);
  EXPECT_EQ(saved.value["provider"], "elevenlabs") << "saving a key changes no choice";
  EXPECT_EQ(events_named("voice-changed"), std::vector<json>{saved.value});
}

TEST_F(VoiceSpeechTest, RefusedKeysChangeNothing) {
  struct Case {
    const char* provider;
    const char* key;
    const char* message;
  };
  for (const Case& c : {Case{"openai", "", "host.validKey"}, Case{"openai", " \t\u3000", "host.validKey"},
                        Case{"ElevenLabs", "sk", "host.voiceUnknown"}, Case{"", "sk", "host.voiceUnknown"}}) {
    CommandResult refused = save_key(c.provider, c.key);
    EXPECT_FALSE(refused.ok) << c.provider;
    EXPECT_EQ(refused.value, host_message(c.message)) << c.provider;
  }
  EXPECT_FALSE(fs::exists(voice_file()));
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
  EXPECT_TRUE(headless::events().empty());
}

TEST_F(VoiceSpeechTest, SecondKeyReplacesTheFirstEverywhere) {
  make_ready(true);
  const std::string first = load_voice(brain_dir()).keys.at("openai");
  ASSERT_TRUE(save_key("openai", "sk-second").ok);
  const std::string second = load_voice(brain_dir()).keys.at("openai");
  EXPECT_NE(second, first);
  EXPECT_EQ(load_voice(brain_dir()).keys.size(), 1u);
  EXPECT_EQ(headless::stored_credentials(kKeyService), (std::map<std::string, std::string>{{second, "sk-second"}}));
  EXPECT_EQ(speech_params(brain_dir(), false).value()["apiKey"], "sk-second");
}

TEST_F(VoiceSpeechTest, FailedFileWriteKeepsThePreviousKeyInUse) {
  make_ready(true);
  const Voice before = load_voice(brain_dir());
  fs::remove(voice_file());
  fs::create_directories(voice_file() / "inside");
  headless::clear_events();

  CommandResult failed = save_key("openai", "sk-new");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(headless::events().empty());
  EXPECT_EQ(headless::stored_credentials(kKeyService).count(before.keys.at("openai")), 1u);
}

// ---- Voice lists ----

class VoiceListTest : public VoiceSpeechTest {
 protected:
  // Saved: openai at a custom address, with a stored key.
  void SetUp() override {
    VoiceSpeechTest::SetUp();
    ASSERT_TRUE(save_voice({{"provider", "openai"}, {"baseUrl", "https://tts.example.com/v1"}}).ok);
    ASSERT_TRUE(save_key("openai", "sk-stored").ok);
  }

  // The apiKey sent for the page's record, or the failure text.
  std::string sent_key(const json& page, const std::string& typed) {
    Voice voice;
    EXPECT_EQ(read_value(page, voice), std::nullopt);
    json params;
    if (auto error = voice_catalog_params(brain_dir(), voice, typed, params)) return "failed: " + *error;
    return params.at("apiKey").get<std::string>();
  }
};

TEST_F(VoiceListTest, StoredKeyTravelsOnlyWithTheSavedProviderAndAddress) {
  const std::string changed = "failed: " + host_message("host.voiceUrlChanged");
  struct Case {
    const char* what;
    json page;
    std::string typed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"saved settings", {{"provider", "openai"}, {"baseUrl", " https://tts.example.com/v1 "}}, "", "sk-stored"},
      {"typed key wins", {{"provider", "openai"}, {"baseUrl", "https://other.example.com"}}, "  sk-typed ", "sk-typed"},
      {"address changed", {{"provider", "openai"}, {"baseUrl", "https://other.example.com"}}, "", changed},
      {"address emptied", {{"provider", "openai"}, {"baseUrl", ""}}, " ", "sk-stored"},
      {"no key for provider", {{"provider", "minimax"}, {"baseUrl", "wss://other.example.com"}}, "", ""},
      {"bad record", {{"provider", "OpenAI"}}, "sk-typed", "failed: " + host_message("host.voiceUnknown")},
  };
  for (const Case& c : cases) EXPECT_EQ(sent_key(c.page, c.typed), c.expected) << c.what;
}

TEST_F(VoiceListTest, KeyOfTheProviderStaysHomeWhenAnotherProviderIsSaved) {
  ASSERT_TRUE(save_key("minimax", "sk-minimax").ok);
  ASSERT_TRUE(save_voice({{"provider", "elevenlabs"}, {"baseUrl", "wss://tts.example.com/v1"}}).ok);
  EXPECT_EQ(sent_key({{"provider", "minimax"}, {"baseUrl", "wss://tts.example.com/v1"}}, ""),
            "failed: " + host_message("host.voiceUrlChanged"));
  EXPECT_EQ(sent_key({{"provider", "minimax"}}, ""), "sk-minimax");
}

TEST_F(VoiceListTest, RequestCarriesTheCleanedRecord) {
  Voice page;
  page.provider = "volcengine";
  page.model = " seed-tts ";
  page.resourceId = " volc.service ";
  page.appId = "ignored";
  json params;
  ASSERT_EQ(voice_catalog_params(brain_dir(), page, "", params), std::nullopt);
  EXPECT_EQ(params, (json{{"provider", "volcengine"},
                          {"baseUrl", ""},
                          {"model", "seed-tts"},
                          {"resourceId", "volc.service"},
                          {"apiKey", ""}}));
}

TEST_F(VoiceListTest, OnlyTheHubMayAskAndTheOneShotFailureIsPassedOn) {
  const json args = {{"voice", {{"provider", "openai"}}}, {"key", ""}};
  CommandResult from_pet = run(cmd_list_voice_options, "list_voice_options", args, "pet");
  EXPECT_FALSE(from_pet.ok);
  EXPECT_EQ(from_pet.value, host_message("host.voiceInMain"));

  if (!brain_test::side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  // OpenAI's own voices come without a call; a service that is not there
  // fails the list with the side-car's word for it.
  CommandResult builtin = run(cmd_list_voice_options, "list_voice_options", args);
  ASSERT_TRUE(builtin.ok) << builtin.value;
  EXPECT_EQ(builtin.value["voices"][0], (json{{"id", "alloy"}, {"name", "Alloy"}}));
  const json unreachable = {{"voice", {{"provider", "minimax"}, {"baseUrl", "http://127.0.0.1:1"}}}, {"key", "sk-typed"}};
  CommandResult answer = run(cmd_list_voice_options, "list_voice_options", unreachable);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "refused");
}

}  // namespace
}  // namespace tovel
