// A pet's action library: built on first use from what the pet has, changed
// only into new revisions, read back the same after every change, and the
// saved actions kept beside the layer.
#include "teaching/library.hpp"

#include "platform/shell_open.hpp"
#include "teaching/history.hpp"
#include "teaching/layer_changes.hpp"
#include "teaching/migration.hpp"
#include "teaching/saved.hpp"
#include "teaching/teaching_fixtures.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

class ActionLibrary : public TeachingTest {
 protected:
  void TearDown() override {
    headless::reset_shell_open();
    TeachingTest::TearDown();
  }

  fs::path custom(const std::string& pet = "kit") { return data_ / "pets" / pet / "custom"; }

  Collection stored(const std::string& pet = "kit") {
    Collection library;
    EXPECT_EQ(read_library_file(custom(pet) / "action-library.json", library), std::nullopt);
    return library;
  }
  CurrentLayer current(const std::string& pet = "kit") {
    CurrentLayer out;
    EXPECT_EQ(load_action_library(data_, pet, out), std::nullopt);
    return out;
  }
  std::vector<SavedAction> saved(const std::string& pet = "kit") {
    std::vector<SavedAction> items;
    EXPECT_EQ(list_saved_actions(data_, pet, items), std::nullopt);
    return items;
  }
  std::size_t asset_count(const std::string& pet = "kit") {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(custom(pet) / "assets")) count += entry.is_regular_file();
    return count;
  }

  // A draft of pet kit teaching `actions` (name -> frames) with one
  // double-click rule for the first.
  std::string teach(const std::string& name, const std::map<std::string, std::size_t>& actions,
                    const std::map<std::string, std::uint8_t>& shades = {}, const std::string& summary = "学会了") {
    json members = {{"summary", summary}, {"actions", json::object()}};
    for (const auto& [action, frames] : actions) members["actions"][action] = package_action(action, action, frames);
    members["rules"] = json::array({double_click_rule("double-" + actions.begin()->first, actions.begin()->first)});
    return import(package(name, teaching("kit", members), shades));
  }
};

TEST_F(ActionLibrary, AFirstUseKeepsThePetsOwnActions) {
  // Reading what an untaught pet plays builds nothing: cutting the sheet
  // waits for the first use that lists or keeps actions.
  const CurrentLayer first = current();
  EXPECT_EQ(first.revision, 0u);
  EXPECT_EQ(first.layer, Layer{});
  EXPECT_FALSE(fs::exists(custom() / "action-library.json"));
  saved();
  const Collection library = stored();
  ASSERT_EQ(library.items.size(), 9u);
  for (std::size_t i = 0; i < kBaseActionNames.size(); ++i) {
    const SavedAction& item = library.items[i];
    EXPECT_EQ(item.name, kBaseActionNames[i]);
    EXPECT_TRUE(item.original && item.used && item.createdAt == 0) << item.name;
    EXPECT_TRUE(fs::is_regular_file(custom() / item.action.image)) << item.action.image;
    EXPECT_EQ(item.id, saved_action_id(item.name, item.action));
  }
  EXPECT_EQ(library.items[3].action.durations, (std::vector<std::uint32_t>{140, 140, 140, 280}));

  // The sample pet sleeps with the built-in strip; a pet with its own strip
  // sleeps with that.
  add_pet("motu");
  saved("motu");
  const Collection sample = stored("motu");
  ASSERT_EQ(sample.items.size(), 10u);
  EXPECT_EQ(sample.items[9].name, "sleep");
  EXPECT_EQ(sample.items[9].action.loopFrames, (std::array<std::uint32_t, 2>{5, 12}));
  EXPECT_EQ(read(custom("motu") / sample.items[9].action.image), std::string(default_sleep_strip()));
  add_pet("nap", true);
  saved("nap");
  EXPECT_EQ(read(custom("nap") / stored("nap").items[9].action.image), sleep_strip_png());
}

