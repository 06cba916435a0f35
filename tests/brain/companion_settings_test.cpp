/*
 * Checks how the companion's settings record is read from JSON and written back. Reading is strict
 * about form, with unknown names, wrong types and repeated members refused, but does not judge the
 * values themselves. Missing members take the file defaults. Tables of accepted and refused texts
 * cover reading, and round trips cover the two written forms: one in stored order for the file,
 * one generic value with sorted names. A refused text must leave the caller's record untouched.
 */
#include "brain/companion_settings.hpp"

#include "json_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tovel {
namespace {

// The order in which a record is written, 30 names in all. It is also the order of the elements
// when a record is given as an array, so moving a name changes what such an array means.
const std::vector<std::string> kStoredOrder = {
    "fallbacks",         "search",          "followSearch",     "searchDailyLimit",    "dailyLimit",
    "protocol",          "credentialRef",   "modelVerified",    "toolCheck",           "enabled",
    "service",           "baseUrl",         "model",            "visionModel",         "canSee",
    "contextWindow",     "reminders",       "memory",           "vision",              "visionShortcut",
    "chatSnipShortcut",  "translation",     "copyTwice",        "clipboardShortcut",   "translationShortcut",
    "translationTarget", "personality",     "chatShortcut",     "panelShortcut",       "language"};

// What an existing file without any key reads as.
CompanionSettings file_defaults() {
  // Starts from the program's default record and sets the language by hand, since a file that
  // names no language reads as "zh".
  CompanionSettings expected = companion_settings_default();
  expected.language = "zh";
  return expected;
}

// ordered_json keeps members as they were inserted, so this gives the written order and not an
// alphabetical one.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto member = object.begin(); member != object.end(); ++member) keys.push_back(member.key());
  return keys;
}

// The default record in array form, cut to `count` elements.
std::string default_array(std::size_t count) {
  // Elements follow the written order, so a count of 29 leaves out only the last, language, and
  // the reader has to fill it in. A count above 30 gives no more than the 30 there are.
  ordered_json all = companion_settings_json(file_defaults());
  ordered_json array = ordered_json::array();
  for (auto member = all.begin(); member != all.end() && array.size() < count; ++member) array.push_back(*member);
  return array.dump();
}

using fixtures::nested_arrays;

