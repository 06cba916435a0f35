/*
 * These tests pin how a voice record travels: load_voice reads it from voice.json, check_voice
 * merges a page's edits with the stored record, and the save command writes the result, returns it
 * as a view and announces it as a voice-changed event. The fixture tests call command handlers
 * directly and then inspect the file and the recorded events. The last two tests need no fixture,
 * because they cover argument checking and the provider lookup alone.
 */
#include "voice/voice.hpp"

#include "brain/companion_fixture.hpp"
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using companion_test::CompanionFixture;

class VoiceTest : public CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    companion_with(companion_settings_default());
  }

  fs::path voice_file() const { return brain_dir() / "voice.json"; }

  // Calls the handler itself with no check_arguments step in between, so refusals of wrongly typed
  // arguments are tested separately in VoiceArgument.
  CommandResult run(CommandHandler handler, const char* name, const json& args = json::object()) {
    CommandCall call{app_, name, "nesto", args};
    return handler(call);
  }
  CommandResult save(const json& voice) { return run(cmd_save_voice, "save_voice", {{"voice", voice}}); }
};

// A missing file is not an error. The view carries hasKey and ready, which the saved file does not
// hold, and has no "keys" member at all while no key is stored.
TEST_F(VoiceTest, NoFileGivesTheDefaultView) {
  CommandResult view = run(cmd_get_voice, "get_voice");
  ASSERT_TRUE(view.ok);
  EXPECT_EQ(view.value, (json{{"enabled", false}, {"provider", ""}, {"voice", ""}, {"voiceLabel", ""},
                              {"baseUrl", ""}, {"model", ""}, {"resourceId", ""}, {"appId", ""},
                              {"instructions", ""}, {"hasKey", false}, {"ready", false}}));
}

