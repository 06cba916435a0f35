/*
 * Opens SQLite databases behind a file check and wraps connections and prepared statements in
 * owning, move-only objects. open_database vets the file, configures a local connection and hands
 * it over only when those steps have worked. Database::prepare then fills a Statement, which keeps
 * the raw connection pointer for its error texts; the caller binds values, steps, and reads
 * columns of the current row. The column, transaction, backup and integrity helpers build on these
 * calls. Failures travel as text in an optional that is empty on success.
 */
#include "core/database.hpp"

#include "core/json_atomic.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Makes sure `path` is a regular file before SQLite opens it, creating it
// private to the user when asked: SQLite would follow a link, wait on a
// FIFO, and create files with the process's default mode.
std::optional<std::string> prepare_file(const fs::path& path, const DatabaseOptions& options) {
  // O_NOFOLLOW refuses a link in the last path component only; links among the parent folders are
  // still followed.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (options.read_only) {
    flags |= O_RDONLY;
  } else {
    flags |= O_RDWR;
    if (options.create) flags |= O_CREAT;
  }
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return os_error_text(errno) + " at path " + quoted_path(path);
  struct stat info {};
  // Asks the open descriptor, not the path, so the answer is about the very file that was opened.
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) return "not a regular file at path " + quoted_path(path);
  return std::nullopt;
}

