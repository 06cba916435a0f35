// The records of action teaching read strictly and written in their field
// order, and the checks of a single action and of rules beyond the numeric
// limits.
#include "teaching/action.hpp"
#include "teaching/record.hpp"
#include "teaching/rules.hpp"

#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

using namespace fixtures;

class TeachingRecords : public EnglishTest {};

template <class Record>
ReadError read_text(std::string_view text, Record& out) {
  json value;
  if (auto error = parse_json(text, value)) return error;
  return read_value(value, out);
}

template <class Record>
std::string refusal(std::string_view text) {
  Record record;
  return read_text(text, record).value_or("read");
}

TEST_F(TeachingRecords, ActionsAreReadStrictlyAndWrittenInOneCompactForm) {
  EXPECT_EQ(refusal<CustomAction>(R"({"label":"a","image":"i","durations":[1],"speed":2})"),
            "unknown field `speed`, expected one of `label`, `image`, `durations`, `loopFrames`");
  EXPECT_EQ(refusal<CustomAction>(R"({"label":"a","image":"i","durations":[1],"loopFrames":[5]})"),
            "invalid length 1, expected an array of length 2");
  EXPECT_EQ(refusal<CustomAction>(R"({"label":"a","label":"b","image":"i","durations":[1]})"),
            "duplicate field `label`");
  EXPECT_EQ(refusal<CustomAction>(R"({"label":"a","image":"i","durations":[1.5]})"),
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(refusal<CustomAction>(R"({"label":"a","image":"i"})"), "missing field `durations`");

  CustomAction action;
  ASSERT_EQ(read_text(R"({"durations":[140,140,220],"loopFrames":null,"image":"x/y.png","label":"伸\"懒"})", action),
            std::nullopt);
  const std::string compact = custom_action_compact(action);
  EXPECT_EQ(compact, R"({"label":"伸\"懒","image":"x/y.png","durations":[140,140,220]})");
  CustomAction again;
  ASSERT_EQ(read_text(compact, again), std::nullopt);
  EXPECT_EQ(custom_action_compact(again), compact);
  again.loopFrames = std::array<std::uint32_t, 2>{2, 5};
  EXPECT_EQ(custom_action_compact(again),
            R"({"label":"伸\"懒","image":"x/y.png","durations":[140,140,220],"loopFrames":[2,5]})");
}

TEST_F(TeachingRecords, TriggersKeepTheirKindsKeysAndNumbers) {
  const struct {
    const char* text;
    const char* written;  // nullptr: refused with `refused`
    const char* refused;
  } cases[] = {
      {R"({"type":"every","minutes":10})", R"({"type":"every","minutes":10.0})", ""},
      {R"({"at":"23:00","type":"clock"})", R"({"type":"clock","at":"23:00"})", ""},
      {R"({"type":"clock","at":"07:30","days":null,"windowMinutes":null})", R"({"type":"clock","at":"07:30"})", ""},
      {R"(["pet-idle",5,true])", R"({"type":"pet-idle","minutes":5.0,"includeDefaultSleep":true})", ""},
      {R"({"type":"event","event":"click","minutes":5})", nullptr, "unknown field `minutes`, expected `event`"},
      {R"({"type":"every"})", nullptr, "missing field `minutes`"},
      {R"({"type":"every","minutes":null})", nullptr, "invalid type: null, expected f64"},
      {R"({"type":"clock","at":"07:30","days":[300]})", nullptr, "invalid value: integer `300`, expected u8"},
      {R"({"type":"clock","at":"07:30","days":[-1]})", nullptr, "invalid value: integer `-1`, expected u8"},
      {R"({"type":"hourly"})", nullptr,
       "unknown variant `hourly`, expected one of `clock`, `every`, `random`, `event`, `pet-idle`, `idle`, `active`"},
      {R"({"minutes":5})", nullptr, "missing field `type`"},
      {R"(["idle",5,6])", nullptr, "invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    Trigger trigger;
    const ReadError error = read_text(c.text, trigger);
    if (c.written) {
      ASSERT_EQ(error, std::nullopt) << c.text;
      EXPECT_EQ(trigger_json(trigger).dump(), c.written);
    } else {
      EXPECT_EQ(error.value_or("read"), c.refused) << c.text;
    }
  }
}

TEST_F(TeachingRecords, RulesDefaultTheirSwitchAndLeaveOutWhatIsUnset) {
  Rule rule;
  ASSERT_EQ(read_text(R"({"id":"night-pillow","label":"晚上抱枕头出来","when":{"type":"clock","at":"23:00"},
                          "do":[{"play":"pillow-walk","wait":null}],"chance":null})",
                      rule),
            std::nullopt);
  EXPECT_EQ(
      rule_json(rule).dump(),
      R"({"id":"night-pillow","label":"晚上抱枕头出来","enabled":true,"when":{"type":"clock","at":"23:00"},"do":[{"play":"pillow-walk"}]})");
  rule.cooldownMinutes = 30;
  EXPECT_TRUE(rule_json(rule).dump().ends_with(R"(,"cooldownMinutes":30.0})"));

  EXPECT_EQ(refusal<Rule>(R"({"id":"a","label":"b","enabled":null,"when":{"type":"idle","minutes":1},"do":[]})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(refusal<Step>(R"({"play":"a","times":2})"),
            "unknown field `times`, expected one of `play`, `repeat`, `wait`");
  // A layer ignores what it does not know, but not inside its records.
  Layer layer;
  EXPECT_EQ(read_text(R"({"actions":{},"extra":1})", layer), std::nullopt);
  EXPECT_EQ(layer_json(layer).dump(), R"({"actions":{},"rules":[]})");
  EXPECT_NE(refusal<Layer>(R"({"rules":[{"id":"a"}]})"), "read");
}