// Reading is all or nothing: one bad field discards the whole record. With
// {"enabled":"true","provider":"openai"} the valid provider is lost too, and the result equals a
// default Voice.
TEST_F(VoiceTest, FileReadingFallsBackToTheDefaultForAnyInvalidRecord) {
  struct Case {
    const char* text;
    Voice expected;
  };
  Voice openai;
  openai.provider = "openai";
  // The array form is positional, in the order enabled, provider, voice; fields after the last
  // element given keep their defaults.
  Voice array_form;
  array_form.enabled = true;
  array_form.provider = "minimax";
  array_form.voice = "v1";
  Voice with_keys;
  with_keys.keys = {{"aliyun", "voice-aliyun/1"}, {"openai", "voice-openai/2"}};
  // An unknown member such as "extra" is tolerated, but a repeated member, a null string or text
  // after the closing brace counts as invalid.
  const std::vector<Case> cases = {
      {R"({"provider":"openai","extra":1})", openai},
      {R"([true,"minimax","v1"])", array_form},
      {R"({"keys":{"openai":"voice-openai/2","aliyun":"voice-aliyun/1"}})", with_keys},
      {R"({"enabled":"true","provider":"openai"})", {}},
      {R"({"provider":"openai","provider":"aliyun"})", {}},
      {R"({"provider":null})", {}},
      {R"({"keys":{"openai":7}})", {}},
      {R"({"provider":"openai"} x)", {}},
      {R"([false,"","","","","","","","","",{},1])", {}},
      {R"("openai")", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) {
    fixtures::write(voice_file(), c.text);
    EXPECT_EQ(load_voice(brain_dir()), c.expected) << c.text;
  }
}

TEST_F(VoiceTest, CheckRefusesUnknownProvidersBadAddressesAndLongTexts) {
  struct Case {
    const char* what;
    Voice page;
    const char* refusal;  // message key, or nullptr when accepted
  };
  // Starts each page from an accepted provider, so a refusal can only come from the field the case
  // edits.
  auto with = [](auto edit) {
    Voice voice;
    voice.provider = "openai";
    edit(voice);
    return voice;
  };
  // With a space on each side this makes 201 characters, and the refusal shows that the voice is
  // measured before trimming: trimmed first, it would be 199 and pass.
  const std::string wide(199, 'a');
  // Each of these characters takes three bytes in UTF-8, so 200 of them are 600 bytes. Accepting
  // that proves the limit counts characters, not bytes.
  std::string han;
  for (int i = 0; i < 200; ++i) han += "音";
  const std::vector<Case> cases = {
      {"capitalised id", with([](Voice& v) { v.provider = "OpenAI"; }), "host.voiceUnknown"},
      {"no provider", with([](Voice& v) { v.provider = ""; v.voice = "alloy"; }), nullptr},
      {"capital scheme", with([](Voice& v) { v.baseUrl = "HTTPS://api.example.com"; }), "host.voiceUrl"},
      {"other scheme", with([](Voice& v) { v.baseUrl = "ftp://example.com"; }), "host.voiceUrl"},
      {"local http", with([](Voice& v) { v.baseUrl = "http://127.0.0.1:8880/v1"; }), nullptr},
      {"ws", with([](Voice& v) { v.baseUrl = "ws://127.0.0.1:9000"; }), nullptr},
      {"blank address", with([](Voice& v) { v.baseUrl = " \t "; }), nullptr},
      {"200 characters", with([&](Voice& v) { v.voice = han; }), nullptr},
      {"201 characters", with([&](Voice& v) { v.voice = han + "音"; }), "host.voiceLong"},
      {"199 with spaces", with([&](Voice& v) { v.voice = " " + wide + " "; }), "host.voiceLong"},
      {"500 style", with([](Voice& v) { v.instructions = std::string(500, 's'); }), nullptr},
      {"501 style", with([](Voice& v) { v.instructions = std::string(501, 's'); }), "host.voiceLong"},
  };
  for (const Case& c : cases) {
    Voice out;
    std::optional<std::string> refusal = check_voice(c.page, Voice{}, out);
    if (c.refusal)
      EXPECT_EQ(refusal, host_message(c.refusal)) << c.what;
    else
      EXPECT_EQ(refusal, std::nullopt) << c.what;
  }
}

TEST_F(VoiceTest, CheckTrimsWhatItTrimsAndKeepsTheStoredKeys) {
  Voice page;
  page.provider = "volcengine";
  page.voice = "\u3000zh_female ";
  page.voiceLabel = " Label ";
  page.baseUrl = "  wss://speech.example.com/api  ";
  page.model = " m ";
  page.resourceId = " r ";
  page.appId = " a ";
  page.instructions = "  calm  ";
  // Keys sent by a page must never replace the stored ones; the result has to hold only the openai
  // entry below.
  page.keys = {{"volcengine", "voice-volcengine/forged"}};
  page.enabled = true;
  Voice stored;
  stored.keys = {{"openai", "voice-openai/1"}};

  Voice out;
  ASSERT_EQ(check_voice(page, stored, out), std::nullopt);
  EXPECT_EQ(out.voice, "zh_female");
  EXPECT_EQ(out.voiceLabel, " Label ");
  EXPECT_EQ(out.baseUrl, "wss://speech.example.com/api");
  EXPECT_EQ(out.model, "m");
  EXPECT_EQ(out.resourceId, "r");
  EXPECT_EQ(out.appId, "a");
  EXPECT_EQ(out.instructions, "  calm  ");
  EXPECT_EQ(out.keys, stored.keys);
  EXPECT_FALSE(out.enabled) << "the switch is the stored one";
}

TEST_F(VoiceTest, SaveWritesTheFileFormAndAnnouncesTheView) {
  // The seed has a key but no provider, so after the save the key can only have come from the
  // file. The "extra" member is dropped by the rewrite.
  fixtures::write(voice_file(), R"({"keys":{"openai":"voice-openai/1"},"extra":true})");
  // hasKey and ready are sent with the opposite of the values expected back, which proves they are
  // computed from the record and not echoed.
  const json page = {{"enabled", true},
                     {"provider", "openai"},
                     {"baseUrl", " https://tts.example.com/v1 "},
                     {"keys", {{"openai", "voice-openai/forged"}, {"minimax", "x"}}},
                     {"hasKey", false},
                     {"ready", true}};

  CommandResult first = save(page);
  ASSERT_TRUE(first.ok) << first.value;
  const std::string text = fixtures::read(voice_file());
  // The comparison is exact: field order, two-space indent and no newline at the end are all part
  // of the file form.
  EXPECT_EQ(text, R"({
  "enabled": false,
  "provider": "openai",
  "voice": "",
  "voiceLabel": "",
  "baseUrl": "https://tts.example.com/v1",
  "model": "",
  "resourceId": "",
  "appId": "",
  "instructions": "",
  "keys": {
    "openai": "voice-openai/1"
  }
})");
  // A key but no voice: not ready; the page's enabled is not the switch.
  EXPECT_EQ(first.value["keys"], (json{{"openai", "voice-openai/1"}}));
  EXPECT_TRUE(first.value["hasKey"]);
  EXPECT_FALSE(first.value["ready"]);
  EXPECT_FALSE(first.value["enabled"]);

  // Saving the same page again leaves identical bytes but still sends a second event.
  CommandResult second = save(page);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(fixtures::read(voice_file()), text);
  EXPECT_EQ(events_named("voice-changed"), (std::vector<json>{first.value, second.value}));

  // No keys are sent here, yet the view becomes ready: the stored openai key plus a voice is
  // enough, even with the switch still off.
  CommandResult ready = save({{"provider", "openai"}, {"voice", "alloy"}});
  ASSERT_TRUE(ready.ok);
  EXPECT_TRUE(ready.value["ready"]);
  EXPECT_EQ(run(cmd_get_voice, "get_voice").value, ready.value);
}