TEST(CompanionSettingsRead, AcceptedFilesAndWhatTheyHold) {
  struct Case {
    std::string text;
    std::function<void(CompanionSettings&)> change;  // applied to the file defaults
  };
  // Each entry lists only what differs from the file defaults. Records may be objects or arrays,
  // nested ones too, and an array may stop early where the rest has defaults: ["", "glm"] gives
  // credentialRef and provider and leaves baseUrl empty.
  const std::vector<Case> cases = {
      {"{}", [](CompanionSettings&) {}},
      {" \t\r\n{}\r\n ", [](CompanionSettings&) {}},
      {"[]", [](CompanionSettings&) {}},
      {default_array(29), [](CompanionSettings&) {}},
      {R"({"language": "system"})", [](CompanionSettings& s) { s.language = "system"; }},
      {R"({"enabled": true})", [](CompanionSettings& s) { s.enabled = true; }},
      {R"({"search": null})", [](CompanionSettings&) {}},
      {R"({"search": {"provider": "brave"}})", [](CompanionSettings& s) { s.search = Search{"", "brave", ""}; }},
      {R"({"search": ["", "glm"]})", [](CompanionSettings& s) { s.search = Search{"", "glm", ""}; }},
      {R"({"search": {"baseUrl": "http://127.0.0.1:8080", "provider": "searxng", "credentialRef": "r"}})",
       [](CompanionSettings& s) { s.search = Search{"r", "searxng", "http://127.0.0.1:8080"}; }},
      {R"({"fallbacks": []})", [](CompanionSettings&) {}},
      {R"({"fallbacks": [{"service": "a", "baseUrl": "b", "model": "c"}, ["d", "e", "f", true, "g"]]})",
       [](CompanionSettings& s) { s.fallbacks = {{"a", "b", "c", false, ""}, {"d", "e", "f", true, "g"}}; }},
      {R"({"fallbacks": [["a","b","c"], ["a","b","c"], ["a","b","c"]]})",  // more than saving allows
       [](CompanionSettings& s) { s.fallbacks.assign(3, BackupModel{"a", "b", "c", false, ""}); }},
      {R"({"contextWindow": 100, "language": "fr", "service": " x "})",  // no value rules at load
       [](CompanionSettings& s) {
         s.contextWindow = 100;
         s.language = "fr";
         s.service = " x ";
       }},
      {R"({"contextWindow": 4294967295, "searchDailyLimit": 0})",
       [](CompanionSettings& s) {
         // The largest value for contextWindow, 2^32 - 1. One more, 4294967296, is among the
         // refused texts, while dailyLimit accepts that same number.
         s.contextWindow = 4294967295u;
         s.searchDailyLimit = 0;
       }},
      {R"({"dailyLimit": 4294967296})", [](CompanionSettings& s) { s.dailyLimit = 4294967296ull; }},
      {R"({"dailyLimit": 18446744073709551615})",
       [](CompanionSettings& s) { s.dailyLimit = 18446744073709551615ull; }},
      {R"({"toolCheck": "yes"})", [](CompanionSettings& s) { s.toolCheck = "yes"; }},
      {R"({"toolCheck": 2.5})", [](CompanionSettings& s) { s.toolCheck = 2.5; }},
      {R"({"toolCheck": null})", [](CompanionSettings&) {}},
      {R"({"chatShortcut": "Control+Alt+Space", "translationShortcut": ""})",  // read as they stand
       [](CompanionSettings& s) {
         s.chatShortcut = "Control+Alt+Space";
         s.translationShortcut = "";
       }},
      {"{\"toolCheck\": " + nested_arrays(126) + "}",  // 127 levels with the record
       [](CompanionSettings& s) { s.toolCheck = json::parse(nested_arrays(126)); }},
  };
  for (const Case& c : cases) {
    CompanionSettings expected = file_defaults();
    c.change(expected);
    CompanionSettings out;
    // An ASSERT, because comparing the record after a failed read would only add a misleading
    // second failure.
    ASSERT_EQ(companion_settings_parse(c.text, out), std::nullopt) << c.text;
    EXPECT_EQ(out, expected) << c.text;
  }
}

TEST(CompanionSettingsRead, RefusedFilesLeaveTheRecordAlone) {
  // Null is allowed for search and toolCheck only. Numbers must be written as whole numbers, so
  // 32768.0 and 2e1 fail although their values are whole. Repeated names are refused even inside
  // toolCheck, whose content is otherwise free. ["glm"] fails as a search because the first
  // element is credentialRef and the provider is then missing. The long array near the end has its
  // bracket cut off and a 31st element added.
  const std::vector<std::string> texts = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      "{} {}",
      "{} x",
      "{}\n// note",
      "/* note */{}",
      R"({"enabled": true,})",
      "null",
      "5",
      R"("{}")",
      R"({"language": "en", "language": "en"})",
      R"({"toolCheck": {"status": "yes", "status": "yes"}})",
      R"({"theme": "day"})",
      R"({"Language": "en"})",
      R"({"enabled": null})",
      R"({"model": null})",
      R"({"fallbacks": null})",
      R"({"language": null})",
      R"({"enabled": "true"})",
      R"({"enabled": 1})",
      R"({"model": 5})",
      R"({"contextWindow": 32768.0})",
      R"({"contextWindow": -1})",
      R"({"contextWindow": 4294967296})",
      R"({"searchDailyLimit": 2e1})",
      R"({"searchDailyLimit": "20"})",
      R"({"dailyLimit": -1})",
      R"({"dailyLimit": 18446744073709551616})",
      R"({"search": {}})",
      R"({"search": "brave"})",
      R"({"search": ["glm"]})",
      R"({"search": ["", "glm", "", ""]})",
      R"({"search": {"provider": "glm", "key": "k"}})",
      R"({"fallbacks": {}})",
      R"({"fallbacks": [{"service": "a", "baseUrl": "b"}]})",
      R"({"fallbacks": [{"service": "a", "baseUrl": "b", "model": "c", "label": "x"}]})",
      R"({"fallbacks": [["a", "b", "c"], ["a", "b"]]})",
      R"({"fallbacks": [["a", "b", "c", false, "", ""]]})",
      R"({"fallbacks": [{"service": "a", "baseUrl": "b", "model": "c", "canSee": null}]})",
      default_array(30).substr(0, default_array(30).size() - 1) + ", \"extra\"]",
      "{\"toolCheck\": " + nested_arrays(127) + "}",  // 128 levels
  };
  for (const std::string& text : texts) {
    CompanionSettings out;
    // A mark to show that a refused text does not fill the record halfway; some texts are valid up
    // to the point where they fail.
    out.model = "untouched";
    EXPECT_NE(companion_settings_parse(text, out), std::nullopt) << text;
    EXPECT_EQ(out.model, "untouched") << text;
  }
}

