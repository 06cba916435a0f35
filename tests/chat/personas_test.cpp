#include "chat/personas.hpp"

#include "brain/start.hpp"
#include "chat/bubble.hpp"
#include "chat/history.hpp"
#include "chat/state.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/fake_model_service.hpp"
#include "pets/library.hpp"
#include "core/text.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Repeats `piece` `count` times.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// English, with the pet "kit" installed and active, and the companion
// folder in place.
class Persona : public companion_test::CompanionApp {
 protected:
  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("en");
    fs::create_directories(brain_dir());
    install_pet("kit", "A ginger cat");
    Settings settings;
    settings.activeId = "kit";
    app_.manage<State>(data_dir(), settings);
    CompanionLoaded loaded;
    loaded.brain_dir = brain_dir();
    companion_ = &app_.manage<Companion>(std::move(loaded));
  }

  void install_pet(const std::string& id, const std::string& description) {
    fixtures::write(data_dir() / "pets" / id / "pet.json",
                    json{{"id", id}, {"displayName", id}, {"description", description}, {"spritesheetPath", "s.png"}}
                        .dump());
  }

  fs::path file() const { return personas_path(brain_dir()); }

  CommandResult get() {
    const json args = json::object();
    CommandCall call{app_, "get_persona", "nesto", args};
    return cmd_get_persona(call);
  }
  CommandResult save(const std::string& pet, const json& text) {
    const json args{{"petId", pet}, {"text", text}};
    CommandCall call{app_, "save_persona", "nesto", args};
    return cmd_save_persona(call);
  }
};

TEST_F(Persona, DefaultTextPerLanguage) {
  struct Case {
    const char* lang;
    std::size_t length;
    const char* first_line;
  };
  for (const Case& c : {Case{"zh", 340, "说话方式：\r\n"}, Case{"zh-TW", 371, "說話方式：\r\n"},
                        Case{"en", 907, "How you talk:\r\n"}, Case{"ja", 501, "話し方：\r\n"},
                        Case{"ko", 569, "말하는 방식:\r\n"}}) {
    locale_apply(c.lang);
    const std::string text = default_persona("");
    EXPECT_EQ(scalar_count(text), c.length) << c.lang;
    EXPECT_TRUE(text.starts_with(c.first_line)) << c.lang;
    EXPECT_TRUE(text.ends_with("\r\n")) << c.lang;
    EXPECT_EQ(default_persona("Small"), "Small\n" + text) << c.lang;
  }
}

TEST_F(Persona, DefaultDescriptionIsCutAndTranslated) {
  const std::string bare = default_persona("");
  const std::string long_default = default_persona(repeat("é", 2000));
  EXPECT_EQ(scalar_count(long_default), kPersonaLimit);
  EXPECT_EQ(long_default, repeat("é", kPersonaLimit - 1 - scalar_count(bare)) + "\n" + bare);

  const std::string stock = "一只温暖的原创橘白小猫，安静陪伴，也会好奇地四处走走。";
  const std::string english = host_message("pet.motu.desc", "en");
  ASSERT_NE(english, stock);
  EXPECT_EQ(default_persona(stock), english + "\n" + bare);
}

TEST_F(Persona, WithoutAFileTheDefaultIsShown) {
  const CommandResult result = get();
  ASSERT_TRUE(result.ok) << result.value;
  const std::string expected = default_persona("A ginger cat");
  EXPECT_EQ(result.value, (json{{"petId", "kit"}, {"text", expected}, {"defaultText", expected}}));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Persona, SavedTextWinsEvenWhenEmptyAndResetRemovesIt) {
  fixtures::write(file(), R"({"other": "kept"})");
  ASSERT_TRUE(save("kit", "").ok);
  EXPECT_EQ(get().value["text"], "");
  EXPECT_EQ(get().value["defaultText"], default_persona("A ginger cat"));
  EXPECT_EQ(fixtures::read(file()), "{\n  \"kit\": \"\",\n  \"other\": \"kept\"\n}");

  ASSERT_TRUE(save("kit", "Talks like a pirate").ok);
  std::string loaded;
  ASSERT_EQ(load_persona(brain_dir(), "kit", "ignored", loaded), std::nullopt);
  EXPECT_EQ(loaded, "Talks like a pirate");

  const CommandResult reset = save("kit", nullptr);
  ASSERT_TRUE(reset.ok);
  EXPECT_EQ(reset.value, nullptr);
  EXPECT_EQ(get().value["text"], default_persona("A ginger cat"));
  EXPECT_EQ(fixtures::read(file()), "{\n  \"other\": \"kept\"\n}");
  EXPECT_FALSE(fixtures::has_temp_file(brain_dir()));
}

