#include "shell/dialog_bridge.hpp"

#include "shell/chosen_paths.hpp"
#include "shell/page_drops.hpp"
#include "platform/dialogs.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tovel {
namespace {

class DialogBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::reset_dialogs();
    app_ = std::make_unique<App>(AppConfig{});
  }
  void TearDown() override {
    headless::reset_dialogs();
    headless::reset();
  }

  // Calls the facility as the hub page would; the reply arrives after the
  // dialog answered, on the main thread.
  std::optional<std::pair<bool, json>> call(std::string name, json body) {
    auto answer = std::make_shared<std::optional<std::pair<bool, json>>>();
    Invocation invocation;
    invocation.name = std::move(name);
    invocation.window = "nesto";
    invocation.body = std::move(body);
    invocation.reply = [answer](bool ok, json value) { *answer = std::make_pair(ok, std::move(value)); };
    EXPECT_TRUE(handle_dialog_call(*app_, invocation));
    headless::drain();
    return *answer;
  }

  std::unique_ptr<App> app_;
};

TEST_F(DialogBridge, OpenAndSaveCarryTheRequestAndAnswerThePathOrNull) {
  headless::queue_dialog_answer("/tmp/pip.zip");
  auto opened = call("plugin:dialog|open",
                     {{"title", "Choose a pet package"},
                      {"filters", json::array({{{"name", "Pet package"}, {"extensions", {"zip", "json"}}}})}});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, std::make_pair(true, json("/tmp/pip.zip")));

  headless::queue_dialog_answer(std::nullopt);
  auto saved = call("plugin:dialog|save", {{"title", "Export pet pack"}, {"defaultPath", "Pip.zip"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, std::make_pair(true, json(nullptr)));

  auto shown = headless::shown_dialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[0].save);
  EXPECT_EQ(shown[0].title, "Choose a pet package");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].extensions, (std::vector<std::string>{"zip", "json"}));
  EXPECT_TRUE(shown[1].save);
  EXPECT_EQ(shown[1].proposed_name, "Pip.zip");
}

// What the user chose is what a page may then use: a save answer for one
// write, an open answer and the files of a drop for reading; a cancel, a
// drag that only passed over a window and the answers of another kind of
// dialog give nothing.
TEST_F(DialogBridge, ChosenPathsAreRememberedForTheirUse) {
  app_->manage<ChosenPaths>();
  headless::queue_dialog_answer("/home/u/pip.zip");
  headless::queue_dialog_answer("/home/u/Pip package.zip");
  headless::queue_dialog_answer(std::nullopt);
  call("plugin:dialog|open", json::object());
  call("plugin:dialog|save", json::object());
  call("plugin:dialog|save", json::object());

  EXPECT_EQ(check_chosen_source(*app_, "/home/u/pip.zip"), std::nullopt);
  EXPECT_NE(take_save_target(*app_, "/home/u/pip.zip"), std::nullopt) << "an open answer is no place to write";
  EXPECT_NE(check_chosen_source(*app_, "/home/u/Pip package.zip"), std::nullopt);
  EXPECT_EQ(take_save_target(*app_, "/home/u/Pip package.zip"), std::nullopt);
  EXPECT_NE(take_save_target(*app_, "/home/u/Pip package.zip"), std::nullopt) << "used up by the write";

  WindowEvent over;
  over.kind = WindowEventKind::DragEnter;
  over.paths = {"/home/u/passing.txt"};
  forward_drag_to_page(*app_, "nesto", over);
  WindowEvent drop;
  drop.kind = WindowEventKind::DragDrop;
  drop.paths = {"/home/u/notes.md"};
  forward_drag_to_page(*app_, "nesto", drop);
  EXPECT_NE(check_chosen_source(*app_, "/home/u/passing.txt"), std::nullopt);
  EXPECT_EQ(check_chosen_source(*app_, "/home/u/notes.md"), std::nullopt);

  // A link chosen is answered, and held, as the file it leads to.
  fixtures::TempDir dir;
  const std::filesystem::path report = dir.path() / "report.txt", link = dir.path() / "latest.txt";
  fixtures::write(report, "# the report");
  std::filesystem::create_symlink(report, link);
  headless::queue_dialog_answer(link.string());
  EXPECT_EQ(call("plugin:dialog|open", json::object()),
            std::make_pair(true, json(std::filesystem::canonical(report).string())));
  EXPECT_EQ(check_chosen_source(*app_, std::filesystem::canonical(report).string()), std::nullopt);
  EXPECT_NE(check_chosen_source(*app_, link.string()), std::nullopt);

  // Only the most recent choices are kept.
  for (std::size_t i = 0; i < ChosenPaths::kKept; ++i) remember_sources(*app_, {"/many/" + std::to_string(i)});
  EXPECT_NE(check_chosen_source(*app_, "/home/u/notes.md"), std::nullopt);
  EXPECT_EQ(check_chosen_source(*app_, "/many/0"), std::nullopt);
}

TEST_F(DialogBridge, BadOptionsFailWithoutShowingADialog) {
  const json cases[] = {
      {{"multiple", true}},
      {{"title", 3}},
      {{"directory", "yes"}},
      {{"filters", json::array({{{"name", "x"}, {"extensions", {"*"}}}})}},
      {{"filters", json::array({{{"name", "x"}, {"extensions", {"zip;*"}}}})}},
      {{"filters", json::array({{{"name", "x"}, {"extensions", json::array()}}})}},
      json::array(),
  };
  for (const json& body : cases) {
    auto answer = call("plugin:dialog|open", body);
    ASSERT_TRUE(answer) << body;
    EXPECT_FALSE(answer->first) << body;
  }
  auto folder_save = call("plugin:dialog|save", {{"directory", true}});
  EXPECT_FALSE(folder_save->first);
  auto placed = call("plugin:dialog|save", {{"defaultPath", "/etc/passwd"}});
  EXPECT_FALSE(placed->first);
  EXPECT_TRUE(headless::shown_dialogs().empty());
}

TEST_F(DialogBridge, OtherCallsGoToTheDispatch) {
  Invocation invocation;
  invocation.name = "import_pet";
  invocation.body = json::object();
  invocation.reply = [](bool, json) { FAIL() << "answered by the dialog facility"; };
  EXPECT_FALSE(handle_dialog_call(*app_, invocation));
}

TEST(PageDrops, DragEventsBecomePagePayloads) {
  WindowEvent drop;
  drop.kind = WindowEventKind::DragDrop;
  drop.x = 30;
  drop.y = 40;
  drop.paths = {"/a/pip.zip", "/b/folder"};
  EXPECT_EQ(*drag_payload(drop),
            json({{"type", "drop"}, {"paths", {"/a/pip.zip", "/b/folder"}}, {"position", {{"x", 30}, {"y", 40}}}}));
  WindowEvent leave;
  leave.kind = WindowEventKind::DragLeave;
  EXPECT_EQ(*drag_payload(leave), json({{"type", "leave"}, {"paths", json::array()}}));
  WindowEvent moved;
  moved.kind = WindowEventKind::Moved;
  EXPECT_EQ(drag_payload(moved), std::nullopt);
}

}  // namespace
}  // namespace tovel
