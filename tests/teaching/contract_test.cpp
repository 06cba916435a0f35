// The teaching contract as shipped, and every limit it sets, each at its
// boundary.
#include "teaching/contract.hpp"

#include "core/locale.hpp"
#include "pets/inbox.hpp"
#include "pets/skills.hpp"
#include "pets/sprite_fixtures.hpp"
#include "pets/sprite_sheet.hpp"
#include "teaching/rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tovel {
namespace {

using namespace fixtures;

class TeachingContract : public EnglishTest {};

TEST_F(TeachingContract, IsOneByteExactTextSharedWithTheTeachSkill) {
  const std::string_view text = teaching_contract_text();
  // The exact size is pinned, so an edit that changes the contract's length has to change this
  // number too.
  EXPECT_EQ(text.size(), 2963u);
  EXPECT_TRUE(text.ends_with("}\r\n"));
  // Walks from one line feed to the next and stops at the first without a carriage return before
  // it. A tool that converts line endings would be caught here.
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    ASSERT_EQ(text[at - 1], '\r') << "a bare line feed at byte " << at;

  const auto files = skill_files(builtin_skill_files(), "teach-desktop-pet");
  const auto shipped = std::find_if(files.begin(), files.end(), [](const SkillFile& f) {
    return f.path == "teach-desktop-pet/references/teaching-contract.json";
  });
  // Must hold before `shipped` is read: without a match it is the end of the list.
  ASSERT_NE(shipped, files.end());
  EXPECT_EQ(shipped->bytes, text);
}

TEST_F(TeachingContract, GivesItsLimitsAndNames) {
  const TeachingLimits limits = teaching_contract();
  // The order of the names counts in this comparison, not just the set.
  EXPECT_EQ(limits.events, (std::vector<std::string>{"click", "double-click", "hover", "drag", "drop", "appear",
                                                     "focus-start", "focus-done", "break-start"}));
  // 4 × 1024 × 1024 bytes.
  EXPECT_EQ(limits.maxImageBytes, 4'194'304u);
  EXPECT_EQ(limits.maxSummary, 200u);
  // 7 × 24 × 60, one week in minutes.
  EXPECT_EQ(limits.maxMinutes, 10080.0);

  for (std::string_view name : {"waving", "jumping", "failed", "waiting", "running", "review"})
    EXPECT_TRUE(replaceable_base_actions(name)) << name;
  // The first four belong to the pet but may not be replaced, while stretch is no base action at
  // all.
  for (std::string_view name : {"idle", "running-left", "running-right", "sleep", "stretch"})
    EXPECT_FALSE(replaceable_base_actions(name)) << name;
  // No base action may be redrawn with these values.
  for (std::string_view name : kBaseActionNames) EXPECT_FALSE(redrawable_base_actions(name)) << name;
}

// One taught action and one rule that plays it; each case changes one value.
Layer base_layer() {
  Layer layer;
  // The four durations make four frames. The picture's path is only text here, since this test
  // writes no such file.
  layer.actions["stretch"] = CustomAction{"伸懒腰", "assets/a.png", {120, 120, 120, 120}, std::nullopt};
  Rule rule;
  rule.id = "r1";
  rule.label = "双击伸懒腰";
  rule.when.kind = Trigger::Every{30};
  // A step holds the action to play, its repeat count and a wait, in that order; this one only
  // plays.
  rule.steps = {Step{"stretch", std::nullopt, std::nullopt}};
  layer.rules = {rule};
  return layer;
}

Layer with_actions(std::size_t count) {
  Layer layer = base_layer();
  // The base layer already has one action, so counting starts at 1: for 40 the loop adds a1 to
  // a39.
  for (std::size_t i = 1; i < count; ++i) layer.actions["a" + std::to_string(i)] = layer.actions.at("stretch");
  return layer;
}

Layer with_rules(std::size_t count) {
  Layer layer = base_layer();
  for (std::size_t i = 1; i < count; ++i) {
    // A copy, so that r1 keeps its id. The loop adds r2 up to the count, and as no id occurs
    // twice, the number of rules is the only thing that can be refused.
    Rule rule = layer.rules.front();
    rule.id = "r" + std::to_string(i + 1);
    layer.rules.push_back(rule);
  }
  return layer;
}

// Works on bytes but repeats whole pieces. Forty times "懒" is 120 bytes in UTF-8 and still passes
// as a label, which shows that the limit counts characters.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(TeachingContract, EveryLimitHoldsAtItsBoundary) {
  using Change = std::function<void(Layer&)>;
  // The reference return types matter: without them the lambdas would return copies and the cases
  // would change nothing in the layer.
  const auto action = [](Layer& l) -> CustomAction& { return l.actions.at("stretch"); };
  const auto rule = [](Layer& l) -> Rule& { return l.rules.front(); };
  const std::string frames = "The action stretch must have 1 to 16 frames";
  const std::string frame_ms = "动作 stretch 每帧时长应在 40–2000 毫秒";
  const std::string counts = "A pet can have at most 40 taught actions and 40 rules";
  const std::string trigger = "Rule r1 has an invalid trigger";