TEST_F(Persona, LimitCountsCharacters) {
  const std::string full = repeat("猫", kPersonaLimit);
  ASSERT_TRUE(save("kit", full).ok);
  EXPECT_EQ(get().value["text"], full);

  const CommandResult over = save("kit", full + "a");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, "A personality holds at most 1500 characters");
  EXPECT_EQ(save("kit", std::string("calm\0loud", 9)).value, "The text can't contain a NUL character");
  EXPECT_EQ(get().value["text"], full);
}

TEST_F(Persona, SaveForAnotherPetIsRefused) {
  install_pet("rex", "");
  const CommandResult result = save("rex", "Barks");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "The pet has changed. Please refresh");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Persona, DamagedFileFailsEverythingAndIsKept) {
  for (const std::string& damaged : {std::string("not json"), std::string("[]"), std::string(R"({"kit": 1})"),
                                     std::string(R"({"kit": "a", "kit": "b"})"), std::string("\xEF\xBB\xBF{}"),
                                     std::string()}) {
    fixtures::write(file(), damaged);
    const CommandResult read = get();
    EXPECT_FALSE(read.ok) << damaged;
    EXPECT_EQ(read.value, "The personality file is malformed") << damaged;
    const CommandResult saved = save("kit", "x");
    EXPECT_EQ(saved.value, "The personality file is malformed") << damaged;
    std::string ignored;
    EXPECT_EQ(load_persona(brain_dir(), "kit", "", ignored), "The personality file is malformed");
    EXPECT_EQ(fixtures::read(file()), damaged);
  }
}

TEST_F(Persona, UnreadableFileGivesTheSystemText) {
  fs::create_directories(file());
  std::string ignored;
  const auto failure = load_persona(brain_dir(), "kit", "", ignored);
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("Is a directory"), std::string::npos) << *failure;
}

TEST_F(Persona, NoActivePet) {
  ASSERT_EQ(update_settings(app_.state<State>(), [](Settings& s) { s.activeId.reset(); }), std::nullopt);
  EXPECT_EQ(get().value, "Choose a pet first");
  EXPECT_EQ(save("kit", "x").value, "Choose a pet first");
}

// The first greeting on the real side-car against a fake model service: the
// pet "kit" is active, the pet window and the bubble exist in the window
// table, and greet_user runs through the dispatch as the hub calls it.
class Greeting : public companion_test::CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    app_.mutable_config().windows.push_back(bubble_window_config());
    WindowConfig pet;
    pet.label = "pet";
    pet.visible = false;
    ASSERT_EQ(create_window(pet), std::nullopt);
    fixtures::write(data_dir() / "pets" / "kit" / "pet.json",
                    json{{"id", "kit"}, {"displayName", "Kit"}, {"description", "A ginger cat"},
                         {"spritesheetPath", "s.png"}}
                        .dump());
    ASSERT_EQ(update_settings(app_.state<State>(), [](Settings& s) { s.activeId = "kit"; }), std::nullopt);
    companion_with(CompanionSettings{}, false);
    wire("greet_user", cmd_greet_user, CommandKind::Async);
  }

  fs::path file() const { return personas_path(brain_dir()); }
  CommandResult save(const std::string& pet, const json& text) {
    const json args{{"petId", pet}, {"text", text}};
    CommandCall call{app_, "save_persona", "nesto", args};
    return cmd_save_persona(call);
  }

  headless::Reply greet() {
    return headless::invoke(app_, "nesto", "greet_user", json::object(), std::chrono::seconds(30));
  }

  // The events sent to the pet and the bubble windows, in order.
  static std::vector<headless::EmittedEvent> window_events() {
    std::vector<headless::EmittedEvent> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "pet" || event.target == "bubble") found.push_back(event);
    return found;
  }
  static bool bubble_shown() {
    const auto bubble = headless::window("bubble");
    return bubble && bubble->visible;
  }
};

