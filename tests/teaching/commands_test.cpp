// The teaching commands as the pages call them, the snapshot that tells the
// pages about drafts and taught layers, and the hooks of the pet library.
#include "teaching/commands.hpp"

#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "core/settings.hpp"
#include "pets/library.hpp"
#include "pets/pet_fixtures.hpp"
#include "teaching/pet_actions.hpp"
#include "teaching/pet_hooks.hpp"
#include "teaching/plan.hpp"
#include "teaching/saved.hpp"
#include "teaching/teaching_fixtures.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// The application, the pet hooks and the State are built on the data folder of TeachingTest.
// Commands run through call(), and their effect is read from the reply, from the events sent or
// from the files in data_.
class TeachingCommands : public TeachingTest {
 protected:
  void SetUp() override {
    // Comes first because the State below is built on data_.
    TeachingTest::SetUp();
    app_ = app_with_pet_window();
    set_pet_teaching_hooks(*app_, teaching_pet_hooks());
    app_->manage<State>(data_, Settings{});
  }
  void TearDown() override {
    // Runs in the reverse order of SetUp: the application goes while the headless shell is still
    // there.
    app_.reset();
    headless::reset();
    TeachingTest::TearDown();
  }

  // Runs the handler directly, without the dispatcher's argument check. A test about wrongly typed
  // arguments has to call check_arguments itself.
  CommandResult call(CommandHandler handler, const json& args) {
    CommandCall c{*app_, "test", "nesto", args};
    return handler(c);
  }
  // Gathers the payloads for all targets since the events were last cleared, so a test that counts
  // them must know what ran before.
  std::vector<json> library_events() {
    std::vector<json> out;
    for (const auto& event : headless::events())
      if (event.event == "library-changed") out.push_back(event.payload);
    return out;
  }
  // Pet kit with the learned action `name` (3 frames) accepted.
  void learn(const std::string& name) {
    // Goes the full way of an import and an acceptance. The label "L-" plus the name turns up
    // again as the label of the rules made for the action.
    const std::string draft =
        import(package(name, teaching("kit", {{"actions", {{name, package_action(name, "L-" + name, 3)}}}})));
    ASSERT_TRUE(call(cmd_accept_draft, {{"id", draft}}).ok);
  }
  // Reads the library from disk at each call and so sees what the commands have stored, in stored
  // order. It uses EXPECT because a fatal ASSERT cannot be used in a function that returns a
  // value.
  std::vector<std::string> rule_ids() {
    CurrentLayer current;
    EXPECT_EQ(load_action_library(data_, "kit", current), std::nullopt);
    std::vector<std::string> ids;
    for (const Rule& rule : current.layer.rules) ids.push_back(rule.id);
    return ids;
  }

  std::unique_ptr<App> app_;
};