  // Mostly pairs: the value at the limit passes and the next one beyond it is refused. The action
  // label of 41 is 39 characters between two spaces, so spaces count towards the limit; trimmed,
  // it would have passed. Frame times are changed at index 0 and at index 2, so checking the first
  // frame alone would not do.
  const struct {
    const char* limit;
    Change change;
    std::string expected;  // empty: the layer passes
  } cases[] = {
      {"16 frames", [&](Layer& l) { action(l).durations.assign(16, 120); }, ""},
      {"17 frames", [&](Layer& l) { action(l).durations.assign(17, 120); }, frames},
      {"40 ms", [&](Layer& l) { action(l).durations[2] = 40; }, ""},
      {"39 ms", [&](Layer& l) { action(l).durations[2] = 39; }, frame_ms},
      {"2000 ms", [&](Layer& l) { action(l).durations[0] = 2000; }, ""},
      {"2001 ms", [&](Layer& l) { action(l).durations[0] = 2001; }, frame_ms},
      {"action label of 40", [&](Layer& l) { action(l).label = repeat("懒", 40); }, ""},
      {"action label of 41", [&](Layer& l) { action(l).label = " " + repeat("懒", 39) + " "; },
       "The action stretch needs a name of 1 to 40 characters"},
      {"40 actions", [](Layer& l) { l = with_actions(40); }, ""},
      {"41 actions", [](Layer& l) { l = with_actions(41); }, counts},
      {"40 rules", [](Layer& l) { l = with_rules(40); }, ""},
      {"41 rules", [](Layer& l) { l = with_rules(41); }, counts},
      {"12 steps", [&](Layer& l) { rule(l).steps.assign(12, rule(l).steps.front()); }, ""},
      {"13 steps", [&](Layer& l) { rule(l).steps.assign(13, rule(l).steps.front()); },
       "Rule r1 must have 1 to 12 steps"},
      {"repeat 10", [&](Layer& l) { rule(l).steps[0].repeat = 10; }, ""},
      {"repeat 11", [&](Layer& l) { rule(l).steps[0].repeat = 11; }, "Rule r1's repeat count must be 1 to 10"},
      {"wait 60000",
       [&](Layer& l) {
         // A step with only a wait, added after the playing one, since a rule may mix both kinds.
         rule(l).steps.push_back(Step{std::nullopt, std::nullopt, 60000});
       },
       ""},
      {"wait 60001",
       [&](Layer& l) {
         // One millisecond more and the wait is no longer valid, which gives the same refusal as a
         // step that neither plays nor waits.
         rule(l).steps.push_back(Step{std::nullopt, std::nullopt, 60001});
       },
       "Each step of rule r1 must be play or wait"},
      {"rule label of 40", [&](Layer& l) { rule(l).label = repeat("x", 40); }, ""},
      {"rule label of 41", [&](Layer& l) { rule(l).label = repeat("x", 41); },
       "Rule r1 needs a description of 1 to 40 characters"},
      {"10080 minutes",
       [&](Layer& l) {
         // The same bound of 10080 holds for the idle trigger here and for the active one in the
         // next case.
         rule(l).when.kind = Trigger::PetIdle{10080, std::nullopt};
       },
       ""},
      {"10080.5 minutes", [&](Layer& l) { rule(l).when.kind = Trigger::Active{10080.5}; }, trigger},
      {"cooldown 10080", [&](Layer& l) { rule(l).cooldownMinutes = 10080; }, ""},
      {"cooldown 10080.5", [&](Layer& l) { rule(l).cooldownMinutes = 10080.5; }, "Rule r1 has an invalid cooldown"},
      {"window 720",
       [&](Layer& l) {
         rule(l).when.kind = Trigger::Clock{"*:00", std::nullopt, 720};
       },
       ""},
      {"window 720.5",
       [&](Layer& l) {
         // The window is part of the trigger, so half a minute too much is refused as an invalid
         // trigger and not with a text of its own.
         rule(l).when.kind = Trigger::Clock{"*:00", std::nullopt, 720.5};
       },
       trigger},
      {"weight 100", [&](Layer& l) { rule(l).when.kind = Trigger::Random{100}; }, ""},
      {"weight 100.01", [&](Layer& l) { rule(l).when.kind = Trigger::Random{100.01}; }, trigger},
      {"chance 1", [&](Layer& l) { rule(l).chance = 1; }, ""},
      {"chance 0", [&](Layer& l) { rule(l).chance = 0; }, "Rule r1's chance must be between 0 and 1"},
  };
  for (const auto& c : cases) {
    // A fresh layer for each case, so no change carries over into the next.
    Layer layer = base_layer();
    c.change(layer);
    const auto error = validate_rules(layer, teaching_contract());
    // No error becomes an empty string, which is how the table writes a layer that passes.
    EXPECT_EQ(error.value_or(""), c.expected) << c.limit;
  }
}

// The refusals of a strip's size, of the layer's counts and of a linked
// delivery speak the interface language; the Chinese ones keep their words.
TEST_F(TeachingContract, TheFixedRefusalsSpeakTheInterfaceLanguage) {
  // A lambda, because the texts have to be made anew after the language has changed; kept strings
  // would stay English.
  const auto refusals = [] {
    std::string format;
    // Three frames need 3 × 192 = 576 pixels across, so the width is right and only the height is
    // one pixel too much.
    return std::vector<std::string>{check_action_image(png_of(blank(576, 209)), 3, format).value_or(""),
                                    validate_rules(with_rules(41), teaching_contract()).value_or(""),
                                    host_message(kInboxRefusesLinks)};
  };
  EXPECT_EQ(refusals(), (std::vector<std::string>{
                            "An action of 3 frames needs an image of 576 × 208 pixels, but this one is 576 × 209",
                            "A pet can have at most 40 taught actions and 40 rules",
                            "The inbox doesn't accept symbolic links",
                        }));
  // The same three refusals are asked for again, so nothing but the language differs between the
  // two comparisons.
  locale_apply("zh");
  EXPECT_EQ(refusals(), (std::vector<std::string>{
                            "3 帧的动作图应为 576 × 208，实际为 576 × 209",
                            "最多 40 个自定义动作、40 条规则",
                            "收件箱拒收符号链接",
                        }));
}

}  // namespace
}  // namespace tovel
