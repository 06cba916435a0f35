#include "brain/host_requests.hpp"
#include "core/locale.hpp"
#include "focus/focus_fixture.hpp"
#include "todos/tool.hpp"
#include "todos/todos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

// The assistant's to-do requests as the side-car sends them, through the
// host's request dispatcher, on a store in the companion folder.
class TodoTool : public focus_test::FocusFixture {
 protected:
  void SetUp() override {
    FocusFixture::SetUp();
    saved_ = locale_current_id();
    locale_apply("en");
    WindowConfig pet;
    pet.label = "pet";
    pet.url = "index.html?pet";
    ASSERT_EQ(create_window(pet), std::nullopt);
    context_ = app_.state<Companion>().host_context;
    context_->app.set(app_);
    ASSERT_EQ(host_token_register(context_, "talk", "cat", registration_), std::nullopt);
    ASSERT_EQ(open_todos_db(dir_.path(), db_), std::nullopt);
  }
  void TearDown() override {
    registration_.reset();
    locale_apply(saved_);
    FocusFixture::TearDown();
  }

  BrainResult ask(json params) {
    params["token"] = "talk";
    return host_dispatch(*context_, "host.todo", params);
  }
  json ok(const json& params) {
    const BrainResult result = ask(params);
    EXPECT_TRUE(result.ok) << params << ": " << result.error;
    return result.value;
  }
  std::string today() { return format_todo_day(todo_now().today); }
  std::string day_after(int days) { return format_todo_day(todo_now().today + std::chrono::days(days)); }
  std::string source_of(std::int64_t id) {
    Statement s;
    EXPECT_EQ(db_.prepare("SELECT source FROM todos WHERE id=?", s), std::nullopt);
    s.bind_int(1, id);
    bool row = false;
    EXPECT_EQ(s.step(row), std::nullopt);
    return row ? s.column_text(0) : "no row";
  }
  std::size_t changes() { return emitted("*", "todos-changed").size(); }

  std::shared_ptr<HostContext> context_;
  std::optional<TokenRegistration> registration_;
  Database db_;
  std::string saved_;
};

TEST_F(TodoTool, AnAddWithAKeyAddsOneToDoForTheAssistant) {
  const json first = ok({{"action", "add"}, {"title", "Buy milk"}, {"key", "talk:c1"}});
  const json again = ok({{"action", "add"}, {"title", "Buy milk"}, {"key", "talk:c1"}});
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, (json{{"id", first["id"]}, {"title", "Buy milk"}, {"day", nullptr}, {"time", nullptr},
                         {"repeat", nullptr}, {"group", "later"}, {"carried", false}, {"tomatoes", 0},
                         {"done", false}}));
  EXPECT_EQ(source_of(first["id"]), "brain");
  EXPECT_EQ(changes(), 2u);

  // The model may send a field of the wrong type; it counts as not given.
  EXPECT_EQ(ask({{"action", "add"}, {"title", 42}}).error, "A to-do needs 1 to 200 characters");
  EXPECT_EQ(ask({{"action", "add"}, {"title", "Tea"}, {"time", "25:00"}}).error, "That date, time or repeat is not valid");
  const json dated = ok({{"action", "add"}, {"title", "Call Lin"}, {"day", today()}, {"time", 9}, {"repeat", "weekly"}});
  EXPECT_EQ(dated["day"], today());
  EXPECT_EQ(dated["time"], nullptr);
  EXPECT_EQ(dated["repeat"], "weekly");
  EXPECT_EQ(dated["group"], "today");
}

TEST_F(TodoTool, UpdatesChangeOnlyWhatIsGivenAndListsTellNobody) {
  const std::int64_t plain = ok({{"action", "add"}, {"title", "Plain"}, {"day", today()}})["id"];
  const std::int64_t timed = ok({{"action", "add"}, {"title", "Timed"}, {"day", day_after(2)}, {"time", "08:00"}})["id"];

  const json moved = ok({{"action", "update"}, {"id", plain}, {"time", "21:00"}});
  EXPECT_EQ(moved["title"], "Plain");
  EXPECT_EQ(moved["day"], today());
  EXPECT_EQ(moved["time"], "21:00");
  ok({{"action", "update"}, {"id", plain}, {"time", ""}});
  EXPECT_EQ(ok({{"action", "update"}, {"id", plain}, {"day", ""}})["day"], nullptr);
  // A to-do with a time cannot lose its day: it comes to today.
  EXPECT_EQ(ok({{"action", "update"}, {"id", timed}, {"day", ""}})["day"], today());
  EXPECT_EQ(ask({{"action", "update"}, {"id", 4242}, {"title", "x"}}).error, "No such to-do");

  headless::clear_events();
  const json list = ok({{"action", "list"}});
  EXPECT_EQ(list["today"], today());
  std::vector<std::string> titles;
  for (const json& item : list["todos"]) titles.push_back(item["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Timed", "Plain"}));
  EXPECT_FALSE(list["todos"][0].contains("doneAt"));
  EXPECT_EQ(changes(), 0u);
}

TEST_F(TodoTool, CompletingARepeatingToDoMovesItOnAndAnyOtherIsDone) {
  const std::int64_t daily = ok({{"action", "add"}, {"title", "Stretch"}, {"day", today()}, {"repeat", "daily"}})["id"];
  const std::int64_t once = ok({{"action", "add"}, {"title", "Post letter"}})["id"];
  headless::clear_events();

  const json advanced = ok({{"action", "complete"}, {"id", daily}});
  EXPECT_EQ(advanced["advanced"], true);
  EXPECT_EQ(advanced["todo"]["day"], day_after(1));
  EXPECT_EQ(advanced["todo"]["done"], false);
  const json done = ok({{"action", "complete"}, {"id", once}});
  EXPECT_EQ(done["advanced"], false);
  EXPECT_EQ(done["todo"]["done"], true);
  EXPECT_EQ(done["todo"]["group"], "done");
  EXPECT_EQ(emitted("pet", "todo-done").size(), 2u);
  EXPECT_EQ(changes(), 2u);

  EXPECT_EQ(ask({{"action", "complete"}, {"id", 4242}}).error, "No such to-do");
  EXPECT_EQ(ok({{"action", "remove"}, {"id", once}}), (json{{"removed", true}}));
  // Removing what is not there is no failure.
  EXPECT_EQ(ok({{"action", "remove"}, {"id", once}}), (json{{"removed", true}}));
  EXPECT_EQ(source_of(once), "no row");
}

TEST_F(TodoTool, ABadActionOrIdChangesNothing) {
  const std::int64_t id = ok({{"action", "add"}, {"title", "Keep"}})["id"];
  headless::clear_events();
  struct Case {
    json params;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{{"action", "List"}}, "未知待办操作"},
      {json::object(), "未知待办操作"},
      {{{"action", 1}}, "未知待办操作"},
      {{{"action", "update"}, {"id", 1.0 * id}, {"title", "x"}}, "需要待办编号"},
      {{{"action", "remove"}, {"id", std::to_string(id)}}, "需要待办编号"},
      {{{"action", "complete"}}, "需要待办编号"},
      {{{"action", "complete"}, {"id", 18446744073709551615ull}}, "需要待办编号"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.params).error, c.expected) << c.params;
  EXPECT_EQ(changes(), 0u);
  EXPECT_EQ(ok({{"action", "list"}})["todos"][0]["title"], "Keep");
}

}  // namespace
}  // namespace tovel
