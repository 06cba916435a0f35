#include "pets/wardrobe.hpp"

#include "pets/pet.hpp"
#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tovel {
namespace {

template <class T>
T read_ok(std::string_view text) {
  T out{};
  const ReadError error = read_value(json::parse(text), out);
  EXPECT_EQ(error, std::nullopt) << text;
  return out;
}

template <class T>
std::string read_fails(std::string_view text) {
  T out{};
  const ReadError error = read_value(json::parse(text), out);
  EXPECT_NE(error, std::nullopt) << text;
  return error.value_or("");
}

OutfitScheduleRule rule_of(std::string_view text) { return read_ok<OutfitScheduleRule>(text); }

// The message of validate_schedule_rule, or "ok" with the stored rule's JSON.
std::string rule_verdict(std::string_view text, const OutfitIds& known = {"moon"}) {
  OutfitScheduleRule out;
  if (auto error = validate_schedule_rule(rule_of(text), known, out)) return *error;
  return "ok " + schedule_rule_json(out).dump();
}

PetOutfit wardrobe_outfit(std::string id, std::string name = "Moon") {
  return {id, std::move(name), "outfits/" + id + ".png", std::nullopt};
}

PetActivity activity(std::string id, std::string outfit = "default", std::uint32_t frames = 6, std::uint32_t fps = 6) {
  return {id, "Wave", outfit, "activities/" + id + ".png", frames, fps, std::nullopt};
}

PetActivityAnimation variant(const std::string& activity, const std::string& outfit) {
  return {outfit, "activities/" + activity + "." + outfit + ".webp", 8, 4};
}

// ---- Records ----

TEST(WardrobeRecords, WrittenFormsInDeclaredOrder) {
  struct Case {
    std::string written;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // schedule is always written, also when it was left out.
      {wardrobe_json(read_ok<PetWardrobe>(R"({"outfits": [["moon", "Moon", "outfits/moon.png"]]})")).dump(),
       R"({"outfits":[{"id":"moon","displayName":"Moon","spritesheetPath":"outfits/moon.png"}],"schedule":[]})"},
      {outfit_json(read_ok<PetOutfit>(R"({"sleepStrip": null, "spritesheetPath": "p", "displayName": "D", "id": "i"})"))
           .dump(),
       R"({"id":"i","displayName":"D","spritesheetPath":"p"})"},
      {outfit_json(read_ok<PetOutfit>(R"(["i", "D", "p", "s"])")).dump(),
       R"({"id":"i","displayName":"D","spritesheetPath":"p","sleepStrip":"s"})"},
      {time_range_json(read_ok<OutfitTimeRange>(R"(["22:00", "07:00"])")).dump(), R"({"from":"22:00","to":"07:00"})"},
      {date_range_json(read_ok<OutfitDateRange>(R"({"to": "01-05", "from": "12-15", "year": 1})")).dump(),
       R"({"from":"12-15","to":"01-05"})"},
      {schedule_when_json(read_ok<OutfitScheduleWhen>("[]")).dump(), "{}"},
      {schedule_when_json(read_ok<OutfitScheduleWhen>(R"({"time": null, "days": [], "dates": null})")).dump(),
       R"({"days":[]})"},
      {schedule_rule_json(rule_of(R"(["moon", {}])")).dump(), R"({"outfit":"moon","when":{}})"},
      {schedule_rule_json(rule_of(R"({"enabled": null, "outfit": "m", "when": {}, "note": 1})")).dump(),
       R"({"outfit":"m","when":{}})"},
      {schedule_rule_json(rule_of(R"({"enabled": true, "outfit": "m", "when": {"days": ["Sun", "Sun"]}})")).dump(),
       R"({"outfit":"m","when":{"days":["Sun","Sun"]},"enabled":true})"},
      {wardrobe_preference_json(read_ok<PetWardrobePreference>("[]")).dump(), "{}"},
      {wardrobe_preference_json(read_ok<PetWardrobePreference>(R"({"schedule": []})")).dump(), R"({"schedule":[]})"},
      {wardrobe_preference_json(read_ok<PetWardrobePreference>(R"(["moon", null])")).dump(), R"({"outfit":"moon"})"},
      {activity_json(read_ok<PetActivity>(
                         R"({"outfitVariants": null, "fps": 4, "frameCount": 8, "spritesheetPath": "p",)"
                         R"( "outfitId": "default", "displayName": "W", "id": "w"})"))
           .dump(),
       R"({"id":"w","displayName":"W","outfitId":"default","spritesheetPath":"p","frameCount":8,"fps":4})"},
      {activity_json(read_ok<PetActivity>(R"(["w", "W", "default", "p", 40, 0, []])")).dump(),
       R"({"id":"w","displayName":"W","outfitId":"default","spritesheetPath":"p","frameCount":40,"fps":0,)"
       R"("outfitVariants":[]})"},
      {activity_animation_json(read_ok<PetActivityAnimation>(R"(["moon", "p", 4294967295, 1])")).dump(),
       R"({"outfitId":"moon","spritesheetPath":"p","frameCount":4294967295,"fps":1})"},
      {gaze_anchor_json(read_ok<GazeAnchor>(R"({"x": 1, "y": 0, "z": 5})")).dump(), R"({"x":1.0,"y":0.0})"},
      {gaze_anchor_json(read_ok<GazeAnchor>("[0.25, 0.4]")).dump(), R"({"x":0.25,"y":0.4})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(WardrobeRecords, ReadFailures) {
  EXPECT_EQ(read_fails<PetWardrobe>(R"({"schedule": []})"), "missing field `outfits`");
  EXPECT_EQ(read_fails<PetWardrobe>(R"({"Outfits": []})"), "missing field `outfits`");
  EXPECT_EQ(read_fails<PetWardrobe>(R"({"outfits": [], "schedule": null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(read_fails<PetWardrobe>("[]"), "invalid length 0, expected struct PetWardrobe with 2 elements");
  EXPECT_EQ(read_fails<PetWardrobe>("5"), "invalid type: integer `5`, expected struct PetWardrobe");
  EXPECT_EQ(read_fails<PetOutfit>(R"(["i", "D"])"), "invalid length 2, expected struct PetOutfit with 4 elements");
  EXPECT_EQ(read_fails<PetOutfit>(R"(["i", "D", "p", null, 1])"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read_fails<OutfitScheduleRule>(R"({"outfit": "m", "when": null})"),
            "invalid type: null, expected struct OutfitScheduleWhen");
  EXPECT_EQ(read_fails<OutfitScheduleRule>(R"(["m"])"),
            "invalid length 1, expected struct OutfitScheduleRule with 3 elements");
  EXPECT_EQ(read_fails<OutfitScheduleRule>(R"({"outfit": "m", "when": {}, "enabled": "yes"})"),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(read_fails<OutfitScheduleWhen>(R"({"days": [0, 6]})"), "invalid type: integer `0`, expected a string");
  EXPECT_EQ(read_fails<OutfitScheduleWhen>(R"({"time": {"from": "22:00"}})"), "missing field `to`");
  EXPECT_EQ(read_fails<OutfitScheduleWhen>(R"({"dates": "12-15"})"),
            "invalid type: string \"12-15\", expected struct OutfitDateRange");
  EXPECT_EQ(read_fails<OutfitScheduleWhen>("[null, null, null, null]"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read_fails<PetWardrobePreference>(R"({"outfit": 1})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_fails<PetWardrobePreference>("true"), "invalid type: boolean `true`, expected struct PetWardrobePreference");
  EXPECT_EQ(read_fails<PetActivity>(R"(["w", "W", "default", "p", 8, 4, null, 1])"),
            "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(read_fails<PetActivity>(R"(["w", "W", "default", "p", 8])"),
            "invalid length 5, expected struct PetActivity with 7 elements");
  EXPECT_EQ(read_fails<PetActivityAnimation>(R"(["m", "p", -1, 4])"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_fails<PetActivityAnimation>(R"(["m", "p", 4294967296, 4])"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_fails<PetActivityAnimation>(R"(["m", "p", 8.0, 4])"), "invalid type: floating point `8.0`, expected u32");
  EXPECT_EQ(read_fails<GazeAnchor>(R"({"x": 0.25})"), "missing field `y`");
  EXPECT_EQ(read_fails<GazeAnchor>("[0.25]"), "invalid length 1, expected struct GazeAnchor with 2 elements");
  EXPECT_EQ(read_fails<GazeAnchor>(R"({"x": "0", "y": 0})"), "invalid type: string \"0\", expected f64");

  EXPECT_EQ(check_pet_wardrobe_preference_record(json::parse(R"({"outfit": "moon", "schedule": []})")), std::nullopt);
  EXPECT_EQ(check_pet_wardrobe_preference_record(json::parse(R"({"schedule": [{"outfit": "m"}]})")),
            "missing field `when`");
}

TEST(WardrobeRecords, ActivityStrips) {
  PetActivity wave = activity("wave");
  EXPECT_EQ(activity_animations(wave), (std::vector<ActivityStrip>{{"activities/wave.png", 6}}));
  wave.outfitVariants = std::vector<PetActivityAnimation>{variant("wave", "moon")};
  EXPECT_EQ(activity_animations(wave),
            (std::vector<ActivityStrip>{{"activities/wave.png", 6}, {"activities/wave.moon.webp", 8}}));
}

// ---- Outfits and wardrobes ----

TEST(WardrobeRules, OutfitIds) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(32, 'a'), true}, {"7-seas_b", true},   {"0", true},          {"moon", true},
      {std::string(33, 'a'), false}, {"", false},         {"auto", false},      {"default", false},
      {"Moon", false},               {"moon.pajamas", false}, {"-moon", false}, {"_moon", false},
      {"moon pajamas", false},       {"m\xc3\xa4", false},
  };
  for (const auto& [id, ok] : cases) {
    const RuleError error = check_outfit_id(id);
    EXPECT_EQ(!error, ok) << id;
    if (error) {
      EXPECT_EQ(*error, "Pet wardrobe outfit id is invalid: " + id);
    }
  }
}

TEST(WardrobeRules, OutfitNamesAndPaths) {
  struct Case {
    PetOutfit outfit;
    std::string verdict;  // the message, or "ok " and the stored display name
  };
  const std::string chinese40 = [] {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "猫";
    return name;
  }();
  const std::vector<Case> cases = {
      {{"moon", "  Moon  ", "outfits/moon.png", std::nullopt}, "ok Moon"},
      {{"moon", "\u3000\u00a0Moon\t\n", "outfits/moon.webp", "outfits/moon-sleep.webp"}, "ok Moon"},
      {{"moon", chinese40, "outfits/moon.png", "outfits/moon-sleep.png"}, "ok " + chinese40},
      {{"moon", std::string(40, 'x'), "outfits/moon.png", std::nullopt}, "ok " + std::string(40, 'x')},
      {{"moon", std::string(41, 'x'), "outfits/moon.png", std::nullopt},
       "Pet wardrobe outfit displayName is invalid: moon"},
      {{"moon", chinese40 + "猫", "outfits/moon.png", std::nullopt}, "Pet wardrobe outfit displayName is invalid: moon"},
      {{"moon", " \u2003 ", "outfits/moon.png", std::nullopt}, "Pet wardrobe outfit displayName is invalid: moon"},
      {{"Moon", "Moon", "outfits/Moon.png", std::nullopt}, "Pet wardrobe outfit id is invalid: Moon"},
      {{"moon", "Moon", "outfits/Moon.png", std::nullopt},
       "Pet wardrobe outfit spritesheetPath must be outfits/moon.webp or outfits/moon.png"},
      {{"moon", "Moon", "outfits/moon.PNG", std::nullopt},
       "Pet wardrobe outfit spritesheetPath must be outfits/moon.webp or outfits/moon.png"},
      {{"moon", "Moon", "./outfits/moon.png", std::nullopt},
       "Pet wardrobe outfit spritesheetPath must be outfits/moon.webp or outfits/moon.png"},
      {{"moon", "Moon", "outfits/moon.png", "outfits/moon.png"},
       "Pet wardrobe outfit sleepStrip must be outfits/moon-sleep.png or outfits/moon-sleep.webp"},
  };
  for (const Case& c : cases) {
    PetOutfit out;
    const RuleError error = validate_outfit(c.outfit, out);
    EXPECT_EQ(error ? *error : "ok " + out.displayName, c.verdict) << c.outfit.displayName;
    if (!error) {
      EXPECT_EQ(out.sleepStrip, c.outfit.sleepStrip);
    }
  }
  std::optional<std::string> sleep = "stale";
  EXPECT_EQ(check_outfit_sleep_path("moon", std::nullopt, sleep), std::nullopt);
  EXPECT_EQ(sleep, std::nullopt);
}

TEST(WardrobeRules, WardrobeCountsAndDuplicates) {
  PetWardrobe wardrobe;
  PetWardrobe out;
  EXPECT_EQ(validate_wardrobe(wardrobe, out), "Pet wardrobe must list between 1 and 16 outfits");
  for (int i = 0; i < 17; ++i) wardrobe.outfits.push_back(wardrobe_outfit("o" + std::to_string(i)));
  EXPECT_EQ(validate_wardrobe(wardrobe, out), "Pet wardrobe must list between 1 and 16 outfits");
  wardrobe.outfits.pop_back();
  EXPECT_EQ(validate_wardrobe(wardrobe, out), std::nullopt);

  // The repeated outfit's own checks come first.
  wardrobe.outfits = {wardrobe_outfit("moon"), wardrobe_outfit("moon", " ")};
  EXPECT_EQ(validate_wardrobe(wardrobe, out), "Pet wardrobe outfit displayName is invalid: moon");
  wardrobe.outfits = {wardrobe_outfit("moon"), wardrobe_outfit("moon", " Again ")};
  EXPECT_EQ(validate_wardrobe(wardrobe, out), "Pet wardrobe outfit id is duplicated: moon");

  wardrobe.outfits = {wardrobe_outfit("moon", "  Moon "), wardrobe_outfit("sun")};
  const OutfitScheduleRule rule = rule_of(R"({"outfit": "sun", "when": {"days": ["sat", "sun"]}, "enabled": true})");
  wardrobe.schedule.assign(33, rule);
  EXPECT_EQ(validate_wardrobe(wardrobe, out), "Pet wardrobe schedule must have at most 32 rules");
  wardrobe.schedule = {rule, rule_of(R"({"outfit": "star", "when": {"days": ["sat"]}})")};
  EXPECT_EQ(validate_wardrobe(wardrobe, out), "Pet wardrobe schedule references an unknown outfit: star");

  wardrobe.schedule.pop_back();
  ASSERT_EQ(validate_wardrobe(wardrobe, out), std::nullopt);
  EXPECT_EQ(wardrobe_json(out).dump(),
            R"({"outfits":[{"id":"moon","displayName":"Moon","spritesheetPath":"outfits/moon.png"},)"
            R"({"id":"sun","displayName":"Moon","spritesheetPath":"outfits/sun.png"}],)"
            R"("schedule":[{"outfit":"sun","when":{"days":["sun","sat"]}}]})");
}

// ---- Schedule rules ----

TEST(WardrobeRules, ScheduleRules) {
  const std::string bad_time = "Outfit schedule time must have different from/to values in HH:MM";
  const std::string bad_days = "Outfit schedule days must be a non-empty list of sun..sat";
  const std::string bad_dates = "Outfit schedule dates must have from/to values in MM-DD";
  struct Case {
    std::string rule;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {R"({"outfit": "default", "when": {"time": {"from": "22:00", "to": "07:00"}}})",
       R"(ok {"outfit":"default","when":{"time":{"from":"22:00","to":"07:00"}}})"},
      {R"({"outfit": "moon", "when": {"time": {"from": "00:00", "to": "23:59"}}, "enabled": false})",
       R"(ok {"outfit":"moon","when":{"time":{"from":"00:00","to":"23:59"}},"enabled":false})"},
      {R"({"outfit": "moon", "when": {"days": ["sat", "sun", "sat"]}, "enabled": true})",
       R"(ok {"outfit":"moon","when":{"days":["sun","sat"]}})"},
      {R"({"outfit": "moon", "when": {"dates": {"from": "02-29", "to": "02-29"}}})",
       R"(ok {"outfit":"moon","when":{"dates":{"from":"02-29","to":"02-29"}}})"},
      {R"({"outfit": "moon", "when": {"dates": {"from": "12-15", "to": "01-05"}, "days": ["fri"]}})",
       R"(ok {"outfit":"moon","when":{"days":["fri"],"dates":{"from":"12-15","to":"01-05"}}})"},
      {R"({"outfit": "star", "when": {"days": ["sun"]}})", "Pet wardrobe schedule references an unknown outfit: star"},
      {R"({"outfit": "Moon", "when": {"days": ["sun"]}})", "Pet wardrobe schedule references an unknown outfit: Moon"},
      {R"({"outfit": "auto", "when": {"days": ["sun"]}})", "Pet wardrobe schedule references an unknown outfit: auto"},
      {R"({"outfit": "", "when": {"days": ["sun"]}})", "Pet wardrobe schedule references an unknown outfit: "},
      {R"({"outfit": "moon", "when": {"time": {"from": "07:00", "to": "07:00"}}})", bad_time},
      {R"({"outfit": "moon", "when": {"time": {"from": "24:00", "to": "07:00"}}})", bad_time},
      {R"({"outfit": "moon", "when": {"time": {"from": "7:00", "to": "08:00"}}})", bad_time},
      {R"({"outfit": "moon", "when": {"time": {"from": "07:60", "to": "08:00"}}})", bad_time},
      {R"({"outfit": "moon", "when": {"time": {"from": "+7:00", "to": "08:00"}}})", bad_time},
      {R"({"outfit": "moon", "when": {"time": {"from": "07-00", "to": "08:00"}}})", bad_time},
      {R"({"outfit": "moon", "when": {"time": {"from": "07:00", "to": "08:00 "}}})", bad_time},
      {R"({"outfit": "moon", "when": {"days": []}})", bad_days},
      {R"({"outfit": "moon", "when": {"days": ["Sun"]}})", bad_days},
      {R"({"outfit": "moon", "when": {"days": ["sun", "sunday"]}})", bad_days},
      {R"({"outfit": "moon", "when": {"dates": {"from": "02-30", "to": "03-01"}}})", bad_dates},
      {R"({"outfit": "moon", "when": {"dates": {"from": "01-01", "to": "04-31"}}})", bad_dates},
      {R"({"outfit": "moon", "when": {"dates": {"from": "00-10", "to": "01-01"}}})", bad_dates},
      {R"({"outfit": "moon", "when": {"dates": {"from": "13-01", "to": "01-01"}}})", bad_dates},
      {R"({"outfit": "moon", "when": {"dates": {"from": "2-28", "to": "01-01"}}})", bad_dates},
      {R"({"outfit": "moon", "when": {}})", "Outfit schedule rule needs at least one condition"},
      // The first failing condition wins, in the order time, days, dates.
      {R"({"outfit": "moon", "when": {"dates": {"from": "x", "to": "y"}, "days": [], "time": {"from": "1", "to": "2"}}})",
       bad_time},
  };
  for (const Case& c : cases) EXPECT_EQ(rule_verdict(c.rule), c.verdict) << c.rule;
  // Without outfits only the pet's own look can be named.
  EXPECT_EQ(rule_verdict(R"({"outfit": "moon", "when": {"days": ["sun"]}})", {}),
            "Pet wardrobe schedule references an unknown outfit: moon");
}

TEST(WardrobeRules, MonthDays) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"01-31", true},  {"02-29", true},  {"04-30", true},  {"12-31", true},  {"04-31", false},
      {"02-30", false}, {"00-10", false}, {"13-01", false}, {"01-00", false}, {"2-28", false},
      {"02/28", false}, {"02-2a", false}, {"02-281", false}, {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_month_day(text), ok) << text;
}

// ---- Activities ----

TEST(WardrobeRules, ActivityDurations) {
  const std::string frames = "Pet activity frameCount must be between 4 and 32";
  const std::string fps = "Pet activity fps must be between 1 and 12";
  const std::string duration = "Pet activity duration must be between 1000 and 12000 ms";
  struct Case {
    std::uint32_t frameCount, fps;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {4, 4, "ok"},      {7, 6, "ok"},       {24, 2, "ok"},      {32, 12, "ok"},  {4, 5, duration},
      {25, 2, duration}, {32, 2, duration},  {3, 1, frames},     {33, 12, frames}, {4, 0, fps},
      {4, 13, fps},      {4294967295u, 4294967295u, frames},
  };
  for (const Case& c : cases) {
    OutfitIds used;
    PetActivityAnimation out;
    const RuleError error =
        validate_activity_animation("wave", "default", "activities/wave.png", c.frameCount, c.fps, true, {}, used, out);
    EXPECT_EQ(error.value_or("ok"), c.verdict) << c.frameCount << "/" << c.fps;
  }
}

TEST(WardrobeRules, ActivityLists) {
  const OutfitIds moon{"moon"};
  auto verdict = [](const std::vector<PetActivity>& list, const OutfitIds& known) {
    std::vector<PetActivity> out;
    if (auto error = validate_activities(list, known, out)) return *error;
    ordered_json written = ordered_json::array();
    for (const PetActivity& a : out) written.push_back(activity_json(a));
    return "ok " + written.dump();
  };

  PetActivity wave = activity("wave");
  wave.displayName = "  Wave ";
  wave.outfitVariants = std::vector<PetActivityAnimation>{};
  EXPECT_EQ(verdict({wave, activity("default"), activity("auto")}, {}),
            R"(ok [{"id":"wave","displayName":"Wave","outfitId":"default","spritesheetPath":"activities/wave.png",)"
            R"("frameCount":6,"fps":6},{"id":"default","displayName":"Wave","outfitId":"default",)"
            R"("spritesheetPath":"activities/default.png","frameCount":6,"fps":6},{"id":"auto","displayName":"Wave",)"
            R"("outfitId":"default","spritesheetPath":"activities/auto.png","frameCount":6,"fps":6}])");
  EXPECT_EQ(verdict({}, {}), "ok []");

  wave.outfitVariants = std::vector<PetActivityAnimation>{variant("wave", "moon")};
  EXPECT_EQ(verdict({wave}, moon).substr(0, 3), "ok ");
  // Without a wardrobe every look must be the pet's own.
  EXPECT_EQ(verdict({wave}, {}), "Pet activity 'wave' references an unknown outfit: moon");
  EXPECT_EQ(verdict({activity("wave", "moon")}, {}), "Pet activity 'wave' references an unknown outfit: moon");

  PetActivity twice = activity("wave");
  twice.outfitVariants = std::vector<PetActivityAnimation>{variant("wave", "default")};
  EXPECT_EQ(verdict({twice}, moon), "Pet activity 'wave' duplicates outfit: default");

  PetActivity wrong_path = activity("wave");
  wrong_path.outfitVariants = std::vector<PetActivityAnimation>{variant("wave", "moon")};
  (*wrong_path.outfitVariants)[0].spritesheetPath = "activities/wave.png";
  EXPECT_EQ(verdict({wrong_path}, moon),
            "Pet activity spritesheetPath must be activities/wave.moon.webp or activities/wave.moon.png");
  PetActivity own_path = activity("wave");
  own_path.spritesheetPath = "activities/Wave.png";
  EXPECT_EQ(verdict({own_path}, moon),
            "Pet activity spritesheetPath must be activities/wave.webp or activities/wave.png");

  PetActivity crowded = activity("wave");
  crowded.outfitVariants = std::vector<PetActivityAnimation>(17, variant("wave", "moon"));
  EXPECT_EQ(verdict({crowded}, moon), "Pet activity outfitVariants must have at most 16 entries");

  std::vector<PetActivity> many;
  for (int i = 0; i < 17; ++i) many.push_back(activity("a" + std::to_string(i)));
  EXPECT_EQ(verdict(many, {}), "Pet activities must have at most 16 entries");
  many.pop_back();
  EXPECT_EQ(verdict(many, {}).substr(0, 3), "ok ");

  EXPECT_EQ(verdict({activity("Wave")}, {}), "Pet activity id is invalid: Wave");
  EXPECT_EQ(verdict({activity(std::string(33, 'w'))}, {}), "Pet activity id is invalid: " + std::string(33, 'w'));
  EXPECT_EQ(verdict({activity("wave"), activity("wave")}, {}), "Pet activity id is duplicated: wave");
  PetActivity nameless = activity("wave");
  nameless.displayName = "\t";
  EXPECT_EQ(verdict({nameless}, {}), "Pet activity displayName must be 1..=40 chars: wave");
}

TEST(WardrobeRules, OutfitPackageActivity) {
  PetActivity out;
  PetActivity wave = activity("wave", "moon");
  wave.displayName = " Wave ";
  ASSERT_EQ(validate_activity(wave, "moon", false, out), std::nullopt);
  EXPECT_EQ(out.displayName, "Wave");
  EXPECT_FALSE(out.outfitVariants);

  // As a variant of an existing activity its strip takes the variant form.
  EXPECT_EQ(validate_activity(wave, "moon", true, out),
            "Pet activity spritesheetPath must be activities/wave.moon.webp or activities/wave.moon.png");
  wave.spritesheetPath = "activities/wave.moon.webp";
  wave.outfitVariants = std::vector<PetActivityAnimation>{};
  ASSERT_EQ(validate_activity(wave, "moon", true, out), std::nullopt);
  EXPECT_FALSE(out.outfitVariants);

  EXPECT_EQ(validate_activity(activity("wave", "default"), "moon", false, out),
            "Outfit package activity 'wave' must target outfit 'moon'");
  wave.outfitVariants = std::vector<PetActivityAnimation>{variant("wave", "default")};
  EXPECT_EQ(validate_activity(wave, "moon", true, out), "Outfit package activity 'wave' must only target outfit 'moon'");
  EXPECT_EQ(validate_activity(activity("w.x", "moon"), "moon", false, out), "Pet activity id is invalid: w.x");
}

class ActivitySheet : public fixtures::EnglishTest {};

TEST_F(ActivitySheet, Checks) {
  std::string format;
  const std::string png = fixtures::png_of(fixtures::drawn_strip(4));
  ASSERT_EQ(check_activity_sheet(png, 4, format), std::nullopt);
  EXPECT_EQ(format, "png");
  ASSERT_EQ(check_activity_sheet(fixtures::webp_of(fixtures::drawn_strip(5)), 5, format), std::nullopt);
  EXPECT_EQ(format, "webp");
  // Cells need not be drawn: the check proves only that the strip decodes.
  EXPECT_EQ(check_activity_sheet(fixtures::png_of(fixtures::blank(768, 208)), 4, format), std::nullopt);

  const std::string size = "Pet activity spritesheet size is invalid";
  EXPECT_EQ(check_activity_sheet("", 4, format), size);
  EXPECT_EQ(check_activity_sheet(std::string(4'194'305, '\0'), 4, format), size);
  // Exactly 4 MiB passes the size step and fails on the type.
  EXPECT_EQ(check_activity_sheet(std::string(4'194'304, '\0'), 4, format), "Pet activity spritesheet must be PNG or WebP");
  EXPECT_EQ(check_activity_sheet(png, 3, format), "Pet activity frameCount is out of range");
  EXPECT_EQ(check_activity_sheet(png, 33, format), "Pet activity frameCount is out of range");
  EXPECT_EQ(check_activity_sheet("\xFF\xD8\xFF\xE0 JFIF", 4, format), "Pet activity spritesheet must be PNG or WebP");
  EXPECT_EQ(check_activity_sheet(fixtures::png_of(fixtures::blank(768, 209)), 4, format),
            "Pet activity strip must be 768 x 208, got 768 x 209");
  EXPECT_EQ(check_activity_sheet(png, 5, format), "Pet activity strip must be 960 x 208, got 768 x 208");

  // A sound header over damaged pixel data fails in the decoder.
  std::string damaged = png.substr(0, png.size() / 2);
  const RuleError error = check_activity_sheet(damaged, 4, format);
  ASSERT_NE(error, std::nullopt);
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(error->find("Pet activity"), std::string::npos) << *error;
}

TEST(WardrobeRules, GazeAnchor) {
  const std::vector<std::pair<GazeAnchor, bool>> cases = {
      {{0, 1}, true},           {{0.5, 0.25}, true},      {{1, 0}, true},
      {{1.0000001, 0.5}, false}, {{0.5, -0.0001}, false}, {{std::nan(""), 0.5}, false},
      {{0.5, INFINITY}, false},
  };
  for (const auto& [anchor, ok] : cases) {
    GazeAnchor out{9, 9};
    const RuleError error = validate_gaze_anchor(anchor, out);
    EXPECT_EQ(!error, ok) << anchor.x << "," << anchor.y;
    EXPECT_EQ(error.value_or("ok"), ok ? "ok" : "gazeAnchor must contain finite normalized x and y in [0, 1]");
    if (!error) {
      EXPECT_EQ(out, anchor);
    }
  }
}

// ---- Preferences ----

Pet pet_with_looks() {
  Pet pet;
  pet.id = "motu";
  pet.wardrobe = PetWardrobe{{wardrobe_outfit("moon")}, {}};
  pet.activities = std::vector<PetActivity>{activity("wave"), activity("nap")};
  return pet;
}

TEST(WardrobeRules, ActivityPreference) {
  const Pet pet = pet_with_looks();
  using Ids = std::optional<std::vector<std::string>>;
  Ids out = std::vector<std::string>{"stale"};
  ASSERT_EQ(validate_activity_pref(pet, std::nullopt, out), std::nullopt);
  EXPECT_EQ(out, std::nullopt);
  ASSERT_EQ(validate_activity_pref(pet, Ids{std::vector<std::string>{}}, out), std::nullopt);
  EXPECT_EQ(out, Ids{std::vector<std::string>{}});
  ASSERT_EQ(validate_activity_pref(pet, Ids{{"wave", "wave", "nap"}}, out), std::nullopt);
  EXPECT_EQ(out, (Ids{{"wave", "nap"}}));
  ASSERT_EQ(validate_activity_pref(pet, Ids{{"nap", "wave"}}, out), std::nullopt);
  EXPECT_EQ(out, (Ids{{"nap", "wave"}}));

  EXPECT_EQ(validate_activity_pref(pet, Ids{{"wave", "dance"}}, out), "Unknown pet activity: dance");
  EXPECT_EQ(validate_activity_pref(pet, Ids{{" wave"}}, out), "Unknown pet activity:  wave");
  Pet bare;
  EXPECT_EQ(validate_activity_pref(bare, Ids{{"wave"}}, out), "Unknown pet activity: wave");
}

TEST(WardrobeRules, WardrobePreference) {
  const Pet pet = pet_with_looks();
  auto verdict = [](const Pet& wearer, std::string_view text) {
    std::optional<PetWardrobePreference> out = PetWardrobePreference{"stale", std::nullopt};
    if (auto error = validate_wardrobe_pref(wearer, read_ok<PetWardrobePreference>(text), out)) return *error;
    return out ? "ok " + wardrobe_preference_json(*out).dump() : std::string("absent");
  };
  EXPECT_EQ(verdict(pet, R"({"outfit": " auto "})"), "absent");
  EXPECT_EQ(verdict(pet, "{}"), "absent");
  EXPECT_EQ(verdict(pet, R"({"outfit": "\u3000"})"), "absent");
  EXPECT_EQ(verdict(pet, R"({"outfit": "", "schedule": []})"), R"(ok {"schedule":[]})");
  EXPECT_EQ(verdict(pet, R"({"outfit": " moon "})"), R"(ok {"outfit":"moon"})");
  EXPECT_EQ(verdict(Pet{}, R"({"outfit": "default"})"), R"(ok {"outfit":"default"})");
  EXPECT_EQ(verdict(pet, R"({"outfit": " Moon "})"), "Unknown wardrobe outfit: Moon");
  EXPECT_EQ(verdict(Pet{}, R"({"outfit": "moon"})"), "Unknown wardrobe outfit: moon");
  EXPECT_EQ(verdict(pet, R"({"outfit": "auto", "schedule": [{"outfit": "moon", "when": {"days": ["sat", "sun"]},)"
                         R"( "enabled": true}]})"),
            R"(ok {"schedule":[{"outfit":"moon","when":{"days":["sun","sat"]}}]})");
  EXPECT_EQ(verdict(pet, R"({"schedule": [{"outfit": "sun", "when": {"days": ["sun"]}}]})"),
            "Pet wardrobe schedule references an unknown outfit: sun");
  // The outfit is checked before the schedule.
  EXPECT_EQ(verdict(pet, R"({"outfit": "sun", "schedule": [{"outfit": "x", "when": {}}]})"),
            "Unknown wardrobe outfit: sun");

  PetWardrobePreference crowded;
  crowded.schedule = std::vector<OutfitScheduleRule>(33, rule_of(R"({"outfit": "default", "when": {"days": ["sun"]}})"));
  std::optional<PetWardrobePreference> out;
  EXPECT_EQ(validate_wardrobe_pref(pet, crowded, out), "Outfit schedule must have at most 32 rules");
  crowded.schedule->pop_back();
  ASSERT_EQ(validate_wardrobe_pref(pet, crowded, out), std::nullopt);
  EXPECT_EQ(out->schedule->size(), 32u);
  EXPECT_EQ(validate_wardrobe_pref(pet, std::nullopt, out), std::nullopt);
  EXPECT_EQ(out, std::nullopt);
}

TEST(WardrobeText, TrimAndCount) {
  EXPECT_EQ(trim_white_space("  Luna  "), "Luna");
  EXPECT_EQ(trim_white_space("\u0085\u2028 a b \u205f\u3000"), "a b");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // a zero-width space is no White_Space
  EXPECT_EQ(trim_white_space(" \t\n "), "");
  EXPECT_EQ(trim_white_space(" \xe3\x80"), "\xe3\x80");  // a cut sequence stays as it is
  EXPECT_EQ(scalar_count("墨团 a"), 4u);
  EXPECT_EQ(scalar_count("\U0001F431"), 1u);
}

}  // namespace
}  // namespace tovel