TEST_F(TeachingRecords, ATeachingIsWrittenBackWhole) {
  Teaching teaching;
  ASSERT_EQ(read_text(R"({"kind":"pet-teaching","schemaVersion":1,"petId":"kit","summary":"s"})", teaching),
            std::nullopt);
  EXPECT_EQ(teaching_json(teaching).dump(),
            R"({"kind":"pet-teaching","schemaVersion":1,"petId":"kit","summary":"s","replaceActions":[],)"
            R"("baseVersion":null,"actions":{},"rules":[],"remove":{"actions":[],"rules":[]}})");
  ASSERT_EQ(read_text(R"({"kind":"k","schemaVersion":1,"petId":"p","summary":"s","notes":{"b":[1]},"remove":[["x"]]})",
                      teaching),
            std::nullopt);
  EXPECT_EQ(teaching.remove.actions, std::vector<std::string>{"x"});
  EXPECT_TRUE(teaching_json(teaching).dump().ends_with(R"("remove":{"actions":["x"],"rules":[]},"notes":{"b":[1]}})"));
  EXPECT_EQ(
      refusal<Teaching>(R"({"kind":"k","schemaVersion":1,"petId":"p","summary":"s","comment":"hi"})").substr(0, 25),
      "unknown field `comment`, ");
  EXPECT_EQ(refusal<Teaching>(R"({"kind":"k","schemaVersion":1,"petId":"p","summary":"s","remove":{"rule":[]}})")
                .substr(0, 22),
            "unknown field `rule`, ");
}

TEST_F(TeachingRecords, ClockTextsAreTwoDigitsOrAStar) {
  for (std::string_view good : {"09:30", "23:59", "*:05", "*:00", "+7:30", "00:00"})
    EXPECT_TRUE(valid_clock_text(good)) << good;
  for (std::string_view bad : {"9:30", "24:00", "12:60", "*:5", "**:05", "09:30:00", "12", "ab:cd", ""})
    EXPECT_FALSE(valid_clock_text(bad)) << bad;
}

TEST_F(TeachingRecords, AnActionIsCheckedStepByStep) {
  const CustomAction plain{"伸懒腰", "i", {120, 120, 120, 120}, std::nullopt};
  const auto check = [](std::string_view name, CustomAction action) {
    return validate_action(name, action, teaching_contract()).value_or("");
  };
  for (std::string_view name :
       {"stretch", "a", "roll-over", "waving", "sleep", "a234567890123456789012345678901234567890"})
    EXPECT_EQ(check(name, plain), "") << name;
  for (std::string_view name : {"", "-a", "Stretch", "roll_over", "伸", "idle", "running-left", "running-right",
                                "a2345678901234567890123456789012345678901"})
    EXPECT_EQ(check(name, plain),
              "The action name " + std::string(name) + " is invalid or clashes with a basic action");

  CustomAction action = plain;
  action.label = "   ";
  EXPECT_EQ(check("stretch", action), "The action stretch needs a name of 1 to 40 characters");
  action.durations.assign(17, 120);  // the label's fault comes first
  EXPECT_EQ(check("stretch", action), "The action stretch needs a name of 1 to 40 characters");

  action = plain;
  action.durations.clear();
  EXPECT_EQ(check("stretch", action), "The action stretch must have 1 to 16 frames");
  action = plain;
  action.loopFrames = std::array<std::uint32_t, 2>{2, 3};
  EXPECT_EQ(check("stretch", action), "");
  EXPECT_EQ(
      check("waving", action),
      "This action stays unchanged. Only the six supported base actions and ordinary one-shot actions can be edited.");
  for (const auto& loop : {std::array<std::uint32_t, 2>{1, 3}, {2, 4}, {3, 3}, {3, 2}}) {
    action.loopFrames = loop;
    EXPECT_EQ(check("stretch", action),
              "The loop in action stretch needs at least two frames, with one frame left before and after");
  }
}

