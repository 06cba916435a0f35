#include "pets/action.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tovel {
namespace {

using nlohmann::json;

// ---- The manifest ----

// Every animation must fit the sheet: its own row among the nine animation
// rows and no more frames than the sheet has columns.
TEST(PetActionManifest, AnimationsFitTheSheet) {
  const auto& manifest = default_sprite_manifest();
  std::set<int> rows;
  std::vector<std::string> names;
  for (const auto& [name, animation] : manifest.at("animations").items()) {
    names.push_back(name);
    const int row = animation.at("row").get<int>();
    EXPECT_TRUE(rows.insert(row).second) << name;
    EXPECT_GE(row, 0);
    EXPECT_LT(row, 9) << name;
    const auto& durations = animation.at("durations");
    EXPECT_GE(durations.size(), 1u) << name;
    EXPECT_LE(durations.size(), 8u) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"idle", "running-right", "running-left", "waving", "jumping", "failed",
                                             "waiting", "running", "review"}));
  EXPECT_EQ(manifest.at("defaultBehavior").at("weights").at("failed").get<double>(), 0.25);
  EXPECT_TRUE(manifest.at("defaultBehavior").at("doubleClickAction").is_null());
}

TEST(PetActionManifest, Labels) {
  EXPECT_EQ(manifest_label("review"), "观察");
  EXPECT_EQ(manifest_label("running-left"), "向左跑");
  EXPECT_EQ(manifest_label("sleep"), "sleep");
  EXPECT_EQ(manifest_label(""), "");
  EXPECT_TRUE(is_manifest_animation("idle"));
  EXPECT_FALSE(is_manifest_animation("Idle"));
}

// ---- The action list ----

struct ListCase {
  const char* what;
  PetActionSource pet;
  json expected;
};

json base_with(json extra = json::array()) {
  json out = {{{"name", "waving"}, {"label", "打招呼"}},
              {{"name", "jumping"}, {"label", "跳跃"}},
              {{"name", "failed"}, {"label", "失落"}},
              {{"name", "waiting"}, {"label", "等待"}},
              {{"name", "review"}, {"label", "观察"}}};
  for (const auto& entry : extra) out.push_back(entry);
  return out;
}

const json kSleepEntry = {{"name", "sleep"}, {"label", "睡觉"}, {"sleep", true}};

TEST(PetActionList, Cases) {
  const ListCase cases[] = {
      {"plain pet", {"cat", false, {}}, base_with()},
      {"sleep strip", {"cat", true, {}}, base_with({kSleepEntry})},
      {"sample pet without strip", {"motu", false, {}}, base_with({kSleepEntry})},
      {"taught sustained sleep", {"cat", false, {{"sleep", {"打盹", true}}}}, base_with({kSleepEntry})},
      {"taught one-shot sleep replaces the sleep entry",
       {"cat", true, {{"sleep", {"小睡", false}}}},
       base_with({{{"name", "sleep"}, {"label", "小睡"}}})},
      {"replacement without loopFrames keeps its place with its label",
       {"cat", false, {{"waving", {"挥手", false}}}},
       json{{{"name", "waving"}, {"label", "挥手"}},
            {{"name", "jumping"}, {"label", "跳跃"}},
            {{"name", "failed"}, {"label", "失落"}},
            {{"name", "waiting"}, {"label", "等待"}},
            {{"name", "review"}, {"label", "观察"}}}},
      {"replacement without a label keeps the manifest label",
       {"cat", false, {{"jumping", {std::nullopt, false}}, {"failed", {"", false}}}},
       base_with()},
      {"sustained replacement is left out",
       {"cat", false, {{"waving", {"挥手", true}}}},
       json{{{"name", "jumping"}, {"label", "跳跃"}},
            {{"name", "failed"}, {"label", "失落"}},
            {{"name", "waiting"}, {"label", "等待"}},
            {{"name", "review"}, {"label", "观察"}}}},
      {"taught actions by name, without animations or sustained ones",
       {"cat",
        false,
        {{"zebra", {"斑马", false}},
         {"Bow", {"鞠躬", false}},
         {"applaud", {std::nullopt, false}},
         {"idle", {"发呆", false}},
         {"running", {"跑", false}},
         {"hold-sign", {"举牌", true}}}},
       base_with({{{"name", "Bow"}, {"label", "鞠躬"}},
                  {{"name", "applaud"}, {"label", "applaud"}},
                  {{"name", "zebra"}, {"label", "斑马"}}})},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(json(pet_action_list_json(pet_action_list(c.pet))), c.expected) << c.what;
  }
}

