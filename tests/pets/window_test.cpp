/*
 * Checks how pet window JSON payloads become shape rectangles and menu entries, and how idle time
 * is reported as a command result. The readers return nullopt on success and fill an output
 * vector. The menu and idle tests go through the headless shell, whose state outlives a single
 * call, so they reset it before use.
 */
#include "pets/window.hpp"

#include "platform/idle.hpp"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

TEST(PetWindowShape, ScalesCellRunsToTheWindowGrowingToWholePixels) {
  std::vector<ShapeRect> rects;
  // A window of 160 x 173.33 logical pixels shows the 192 x 208 cell.
  json payload = {{"width", 160}, {"height", 520.0 / 3}, {"runs", {{0, 0, 192, 208}, {96, 104, 1, 1}}}};
  ASSERT_EQ(read_pet_shape(payload, rects), std::nullopt);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], (ShapeRect{0, 0, 160, 174}));
  EXPECT_EQ(rects[1], (ShapeRect{80, 86, 1, 2}));
}

TEST(PetWindowShape, RefusesBrokenPayloadsAndKeepsTheOutputUntouched) {
  const json cases[] = {
      json::array(),
      {{"width", 0}, {"height", 10}, {"runs", json::array()}},
      {{"width", 10}, {"height", 10}},
      {{"width", 10}, {"height", 10}, {"runs", {{0, 0, 193, 1}}}},
      {{"width", 10}, {"height", 10}, {"runs", {{-1, 0, 1, 1}}}},
      {{"width", 10}, {"height", 10}, {"runs", {{0, 0, 1}}}},
      {{"width", 10}, {"height", 10}, {"runs", {{0, "a", 1, 1}}}},
  };
  for (const json& payload : cases) {
    // The sentinel rectangle shows that a refused payload neither clears nor appends to the
    // caller's vector.
    std::vector<ShapeRect> rects{{1, 2, 3, 4}};
    EXPECT_NE(read_pet_shape(payload, rects), std::nullopt) << payload.dump();
    EXPECT_EQ(rects.size(), 1u);
  }
}

TEST(PetWindowMenu, ReadsNestedEntriesAndChoosesOnlyEnabledOnes) {
  json items = json::parse(R"([
    {"id": "1:0", "label": "Open main window", "enabled": true},
    {"separator": true},
    {"label": "Pet controls", "items": [
      {"id": "1:1", "label": "Flip horizontally", "checked": true},
      {"id": "1:2", "label": "Hide pet", "enabled": false}
    ]}
  ])");
  std::vector<MenuEntry> entries;
  ASSERT_EQ(read_pet_menu(items, entries), std::nullopt);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[1].separator);
  ASSERT_EQ(entries[2].items.size(), 2u);
  EXPECT_EQ(entries[2].items[0].checked, std::optional<bool>(true));
  EXPECT_FALSE(entries[2].items[1].enabled);

  headless::reset_context_menu();
  std::string chosen;
  ASSERT_EQ(popup_context_menu("pet", entries, [&](const std::string& id) { chosen = id; }), std::nullopt);
  // Refusing the disabled entry must leave the menu open, or the next choice would have nothing to
  // act on. A successful choice runs the callback and closes it.
  EXPECT_FALSE(headless::choose_menu_item("1:2"));
  EXPECT_TRUE(headless::choose_menu_item("1:1"));
  EXPECT_EQ(chosen, "1:1");
  EXPECT_EQ(headless::shown_menu(), nullptr);

  EXPECT_NE(read_pet_menu(json::parse(R"([{"items": [{"items": [{"items": [{"items": [{"items": [{"items": []}]}]}]}]}]}])"), entries),
            std::nullopt);
  EXPECT_NE(read_pet_menu(json::parse(R"([3])"), entries), std::nullopt);
}

TEST(SettingsIdle, SecondsSinceTheLastInputOrNull) {
  headless::reset();
  App app(AppConfig{});
  CommandCall command{app, "system_idle_seconds", "pet", json::object()};
  // Zero means input just happened and must stay distinct from -1, which maps to null.
  const std::pair<std::int64_t, json> cases[] = {{500, 0.5}, {12345, 12.345}, {0, 0.0}, {-1, nullptr}};
  for (const auto& [ms, seconds] : cases) {
    headless::set_idle_ms(ms);
    const CommandResult result = cmd_system_idle_seconds(command);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value, seconds) << ms;
  }
  // Puts back the null-producing value so 0 ms does not leak into later tests.
  headless::set_idle_ms(-1);
}

}  // namespace
}  // namespace tovel