TEST_F(ActionLibrary, ABrokenLibraryIsNeverReplaced) {
  saved();
  write(custom() / "action-library.json", "{\"revision\": 1");
  CurrentLayer out;
  const auto error = load_action_library(data_, "kit", out);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with((custom() / "action-library.json").string() + " 格式有误：")) << *error;

  TeachingDraft draft;
  const json wave = {{"actions", {{"wave2", package_action("wave2", "挥挥", 4)}}}};
  EXPECT_EQ(import_teaching(data_, package("wave", teaching("kit", wave)), draft), error);
  EXPECT_TRUE(fs::is_empty(data_ / "drafts"));
  Version version;
  EXPECT_EQ(sync_action_library(data_, "kit", Layer{}, "", version), error);
  EXPECT_EQ(read(custom() / "action-library.json"), "{\"revision\": 1");

  // Nor is a pet whose sheet cannot be cut given an empty library.
  write(data_ / "pets/kit/sheet.png", png_of(crop_image(drawn_sheet(1), 0, 0, 1536, 1000)));
  fs::remove(custom() / "action-library.json");
  std::vector<SavedAction> items;
  EXPECT_EQ(list_saved_actions(data_, "kit", items),
            "An action of 5 frames needs an image of 960 × 208 pixels, "
            "but this one is 960 × 168");
  EXPECT_FALSE(fs::exists(custom() / "action-library.json"));
}

TEST_F(ActionLibrary, TheOlderLayoutBecomesTheFirstLibrary) {
  // Version 2 is current; version 7 has a file but no entry in the history.
  write(custom() / "old/spin.png", strip_png(3, 7));
  write(custom() / "old/roll.png", strip_png(2, 8));
  const json spin = {{"label", "转圈"}, {"image", "old/spin.png"}, {"durations", {100, 100, 100}}};
  const json roll = {{"label", "打滚"}, {"image", "old/roll.png"}, {"durations", {100, 100}}};
  write(custom() / "history.json", json{{"current", 2},
                                        {"versions",
                                         {{{"version", 1}, {"summary", "学会转圈"}, {"acceptedAt", 100}},
                                          {{"version", 2}, {"summary", "学会打滚"}, {"acceptedAt", 200}}}}}
                                       .dump());
  write(custom() / "versions/1.json", json{{"actions", {{"spin", spin}}}}.dump());
  write(custom() / "versions/2.json",
        json{{"actions", {{"spin", spin}, {"roll", roll}}}, {"rules", {double_click_rule("double-roll", "roll")}}}
            .dump());
  write(custom() / "versions/7.json", json{{"actions", {{"roll", roll}}}}.dump());
  write(custom() / "versions/7.JSON", "not read");
  write(custom() / "versions/seven.json", "not read");

  const CurrentLayer layer = current();
  EXPECT_EQ(layer.revision, 2u);
  ASSERT_EQ(layer.layer.actions.size(), 2u);
  EXPECT_TRUE(layer.layer.actions.at("spin").image.starts_with("assets/"));
  EXPECT_EQ(layer.layer.rules.size(), 1u);
  std::map<std::string, const SavedAction*> by_name;
  const Collection library = stored();
  for (const SavedAction& item : library.items) by_name[item.name] = &item;
  ASSERT_EQ(library.items.size(), 11u);  // spin once, and roll once though it is in 2 and 7
  EXPECT_EQ(by_name.at("spin")->summary, "学会转圈");
  EXPECT_EQ(by_name.at("spin")->createdAt, 100u);
  EXPECT_EQ(by_name.at("roll")->summary, "学会打滚");

  Layer old;
  EXPECT_EQ(load_version_layer(data_, "kit", 1, old), std::nullopt);
  EXPECT_EQ(old.actions.size(), 1u);
  EXPECT_EQ(load_version_layer(data_, "kit", 7, old), "No such version");
  EXPECT_EQ(load_version_layer(data_, "kit", 0, old), std::nullopt);
  EXPECT_EQ(old, Layer{});

  // Version files without their history stop everything.
  fs::remove(custom() / "history.json");
  History history;
  EXPECT_EQ(load_history(data_, "kit", history),
            "The action history is missing, but old versions remain. Writing stopped");
  fs::remove_all(custom() / "versions");
  EXPECT_EQ(load_history(data_, "kit", history), std::nullopt);
  write(custom() / "versions/3.JSON", "{}");
  EXPECT_EQ(load_history(data_, "kit", history),
            "The action history is missing, but old versions remain. Writing stopped");
  write(custom() / "history.json", "{\"current\": 1}");
  EXPECT_EQ(load_history(data_, "kit", history), "The action history is damaged. Writing stopped");
}