TEST_F(TeachingCommands, AcceptingTellsEveryPageBeforeItAnswers) {
  const std::string draft =
      import(package("stretch", teaching("kit", {{"actions", {{"stretch", package_action("stretch", "伸懒腰", 4)}}}})));
  StateSnapshot before;
  ASSERT_EQ(get_state(*app_, before), std::nullopt);
  ASSERT_EQ(before.drafts.size(), 1u);
  EXPECT_EQ(before.drafts[0]["id"], draft);
  EXPECT_EQ(before.drafts[0]["addedActions"], json::array({"stretch"}));
  // A pet that has learned nothing still has an entry, with version 0 and an empty layer, so pages
  // need no special case for it.
  EXPECT_EQ(json(before.custom)["kit"],
            json::parse(R"({"history":{"current":0,"versions":[]},"layer":{"actions":{},"rules":[]}})"));

  const CommandResult accepted = call(cmd_accept_draft, {{"id", draft}});
  ASSERT_TRUE(accepted.ok) << accepted.value;
  EXPECT_EQ(accepted.value["version"], 1);
  EXPECT_EQ(accepted.value["summary"], "学会了新动作");
  const std::vector<json> events = library_events();
  // Exactly one event, already in the list when the handler returns. It carries the finished
  // state, without the draft and at version 1, not the state before the change.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["drafts"], json::array());
  EXPECT_EQ(events[0]["custom"]["kit"]["history"]["current"], 1);
  EXPECT_TRUE(events[0]["custom"]["kit"]["layer"]["actions"].contains("stretch"));

  // The pet window plays it from this image; with no draft named, from the layer.
  const CommandResult image = call(cmd_read_action_image, {{"petId", "kit"}, {"action", "stretch"}});
  ASSERT_TRUE(image.ok) << image.value;
  EXPECT_TRUE(image.value.get<std::string>().starts_with("data:image/png;base64,"));
  // A null draftId means the same as leaving it out.
  EXPECT_EQ(call(cmd_read_action_image, {{"petId", "kit"}, {"draftId", nullptr}, {"action", "stretch"}}).value,
            image.value);
  // The pet's own idle is not part of the taught layer, which is where this command looks when no
  // draft is named.
  EXPECT_EQ(call(cmd_read_action_image, {{"petId", "kit"}, {"action", "idle"}}).value, "No such action");

  // A failed change sends nothing.
  headless::clear_events();
  EXPECT_EQ(call(cmd_forget_custom, {{"petId", "kit"}, {"actions", json::array()}, {"rules", json::array()}}).value,
            "Nothing to remove");
  // The first acceptance used the draft up, so the same id now leads to a folder that is gone.
  const CommandResult gone = call(cmd_accept_draft, {{"id", draft}});
  EXPECT_FALSE(gone.ok);
  // Only the ending is compared, since what stands before it is not fixed here.
  EXPECT_TRUE(gone.value.get<std::string>().ends_with("No such file or directory (os error 2)")) << gone.value;
  EXPECT_TRUE(library_events().empty());
}