// This check takes JSON that is already parsed. The last line passes a string that merely contains
// "{}", which is no record and must not be parsed a second time.
TEST(CompanionSettingsRead, ArgumentCheckUsesTheSameRules) {
  EXPECT_EQ(check_companion_settings_record(json::object()), std::nullopt);
  EXPECT_EQ(check_companion_settings_record(json{{"enabled", true}, {"search", nullptr}}), std::nullopt);
  EXPECT_NE(check_companion_settings_record(json{{"theme", "day"}}), std::nullopt);
  EXPECT_NE(check_companion_settings_record(json{{"fallbacks", {{{"service", "a"}}}}}), std::nullopt);
  EXPECT_NE(check_companion_settings_record(json("{}")), std::nullopt);
}

// ---- Writing ----

CompanionSettings everything_changed() {
  // Gives all 30 fields a value. A member that writing dropped or reading ignored would come back
  // as its default and so break the round trip.
  CompanionSettings s;
  s.fallbacks = {{"deepseek", "https://api.deepseek.com", "deepseek-flash", true, "ref-1"},
                 {"custom", "http://localhost:1234/v1", "m", false, ""}};
  s.search = Search{"search-ref", "searxng", "http://127.0.0.1:8888"};
  s.followSearch = false;
  s.searchDailyLimit = 10000;
  s.dailyLimit = 18446744073709551615ull;
  s.protocol = "anthropic-messages";
  s.credentialRef = "openai-abc/1";
  s.modelVerified = true;
  // The members are deliberately not in alphabetical order. The json type sorts them, so equality
  // after the round trip does not depend on the order written here.
  s.toolCheck = json::parse(R"({"status": "yes", "baseUrl": "u", "model": "m", "protocol": "p"})");
  s.enabled = true;
  s.service = "custom";
  s.baseUrl = "https://example.test/v1";
  s.model = "模型";
  s.visionModel = "v";
  s.canSee = true;
  s.contextWindow = 200000;
  s.reminders = false;
  s.memory = false;
  s.vision = false;
  s.visionShortcut = "Control+Alt+S";
  s.chatSnipShortcut = "Control+Shift+5";
  s.translation = false;
  s.copyTwice = false;
  s.clipboardShortcut = "Super+V";
  s.translationShortcut = "Super+T";
  s.translationTarget = "日文";
  // Quotes and a line break have to be escaped on writing and restored on reading; the Chinese
  // texts above do the same for characters outside ASCII.
  s.personality = "cheerful \"quoted\"\n";
  s.chatShortcut = "Alt+Space";
  s.panelShortcut = "";
  s.language = "ko";
  return s;
}

