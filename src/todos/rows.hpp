// What the to-do store's modules share for reading and writing rows: the
// nullable columns, the one column list every to-do is read with, and a
// statement run with its parameters bound. Only the store's own modules
// include this.
#pragma once

#include "core/database.hpp"
#include "todos/todos.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::todo_rows {

std::optional<std::string> optional_text(const Statement& row, int column);

// What one column of a row shape holds; columns are listed in their order.
struct ColumnKind {
  std::string_view name;
  ColumnType type;  // Integer or Text
  bool nullable = false;
};
// The conversion error, in the database library's words, of the first column
// that is NULL where a value is required or holds a value of another type.
std::optional<std::string> row_type_error(const Statement& row, std::initializer_list<ColumnKind> columns);
std::optional<std::int64_t> optional_int(const Statement& row, int column);

// Reads "SELECT <the to-do columns> " + `from` as to-dos for `today`; `bound`
// fills the one parameter when given.
std::optional<std::string> read_items(Database& db, std::string_view from, std::optional<std::int64_t> bound,
                                      TodoDay today, std::vector<TodoItem>& out);

// Binds an optional text or an optional integer, NULL when absent.
void bind_opt(Statement& statement, int index, const std::optional<std::string>& text);
void bind_opt(Statement& statement, int index, const std::optional<std::int64_t>& number);

// Runs one statement with its parameters bound by `fill`.
template <class Fill>
std::optional<std::string> run(Database& db, std::string_view sql, Fill fill) {
  Statement statement;
  if (auto error = db.prepare(sql, statement)) return error;
  fill(statement);
  return statement.run();
}

}  // namespace tovel::todo_rows
