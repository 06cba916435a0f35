// A teaching package made by the teach skill's own script, delivered through
// the inbox as an outside agent delivers it, becomes a draft with its
// receipt, and is accepted.
#include "pets/inbox.hpp"

#include "brain/companion.hpp"
#include "chat/tips.hpp"
#include "app/app_setup.hpp"
#include "core/settings.hpp"
#include "pets/housekeeping.hpp"
#include "pets/pet_fixtures.hpp"
#include "pets/skills.hpp"
#include "shell/hub_fixtures.hpp"
#include "shell/nesto_window.hpp"
#include "teaching/commands.hpp"
#include "teaching/saved.hpp"
#include "script_run.hpp"
#include "teaching/teaching_fixtures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// Drives teaching packages through the inbox with one call to housekeeping_round, then checks the
// inbox files, the draft folder and the events sent to the hub. The fixture builds an app that
// manages the state, the hub and the companion, and a HousekeepingContext whose hooks connect tips
// and inbox receivers to the round. One test builds its package with the skill's Python script and
// goes on to accept the draft. The other writes a package for an unknown pet and reads the
// refusal.
class TeachingInbox : public TeachingTest {
 protected:
  void SetUp() override {
    TeachingTest::SetUp();
    app_ = app_with_pet_window();
    app_->mutable_config().windows = build_app_config().windows;
    app_->manage<State>(data_, Settings{});
    // The app owns the Nesto and nesto_ only points into it, so it must not be used once TearDown
    // has reset app_.
    nesto_ = &app_->manage<Nesto>();
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_, loaded, companion_load_steps()), std::nullopt);
    // The folder is read from the managed Companion because loaded has been moved from by then.
    tips_ = app_->manage<Companion>(std::move(loaded)).brain_dir / "tips.json";
    context_ = std::make_shared<HousekeepingContext>();
    // The tips hear of the arrivals and the tools take the cards, as in the
    // program.
    context_->hooks.feature_used = tips_feature_used;
    context_->hooks.inbox = inbox_receivers();
  }
  void TearDown() override {
    // Order matters here: drain runs while the app still exists, and the headless state is reset
    // only after the app is gone, before the base fixture cleans up.
    headless::drain();
    app_.reset();
    headless::reset();
    TeachingTest::TearDown();
  }

  // This member hides the fixture function of the same name, so the call inside has to be
  // qualified.
  std::vector<std::pair<std::string, json>> hub_events() { return fixtures::hub_events(*nesto_); }

  std::unique_ptr<App> app_;
  Nesto* nesto_ = nullptr;
  fs::path tips_;
  std::shared_ptr<HousekeepingContext> context_;
};

TEST_F(TeachingInbox, TheTeachSkillsPackageArrivesAsADraftAndIsAccepted) {
  // An empty string means Python can be run. Otherwise the test is skipped with the reason instead
  // of failing.
  if (std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
  const fs::path skills = dir_.path() / "app" / "skills";
  // The script is run from this installed copy, so the skill's built-in files are tested along
  // with what they produce.
  ASSERT_EQ(install_skill(skills, "teach-desktop-pet", skill_files(builtin_skill_files(), "teach-desktop-pet")),
            std::nullopt);

  const fs::path spec = dir_.path() / "spec" / "spec.json";
  // Six frames, to match the six durations in the spec. At 192 pixels a frame the strip has to be
  // 1152 × 208.
  write(spec.parent_path() / "stretch.png", strip_png(6));
  write(spec, json{{"summary", "学会了伸懒腰：双击时伸一个大懒腰"},
                   {"actions",
                    {{"stretch",
                      {{"label", "伸懒腰"},
                       {"strip", "stretch.png"},
                       {"durations", {160, 120, 120, 140, 200, 160}},
                       {"loopFrames", nullptr}}}}},
                   {"rules", {double_click_rule("stretch-on-double-click", "stretch")}}}
                  .dump());
  // The round that empties the inbox runs only after this call returns, so the script is told to
  // wait 0 and answers "queued".
  const ScriptRun built = python({(skills / "teach-desktop-pet/scripts/teach.py").string(), "build", "--pet", "kit",
                                  "--spec", spec.string(), "--work", (dir_.path() / "work").string(), "--wait", "0"},
                                 data_);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  ASSERT_EQ(json::parse(built.out)["status"], "queued") << built.out;

  ASSERT_TRUE(housekeeping_round(*app_, context_));
  std::vector<fs::path> receipts;
  // The iterator also returns names that begin with a dot. A count of one therefore shows that the
  // delivered package is gone and only its receipt is left.
  for (const auto& entry : fs::directory_iterator(data_ / "inbox")) receipts.push_back(entry.path());
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_TRUE(receipts[0].filename().string().starts_with(".done-kit-")) << receipts[0];
  const json receipt = json::parse(read(receipts[0]));
  // The draft's ID can't be known beforehand, so it is taken from the receipt and put into the
  // expected value. Comparing the whole object still catches a missing or extra key.
  const std::string draft = receipt.at("draftId");
  EXPECT_EQ(receipt, (json{{"kind", "teaching"},
                           {"petId", "kit"},
                           {"draftId", draft},
                           {"summary", "学会了伸懒腰：双击时伸一个大懒腰"}}));
  EXPECT_TRUE(fs::is_regular_file(data_ / "drafts" / draft / "actions/stretch.png"));
  EXPECT_EQ(json::parse(read(tips_)).at("used"), json::array({"teach"}));
  EXPECT_TRUE(nesto_->loading.load());  // the hub is being opened
  const auto events = hub_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<std::string, json>{"draft-arrived", "学会了伸懒腰：双击时伸一个大懒腰"}));

  CommandCall accept{*app_, "accept_draft", "nesto", json{{"id", draft}}};
  const CommandResult accepted = cmd_accept_draft(accept);
  ASSERT_TRUE(accepted.ok) << accepted.value;
  // The pet had learned nothing before, so this first accepted draft takes its library from
  // revision 0 to 1.
  CurrentLayer current;
  ASSERT_EQ(load_action_library(data_, "kit", current), std::nullopt);
  EXPECT_EQ(current.revision, 1u);
  EXPECT_EQ(current.layer.actions.at("stretch").durations, (std::vector<std::uint32_t>{160, 120, 120, 140, 200, 160}));
  ASSERT_EQ(current.layer.rules.size(), 1u);
  EXPECT_EQ(current.layer.rules[0].id, "stretch-on-double-click");
}

TEST_F(TeachingInbox, ARefusedTeachingIsAnsweredInItsFailureFolder) {
  ASSERT_EQ(create_window(build_app_config().windows[0]), std::nullopt);  // a hub already open
  // The package only removes a rule, so it needs no images. The missing pet is what gets reported,
  // not the unknown rule "a".
  write(data_ / "inbox/lesson/teaching.json", teaching("ghost", {{"remove", {{"rules", {"a"}}}}}).dump());
  ASSERT_TRUE(housekeeping_round(*app_, context_));
  // The folder lesson is now .failed-lesson, and error.txt holds exactly the text that the hub
  // event carries below.
  EXPECT_EQ(read(data_ / "inbox/.failed-lesson/error.txt"), "Tovel has no pet with the ID ghost yet");
  const auto events = hub_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<std::string, json>{"draft-failed", "Tovel has no pet with the ID ghost yet"}));
  EXPECT_FALSE(fs::exists(data_ / "drafts"));
}

}  // namespace
}  // namespace tovel
