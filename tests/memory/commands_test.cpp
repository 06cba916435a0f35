#include "memory/commands.hpp"

#include "app/app_setup.hpp"
#include "app/command_table.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "core/dispatch.hpp"
#include "memory/ops.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/shell_headless.hpp"
#include "core/settings.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The memory commands of the hub page through the dispatch, for the pet
// "motu", in Chinese.
class MemoryCommands : public companion_test::CompanionApp {
 protected:
  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("zh");
    WindowConfig nesto;
    nesto.label = "nesto";
    ASSERT_EQ(create_window(nesto), std::nullopt);
    fixtures::install_test_pet(data_dir(), "motu");
    fixtures::install_test_pet(data_dir(), "kiki");
    Settings settings;
    settings.activeId = "motu";
    app_.manage<State>(data_dir(), settings);
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    companion_ = &app_.manage<Companion>(std::move(loaded));
    // The notebooks and the layout marker as a fresh folder has them: none.
    fs::remove(notebooks_file());
    fs::remove(companion_->brain_dir / "migration.json");

    const std::pair<std::string_view, CommandHandler> handlers[] = {{"memory_view", cmd_memory_view},
                                                                     {"memory_edit", cmd_memory_edit}};
    for (const auto& [name, handler] : handlers) {
      CommandSpec row = *command_index().find(name);
      row.handler = handler;
      rows_.push_back(row);
    }
    readers_.assign(record_readers().begin(), record_readers().end());
    readers_.push_back({"Operation", check_operation_record});
    index_ = std::make_unique<CommandIndex>(rows_, readers_);
    app_.set_command_hook([this](App& app, Invocation& call) { return invoke_dispatch_with(*index_, app, call); });
    reset_receipts();
  }
  void TearDown() override {
    reset_receipts();
    CompanionApp::TearDown();
  }
  static void reset_receipts() {
    std::lock_guard<std::mutex> hold(memory_receipts().mutex);
    memory_receipts().pending.reset();
  }

  headless::Reply view() { return headless::invoke(app_, "nesto", "memory_view", json::object()); }
  headless::Reply edit(json body) {
    body["petId"] = "motu";
    return headless::invoke(app_, "nesto", "memory_edit", body);
  }
  // The failure text of an edit, or "" on success.
  std::string edit_error(json body) {
    headless::Reply reply = edit(std::move(body));
    return reply.ok ? "" : reply.value.get<std::string>();
  }
  void seed(const Books& books) {
    NotebookLock lock;
    ASSERT_EQ(lock_notebooks(companion_->brain_dir, "motu", lock), std::nullopt);
    ASSERT_EQ(write_notebooks(lock.memory_dir(), books), std::nullopt);
  }
  Books stored() {
    Books books;
    EXPECT_EQ(load_notebooks(companion_->brain_dir, "motu", books), std::nullopt);
    return books;
  }
  fs::path notebooks_file() const { return companion_->brain_dir / "memory" / "notebooks.json"; }
  std::size_t memory_changed_events() {
    std::size_t count = 0;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "nesto" && event.event == "memory-changed" && event.payload.is_null()) ++count;
    return count;
  }

  std::vector<CommandSpec> rows_;
  std::vector<RecordReaderEntry> readers_;
  std::unique_ptr<CommandIndex> index_;
};

TEST_F(MemoryCommands, ViewShowsEmptyNotebooksAndTheLayoutMarker) {
  headless::Reply empty = view();
  ASSERT_TRUE(empty.ok) << empty.value;
  EXPECT_EQ(empty.value, json::parse(R"({
    "profile": {"text": "", "used": 0, "limit": 2000, "migration": null},
    "user": {"entries": [], "used": 0, "limit": 2000},
    "notes": {"entries": [], "used": 0, "limit": 2200},
    "petId": "motu"})"));

  fixtures::write(companion_->brain_dir / "migration.json", "{not json");
  EXPECT_TRUE(view().value.at("migration").is_null());
  fixtures::write(companion_->brain_dir / "migration.json", R"({"overflow": 3, "backup": "old"})");
  EXPECT_EQ(view().value.at("migration"), json::parse(R"({"overflow": 3, "backup": "old"})"));

  fixtures::write(notebooks_file(), "garbage");
  EXPECT_EQ(view().value, host_message("host.memoryBad"));
}