TEST_F(ActionLibrary, EveryChangeIsANewRevisionThatReadsBackTheSame) {
  // Two actions with the same image bytes share one file.
  const std::string draft =
      teach("stretch", {{"stretch", 4}, {"yawn", 4}}, {{"stretch", 3}, {"yawn", 3}}, "学会伸懒腰");
  ASSERT_FALSE(draft.empty());
  const std::size_t before = asset_count();
  Version accepted;
  ASSERT_EQ(accept_teaching_draft(data_, draft, accepted), std::nullopt);
  EXPECT_EQ(accepted.version, 1u);
  EXPECT_EQ(accepted.summary, "学会伸懒腰");
  EXPECT_EQ(accepted.acceptedAt, now_.load());
  EXPECT_FALSE(fs::exists(data_ / "drafts" / draft));
  EXPECT_EQ(asset_count(), before);  // the draft's kept copy is the same file
  const CurrentLayer one = current();
  EXPECT_EQ(one.revision, 1u);
  EXPECT_EQ(one.layer.actions.at("stretch").image, one.layer.actions.at("yawn").image);
  EXPECT_EQ(one.layer.rules.size(), 1u);
  EXPECT_EQ(stored().layer, one.layer);

  // Accepting the same teaching again changes nothing and keeps the revision.
  const std::string same = teach("stretch-again", {{"stretch", 4}, {"yawn", 4}}, {{"stretch", 3}, {"yawn", 3}});
  now_ += 5;
  ASSERT_EQ(accept_teaching_draft(data_, same, accepted), std::nullopt);
  EXPECT_EQ(accepted.version, 1u);

  // Forgetting an action takes the rules that play it along.
  Version forgot;
  ASSERT_EQ(forget_custom_items(data_, "kit", {"stretch"}, {}, forgot), std::nullopt);
  EXPECT_EQ(forgot.version, 2u);
  EXPECT_EQ(forgot.summary, "Removed the action “stretch”, the rule “double-stretch”");
  EXPECT_EQ(current().layer.actions.size(), 1u);
  EXPECT_TRUE(current().layer.rules.empty());
  EXPECT_EQ(forget_custom_items(data_, "kit", {}, {}, forgot), "Nothing to remove");
  EXPECT_EQ(forget_custom_items(data_, "kit", {"ghost"}, {}, forgot), "No such action");
  EXPECT_EQ(forget_custom_items(data_, "kit", {}, {"double-stretch"}, forgot), "No such rule");
  EXPECT_EQ(current().revision, 2u);

  // Version 0 is the empty layer, stored as a new revision; again is no change.
  ASSERT_EQ(revert_custom_version(data_, "kit", 0), std::nullopt);
  EXPECT_EQ(current().revision, 3u);
  EXPECT_EQ(current().layer, Layer{});
  ASSERT_EQ(revert_custom_version(data_, "kit", 0), std::nullopt);
  EXPECT_EQ(current().revision, 3u);
  EXPECT_EQ(stored().layer, Layer{});
  EXPECT_EQ(revert_custom_version(data_, "kit", 2), "No such version");
}

TEST_F(ActionLibrary, ForgettingARedrawnBaseActionKeepsTheRulesThatPlayIt) {
  saved();
  Layer layer;
  layer.actions["waving"] = stored().items[3].action;
  layer.actions["waving"].label = "挥手";
  Rule morning;
  morning.id = "morning";
  morning.label = "早安";
  morning.when.kind = Trigger::Clock{"08:00", std::nullopt, std::nullopt};
  morning.steps = {Step{"waving", std::nullopt, std::nullopt}};
  layer.rules = {morning};
  Version version;
  ASSERT_EQ(sync_action_library(data_, "kit", layer, "", version), std::nullopt);

  locale_apply("zh");
  ASSERT_EQ(forget_custom_items(data_, "kit", {"waving"}, {"morning"}, version), std::nullopt);
  EXPECT_EQ(version.summary, "去掉动作「挥手」、规则「早安」");
  locale_apply("en");
  ASSERT_EQ(sync_action_library(data_, "kit", layer, "", version), std::nullopt);
  ASSERT_EQ(forget_custom_items(data_, "kit", {"waving"}, {}, version), std::nullopt);
  EXPECT_EQ(current().layer.rules, layer.rules);
}

TEST_F(ActionLibrary, SavedActionsKeepEveryActionOnce) {
  // The same action in two drafts is one item, dated by the first.
  const std::string first = teach("a", {{"spin", 3}}, {{"spin", 9}});
  now_ += 60;
  const std::string second = teach("b", {{"spin", 3}}, {{"spin", 9}});
  std::vector<SavedAction> items = saved();
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.front().name, "spin");
  EXPECT_EQ(items.front().createdAt, now_.load() - 60);
  EXPECT_FALSE(items.front().used || items.front().current);
  // Originals come last, by name; the ones the layer does not override are current.
  EXPECT_EQ(items[1].name, "failed");
  EXPECT_TRUE(items[1].current);

  // Using a kept action makes it the pet's; using the original takes it back.
  ASSERT_EQ(use_saved_action_item(data_, "kit", items.front().id), std::nullopt);
  EXPECT_EQ(current().revision, 1u);
  EXPECT_EQ(current().layer.actions.at("spin").image, items.front().action.image);
  ASSERT_EQ(use_saved_action_item(data_, "kit", items.front().id), std::nullopt);
  EXPECT_EQ(current().revision, 1u);  // already current: nothing written
  EXPECT_EQ(use_saved_action_item(data_, "kit", "0123"), "This saved action no longer exists.");
  EXPECT_EQ(delete_saved_action_item(data_, "kit", items.front().id),
            "This action is in use. Choose another one before deleting it.");

  Layer layer = current().layer;
  layer.actions["waving"] = layer.actions.at("spin");
  layer.actions["waving"].durations = {140, 140, 140};
  Version version;
  ASSERT_EQ(sync_action_library(data_, "kit", layer, "", version), std::nullopt);
  const auto original_waving =
      std::find_if(items.begin(), items.end(), [](const SavedAction& i) { return i.name == "waving"; });
  ASSERT_EQ(use_saved_action_item(data_, "kit", original_waving->id), std::nullopt);
  EXPECT_FALSE(current().layer.actions.contains("waving"));
  EXPECT_EQ(current().revision, 3u);
}

TEST_F(ActionLibrary, DeletingASavedActionTakesItsDraftsAndItsLastImage) {
  const std::string kept = teach("a", {{"spin", 3}, {"roll", 2}}, {{"spin", 4}, {"roll", 5}});
  const auto find = [&](const std::string& name) {
    for (const SavedAction& item : saved())
      if (item.name == name) return item;
    return SavedAction{};
  };
  const SavedAction spin = find("spin");
  const fs::path image = custom() / spin.action.image;
  ASSERT_TRUE(fs::exists(image));

  // The waiting draft holds this very action: it goes, its other action stays saved.
  ASSERT_EQ(delete_saved_action_item(data_, "kit", spin.id), std::nullopt);
  EXPECT_FALSE(fs::exists(data_ / "drafts" / kept));
  EXPECT_EQ(find("spin").id, "");
  EXPECT_FALSE(find("roll").used);
  EXPECT_EQ(headless::trashed_paths(), std::vector<std::string>{image.string()});

  // An image that another item shows stays.
  const SavedAction roll = find("roll");
  Collection library = stored();
  SavedAction twin = roll;
  twin.name = "roll-twin";
  twin.id = saved_action_id(twin.name, twin.action);
  library.items.push_back(twin);
  ASSERT_EQ(write_action_library(data_, "kit", library), std::nullopt);
  ASSERT_EQ(delete_saved_action_item(data_, "kit", roll.id), std::nullopt);
  EXPECT_TRUE(fs::exists(custom() / roll.action.image));

  // A failed move to the trash puts the item back.
  headless::fail_shell_open(true);
  const auto failure = delete_saved_action_item(data_, "kit", twin.id);
  EXPECT_EQ(failure, "recycle failed: 1");
  EXPECT_EQ(find("roll-twin").id, twin.id);
  EXPECT_TRUE(fs::exists(custom() / roll.action.image));
}

}  // namespace
}  // namespace tovel
