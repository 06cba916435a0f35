#include "core/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-db-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // The single value of a one-row query.
  static std::string scalar(Database& db, const char* sql) {
    Statement query;
    EXPECT_EQ(db.prepare(sql, query), std::nullopt);
    bool has_row = false;
    EXPECT_EQ(query.step(has_row), std::nullopt);
    EXPECT_TRUE(has_row) << sql;
    return has_row ? query.column_text(0) : std::string();
  }

  fs::path root_;
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS notes_body ON notes(body);";

TEST_F(DatabaseTest, OpenCreatesAPrivateWalFileAndUpgradesItsSchema) {
  const fs::path path = root_ / "store.sqlite3";
  {
    Database db;
    ASSERT_EQ(open_database(path, db, {.schema = kSchema}), std::nullopt);
    EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
    ASSERT_EQ(db.exec("INSERT INTO notes(body) VALUES('old')"), std::nullopt);
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A later version opens the same file: the schema script runs again
  // harmlessly and the new columns appear once, with their defaults.
  const std::array<ColumnSpec, 2> added = {{{"tag", "TEXT NOT NULL DEFAULT ''"}, {"at", "INTEGER NOT NULL DEFAULT 7"}}};
  for (int run = 0; run < 2; ++run) {
    Database db;
    ASSERT_EQ(open_database(path, db, {.schema = kSchema}), std::nullopt);
    ASSERT_EQ(add_missing_columns(db, "notes", added), std::nullopt);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_table_info('notes')"), "4");
    EXPECT_EQ(scalar(db, "SELECT body || '/' || tag || '/' || at FROM notes"), "old//7");
  }

  Database plain;
  ASSERT_EQ(open_database(root_ / "plain.sqlite3", plain, {.wal = false}), std::nullopt);
  EXPECT_EQ(scalar(plain, "PRAGMA journal_mode"), "delete");
}

TEST_F(DatabaseTest, BoundTextIsStoredAsItIsAndFailuresCarrySqliteText) {
  Database db;
  ASSERT_EQ(open_database(root_ / "store.sqlite3", db, {.schema = kSchema}), std::nullopt);
  const std::string hostile = "x'); DROP TABLE notes; --\n\"引号\"";

  Statement insert;
  ASSERT_EQ(db.prepare("INSERT INTO notes(id, body) VALUES(?1, ?2)", insert), std::nullopt);
  insert.bind_int(1, 5).bind_text(2, hostile);
  ASSERT_EQ(insert.run(), std::nullopt);

  Statement select;
  ASSERT_EQ(db.prepare("SELECT body, id FROM notes WHERE body = ?1", select), std::nullopt);
  select.bind_text(1, hostile);
  bool has_row = false;
  ASSERT_EQ(select.step(has_row), std::nullopt);
  ASSERT_TRUE(has_row);
  EXPECT_EQ(select.column_text(0), hostile);
  EXPECT_EQ(select.column_int(1), 5);

  // The same id again breaks the key; NULL breaks NOT NULL; an index
  // beyond the statement's parameters is reported by the step.
  insert.reset();
  EXPECT_EQ(insert.run(), "UNIQUE constraint failed: notes.id");
  insert.reset();
  insert.bind_int(1, 6).bind_null(2);
  EXPECT_EQ(insert.run(), "NOT NULL constraint failed: notes.body");
  insert.reset();
  insert.bind_int(3, 1);
  EXPECT_EQ(insert.run(), "column index out of range");

  Statement broken;
  EXPECT_EQ(db.prepare("SELEC 1", broken), "near \"SELEC\": syntax error");
}

TEST_F(DatabaseTest, TransactionTakesTheWriteLockAndRollsBackOnFailure) {
  const fs::path path = root_ / "store.sqlite3";
  Database db;
  ASSERT_EQ(open_database(path, db, {.schema = kSchema}), std::nullopt);
  Database other;
  ASSERT_EQ(open_database(path, other, {.busy_timeout_ms = 0}), std::nullopt);

  auto failed = transaction_immediate(db, [&]() -> std::optional<std::string> {
    if (auto error = db.exec("INSERT INTO notes(body) VALUES('lost')")) return error;
    // BEGIN IMMEDIATE already holds the write lock: no other writer gets in.
    EXPECT_EQ(other.exec("INSERT INTO notes(body) VALUES('other')"), "database is locked");
    return "stop";
  });
  EXPECT_EQ(failed, "stop");

  EXPECT_THROW(transaction_immediate(db,
                                     [&]() -> std::optional<std::string> {
                                       EXPECT_EQ(db.exec("INSERT INTO notes(body) VALUES('thrown')"), std::nullopt);
                                       throw std::runtime_error("boom");
                                     }),
               std::runtime_error);

  auto kept = transaction_immediate(db, [&] { return db.exec("INSERT INTO notes(body) VALUES('kept')"); });
  EXPECT_EQ(kept, std::nullopt);
  EXPECT_EQ(scalar(other, "SELECT group_concat(body) FROM notes"), "kept");
}

TEST_F(DatabaseTest, FirstOpenWaitsForAWriterBeforeSwitchingToWal) {
  // A writer holds a file that is not in WAL mode yet, as a racing first
  // open does for a moment: the switch must wait for it within the busy
  // timeout instead of failing at once, and give up once the timeout is over.
  const fs::path path = root_ / "store.sqlite3";
  Database holder;
  ASSERT_EQ(open_database(path, holder, {.wal = false}), std::nullopt);
  ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), std::nullopt);

  Database impatient;
  EXPECT_EQ(open_database(path, impatient, {.busy_timeout_ms = 50}), "database is locked");

  Database waiting;
  std::optional<std::string> opened = "not run";
  std::thread opener([&] { opened = open_database(path, waiting, {.schema = kSchema}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(holder.exec("COMMIT"), std::nullopt);
  opener.join();
  ASSERT_EQ(opened, std::nullopt);
  EXPECT_EQ(scalar(waiting, "PRAGMA journal_mode"), "wal");
}

TEST_F(DatabaseTest, OnlyRegularFilesAreOpened) {
  const fs::path real = root_ / "real.sqlite3";
  {
    Database db;
    ASSERT_EQ(open_database(real, db, {.schema = kSchema}), std::nullopt);
  }
  fs::create_symlink(real, root_ / "link.sqlite3");
  ASSERT_EQ(::mkfifo((root_ / "fifo.sqlite3").c_str(), 0600), 0);

  Database db;
  EXPECT_EQ(open_database(root_ / "link.sqlite3", db),
            "Too many levels of symbolic links (os error 40) at path \"" + (root_ / "link.sqlite3").string() + "\"");
  EXPECT_EQ(open_database(root_ / "fifo.sqlite3", db, {.read_only = true}),
            "not a regular file at path \"" + (root_ / "fifo.sqlite3").string() + "\"");
  EXPECT_EQ(open_database(root_ / "missing.sqlite3", db, {.read_only = true}),
            "No such file or directory (os error 2) at path \"" + (root_ / "missing.sqlite3").string() + "\"");
  EXPECT_FALSE(fs::exists(root_ / "missing.sqlite3"));
  EXPECT_FALSE(db.is_open());

  ASSERT_EQ(open_database(real, db, {.read_only = true}), std::nullopt);
  EXPECT_EQ(db.exec("INSERT INTO notes(body) VALUES('x')"), "attempt to write a readonly database");
}

TEST_F(DatabaseTest, BackupCopiesEveryPageAndTheCheckFindsDamage) {
  Database source;
  ASSERT_EQ(open_database(root_ / "source.sqlite3", source, {.schema = kSchema}), std::nullopt);
  // Enough rows for many steps of a few pages each.
  ASSERT_EQ(source.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                        "INSERT INTO notes(body) SELECT printf('note %05d', i) FROM n"),
            std::nullopt);

  Database copy;
  ASSERT_EQ(open_database(root_ / "copy.sqlite3", copy, {.wal = false}), std::nullopt);
  ASSERT_EQ(backup_database(source, copy, 3), std::nullopt);
  EXPECT_EQ(scalar(copy, "SELECT count(*) || ' ' || max(body) FROM notes"), "3000 note 03000");
  std::string verdict;
  ASSERT_EQ(integrity_check(copy, verdict), std::nullopt);
  EXPECT_EQ(verdict, "ok");

  // An index whose definition no longer matches its entries.
  ASSERT_EQ(source.exec("PRAGMA writable_schema=ON;"
                        "UPDATE sqlite_schema SET sql='CREATE INDEX notes_body ON notes(body DESC)' "
                        "WHERE name='notes_body';"),
            std::nullopt);
  source.close();
  ASSERT_EQ(open_database(root_ / "source.sqlite3", source, {.read_only = true}), std::nullopt);
  ASSERT_EQ(integrity_check(source, verdict), std::nullopt);
  EXPECT_NE(verdict, "ok");
}

}  // namespace
}  // namespace tovel