// Doubles the quotes so a program-given name stays one identifier.
std::string quote_identifier(std::string_view name) {
  // For example, a"b becomes "a""b".
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The switch on a file that is not in WAL mode yet reads the header and then
// upgrades to a write; SQLite answers a busy upgrade at once without asking
// the busy handler, so two first opens at the same moment would fail one of
// them. The loser's retry waits for the winner and then finds WAL mode set.
std::optional<std::string> switch_to_wal(Database& db, int busy_timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
  while (true) {
    auto error = db.exec("PRAGMA journal_mode=WAL;");
    // The low byte is the primary code, so extended forms count as busy too: SQLITE_BUSY_RECOVERY
    // is 261, and 261 & 0xff is 5, SQLITE_BUSY. Success and other errors leave the loop at once.
    if (!error || (sqlite3_errcode(db.handle()) & 0xff) != SQLITE_BUSY) return error;
    // Checked after an attempt, so even a time-out of 0 tries once.
    if (std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

// ---- Database ----

Database::~Database() { close(); }

// The source is left closed, so its destructor has nothing to release. Statements hold the raw
// handle, not the Database, and stay usable after the move.
Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Database::close() {
  // With statements still unfinalized, close_v2 puts off freeing the connection until the last of
  // them is finalized, so a Statement destroyed later still finalizes validly. Clearing db_ makes
  // a second close do nothing.
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

std::string Database::error_text() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "database is not open"; }

std::optional<std::string> Database::exec(const char* sql) {
  char* message = nullptr;
  // A script stops at its first failing statement; what ran before it stays in effect unless a
  // transaction encloses it.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  std::string text = message != nullptr ? message : error_text();
  // The message is SQLite's allocation, copied into `text` before it is freed; freeing null does
  // nothing.
  sqlite3_free(message);
  return text;
}

std::optional<std::string> Database::prepare(std::string_view sql, Statement& out) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a view need not end in a zero byte. Only the first statement in
  // `sql` is compiled; the null last argument drops the rest.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return error_text();
  // Finalizes whatever `out` held and clears its bind error. A failed compile returns earlier and
  // leaves `out` as it was.
  out = Statement();
  out.stmt_ = stmt;
  out.db_ = db_;
  return std::nullopt;
}

std::optional<std::string> open_database(const fs::path& path, Database& out, const DatabaseOptions& options) {
  if (auto error = prepare_file(path, options)) return error;

  Database db;
  // No create flag is needed: prepare_file has already made a missing file if that was allowed,
  // and SQLite takes an empty file as an empty database.
  const int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = sqlite3_open_v2(path.c_str(), &db.db_, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails; `db` owns it, so it supplies the
  // error text and is closed on return. Without a handle only the code's general text is left.
  if (rc != SQLITE_OK) return db.db_ != nullptr ? db.error_text() : std::string(sqlite3_errstr(rc));

  // Set before the WAL switch and the schema, so that those also wait for other connections'
  // locks.
  sqlite3_busy_timeout(db.db_, options.busy_timeout_ms);
  if (!options.read_only && options.wal) {
    if (auto error = switch_to_wal(db, options.busy_timeout_ms)) return error;
  }
  if (options.schema != nullptr) {
    if (auto error = db.exec(options.schema)) return error;
  }
  // Reached only when setup is complete: on a failure `out` keeps the connection it had, and on
  // success that one is closed by the move.
  out = std::move(db);
  return std::nullopt;
}

// ---- Statement ----

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement& Statement::check_bind(int rc) {
  // Keeps the first failure only, as a later bind in the same chain would overwrite SQLite's error
  // text.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Statement& Statement::bind_int(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Statement& Statement::bind_double(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

Statement& Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `value` need not live until
  // the step.
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

Statement& Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

std::optional<std::string> Statement::step(bool& has_row) {
  has_row = false;
  // A statement with a failed bind never executes, so it cannot write a row in which that
  // parameter is NULL.
  if (bind_error_) return bind_error_;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    has_row = true;
    return std::nullopt;
  }
  if (rc == SQLITE_DONE) return std::nullopt;
  return std::string(sqlite3_errmsg(db_));
}

std::optional<std::string> Statement::run() {
  for (bool has_row = true; has_row;) {
    if (auto error = step(has_row)) return error;
  }
  return std::nullopt;
}

// The result is ignored because sqlite3_reset repeats the failure of the last step, which step has
// already returned. A kept bind error is not cleared here.
void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::column_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Ask for the type before reading the value: once a column read has converted it, SQLite no longer
// defines what the type call returns.
ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  // The length is asked for after the text, so it counts the UTF-8 bytes of that form, and zero
  // bytes inside are kept. The copy outlives the next step. NULL and empty text both give an empty
  // string; column_null tells them apart.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Statement::column_blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  if (bytes == nullptr) return {};
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// ---- Helpers ----

std::string fts5_any_of(std::span<const std::string_view> words) {
  // The words cat and a"b give "cat" OR "a""b"; no words give an empty expression.
  std::string expression;
  for (const std::string_view word : words) {
    if (!expression.empty()) expression += " OR ";
    expression += '"';
    for (const char c : word) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += '"';
  }
  return expression;
}

std::optional<std::string> each_row(Statement& statement, const std::function<void(const Statement&)>& row) {
  for (;;) {
    bool has_row = false;
    if (auto failure = statement.step(has_row)) return failure;
    if (!has_row) return std::nullopt;
    row(statement);
  }
}

std::optional<std::string> add_missing_columns(Database& db, std::string_view table,
                                               std::span<const ColumnSpec> columns) {
  Statement present;
  if (auto error = db.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name=?2)", present))
    return error;
  for (const ColumnSpec& column : columns) {
    // SQLite refuses to bind on a statement that has been stepped and not reset, so this must come
    // first in each round.
    present.reset();
    present.bind_text(1, table).bind_text(2, column.name);
    bool has_row = false;
    if (auto error = present.step(has_row)) return error;
    if (has_row && present.column_int(0) != 0) continue;
    // Names cannot be bound as parameters, so they are quoted into the text; the definition goes
    // in as it stands. A column named size of type INTEGER gives ALTER TABLE "notes" ADD COLUMN
    // "size" INTEGER.
    const std::string alter = "ALTER TABLE " + quote_identifier(table) + " ADD COLUMN " +
                              quote_identifier(column.name) + " " + column.definition;
    if (auto error = db.exec(alter.c_str())) return error;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> run_transaction(Database& db, const char* begin,
                                           const std::function<std::optional<std::string>()>& body) {
  // Returns before the guard exists: a call made inside an open transaction fails here and leaves
  // the outer one alone.
  if (auto error = db.exec(begin)) return error;
  // Rolls back on every way out but a successful commit, exceptions included.
  struct Rollback {
    Database& db;
    bool active = true;
    ~Rollback() {
      // SQLite ends the transaction itself after some errors; autocommit is then back on and there
      // is nothing to roll back.
      if (active && sqlite3_get_autocommit(db.handle()) == 0) sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } rollback{db};
  if (auto error = body()) return error;
  // A busy COMMIT can leave the transaction open, so the guard stays active until it has
  // succeeded.
  if (auto error = db.exec("COMMIT")) return error;
  rollback.active = false;
  return std::nullopt;
}

}  // namespace

// Takes the write lock at BEGIN, so waiting for another writer happens before the body has read
// anything.
std::optional<std::string> transaction_immediate(Database& db, const std::function<std::optional<std::string>()>& body) {
  return run_transaction(db, "BEGIN IMMEDIATE", body);
}

std::optional<std::string> transaction_deferred(Database& db, const std::function<std::optional<std::string>()>& body) {
  return run_transaction(db, "BEGIN", body);
}

std::optional<std::string> backup_database(Database& from, Database& to, int pages_per_step) {
  sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (backup == nullptr) return to.error_text();
  // A step returns OK while pages remain: 250 pages at 100 a step give OK, OK, DONE.
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK) rc = sqlite3_backup_step(backup, pages_per_step);
  // Needed after failure as well, to release the backup.
  sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) return std::nullopt;
  // A busy or locked source says so itself; other failures are recorded on
  // the destination connection by the finish.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return std::string(sqlite3_errstr(rc));
  return to.error_text();
}

std::optional<std::string> integrity_check(Database& db, std::string& verdict) {
  Statement check;
  if (auto error = db.prepare("PRAGMA integrity_check", check)) return error;
  bool has_row = false;
  if (auto error = check.step(has_row)) return error;
  // Success means only that the check ran; the caller must still compare `verdict` with "ok".
  verdict = has_row ? check.column_text(0) : std::string();
  return std::nullopt;
}

bool database_busy(std::string_view failure) {
  // Only the text is at hand here, not the code. SQLite may append a table name to the locked
  // message, hence the prefix match.
  return failure == sqlite3_errstr(SQLITE_BUSY) || failure.starts_with(sqlite3_errstr(SQLITE_LOCKED));
}

}  // namespace tovel
