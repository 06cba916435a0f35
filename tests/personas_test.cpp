#include "personas.hpp"

#include "companion_fixture.hpp"
#include "library.hpp"
#include "text.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovel
