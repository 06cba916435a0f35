/*
 * Checks how settings text becomes a Settings record, how a record is written back, and how the
 * shared record changes. Reading tests go through settings_from_json or read_ok, whose failures
 * are an optional reason string, and through read_settings_file, which answers defaults instead of
 * failing. check_settings_record is a stricter gate on an already parsed value. Writing tests
 * compare exact text, since field order and number form count. The SettingsStore tests share a
 * State over a temporary folder, where each update must leave file and record equal.
 */
#include "core/settings.hpp"

#include "core/json_io.hpp"
#include "core/locale.hpp"
#include "core/settings_fixture.hpp"
#include "json_texts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;

using fixtures::nested_arrays;
using fixtures::read_ok;
using fixtures::SettingsStore;

// ---- Reading ----

TEST(SettingsRead, UnreadableTextsFail) {
  // Two objects wrap the 126 arrays, which makes 128 levels. The same text with 125 arrays, 127
  // levels, is accepted in ToleratedForms, so the two tests pin the limit from both sides.
  const std::string too_deep = "{\"behaviors\":{\"p\":" + nested_arrays(126) + "}}";  // level 128
  // Several entries sit just past a limit: 4294967296 is one more than a u32 holds, and 2147483648
  // one more than an int32. 160.0 and 1e2 are whole numbers in value but fail because they are not
  // written as integers. Repeated keys fail in the record and in its nested records, unlike in the
  // maps. The last array has 14 elements for 13 fields.
  const char* texts[] = {
      "",
      "{ not json",
      "{} x",
      "\xEF\xBB\xBF{}",
      "5",
      "null",
      "\"settings\"",
      "{\"size\": 1, \"size\": 2}",
      "{\"homeCards\": [{\"id\": \"today\", \"id\": \"focus\"}]}",
      "{\"petWardrobePreferences\": {\"p\": {\"outfit\": \"a\", \"outfit\": \"b\"}}}",
      "{\"petWardrobePreferences\": {\"p\": {\"schedule\": [{\"outfit\": \"a\", \"outfit\": \"b\", \"when\": {}}]}}}",
      "{\"visible\": null}",
      "{\"visible\": 1}",
      "{\"size\": 160.5}",
      "{\"size\": 160.0}",
      "{\"size\": 1e2}",
      "{\"size\": -1}",
      "{\"size\": \"160\"}",
      "{\"size\": 4294967296}",
      "{\"theme\": null}",
      "{\"activeId\": 5}",
      "{\"position\": [1, 2, 3]}",
      "{\"position\": [1]}",
      "{\"position\": [1.5, 2]}",
      "{\"position\": [2147483648, 0]}",
      "{\"position\": {\"x\": 1, \"y\": 2}}",
      "{\"positionScale\": \"1\"}",
      "{\"behaviors\": []}",
      "{\"petHorizontalFlip\": {\"a\": 1}}",
      "{\"petActivityPreferences\": {\"a\": [1]}}",
      "{\"petActivityPreferences\": {\"a\": null}}",
      "{\"homeCards\": [{}]}",
      "{\"homeCards\": [[\"today\", \"focus\"]]}",
      "{\"homeCards\": [\"today\"]}",
      "{\"petWardrobePreferences\": {\"p\": 1}}",
      "{\"petWardrobePreferences\": {\"p\": {\"schedule\": [{\"outfit\": \"a\"}]}}}",
      "{\"petWardrobePreferences\": {\"p\": {\"schedule\": [{\"outfit\": \"a\", \"when\": {\"days\": [0]}}]}}}",
      "{\"petWardrobePreferences\": {\"p\": {\"schedule\": [{\"outfit\": \"a\", \"when\": {\"time\": {\"from\": \"22:00\"}}}]}}}",
      "[null, false, false, 160, null, null, {}, \"system\", \"native\", null, {}, {}, {}, 1]",
  };
  for (const char* text : texts) {
    Settings out;
    // 99 differs from the default of 160, so the check below catches both a half-filled record and
    // one reset to defaults before the failure.
    out.size = 99;
    EXPECT_NE(settings_from_json(text, out), std::nullopt) << text;
    EXPECT_EQ(out.size, 99u) << "record changed by a failed read: " << text;
  }
  Settings out;
  EXPECT_NE(settings_from_json(too_deep, out), std::nullopt);
}

TEST(SettingsRead, ReasonsNameTheRecords) {
  Settings out;
  EXPECT_EQ(settings_from_json("5", out), "invalid type: integer `5`, expected struct Settings");
  // A card may come as an array or an object, and each form has its own reason when empty: the
  // array is too short, while the object lacks a named field.
  EXPECT_EQ(settings_from_json("{\"homeCards\": [[]]}", out), "invalid length 0, expected struct HomeCard with 1 element");
  EXPECT_EQ(settings_from_json("{\"homeCards\": [{}]}", out), "missing field `id`");
  EXPECT_EQ(settings_from_json("{\"paused\": true, \"paused\": true}", out), "duplicate field `paused`");
  EXPECT_EQ(settings_from_json("{\"petWardrobePreferences\": {\"p\": {\"schedule\": [[\"a\", null]]}}}", out),
            "invalid type: null, expected struct OutfitScheduleWhen");
  // An already parsed value gets the same kind of reason as text. -1 is an integer outside the
  // range of u32, so it is an invalid value and not an invalid type.
  EXPECT_EQ(settings_from_value(json{{"size", -1}}, out), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(check_settings_record(json("x")), "invalid type: string \"x\", expected struct Settings");
}

// A page replaces the stored record whole, so what it sends must look like
// one: garbage that the file reader would take as the defaults is refused,
// while the file keeps its array form and unknown keys.
TEST(SettingsRecord, APageRecordMustBeAnObjectWithAKnownField) {
  Settings out;
  // The reader takes both of these without complaint, so the refusals below come from
  // check_settings_record alone.
  EXPECT_EQ(settings_from_value(json::array(), out), std::nullopt);
  EXPECT_EQ(settings_from_value(json{{"sizee", 300}}, out), std::nullopt);
  EXPECT_EQ(check_settings_record(json::array()), "invalid type: sequence, expected struct Settings");
  // As file text this very array is a good record with activeId "motu" and visible set, as
  // ToleratedForms shows; here its outer form alone gets it refused.
  EXPECT_EQ(check_settings_record(json::array({"motu", true})), "invalid type: sequence, expected struct Settings");
  // value_or turns a missing refusal into an empty string, so the prefix check fails with a
  // message instead of reading an empty optional.
  const std::string unknown = check_settings_record(json{{"sizee", 300}}).value_or("");
  EXPECT_TRUE(unknown.starts_with("unknown field `sizee`, expected one of `activeId`")) << unknown;
  EXPECT_EQ(check_settings_record(json{{"zz", 1}, {"size", 200}}), std::nullopt) << "other keys stay skipped";
  // An object with no keys passes although it has no known field. The unknown-field refusal needs
  // at least one key, with no known one beside it.
  EXPECT_EQ(check_settings_record(json::object()), std::nullopt);
  EXPECT_EQ(check_settings_record(json::parse(R"({"homeCards": [["today"]]})")), std::nullopt)
      << "nested records keep their forms";
}

TEST(SettingsRead, ToleratedForms) {
  EXPECT_EQ(read_ok("{}"), default_settings());
  EXPECT_EQ(read_ok(" \t\r\n[]\n "), default_settings());
  EXPECT_EQ(read_ok("{\"activeId\": null, \"position\": null, \"positionScale\": null, \"homeCards\": null}"),
            default_settings());
  // Unknown and differently cased keys are skipped, values and all.
  EXPECT_EQ(read_ok("{\"Visible\": true, \"extra\": {\"a\": 1, \"a\": 2}}"), default_settings());
  // Deep behaviour values up to 127 levels.
  EXPECT_EQ(read_ok("{\"behaviors\":{\"p\":" + nested_arrays(125) + "}}").behaviors.size(), 1u);

  // Array elements fill the fields in order, and a short array leaves the rest at their defaults:
  // two elements set activeId and visible, and size stays 160.
  Settings pair = read_ok("[\"motu\", true]");
  EXPECT_EQ(pair.activeId, "motu");
  EXPECT_TRUE(pair.visible);
  EXPECT_EQ(pair.size, 160u);

  EXPECT_EQ(read_ok("{\"position\": [-3000, 40]}").position, (PetPosition{-3000, 40}));
  EXPECT_EQ(read_ok("{\"position\": [-2147483648, 2147483647]}").position, (PetPosition{INT32_MIN, INT32_MAX}));
  // The scale takes an integer and holds it as 2.0, whereas size refuses 160.0: the widening goes
  // one way only.
  EXPECT_EQ(read_ok("{\"positionScale\": 2}").positionScale, 2.0);

  // Inside the maps a repeated key keeps its last value.
  Settings maps = read_ok(
      "{\"behaviors\": {\"p\": {\"x\": 1}, \"p\": {\"x\": 2, \"x\": 3}}, \"petHorizontalFlip\": {\"a\": true, \"a\": false},"
      " \"petActivityPreferences\": {\"a\": [\"sit\"], \"a\": []}}");
  // The later "p" replaces the earlier one whole, and within it the later "x" wins, so 1 and 2 are
  // both gone and 3 is left.
  EXPECT_EQ(maps.behaviors.at("p"), (json{{"x", 3}}));
  EXPECT_EQ(maps.petHorizontalFlip.at("a"), false);
  // The later empty list replaces ["sit"]; the two lists are not merged.
  EXPECT_TRUE(maps.petActivityPreferences.at("a").empty());

  // Object and array forms may be mixed within one list, and the unknown key "more" is skipped.
  Settings cards = read_ok("{\"homeCards\": [{\"id\": \"today\", \"more\": 1}, [\"focus\"], {\"id\": \"weather\"}]}");
  EXPECT_EQ(cards.homeCards, (std::vector<HomeCard>{{"today"}, {"focus"}, {"weather"}}));
  EXPECT_EQ(read_ok("{\"homeCards\": []}").homeCards, std::vector<HomeCard>{});
}

TEST(SettingsRead, SizeIsLoweredTo280) {
  // Only the upper end is bounded, so 0 stays 0. 4294967295 still fits a u32 and is lowered to
  // 280, while one more is a read error.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"0", 0}, {"20", 20}, {"279", 279}, {"280", 280}, {"281", 280}, {"1000", 280}, {"4294967295", 280}};
  for (const auto& [given, stored] : cases)
    EXPECT_EQ(read_ok(std::string("{\"size\": ") + given + "}").size, stored) << given;
  // The array form too: size is the fourth element.
  EXPECT_EQ(read_ok("[null, false, false, 900]").size, 280u);
}

TEST(SettingsRead, StartUpFallsBackToDefaultsAndLeavesTheFile) {
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/tovel-settings-file-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  EXPECT_EQ(read_settings_file(dir), default_settings());  // no file

  const std::string texts[] = {"{ not json", "[1, 2]", "{\"visible\": true, \"visible\": true}",
                               "{\"behaviors\":{\"p\":" + nested_arrays(126) + "}}", ""};
  for (const std::string& text : texts) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(settings_path(dir), std::ios::binary) << text;
    EXPECT_EQ(read_settings_file(dir), default_settings()) << text;
    std::ifstream in(settings_path(dir), std::ios::binary);
    // The bytes must be unchanged: falling back to defaults may not overwrite a file the user
    // could still repair.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  std::ofstream(settings_path(dir), std::ios::binary) << "{\"visible\": true, \"activeId\": \"motu\"}";
  EXPECT_EQ(read_settings_file(dir).activeId, "motu");

  fs::remove(settings_path(dir));
  // A directory in the file's place exists but cannot be read as text, and that too must end in
  // the defaults.
  fs::create_directory(settings_path(dir));
  EXPECT_EQ(read_settings_file(dir), default_settings());
  fs::remove_all(dir);
}

// ---- Writing ----

TEST(SettingsWrite, FullRecordInFieldOrder) {
  // The keys come in a different order from the one written, with array forms and an unknown key
  // mixed in, so the expected text shows that output order and form do not depend on the input.
  Settings settings = read_ok(
      "{\"petActivityPreferences\": {\"p\": [\"sit\"]}, \"petHorizontalFlip\": {\"p\": false},"
      " \"homeCards\": [[\"today\"]], \"positionScale\": 1, \"position\": [-3000, 40], \"size\": 200,"
      " \"behaviors\": {\"p\": {\"z\": 1, \"napMinutes\": 30}}, \"theme\": \"night\", \"skin\": \"nesto\","
      " \"paused\": true, \"visible\": true, \"activeId\": \"p\", \"unknown\": 1,"
      " \"petWardrobePreferences\": {\"p\": [\"moon\", [[\"default\", {\"time\": [\"22:00\", \"07:00\"]}, true]]],"
      " \"q\": {}, \"r\": {\"schedule\": []}}}");
  // Keys inside behaviors come out sorted, "napMinutes" before "z", and the scale read as 1 is
  // written 1.0. Pet "q" had no schedule and gets none, while "r" had an empty one and keeps it,
  // so absent and empty stay distinct. "when" had no days, and none are written.
  EXPECT_EQ(settings_value(settings, JsonForm::Pretty),
            "{\n"
            "  \"activeId\": \"p\",\n"
            "  \"visible\": true,\n"
            "  \"paused\": true,\n"
            "  \"size\": 200,\n"
            "  \"position\": [\n    -3000,\n    40\n  ],\n"
            "  \"positionScale\": 1.0,\n"
            "  \"behaviors\": {\n    \"p\": {\n      \"napMinutes\": 30,\n      \"z\": 1\n    }\n  },\n"
            "  \"theme\": \"night\",\n"
            "  \"skin\": \"nesto\",\n"
            "  \"homeCards\": [\n    {\n      \"id\": \"today\"\n    }\n  ],\n"
            "  \"petWardrobePreferences\": {\n"
            "    \"p\": {\n"
            "      \"outfit\": \"moon\",\n"
            "      \"schedule\": [\n"
            "        {\n"
            "          \"outfit\": \"default\",\n"
            "          \"when\": {\n"
            "            \"time\": {\n"
            "              \"from\": \"22:00\",\n"
            "              \"to\": \"07:00\"\n"
            "            }\n"
            "          },\n"
            "          \"enabled\": true\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    \"q\": {},\n"
            "    \"r\": {\n      \"schedule\": []\n    }\n"
            "  },\n"
            "  \"petHorizontalFlip\": {\n    \"p\": false\n  },\n"
            "  \"petActivityPreferences\": {\n    \"p\": [\n      \"sit\"\n    ]\n  }\n"
            "}");
  // What is written reads back as the same record.
  EXPECT_EQ(read_ok(settings_value(settings, JsonForm::Pretty)), settings);
}

TEST(SettingsWrite, CompactFormAndUnknownScale) {
  Settings settings;
  // JSON has no form for NaN, so it is written as null. Only the text is compared here, because
  // NaN never equals itself and a record comparison would fail.
  settings.positionScale = std::nan("");
  // The empty list is written as [], and behaviors as {}, but the three per-pet maps after
  // homeCards are left out of the text when empty.
  settings.homeCards = std::vector<HomeCard>{};
  EXPECT_EQ(settings_value(settings, JsonForm::Compact),
            "{\"activeId\":null,\"visible\":false,\"paused\":false,\"size\":160,\"position\":null,"
            "\"positionScale\":null,\"behaviors\":{},\"theme\":\"system\",\"skin\":\"native\",\"homeCards\":[]}");
}

// ---- The shared record and its commands ----

TEST_F(SettingsStore, UpdateWritesTheFileThenReplacesTheRecord) {
  // The change toggles visible, which starts false, so applying it twice or not at all would show
  // in the next check.
  ASSERT_EQ(update_settings(*state_, [](Settings& s) { s.visible = !s.visible; }), std::nullopt);
  EXPECT_TRUE(stored().visible);
  EXPECT_EQ(on_disk(), stored());
}

TEST_F(SettingsStore, ConcurrentChangesAreNeverLost) {
  constexpr int kThreads = 6, kRounds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      // Each thread counts up under its own key. An update that started from a stale copy would
      // drop another thread's key or set it back to a lower number, so all six keys must end at 15
      // after the 90 updates.
      for (int n = 1; n <= kRounds; ++n)
        EXPECT_EQ(update_settings(*state_, [&](Settings& s) { s.behaviors["t" + std::to_string(t)] = n; }),
                  std::nullopt);
    });
  for (auto& thread : threads) thread.join();
  const Settings now = stored();
  // The fixture's record starts with no behaviors, so the six keys are those of the threads.
  ASSERT_EQ(now.behaviors.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [id, value] : now.behaviors) EXPECT_EQ(value, kRounds) << id;
  // Equality here also needs the file writes to happen in the same order as the record changes;
  // otherwise an older record could be the last one on disk.
  EXPECT_EQ(on_disk(), now);
}

TEST_F(SettingsStore, GetSettingsAnswersTheRecord) {
  const CommandResult result = call(cmd_get_settings, "get_settings", json::object());
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value, json(settings_json(stored())));
  // The position answers as a two-element array, not an object with x and y; 10 and 20 come from
  // the fixture.
  EXPECT_EQ(result.value["position"], (json{10, 20}));
}

}  // namespace
}  // namespace tovel
