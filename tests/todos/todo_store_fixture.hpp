// The to-do store in a temporary folder, read with a clock in UTC at
// 2025-03-10 12:00, and a few ways to look at its rows.
#pragma once

#include "core/locale.hpp"
#include "test_files.hpp"
#include "todos/todos.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tovel::todo_test {

inline TodoDay day(int y, unsigned m, unsigned d) { return TodoDay(std::chrono::year(y) / m / d); }
// Milliseconds of a UTC wall time.
inline std::int64_t utc_ms(TodoDay on, int hour, int minute) {
  return (static_cast<std::int64_t>(on.time_since_epoch().count()) * 86'400 + hour * 3600 + minute * 60) * 1000;
}

// A store in a temporary folder, read with a clock in UTC at 2025-03-10 12:00.
class TodoStore : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = locale_current_id();
    locale_apply("en");
    folder_ = temp_.path();
    ASSERT_EQ(open_todos_db(folder_, db_), std::nullopt);
  }
  void TearDown() override {
    db_.close();
    locale_apply(saved_);
  }

  TodoClock clock_ = todo_clock_at(utc_ms(day(2025, 3, 10), 12, 0), nullptr);

  TodoItem add(TodoFields fields) {
    TodoItem item;
    EXPECT_EQ(insert_todo(db_, fields, "app", std::nullopt, clock_, item), std::nullopt);
    return item;
  }
  void sql(const std::string& text) { ASSERT_EQ(db_.exec(text.c_str()), std::nullopt) << text; }
  // A column of one row, as text ("NULL" for NULL).
  std::string column(std::int64_t id, const std::string& name) {
    Statement s;
    EXPECT_EQ(db_.prepare("SELECT " + name + " FROM todos WHERE id=?", s), std::nullopt);
    s.bind_int(1, id);
    bool row = false;
    EXPECT_EQ(s.step(row), std::nullopt);
    if (!row) return "no row";
    return s.column_null(0) ? "NULL" : s.column_text(0);
  }
  std::vector<std::int64_t> listed_ids() {
    std::vector<TodoItem> items;
    EXPECT_EQ(query_todos(db_, clock_.today, items), std::nullopt);
    std::vector<std::int64_t> ids;
    for (const TodoItem& item : items) ids.push_back(item.id);
    return ids;
  }

  fixtures::TempDir temp_{"todo-store"};
  std::filesystem::path folder_;
  Database db_;
  std::string saved_;
};

}  // namespace tovel::todo_test