TEST_F(Greeting, AGreetingWavesThenOpensTheBubbleAndIsNotKept) {
  brain_test::FakeModelService service(
      [](const std::string&) { return brain_test::streamed_reply({" \n Hi, I'm Kit!", " Nice "}); });
  start_brain(service.url());
  ASSERT_EQ(save("kit", "Talks like a pirate").value, nullptr);
  headless::clear_events();

  const std::int64_t before = chat_now_ms();
  const headless::Reply reply = greet();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, nullptr);

  // The model heard the greeting request in the interface language, with the
  // pet's name and its stored personality.
  ASSERT_EQ(service.requests().size(), 1u);
  const std::string sent = service.requests()[0];
  EXPECT_NE(sent.find("Hi! It's our first time meeting. Say hello!"), std::string::npos);
  EXPECT_NE(sent.find("Talks like a pirate"), std::string::npos);
  EXPECT_NE(sent.find("Kit"), std::string::npos);

  std::vector<headless::EmittedEvent> events;
  for (const headless::EmittedEvent& event : window_events())
    if (event.event == "play-action" || event.event == "bubble-open") events.push_back(event);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "pet");
  EXPECT_EQ(events[0].event, "play-action");
  EXPECT_EQ(events[0].payload, "waving");
  EXPECT_EQ(events[1].target, "bubble");
  const json intent = events[1].payload;
  EXPECT_EQ(intent["mode"], "greeting");
  EXPECT_EQ(intent["text"], "Hi, I'm Kit! Nice");
  ASSERT_TRUE(intent["at"].is_number_integer());
  EXPECT_GE(intent["at"].get<std::int64_t>(), before);
  EXPECT_LE(intent["at"].get<std::int64_t>(), chat_now_ms());
  EXPECT_EQ(intent.size(), 3u);
  EXPECT_EQ(bubble_intent(app_), intent);
  EXPECT_TRUE(bubble_shown());

  EXPECT_FALSE(fs::exists(history_path(brain_dir())));
}

TEST_F(Greeting, NothingToSayShowsNothing) {
  brain_test::FakeModelService service([](const std::string&) { return brain_test::streamed_reply({" \n\t", "\u3000 "}); });
  start_brain(service.url());
  headless::clear_events();

  const headless::Reply reply = greet();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(window_events().empty());
  EXPECT_FALSE(bubble_intent(app_).has_value());
  EXPECT_FALSE(bubble_shown());
}

TEST_F(Greeting, FailuresPassThroughAndShowNothing) {
  // Before the side-car runs.
  EXPECT_EQ(greet().value, "disabled");

  brain_test::FakeModelService service([](const std::string&) {
    brain_test::ServiceReply reply;
    reply.stream = true;
    reply.events = {R"({"error":{"message":"no credit left","code":"insufficient_quota"}})"};
    return reply;
  });
  start_brain(service.url());
  const headless::Reply model = greet();
  EXPECT_FALSE(model.ok);
  EXPECT_EQ(model.value, "balance") << "the side-car's failure word comes back as it is";
  EXPECT_EQ(service.requests().size(), 1u);

  fixtures::write(file(), "[]");
  EXPECT_EQ(greet().value, "The personality file is malformed");
  fs::remove(file());

  ASSERT_EQ(update_settings(app_.state<State>(), [](Settings& s) { s.activeId.reset(); }), std::nullopt);
  EXPECT_EQ(greet().value, "Choose a pet first");

  EXPECT_EQ(service.requests().size(), 1u) << "only the model failure reached the service";
  EXPECT_TRUE(window_events().empty());
  EXPECT_FALSE(bubble_shown());
}

}  // namespace
}  // namespace tovel
