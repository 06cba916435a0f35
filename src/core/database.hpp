// The program's one way to open a SQLite database, and the few things every
// store does with it: fixed schema scripts, missing columns added on open,
// statements with bound parameters, BEGIN IMMEDIATE transactions, and the
// online backup with its integrity check.
//
// SQL text handed to these functions is always the program's own; anything
// that comes from outside goes in through bind_*.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tovel {

struct DatabaseOptions {
  // Opens an existing file for reading only; nothing is created or set.
  bool read_only = false;
  // Creates a missing file (mode 0600) when opening for writing.
  bool create = true;
  // Switches a writable database to write-ahead logging.
  bool wal = true;
  int busy_timeout_ms = 3000;
  // Run once after opening, as one batch: CREATE ... IF NOT EXISTS statements.
  const char* schema = nullptr;
};

class Statement;

// An open connection; closed when it goes out of scope.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  void close();

  // Rows changed by the last INSERT, UPDATE or DELETE; the rowid of the
  // last successful INSERT.
  std::int64_t changes() const;
  std::int64_t last_insert_id() const;
  // SQLite's text for the connection's last error.
  std::string error_text() const;
  // Runs a fixed script of the program; rows are discarded.
  std::optional<std::string> exec(const char* sql);
  std::optional<std::string> prepare(std::string_view sql, Statement& out);

 private:
  friend std::optional<std::string> open_database(const std::filesystem::path&, Database&, const DatabaseOptions&);
  sqlite3* db_ = nullptr;
};

// Opens `path` into `out`. A symbolic link or anything but a regular file is
// refused before SQLite sees it, so a FIFO is never waited on. Returns the
// failure text: the system's for the file, SQLite's for the database.
std::optional<std::string> open_database(const std::filesystem::path& path, Database& out,
                                         const DatabaseOptions& options = {});

// The storage class of one value in a row; SQLite keeps it per value, not
// per column, so a stored value can differ from its column's declared type.
enum class ColumnType { Integer, Real, Text, Blob, Null };

// A prepared statement. Bind errors are kept and reported by the next step.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1.
  Statement& bind_int(int index, std::int64_t value);
  Statement& bind_double(int index, double value);
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_blob(int index, std::span<const std::uint8_t> value);
  Statement& bind_null(int index);

  // Advances by one row: `has_row` tells whether a row is there to read.
  std::optional<std::string> step(bool& has_row);
  // Steps to the end, ignoring rows: for INSERT, UPDATE and DELETE.
  std::optional<std::string> run();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  // Columns count from 0 and are read from the current row.
  bool column_null(int column) const;
  ColumnType column_type(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::string column_blob(int column) const;  // the bytes of a BLOB column

 private:
  friend class Database;
  Statement& check_bind(int rc);
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::optional<std::string> bind_error_;
};

// Steps through `statement` to its end, handing each row to `row`; the
// first failed step ends it with that failure.
std::optional<std::string> each_row(Statement& statement, const std::function<void(const Statement&)>& row);

// A column that later versions added to a table: its name and its
// definition as in ALTER TABLE ... ADD COLUMN (type, constraints, default).
struct ColumnSpec {
  const char* name;
  const char* definition;
};

// Adds each of `columns` that `table` does not have yet.
std::optional<std::string> add_missing_columns(Database& db, std::string_view table,
                                               std::span<const ColumnSpec> columns);

// A full-text MATCH expression that finds any of `words`: each word as a
// quoted FTS5 phrase (its quotes doubled), so search syntax inside a word is
// taken literally.
std::string fts5_any_of(std::span<const std::string_view> words);

// Runs `body` between BEGIN IMMEDIATE and COMMIT; when the body or the commit
// fails (or the body throws), the transaction is rolled back.
std::optional<std::string> transaction_immediate(Database& db, const std::function<std::optional<std::string>()>& body);
// The same with a deferred BEGIN, for writes that do not read first.
std::optional<std::string> transaction_deferred(Database& db, const std::function<std::optional<std::string>()>& body);

// Copies the "main" database of `from` into the "main" database of `to`
// through the online backup, `pages_per_step` pages at a time without pause.
std::optional<std::string> backup_database(Database& from, Database& to, int pages_per_step = 100);

// Runs PRAGMA integrity_check and hands back the first column of its first
// row ("ok" for a sound database) in `verdict`.
std::optional<std::string> integrity_check(Database& db, std::string& verdict);

// Whether `failure`, a text these functions handed back, is SQLite's for a
// database that another connection held past the busy time-out (busy or
// locked): a failure that passes once the other lets go, unlike a damaged
// file, a full disk or a refused value.
bool database_busy(std::string_view failure);

}  // namespace tovel