TEST_F(VoiceTest, RefusedOrFailedSavesLeaveTheFileAndSendNothing) {
  fixtures::write(voice_file(), R"({"provider":"aliyun"})");
  CommandResult refused = save({{"provider", "OpenAI"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, host_message("host.voiceUnknown"));
  // The compact text is still there, so a refused save does not even reformat the file.
  EXPECT_EQ(fixtures::read(voice_file()), R"({"provider":"aliyun"})");

  // A folder in the file's place makes the replacing rename fail.
  fs::remove(voice_file());
  // The regular file has to be removed first, since create_directories cannot make a folder where
  // a file stands.
  fs::create_directories(voice_file() / "inside");
  CommandResult failed = save({{"provider", "openai"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value.is_string() && !failed.value.get<std::string>().empty());
  EXPECT_TRUE(fs::is_directory(voice_file()));
  // Checked once at the end, so it covers both the refused and the failed save.
  EXPECT_TRUE(events_named("voice-changed").empty());
}

// The page sends the view back as it got it, hasKey and ready included.
TEST(VoiceArgument, AcceptsTheViewAndRefusesWrongTypes) {
  const RecordReaderEntry readers[] = {{"Voice", check_voice_record}};
  const CommandSpec row = *command_index().find("save_voice");
  // The span points at row without copying it; row is declared first and therefore outlives the
  // index.
  const CommandIndex index(std::span(&row, 1), readers);
  const json view = voice_view(Voice{});
  EXPECT_EQ(check_arguments(index, row, json{{"voice", view}}), std::nullopt);
  // The three cases are a wrong type nested inside keys, a string where a boolean belongs, and a
  // bare string in place of the record.
  for (const json& bad : {json{{"keys", {{"openai", 1}}}}, json{{"enabled", "true"}}, json("openai")}) {
    std::optional<std::string> refused = check_arguments(index, row, json{{"voice", bad}});
    ASSERT_TRUE(refused) << bad;
    EXPECT_NE(refused->find("voice"), std::string::npos) << *refused;
  }
}

TEST(VoiceCatalogue, KnowsTheFiveProvidersByExactId) {
  for (const char* id : {"openai", "aliyun", "volcengine", "minimax", "elevenlabs"}) {
    std::optional<VoiceProvider> row = voice_provider(id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->id, id);
    EXPECT_FALSE(row->label.empty());
  }
  EXPECT_EQ(voice_provider("aliyun")->model, "cosyvoice-v3-flash");
  EXPECT_TRUE(voice_provider("volcengine")->baseUrl.ends_with("/api/v3/tts/bidirection"));
  // Lookup does no case folding or trimming. The empty id has no row either, although check_voice
  // accepts an empty provider, so callers must handle an empty result.
  for (const char* id : {"", "OpenAI", "openai ", "label"}) EXPECT_FALSE(voice_provider(id)) << id;
}

}  // namespace
}  // namespace tovel
