#include "shell/migrate.hpp"

#include "app/app_setup.hpp"
#include "core/database.hpp"
#include "core/locale.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kHistorySchema =
    "CREATE TABLE IF NOT EXISTS sessions(id INTEGER PRIMARY KEY, pet TEXT NOT NULL, last_at INTEGER NOT NULL,"
    " closed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS turns(id INTEGER PRIMARY KEY, session INTEGER NOT NULL, question TEXT NOT NULL,"
    " answer TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS memory_context(session INTEGER PRIMARY KEY, body TEXT NOT NULL);";

// The reminder table as older files have it, without the tables added later.
constexpr const char* kOldReminderSchema =
    "CREATE TABLE IF NOT EXISTS reminders(id INTEGER PRIMARY KEY AUTOINCREMENT, pet TEXT NOT NULL,"
    " message TEXT NOT NULL, rule TEXT NOT NULL, next_at INTEGER, snooze_at INTEGER, local_zone TEXT,"
    " paused INTEGER NOT NULL DEFAULT 0, request_key TEXT NOT NULL, UNIQUE(pet, request_key));";

constexpr const char* kEmptyBooks =
    "{\n  \"user\": [],\n  \"notes\": [],\n  \"authored\": [],\n  \"profile\": \"\",\n  \"profile_migration\": null\n}";

std::string join(const std::vector<std::string>& entries) {
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "\n§\n" : "") + entries[i];
  return text;
}