TEST_F(TeachingCommands, VersionsAndDraftImagesAnswerWithoutChangingAnything) {
  // Version 0 is the empty layer from before the first lesson. It can be asked for even though the
  // history has no versions, while version 1 does not exist yet.
  const CommandResult empty = call(cmd_version_layer, {{"petId", "kit"}, {"version", 0}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value.dump(), R"({"actions":{},"rules":[]})");
  EXPECT_EQ(call(cmd_version_layer, {{"petId", "kit"}, {"version", 1}}).value, "No such version");
  // Negative and fractional versions are stopped by the argument check of the command's table row,
  // before the handler would see them.
  const CommandSpec& row = *command_index().find("version_layer");
  for (const json& version : {json(-1), json(1.5)})
    EXPECT_TRUE(check_arguments(command_index(), row, json{{"petId", "kit"}, {"version", version}}).has_value());

  add_pet("other");
  const std::string draft =
      import(package("spin", teaching("kit", {{"actions", {{"spin", package_action("spin", "转圈", 3)}}}})));
  EXPECT_TRUE(call(cmd_read_action_image, {{"petId", "kit"}, {"draftId", draft}, {"action", "spin"}}).ok);
  // The draft was made for kit. Naming it together with another pet must fail, or one pet could
  // show another's picture.
  EXPECT_EQ(call(cmd_read_action_image, {{"petId", "other"}, {"draftId", draft}, {"action", "spin"}}).value,
            "This draft belongs to another pet");
  // Without the draft id the taught layer is searched, and spin has not been accepted into it.
  EXPECT_EQ(call(cmd_read_action_image, {{"petId", "kit"}, {"action", "spin"}}).value, "No such action");

  const CommandResult items = call(cmd_saved_actions, {{"petId", "kit"}});
  ASSERT_TRUE(items.ok);
  ASSERT_EQ(items.value.size(), 10u);
  EXPECT_EQ(items.value[0].size(), 8u);
  // The action comes first in the list although its draft is still waiting to be accepted.
  EXPECT_EQ(items.value[0]["name"], "spin");
  EXPECT_TRUE(call(cmd_read_saved_action, {{"petId", "kit"}, {"id", items.value[0]["id"]}}).ok);
  EXPECT_TRUE(library_events().empty());
}

TEST_F(TeachingCommands, PlansBecomeTheirRules) {
  learn("spin");
  learn("wave2");
  // Gives an empty string on success and the refusal's text otherwise, so a failing check prints
  // the reason.
  const auto plan = [&](const std::string& action, const json& value) {
    const CommandResult result = call(cmd_set_action_plan, {{"petId", "kit"}, {"action", action}, {"plan", value}});
    return result.ok ? std::string() : result.value.get<std::string>();
  };
  ASSERT_EQ(plan("spin", {{"double", true}, {"random", 20}, {"clock", {{"at", "07:30"}, {"weekdays", true}}}}), "");
  // Each part of the plan becomes one rule, with the kind and the action in its id; the clock part
  // is named "daily".
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{"double-spin", "random-spin", "daily-spin"}));
  // The same plan again replaces its rules; the double-click moves to wave2.
  ASSERT_EQ(plan("spin", {{"random", 20}, {"clock", {{"at", "07:30"}, {"weekdays", true}}}}), "");
  // The list form gives double-click and frequency by position: true and 6 become double-wave2 and
  // random-wave2.
  ASSERT_EQ(plan("wave2", json::array({true, 6})), "");
  // The second plan for spin had no double-click, so double-spin is gone rather than kept from the
  // first plan.
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{"random-spin", "daily-spin", "double-wave2", "random-wave2"}));

  CurrentLayer current;
  ASSERT_EQ(load_action_library(data_, "kit", current), std::nullopt);
  const Rule& daily = current.layer.rules[1];
  // The weekdays flag is stored as the days 1 to 5, and the label is the action's own.
  EXPECT_EQ(
      rule_json(daily).dump(),
      R"({"id":"daily-spin","label":"L-spin","enabled":true,"when":{"type":"clock","at":"07:30","days":[1,2,3,4,5]},)"
      R"("do":[{"play":"spin"}]})");
  // A later plan can only replace rules it recognises as its own, so each rule made here has to
  // pass this test.
  for (const Rule& rule : current.layer.rules) EXPECT_TRUE(is_plan_rule(rule, current.layer.actions)) << rule.id;

  // An id that is taken, or too long, gets the first free number.
  const std::string long_name(34, 'l');
  // With 34 letters "daily-" gives an id of 40 characters, which is kept. "random-" would give 41,
  // so that rule becomes random-2.
  learn(long_name);
  ASSERT_EQ(plan(long_name, {{"random", 40}, {"clock", {{"at", "09:00"}}}}), "");
  EXPECT_EQ(rule_ids().back(), "daily-" + long_name);
  EXPECT_EQ(rule_ids()[rule_ids().size() - 2], "random-2");

  // 0 and 101 lie just outside the accepted range; leaving the frequency out is the way to have
  // none.
  EXPECT_EQ(plan("spin", {{"random", 0}}), "That is not a valid frequency");
  EXPECT_EQ(plan("spin", {{"random", 101}}), "That is not a valid frequency");
  // The hourly form is valid in a rule's clock trigger but not in a plan, which wants a full time
  // with a two-digit hour.
  EXPECT_EQ(plan("spin", {{"clock", {{"at", "*:30"}}}}), "Write the time as HH:MM, like 09:30");
  EXPECT_EQ(plan("spin", {{"clock", {{"at", "7:30"}}}}), "Write the time as HH:MM, like 09:30");
  // Only taught actions take a plan, so even an empty one is refused for these two names.
  EXPECT_EQ(plan("sleep", json::object()), "No such action");
  EXPECT_EQ(plan("idle", json::object()), "No such action");
  EXPECT_EQ(check_plan_record({{"double", true}, {"often", 1}}).value_or("").substr(0, 22), "unknown field `often`,");
  // Null stands for "not set" with the frequency and the clock, but not with the double-click.
  EXPECT_TRUE(check_plan_record({{"double", nullptr}}).has_value());
  EXPECT_FALSE(check_plan_record({{"random", nullptr}, {"clock", nullptr}}).has_value());

  // Clearing a plan removes its rules only.
  ASSERT_EQ(plan("spin", json::object()), "");
  // Both spin rules stood in front, so the first rule left is the one of wave2, untouched.
  EXPECT_EQ(rule_ids().front(), "double-wave2");
}