TEST_F(MemoryCommands, EditPicksExactlyOneActionForTheCurrentPet) {
  const json ops = json::array({{{"book", "notes"}, {"action", "add"}, {"content", "n"}}});
  const std::vector<json> refused = {
      json::object(),
      {{"undoId", 1}, {"operations", ops}},
      {{"profile", "x"}, {"profileAction", "undo"}},
      {{"profileAction", "Undo"}},
      {{"profileAction", "redo"}},
  };
  for (const json& body : refused) EXPECT_EQ(edit_error(body), host_message("host.editOrUndo")) << body;
  EXPECT_FALSE(fs::exists(notebooks_file()));
  EXPECT_EQ(memory_changed_events(), 0u);

  headless::Reply other = headless::invoke(app_, "nesto", "memory_edit", {{"petId", "kiki"}, {"operations", ops}});
  EXPECT_EQ(other.value, host_message("host.petSwitchedRefresh"));
  EXPECT_FALSE(fs::exists(notebooks_file()));

  // The page may keep notes but not write the user book.
  EXPECT_EQ(edit_error({{"operations", json::array({{{"book", "user"}, {"action", "add"}, {"content", "u"}}})}}),
            host_message("host.useProfileBox"));
  headless::Reply done = edit({{"operations", ops}});
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(done.value.at("notes").at("entries"), json::array({"n"}));
  EXPECT_FALSE(done.value.contains("petId"));
  EXPECT_EQ(memory_changed_events(), 1u);
}

TEST_F(MemoryCommands, UndoOfAReceiptThroughTheEdit) {
  const auto now = ReceiptClock::now();
  MemoryReceipts& receipts = memory_receipts();
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> hold(receipts.mutex);
    Books out;
    ASSERT_EQ(apply_memory_operations(receipts, companion_->brain_dir, "motu",
                                      {Operation{MemoryBook::User, MemoryAction::Add, std::nullopt, "likes tea"}},
                                      false, "turn", out, now),
              std::nullopt);
    id = receipts.pending->id;
  }
  EXPECT_EQ(edit_error({{"undoId", id + 1}}), host_message("host.undoExpired"));
  headless::Reply undone = edit({{"undoId", id}});
  ASSERT_TRUE(undone.ok) << undone.value;
  EXPECT_EQ(undone.value.at("user").at("entries"), json::array());
  EXPECT_TRUE(stored().user.empty());
  EXPECT_EQ(edit_error({{"undoId", id}}), host_message("host.undoExpired"));
  std::lock_guard<std::mutex> hold(companion_->host_context->pending_review_mutex);
  EXPECT_FALSE(companion_->host_context->pending_review);
}