// The text of an old per-pet notebook.
std::string old_notebook(const std::vector<std::string>& user, const std::vector<std::string>& notes) {
  return "关于你\n" + join(user) + "\n── 托维的笔记 ──\n" + join(notes);
}

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class Migrate : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-migrate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    brain_ = root_ / "data" / "brain";
    pets_ = root_ / "data" / "pets";
  }
  void TearDown() override {
    migrate_testing::checkpoint = nullptr;
    fs::remove_all(root_);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static void age(const fs::path& path, int seconds_ago) {
    const timespec when{::time(nullptr) - seconds_ago, 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static std::string query(const fs::path& path, const char* sql) {
    Database db;
    EXPECT_EQ(open_database(path, db, {.read_only = true}), std::nullopt) << path;
    Statement statement;
    EXPECT_EQ(db.prepare(sql, statement), std::nullopt) << sql;
    bool has_row = false;
    EXPECT_EQ(statement.step(has_row), std::nullopt);
    return has_row ? statement.column_text(0) : "(no row)";
  }

  // The names in `brain` that start with `prefix`.
  std::vector<std::string> named(const std::string& prefix) const {
    std::vector<std::string> names;
    if (!fs::exists(brain_)) return names;
    for (const auto& entry : fs::directory_iterator(brain_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(brain_)) names.insert(entry.path().string());
    return names;
  }

  std::optional<std::string> migrate() {
    fs::path companion;
    auto error = migrate_shared_data(brain_, companion, migration_steps());
    if (!error) {
      EXPECT_EQ(companion, brain_ / "shared-v1");
    }
    return error;
  }

  // An old layout with every kind of file: settings with a personality,
  // the tool configuration, both databases, and notebooks of two pets.
  void make_old_layout() {
    write(brain_ / "settings.json", R"({"language": "en", "personality": "温柔", "model": "m-1", "chatShortcut": ""})");
    write(brain_ / "external.json", "{\"servers\": [], \"grants\": []}\n");
    {
      Database history;
      ASSERT_EQ(open_database(brain_ / "history.sqlite3", history, {.schema = kHistorySchema}), std::nullopt);
      ASSERT_EQ(history.exec("INSERT INTO sessions(pet, last_at, closed) VALUES('a', 1, 0), ('b', 2, 0), ('a', 3, 1);"
                             "INSERT INTO turns(session, question) VALUES(1, '你好'), (2, 'hi');"
                             "INSERT INTO memory_context VALUES(1, '{}'), (2, '{}');"),
                std::nullopt);
      Database reminders;
      // In rollback mode, so that a connection switching it to WAL would
      // change the old file.
      ASSERT_EQ(open_database(brain_ / "reminders.sqlite3", reminders, {.wal = false, .schema = kOldReminderSchema}),
                std::nullopt);
      ASSERT_EQ(reminders.exec("INSERT INTO reminders(pet, message, rule, request_key) VALUES('a', '喝水', '{}', 'k')"),
                std::nullopt);
    }
    write(brain_ / "memory" / "a" / "notebooks.txt", old_notebook({"shared", "a1"}, {"an"}));
    write(brain_ / "memory" / "a" / "notebooks.lock", "");
    write(brain_ / "memory" / "b" / "notebooks.txt", old_notebook({"b1", "shared"}, {"shared"}));
    age(brain_ / "memory" / "b" / "notebooks.txt", 100);
    fs::create_directories(brain_ / "memory" / "c");  // a pet that never wrote a notebook
    fs::create_directories(pets_ / "a");
    fs::create_directories(pets_ / "b");
    write(pets_ / "readme.txt", "");
    fs::create_directory_symlink(pets_ / "a", pets_ / "link");
  }

  // Every old file's bytes, to show that a migration never changes them.
  std::map<std::string, std::string> old_bytes() const {
    std::map<std::string, std::string> bytes;
    for (const char* name : {"settings.json", "external.json", "history.sqlite3", "reminders.sqlite3",
                             "memory/a/notebooks.txt", "memory/b/notebooks.txt"})
      if (fs::exists(brain_ / name)) bytes[name] = read(brain_ / name);
    return bytes;
  }

  // What a complete migration of make_old_layout must have produced.
  void expect_converted() {
    const fs::path shared = brain_ / "shared-v1";
    EXPECT_EQ(read(shared / "settings.json"),
              "{\n  \"chatShortcut\": \"\",\n  \"language\": \"en\",\n  \"model\": \"m-1\"\n}");
    EXPECT_EQ(read(shared / "personas.json"), R"({"a":"温柔","b":"温柔"})");
    EXPECT_EQ(read(shared / "external.json"), "{\"servers\": [], \"grants\": []}\n");
    EXPECT_EQ(query(shared / "history.sqlite3", "SELECT group_concat(closed) FROM sessions"), "1,1,1");
    EXPECT_EQ(query(shared / "history.sqlite3", "SELECT count(*) FROM memory_context"), "0");
    EXPECT_EQ(query(shared / "history.sqlite3", "SELECT group_concat(question) FROM turns"), "你好,hi");
    EXPECT_EQ(query(shared / "reminders.sqlite3", "SELECT message FROM reminders"), "喝水");
    // The newer notebook (a) wins the shared text; the older one's entries
    // come first in the end.
    EXPECT_EQ(json::parse(read(shared / "memory" / "notebooks.json")),
              json::parse(R"({"user": ["b1", "shared", "a1"], "notes": ["shared", "an"], "authored": [],
                              "profile": "", "profile_migration": null})"));
  }

  fs::path root_;
  fs::path brain_;
  fs::path pets_;
};

TEST_F(Migrate, FreshFolderGetsAnEmptyBackupAndSharedLayoutThenStaysAsItIs) {
  ASSERT_EQ(migrate(), std::nullopt);

  const auto backups = named("backup-v1-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].size(), std::string("backup-v1-XXXXXX").size());
  EXPECT_TRUE(fs::is_empty(brain_ / backups[0]));
  EXPECT_TRUE(fs::is_regular_file(brain_ / "migration.lock"));
  const fs::path shared = brain_ / "shared-v1";
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(shared))
    files.insert(fs::relative(entry.path(), shared).string());
  EXPECT_EQ(files, (std::set<std::string>{"memory", "memory/notebooks.json", "migration.json"}));
  EXPECT_EQ(read(shared / "memory" / "notebooks.json"), kEmptyBooks);
  EXPECT_EQ(read(shared / "migration.json"),
            "{\n  \"backup\": \"" + backups[0] + "\",\n  \"overflow\": 0,\n  \"version\": 1\n}");
  EXPECT_TRUE(named(".").empty());

  // Every later start only reads the marker.
  const auto before = listing();
  const std::string marker = read(shared / "migration.json");
  ASSERT_EQ(migrate(), std::nullopt);
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(read(shared / "migration.json"), marker);
}

TEST_F(Migrate, OldLayoutIsBackedUpVerifiedAndConverted) {
  make_old_layout();
  const auto before = old_bytes();
  ASSERT_EQ(migrate(), std::nullopt);

  EXPECT_EQ(old_bytes(), before);
  const auto backups = named("backup-v1-");
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = brain_ / backups[0];
  EXPECT_EQ(read(backup / "settings.json"), before.at("settings.json"));
  EXPECT_EQ(read(backup / "external.json"), before.at("external.json"));
  EXPECT_EQ(read(backup / "memory" / "a" / "notebooks.txt"), before.at("memory/a/notebooks.txt"));
  EXPECT_FALSE(fs::exists(backup / "memory" / "c"));
  EXPECT_FALSE(fs::exists(backup / "overflow.json"));
  // The backup keeps the topics as they were.
  EXPECT_EQ(query(backup / "history.sqlite3", "SELECT group_concat(closed) FROM sessions"), "0,0,1");
  EXPECT_EQ(query(backup / "history.sqlite3", "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query(backup / "reminders.sqlite3", "SELECT message FROM reminders"), "喝水");
  struct stat info {};
  ASSERT_EQ(::stat((backup / "history.sqlite3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  expect_converted();
  EXPECT_EQ(json::parse(read(brain_ / "shared-v1" / "migration.json")),
            (json{{"backup", backups[0]}, {"overflow", 0}, {"version", 1}}));
  EXPECT_TRUE(named(".").empty());
}

TEST_F(Migrate, BooksFillUpToTheirLimitsAndTheRestIsSetAside) {
  // Lengths in characters, not bytes: each of these is three bytes.
  const std::string a = repeat("文", 997), a2 = repeat("文", 998), b = repeat("字", 1000);
  const std::string n1 = repeat("记", 1099), n2 = repeat("事", 1098);
  write(brain_ / "memory" / "p" / "notebooks.txt", old_notebook({a, a2, b}, {n1, n2}));
  write(brain_ / "memory" / "q" / "notebooks.txt", old_notebook({"z", "z"}, {"y"}));
  age(brain_ / "memory" / "q" / "notebooks.txt", 60);
  ASSERT_EQ(migrate(), std::nullopt);

  // p, the newest, goes first from its last entry: b (1000), a2 would make
  // 2001, a makes exactly 2000; the notes reach exactly 2200. Nothing of q
  // fits, and its second "z" is a copy of one already set aside.
  const json books = json::parse(read(brain_ / "shared-v1" / "memory" / "notebooks.json"));
  EXPECT_EQ(books["user"], json({a, b}));
  EXPECT_EQ(books["notes"], json({n1, n2}));
  const std::string backup = named("backup-v1-").at(0);
  EXPECT_EQ(json::parse(read(brain_ / backup / "overflow.json")),
            json::parse(R"([{"book": 0, "content": ")" + a2 + R"(", "pet": "p"},
                            {"book": 0, "content": "z", "pet": "q"},
                            {"book": 1, "content": "y", "pet": "q"}])"));
  EXPECT_EQ(json::parse(read(brain_ / "shared-v1" / "migration.json"))["overflow"], 3);
}

TEST_F(Migrate, NotebooksWrittenAtTheSameTimeGoInOrderOfPetId) {
  // Enough pets that the folder listing's own order is not the sorted one.
  for (const char* pet : {"m", "c", "x", "a", "q"}) {
    write(brain_ / "memory" / pet / "notebooks.txt", old_notebook({"same", pet}, {}));
    age(brain_ / "memory" / pet / "notebooks.txt", 30);
  }
  ASSERT_EQ(migrate(), std::nullopt);
  // "a" goes first and keeps "same"; the last in order ends up first.
  const json books = json::parse(read(brain_ / "shared-v1" / "memory" / "notebooks.json"));
  EXPECT_EQ(books["user"], json({"x", "q", "m", "c", "same", "a"}));
}

TEST_F(Migrate, PersonalityBecomesOnePerInstalledPet) {
  struct Case {
    const char* settings;
    bool pets;
    std::optional<std::string> personas;
  };
  const Case cases[] = {
      {R"({"personality": ""})", true, std::nullopt},
      {R"({"language": "zh"})", true, std::nullopt},
      {R"({"personality": 5})", true, std::nullopt},
      {R"({"personality": "酷"})", false, "{}"},
      {R"({"personality": "酷"})", true, R"({"p1":"酷"})"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "data");
    write(brain_ / "settings.json", c.settings);
    if (c.pets) {
      fs::create_directories(pets_ / "p1");
      write(pets_ / "file.json", "{}");
    }
    ASSERT_EQ(migrate(), std::nullopt) << c.settings;
    EXPECT_EQ(read(brain_ / "shared-v1" / "settings.json").find("personality"), std::string::npos);
    const fs::path personas = brain_ / "shared-v1" / "personas.json";
    EXPECT_EQ(fs::exists(personas), c.personas.has_value()) << c.settings;
    if (c.personas) {
      EXPECT_EQ(read(personas), *c.personas) << c.settings;
    }
  }
}

TEST_F(Migrate, DamagedMarkerFailsEveryStartAndNothingIsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version": 1.0})", "未知数据版本"}, {R"({"version": "1"})", "未知数据版本"},
      {R"({"version": 2})", "未知数据版本"},   {R"({"backup": "x"})", "未知数据版本"},
      {R"([1])", "未知数据版本"},              {"{version: 1}", "迁移标记损坏"},
      {"", "迁移标记损坏"},
  };
  for (const auto& [marker, message] : cases) {
    fs::remove_all(brain_);
    write(brain_ / "shared-v1" / "migration.json", marker);
    write(brain_ / "settings.json", "{}");
    EXPECT_EQ(migrate(), message) << marker;
    EXPECT_TRUE(named("backup-v1-").empty());
    EXPECT_TRUE(named(".").empty());
  }
  fs::remove(brain_ / "shared-v1" / "migration.json");
  const std::string language = locale_current_id();
  locale_apply("en");
  const std::string missing = migrate().value_or("");
  locale_apply(language);
  EXPECT_TRUE(missing.starts_with("The assistant's data folder " + (brain_ / "shared-v1").string() +
                                  " has no migration marker"))
      << missing;
  EXPECT_NE(missing.find("Move that folder elsewhere"), std::string::npos);
  EXPECT_TRUE(named("backup-v1-").empty());
}

TEST_F(Migrate, UnusableOldLayoutFailsAndLeavesNoBackup) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& brain)> make;
    std::function<std::string(const fs::path& brain)> message;
  };
  const auto needs_plain = [](const char* relative) {
    return [relative](const fs::path& brain) { return "需要普通文件：" + (brain / relative).string(); };
  };
  const auto fixed = [](const char* text) { return [text](const fs::path&) { return std::string(text); }; };
  const Case cases[] = {
      {"settings is a folder",
       [](const fs::path& b) {
         fs::remove(b / "settings.json");
         fs::create_directories(b / "settings.json");
       },
       needs_plain("settings.json")},
      {"settings is a link",
       [](const fs::path& b) {
         fs::rename(b / "settings.json", b / "real.json");
         fs::create_symlink(b / "real.json", b / "settings.json");
       },
       needs_plain("settings.json")},
      {"tools file is a FIFO", [](const fs::path& b) { ASSERT_EQ(::mkfifo((b / "external.json").c_str(), 0600), 0); },
       needs_plain("external.json")},
      {"history is damaged",
       [](const fs::path& b) {
         Database db;
         ASSERT_EQ(open_database(b / "history.sqlite3", db, {.schema = kHistorySchema}), std::nullopt);
         ASSERT_EQ(db.exec("CREATE INDEX by_pet ON sessions(pet);"
                           "INSERT INTO sessions(pet, last_at) VALUES('a', 1), ('b', 2), ('c', 3);"
                           "PRAGMA writable_schema=ON;"
                           "UPDATE sqlite_schema SET sql='CREATE INDEX by_pet ON sessions(pet DESC)' WHERE name='by_pet';"),
                   std::nullopt);
       },
       fixed("SQLite 完整性检查失败")},
      {"reminders is not a database", [](const fs::path& b) { write(b / "reminders.sqlite3", repeat("junk", 1000)); },
       fixed("file is not a database")},
      {"memory is a file", [](const fs::path& b) { write(b / "memory", ""); }, fixed("旧记忆目录异常")},
      {"memory is a link",
       [](const fs::path& b) {
         fs::create_directories(b / "elsewhere");
         fs::create_directory_symlink(b / "elsewhere", b / "memory");
       },
       fixed("旧记忆目录异常")},
      {"file inside memory", [](const fs::path& b) { write(b / "memory" / "notes.txt", ""); },
       fixed("旧记忆目录中出现未知项目")},
      {"link inside memory",
       [](const fs::path& b) {
         fs::create_directories(b / "elsewhere");
         fs::create_directories(b / "memory");
         fs::create_directory_symlink(b / "elsewhere", b / "memory" / "pet");
       },
       fixed("旧记忆目录中出现未知项目")},
      {"pet id not UTF-8", [](const fs::path& b) { fs::create_directories(b / "memory" / "bad\xff"); },
       fixed("旧宠物编号异常")},
      {"notebook is a FIFO",
       [](const fs::path& b) {
         fs::create_directories(b / "memory" / "p");
         ASSERT_EQ(::mkfifo((b / "memory" / "p" / "notebooks.txt").c_str(), 0600), 0);
       },
       needs_plain("memory/p/notebooks.txt")},
  };
  for (const Case& c : cases) {
    fs::remove_all(brain_);
    fs::create_directories(brain_);
    // A good file before the bad one shows that the partial backup goes.
    write(brain_ / "settings.json", "{}");
    c.make(brain_);
    if (HasFatalFailure()) return;
    EXPECT_EQ(migrate(), c.message(brain_)) << c.name;
    EXPECT_TRUE(named("backup-v1-").empty()) << c.name;
    EXPECT_TRUE(named(".").empty()) << c.name;
    EXPECT_FALSE(fs::exists(brain_ / "shared-v1")) << c.name;
  }
}

TEST_F(Migrate, PlainFileTestLooksAtThePathItself) {
  write(root_ / "file", "x");
  fs::create_directories(root_ / "folder");
  fs::create_symlink(root_ / "file", root_ / "link");
  bool exists = true;
  EXPECT_EQ(plain_file_exists(root_ / "missing", exists), std::nullopt);
  EXPECT_FALSE(exists);
  EXPECT_EQ(plain_file_exists(root_ / "file" / "below", exists), std::nullopt);
  EXPECT_FALSE(exists);
  EXPECT_EQ(plain_file_exists(root_ / "file", exists), std::nullopt);
  EXPECT_TRUE(exists);
  EXPECT_EQ(plain_file_exists(root_ / "folder", exists), "需要普通文件：" + (root_ / "folder").string());
  EXPECT_EQ(plain_file_exists(root_ / "link", exists), "需要普通文件：" + (root_ / "link").string());
}

TEST_F(Migrate, FailedConversionKeepsTheBackupAndTheNextStartTriesAgain) {
  write(brain_ / "memory" / "p" / "notebooks.txt", old_notebook({repeat("长", 1990), repeat("长", 20)}, {}));
  write(brain_ / "settings.json", "{not json");
  const auto before = old_bytes();

  const auto error = migrate();
  const auto backups = named("backup-v1-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(error, "共享资料迁移失败，原数据保留。备份位于 " + (brain_ / backups[0]).string() + "。旧设置格式异常");
  EXPECT_FALSE(fs::exists(brain_ / "shared-v1"));
  EXPECT_TRUE(named(".").empty());
  // The entry set aside before the failure stays beside the backup.
  EXPECT_TRUE(fs::exists(brain_ / backups[0] / "overflow.json"));
  EXPECT_EQ(old_bytes(), before);

  write(brain_ / "settings.json", R"({"enabled": "yes"})");
  const auto second = migrate();
  auto now = named("backup-v1-");
  ASSERT_EQ(now.size(), 2u);
  const std::string added = now[0] == backups[0] ? now[1] : now[0];
  EXPECT_EQ(second, "共享资料迁移失败，原数据保留。备份位于 " + (brain_ / added).string() + "。旧设置不能迁移");
  write(brain_ / "memory" / "p" / "notebooks.txt", "no header");
  write(brain_ / "settings.json", "{}");
  EXPECT_TRUE(migrate().value_or("").ends_with("。记忆文件格式异常"));
  write(brain_ / "memory" / "p" / "notebooks.txt", "关于你\n\xff\n── 托维的笔记 ──\n");
  EXPECT_TRUE(migrate().value_or("").ends_with("。stream did not contain valid UTF-8"));

  write(brain_ / "memory" / "p" / "notebooks.txt", old_notebook({"ok"}, {}));
  ASSERT_EQ(migrate(), std::nullopt);
  EXPECT_EQ(named("backup-v1-").size(), 5u);
  EXPECT_EQ(json::parse(read(brain_ / "shared-v1" / "memory" / "notebooks.json"))["user"], json({"ok"}));
}

// The copies are opened as the chat and the reminders will open them: an
// older history gains what it lacks, and a reminder file that cannot be
// listed stops the conversion with the reminders' own message.
TEST_F(Migrate, CopiesAreCheckedByTheCodeThatWillUseThem) {
  fs::create_directories(brain_);
  {
    Database history;
    ASSERT_EQ(open_database(brain_ / "history.sqlite3", history,
                            {.schema = "CREATE TABLE sessions(id INTEGER PRIMARY KEY, pet TEXT NOT NULL,"
                                       " last_at INTEGER NOT NULL, closed INTEGER NOT NULL DEFAULT 0);"
                                       "CREATE TABLE turns(id INTEGER PRIMARY KEY, session INTEGER NOT NULL,"
                                       " question TEXT NOT NULL, answer TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL);"}),
              std::nullopt);
    ASSERT_EQ(history.exec("INSERT INTO sessions(pet, last_at) VALUES('a', 1);"), std::nullopt);
    Database reminders;
    ASSERT_EQ(open_database(brain_ / "reminders.sqlite3", reminders,
                            {.wal = false, .schema = "CREATE TABLE reminders(id INTEGER PRIMARY KEY, message TEXT);"}),
              std::nullopt);
  }
  const auto error = migrate();
  const auto backups = named("backup-v1-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(error, "共享资料迁移失败，原数据保留。备份位于 " + (brain_ / backups[0]).string() + "。no such column: paused")
      << error.value_or("");
  EXPECT_FALSE(fs::exists(brain_ / "shared-v1"));

  fs::remove(brain_ / "reminders.sqlite3");
  ASSERT_EQ(migrate(), std::nullopt);
  const fs::path shared = brain_ / "shared-v1";
  EXPECT_EQ(query(shared / "history.sqlite3", "SELECT closed FROM sessions"), "1");
  EXPECT_EQ(query(shared / "history.sqlite3", "SELECT count(*) FROM memory_context"), "0");
}

// Holds a whole-file lock on `path` the way another process would.
class HeldLock {
 public:
  HeldLock(const fs::path& path, int operation) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, operation), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

TEST_F(Migrate, WaitsForTheMigrationLockAndForAHeldNotebook) {
  make_old_layout();
  for (const fs::path& lock_path : {brain_ / "migration.lock", brain_ / "memory" / "a" / "notebooks.lock"}) {
    fs::remove_all(brain_ / "shared-v1");
    HeldLock held(lock_path, LOCK_EX);
    std::atomic<bool> done{false};
    std::optional<std::string> error;
    std::thread starter([&] {
      error = migrate();
      done = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done) << lock_path;
    EXPECT_FALSE(fs::exists(brain_ / "shared-v1"));
    held.release();
    starter.join();
    EXPECT_EQ(error, std::nullopt) << lock_path;
    expect_converted();
  }
}

TEST_F(Migrate, StartsAtTheSameTimeMigrateOnce) {
  make_old_layout();
  std::vector<std::optional<std::string>> errors(4);
  std::vector<std::thread> starters;
  for (auto& error : errors) starters.emplace_back([&] { error = migrate(); });
  for (auto& starter : starters) starter.join();
  for (const auto& error : errors) EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(named("backup-v1-").size(), 1u);
  expect_converted();
}

const char* g_kill_at = nullptr;

// Runs a migration in a child process that is killed at `point`.
void migrate_killed_at(const fs::path& brain, const char* point) {
  g_kill_at = point;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    migrate_testing::checkpoint = [](const char* reached) {
      if (std::string_view(reached) == g_kill_at) ::raise(SIGKILL);
    };
    fs::path companion;
    migrate_shared_data(brain, companion, migration_steps());
    ::_exit(0);
  }
  int status = 0;
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
    if (waited == 3000) {  // 30 s: the child hangs
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the migration did not reach " << point;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed at " << point;
}

TEST_F(Migrate, RunCutOffAnywhereLosesNothingAndTheNextRunFinishes) {
  const std::pair<const char*, const char*> points[] = {
      {"backup-file", ".backup-"}, {"backup-made", "backup-v1-"}, {"shared-ready", ".shared-"}};
  for (const auto& [point, leftover] : points) {
    fs::remove_all(root_ / "data");
    make_old_layout();
    const auto before = old_bytes();

    migrate_killed_at(brain_, point);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(fs::exists(brain_ / "shared-v1")) << point;
    const auto left = named(leftover);
    ASSERT_EQ(left.size(), 1u) << point;
    const auto left_listing = listing();

    ASSERT_EQ(migrate(), std::nullopt) << point;
    EXPECT_EQ(old_bytes(), before) << point;
    expect_converted();
    // The cut-off run's folder is neither used nor removed.
    EXPECT_TRUE(fs::exists(brain_ / left[0])) << point;
    const std::string used = json::parse(read(brain_ / "shared-v1" / "migration.json"))["backup"];
    EXPECT_NE(used, left[0]) << point;
    for (const auto& path : left_listing) {
      if (path.find(left[0]) != std::string::npos) {
        EXPECT_TRUE(fs::exists(path)) << path;
      }
    }
  }
}

}  // namespace
}  // namespace tovel