TEST_F(TeachingTest, ActionsOfAnInstalledPet) {
  add_pet("motu");  // the sample pet sleeps without a strip of its own
  const auto names = [](const std::vector<PetActionOption>& options) {
    std::vector<std::string> out;
    for (const auto& option : options) out.push_back(option.name);
    return out;
  };
  const std::vector<std::string> base = {"waving", "jumping", "failed", "waiting", "review"};
  EXPECT_EQ(names(pet_action_list(data_ / "pets", "kit")), base);
  std::vector<std::string> sleeping = base;
  sleeping.push_back("sleep");
  EXPECT_EQ(names(pet_action_list(data_ / "pets", "motu")), sleeping);
  // An unknown pet gives an empty list, not an error.
  EXPECT_TRUE(pet_action_list(data_ / "pets", "ghost").empty());

  // motu can sleep, so the reminder gets the action with its sleep flag set. kit has no such
  // action and gets nothing.
  EXPECT_EQ(reminder_action(data_ / "pets", "motu", "sleep"), (json{{"action", "sleep"}, {"sleep", true}}));
  EXPECT_EQ(reminder_action(data_ / "pets", "kit", "sleep"), std::nullopt);
  EXPECT_EQ(resolve_reply_action(data_ / "pets", "ghost", {{"action", "waving"}, {"reason", "asked"}}, 0),
            std::nullopt);
  EXPECT_EQ(resolve_reply_action(data_ / "pets", "kit", {{"action", "waving"}, {"reason", "asked"}}, 0),
            (json{{"action", "waving"}, {"sleep", false}}));
}

TEST_F(TeachingCommands, TheSnapshotAndTheAssistantSeeTheTaughtLayer) {
  learn("spin");
  const auto names = [&] {
    std::vector<std::string> out;
    for (const PetActionOption& option : pet_action_list(data_ / "pets", "kit")) out.push_back(option.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"waving", "jumping", "failed", "waiting", "review", "spin"}));

  // A damaged library hides only the pet's taught layer.
  add_pet("other");
  write(data_ / "pets/kit/custom/action-library.json", "[");
  StateSnapshot snapshot;
  // The snapshot as a whole succeeds and still lists both pets; kit merely has no entry in
  // `custom`.
  ASSERT_EQ(get_state(*app_, snapshot), std::nullopt);
  EXPECT_EQ(snapshot.pets.size(), 2u);
  EXPECT_FALSE(snapshot.custom.contains("kit"));
  EXPECT_TRUE(snapshot.custom.contains("other"));
  // For the assistant the list is empty altogether, with kit's base actions missing too.
  EXPECT_TRUE(names().empty());
  // Reading must not replace the damaged file with an empty library, or the user's taught actions
  // could no longer be recovered.
  EXPECT_EQ(read(data_ / "pets/kit/custom/action-library.json"), "[");
  EXPECT_TRUE(call(cmd_version_layer, {{"petId", "kit"}, {"version", 0}}).ok);
}

TEST_F(TeachingCommands, RemovingAPetDiscardsItsDrafts) {
  add_pet("other");
  const std::string draft =
      import(package("spin", teaching("kit", {{"actions", {{"spin", package_action("spin", "转圈", 3)}}}})));
  ASSERT_EQ(remove_pet(*app_, "kit"), std::nullopt);
  // Drafts lie outside the pet's folder, so deleting pets/kit alone would leave this one behind,
  // belonging to no pet.
  EXPECT_FALSE(fs::exists(data_ / "drafts" / draft));
  EXPECT_FALSE(fs::exists(data_ / "pets/kit"));
}

}  // namespace
}  // namespace tovel