TEST_F(MemoryCommands, ProfileTextIsLimitedAndStoredAsSent) {
  std::string cjk;
  for (int i = 0; i < 2000; ++i) cjk += "字";
  EXPECT_EQ(edit_error({{"profile", cjk + "字"}}), host_message("host.profileLimit"));
  EXPECT_FALSE(fs::exists(notebooks_file()));
  headless::Reply saved = edit({{"profile", cjk}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value.at("profile").at("used"), 2000);
  EXPECT_EQ(edit_error({{"profile", "  padded\t"}}), "");
  EXPECT_EQ(stored().profile, "  padded\t");
  EXPECT_EQ(edit_error({{"profile", ""}}), "");
  EXPECT_EQ(stored().profile, "");
}

// A record as the automatic move leaves it: "mine" and "also mine" moved out
// of the user book into the profile.
Books moved_books() {
  Books books;
  books.user = {"a", "b"};
  books.profile = "old\n\nmine\nalso mine";
  books.profile_migration = ProfileMigration{{{1, "mine"}, {5, "also mine"}}, "old", "old\n\nmine\nalso mine", false};
  return books;
}

TEST_F(MemoryCommands, TheProfileMoveIsUndoneAndRedone) {
  seed(moved_books());
  headless::Reply shown = view();
  EXPECT_EQ(shown.value.at("profile").at("migration"),
            json::parse(R"({"undone": false, "canUndo": true, "entries": ["mine", "also mine"]})"));
  EXPECT_EQ(edit_error({{"profileAction", "migrate"}}), host_message("host.migrated"));

  headless::Reply undone = edit({{"profileAction", "undo"}});
  ASSERT_TRUE(undone.ok) << undone.value;
  Books after_undo = stored();
  // The recorded index past the end puts the entry last.
  EXPECT_EQ(after_undo.user, (std::vector<std::string>{"a", "mine", "b", "also mine"}));
  EXPECT_EQ(after_undo.authored, (std::set<std::string>{"mine", "also mine"}));
  EXPECT_EQ(after_undo.profile, "old");
  // What the user wrote is not listed among the assistant's entries.
  EXPECT_EQ(undone.value.at("user").at("entries"), json::array({"a", "b"}));
  EXPECT_EQ(undone.value.at("user").at("used"), 5);
  EXPECT_EQ(undone.value.at("profile").at("migration").at("canUndo"), false);
  EXPECT_EQ(edit_error({{"profileAction", "undo"}}), host_message("host.noMigration"));

  headless::Reply redone = edit({{"profileAction", "migrate"}});
  ASSERT_TRUE(redone.ok) << redone.value;
  Books after_redo = stored();
  EXPECT_EQ(after_redo.user, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(after_redo.profile_migration);
  EXPECT_FALSE(after_redo.profile_migration->undone);
  EXPECT_EQ(after_redo.profile_migration->before, "old");
  EXPECT_EQ(after_redo.profile, after_redo.profile_migration->after);
  EXPECT_NE(after_redo.profile.find("mine"), std::string::npos);
}

TEST_F(MemoryCommands, AnEditedProfileBlocksTheMove) {
  seed(moved_books());
  EXPECT_EQ(edit_error({{"profile", "changed"}}), "");
  EXPECT_EQ(view().value.at("profile").at("migration").at("canUndo"), false);
  const std::string before = fixtures::read(notebooks_file());
  EXPECT_EQ(edit_error({{"profileAction", "undo"}}), host_message("host.migrationEdited"));
  EXPECT_EQ(fixtures::read(notebooks_file()), before);

  // Undone, then the profile edited: the redo is refused.
  seed(moved_books());
  EXPECT_EQ(edit_error({{"profileAction", "undo"}}), "");
  EXPECT_EQ(edit_error({{"profile", "other"}}), "");
  EXPECT_EQ(edit_error({{"profileAction", "migrate"}}), host_message("host.migrateEdited"));

  // Undone, the restored entries a duplicate of one already there, then all
  // of them deleted by the user: the redo leaves no record.
  Books again = moved_books();
  again.user = {"a", "mine", "b"};
  seed(again);
  EXPECT_EQ(edit_error({{"profileAction", "undo"}}), "");
  EXPECT_EQ(stored().user, (std::vector<std::string>{"a", "mine", "b", "also mine"}));
  EXPECT_EQ(edit_error({{"operations", json::array({json::array({"user", "remove", "mine", nullptr, true}),
                                                   json::array({"user", "remove", "also mine", nullptr, true})})}}),
            "");
  EXPECT_EQ(edit_error({{"profileAction", "migrate"}}), "");
  Books last = stored();
  EXPECT_FALSE(last.profile_migration);
  EXPECT_EQ(last.profile, "old");
  EXPECT_EQ(last.user, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tovel