TEST(CompanionSettingsWrite, RoundTripInStoredOrder) {
  // The default record is tried next to the file defaults because its language must be written
  // out: left out, it would come back as "zh".
  for (const CompanionSettings& record : {everything_changed(), companion_settings_default(), file_defaults()}) {
    const ordered_json written = companion_settings_json(record);
    EXPECT_EQ(keys_of(written), kStoredOrder);

    CompanionSettings pretty;
    // The same record is read from the text form meant for the file and, further down, from the
    // compact form, since the layout must make no difference.
    ASSERT_EQ(companion_settings_parse(to_stored_text(written), pretty), std::nullopt);
    EXPECT_EQ(pretty, record);
    CompanionSettings compact;
    ASSERT_EQ(companion_settings_parse(written.dump(), compact), std::nullopt);
    EXPECT_EQ(compact, record);
  }
}

TEST(CompanionSettingsWrite, NestedRecordsAndEmptyValuesAreWrittenInFull) {
  // Switches off, zeros and empty texts must appear in the output. If writing left them out as
  // empty, the next read would bring the defaults back and undo the user's choice.
  CompanionSettings off;
  off.fallbacks = {{"s", "b", "m", false, ""}};
  off.followSearch = off.reminders = off.memory = off.vision = off.translation = off.copyTwice = false;
  off.searchDailyLimit = off.contextWindow = 0;
  off.service = off.baseUrl = off.model = off.language = off.translationTarget = "";
  off.visionShortcut = off.clipboardShortcut = off.translationShortcut = off.panelShortcut = "";
  const ordered_json written = companion_settings_json(off);

  // Still all 30 members; the absent search and toolCheck are written as null, which reading
  // accepts for these two.
  EXPECT_EQ(written.size(), 30u);
  EXPECT_TRUE(written["search"].is_null());
  EXPECT_TRUE(written["toolCheck"].is_null());
  EXPECT_EQ(written["contextWindow"], 0);
  EXPECT_EQ(written["language"], "");
  // Nested records are written as objects with every member. Their order is the one that the array
  // form uses when read: service, baseUrl, model, canSee, credentialRef.
  EXPECT_EQ(written["fallbacks"][0].dump(),
            R"({"service":"s","baseUrl":"b","model":"m","canSee":false,"credentialRef":""})");

  off.search = Search{};
  off.search->provider = "glm";
  // Once a search exists it is written in full, with empty texts for what is not set and
  // credentialRef first.
  EXPECT_EQ(companion_settings_json(off)["search"].dump(), R"({"credentialRef":"","provider":"glm","baseUrl":""})");
}

TEST(CompanionSettingsWrite, ToolCheckComesBackWithSortedMembers) {
  // toolCheck is kept as generic JSON, whose objects sort their members at every depth. So
  // "status" moves behind "baseUrl" and "nested", and "z" behind "a", while the record around it
  // keeps its stored order.
  CompanionSettings read;
  ASSERT_EQ(companion_settings_parse(R"({"toolCheck": {"status": "no", "baseUrl": "u", "nested": {"z": 1, "a": [2]}}})",
                                     read),
            std::nullopt);
  EXPECT_EQ(companion_settings_json(read)["toolCheck"].dump(),
            R"({"baseUrl":"u","nested":{"a":[2],"z":1},"status":"no"})");
}

TEST(CompanionSettingsWrite, GenericValueSortsTheMembers) {
  const json value = companion_settings_value(everything_changed());
  // The expected order is derived from kStoredOrder, so a new field has to be added there only
  // once for both forms.
  std::vector<std::string> sorted = kStoredOrder;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> keys;
  for (auto member = value.begin(); member != value.end(); ++member) keys.push_back(member.key());
  EXPECT_EQ(keys, sorted);
  EXPECT_EQ(value["fallbacks"][0]["credentialRef"], "ref-1");
  // The sorted value must read back to the same record: members of an object are found by name,
  // and their order matters only in the array form.
  CompanionSettings back;
  ASSERT_EQ(read_companion_settings(value, back), std::nullopt);
  EXPECT_EQ(back, everything_changed());
}

}  // namespace
}  // namespace tovel