TEST_F(TeachingRecords, RulesAreCheckedInTheirOrder) {
  const auto rule = [](std::string id, Trigger::Event event, std::vector<Step> steps) {
    Rule r;
    r.id = std::move(id);
    r.label = "label";
    r.when.kind = std::move(event);
    r.steps = std::move(steps);
    return r;
  };
  const Step play_idle{"idle", std::nullopt, std::nullopt};
  const Step play_sleep{"sleep", std::nullopt, std::nullopt};
  const Step pause{std::nullopt, std::nullopt, 500};
  const auto check = [](std::vector<Rule> rules) {
    Layer layer;
    layer.rules = std::move(rules);
    return validate_rules(layer, teaching_contract()).value_or("");
  };

  // Rule by rule: the first rule's own fault comes before a later repeat.
  EXPECT_EQ(check({rule("Bad", {"click"}, {play_idle}), rule("Bad", {"click"}, {play_idle})}),
            "Invalid rule ID Bad");
  Rule blank = rule("a", {"click"}, {play_idle});
  blank.label = " ";
  EXPECT_EQ(check({blank, rule("b", {"click"}, {play_idle}), rule("b", {"click"}, {play_idle})}),
            "Rule a needs a description of 1 to 40 characters");
  EXPECT_EQ(check({rule("b", {"click"}, {play_idle}), rule("b", {"click"}, {}), blank}), "Rule ID b is used twice");
  EXPECT_EQ(check({rule("Bad", {"click"}, {play_idle})}), "Invalid rule ID Bad");
  EXPECT_EQ(check({rule("a", {"Click"}, {play_idle})}), "Rule a has an invalid trigger");
  Rule both = rule("a", {"Click"}, {play_idle});
  both.label = " ";
  EXPECT_EQ(check({both}), "Rule a needs a description of 1 to 40 characters");
  EXPECT_EQ(check({rule("a", {"double-click"}, {play_idle})}), "");
  EXPECT_EQ(check({rule("a", {"click"}, {play_sleep})}), "Rule a uses an action that doesn't exist: sleep");
  EXPECT_EQ(check({rule("a", {"click"}, {})}), "Rule a must have 1 to 12 steps");
  EXPECT_EQ(check({rule("a", {"click"}, {Step{"idle", std::nullopt, 100}})}),
            "Each step of rule a must be play or wait");
  for (const Step& odd : {Step{std::nullopt, std::nullopt, 0}, Step{std::nullopt, 2, 500}, Step{}})
    EXPECT_EQ(check({rule("a", {"click"}, {odd})}), "Each step of rule a must be play or wait");
  EXPECT_EQ(check({rule("a", {"drag"}, {pause, play_idle})}), "Rule a: when dragged, the first step must be an action");
  EXPECT_EQ(check({rule("a", {"drop"}, {pause, play_idle})}), "");

  const auto clock = [&](std::string at, std::optional<std::vector<std::uint8_t>> days) {
    Rule r = rule("a", {"click"}, {play_idle});
    r.when.kind = Trigger::Clock{std::move(at), std::move(days), std::nullopt};
    return check({r});
  };
  EXPECT_EQ(clock("*:00", std::nullopt), "");
  EXPECT_EQ(clock("07:00", std::vector<std::uint8_t>{0, 6}), "");
  EXPECT_EQ(clock("07:00", std::vector<std::uint8_t>{}), "Rule a has an invalid trigger");
  EXPECT_EQ(clock("07:00", std::vector<std::uint8_t>{7}), "Rule a has an invalid trigger");
  EXPECT_EQ(clock("7:00", std::nullopt), "Rule a has an invalid trigger");
}

}  // namespace
}  // namespace tovel