// ---- Reply actions and their limit ----

std::vector<PetActionOption> offered() { return pet_action_list({"motu", false, {}}); }

json reply(const char* action, const char* reason = nullptr) {
  json value{{"action", action}};
  if (reason) value["reason"] = reason;
  return value;
}

TEST(PetActionReply, RefusesWhatIsNotOffered) {
  ReplyActionLimiter limiter;
  const json values[] = {nullptr, "waving", json::array({"waving"}), json::object(), {{"action", 3}},
                         reply("idle"), reply("running"), reply("dance"), reply("Waving")};
  for (const json& value : values) {
    EXPECT_EQ(resolve_reply_action(offered(), value, 0, limiter), std::nullopt) << value;
  }
  // None of the refusals used up the limit.
  EXPECT_EQ(resolve_reply_action(offered(), reply("waving"), 0, limiter), (json{{"action", "waving"}, {"sleep", false}}));
}

TEST(PetActionReply, LimitsUnaskedActions) {
  ReplyActionLimiter limiter;
  const std::int64_t t0 = 1'700'000'000'000;
  struct Step {
    const char* action;
    std::int64_t at;
    bool accepted;
  };
  const Step steps[] = {
      {"waving", t0, true},
      {"jumping", t0 + 30'000, false},    // another action within the minute
      {"jumping", t0 + 59'999, false},
      {"waving", t0 + 240'000, false},    // the same action within five minutes
      {"jumping", t0 + 240'000, true},
      {"waving", t0 + 299'999, false},    // a minute has not passed since jumping
      {"waving", t0 + 300'000, true},     // a minute since jumping, five since waving
      {"review", t0 + 300'000 - 1, false},  // a clock that went back is still within the minute
  };
  for (const Step& step : steps) {
    const auto result = resolve_reply_action(offered(), reply(step.action), step.at, limiter);
    EXPECT_EQ(result.has_value(), step.accepted) << step.action << " at +" << step.at - t0;
  }
}

TEST(PetActionReply, AskedActionsBypassTheLimit) {
  ReplyActionLimiter limiter;
  ASSERT_TRUE(resolve_reply_action(offered(), reply("waving"), 1000, limiter));
  EXPECT_EQ(resolve_reply_action(offered(), reply("waving", "asked"), 1001, limiter),
            (json{{"action", "waving"}, {"sleep", false}}));
  // Sleep only ever when asked.
  EXPECT_EQ(resolve_reply_action(offered(), reply("sleep"), 10'000'000, limiter), std::nullopt);
  EXPECT_EQ(resolve_reply_action(offered(), reply("sleep", "because"), 10'000'000, limiter), std::nullopt);
  EXPECT_EQ(resolve_reply_action(offered(), reply("sleep", "asked"), 1002, limiter),
            (json{{"action", "sleep"}, {"sleep", true}}));

  // Asked actions leave no trace: an unasked one right after them is judged
  // only against the last unasked one.
  ReplyActionLimiter fresh;
  ASSERT_TRUE(resolve_reply_action(offered(), reply("jumping", "asked"), 5000, fresh));
  EXPECT_TRUE(resolve_reply_action(offered(), reply("jumping"), 5001, fresh));
}

TEST(PetActionReminder, NamesAnOfferedAction) {
  EXPECT_EQ(reminder_action(offered(), "sleep"), (json{{"action", "sleep"}, {"sleep", true}}));
  EXPECT_EQ(reminder_action(offered(), "review"), (json{{"action", "review"}, {"sleep", false}}));
  EXPECT_EQ(reminder_action(offered(), "idle"), std::nullopt);
  EXPECT_EQ(reminder_action(pet_action_list({"cat", false, {}}), "sleep"), std::nullopt);
}

}  // namespace
}  // namespace tovel
