#include "memory/notebooks.hpp"

#include "core/locale.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class MemoryNotebooks : public ::testing::Test {
 protected:
  fs::path brain() const { return dir_.path() / "brain" / "shared-v1"; }
  fs::path memory() const { return brain() / "memory"; }
  fs::path file() const { return memory() / "notebooks.json"; }

  // What load_notebooks gives for a file holding `text`, or its failure.
  std::optional<std::string> load_text(const std::string& text, Books& out) {
    fixtures::write(file(), text);
    return load_notebooks(brain(), "cat", out);
  }

  fixtures::TempDir dir_{"tovel-notebooks"};
};

TEST_F(MemoryNotebooks, MissingFileReadsEmptyAndCreatesNothing) {
  Books books;
  books.user = {"stale"};
  ASSERT_EQ(load_notebooks(brain(), "cat", books), std::nullopt);
  EXPECT_TRUE(books.user.empty());
  EXPECT_TRUE(books.notes.empty());
  EXPECT_TRUE(books.authored.empty());
  EXPECT_EQ(books.profile, "");
  EXPECT_FALSE(books.profile_migration);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(memory() / "notebooks.lock"));
}

TEST_F(MemoryNotebooks, MalformedFilesAreRefused) {
  const std::string bad = host_message("host.memoryBad");
  const std::vector<std::string> texts = {
      "",
      "\xEF\xBB\xBF{\"user\":[],\"notes\":[]}",
      "{\"user\":[]}",
      "{\"notes\":[]}",
      "{\"user\":[],\"notes\":[],\"user\":[]}",
      "{\"user\":[],\"notes\":[]} x",
      "{\"user\":null,\"notes\":[]}",
      "{\"user\":[],\"notes\":[],\"profile\":null}",
      "{\"user\":[1],\"notes\":[]}",
      "{\"user\":[],\"notes\":[],\"profile_migration\":{\"entries\":[],\"before\":\"\",\"after\":\"\"}}",
      "{\"user\":[],\"notes\":[],\"profile_migration\":{\"entries\":[[0]],\"before\":\"\",\"after\":\"\",\"undone\":false}}",
      "{\"user\":[],\"notes\":[],\"profile_migration\":{\"entries\":[[-1,\"a\"]],\"before\":\"\",\"after\":\"\",\"undone\":false}}",
      "[[]]",
      "[[],[],[],\"\",null,1]",
      "\"text\"",
  };
  for (const std::string& text : texts) {
    Books books;
    EXPECT_EQ(load_text(text, books), bad) << text;
  }
  EXPECT_EQ(bad, "共享记忆格式异常");
}

TEST_F(MemoryNotebooks, ReadsBothFormsAndWritesTheStoredForm) {
  Books books;
  ASSERT_EQ(load_text(R"({"notes":["n"],"extra":1,"user":["u"],"authored":["z","b"],"profile":"p",
                         "profile_migration":{"entries":[[3,"old"]],"before":"","after":"old","undone":true}})",
                      books),
            std::nullopt);
  EXPECT_EQ(books.user, std::vector<std::string>{"u"});
  EXPECT_EQ(books.notes, std::vector<std::string>{"n"});
  EXPECT_EQ(books.authored, (std::set<std::string>{"b", "z"}));
  ASSERT_TRUE(books.profile_migration);
  EXPECT_EQ(books.profile_migration->entries, (std::vector<std::pair<std::uint64_t, std::string>>{{3, "old"}}));
  EXPECT_TRUE(books.profile_migration->undone);

  // A present migration record stops the automatic move: nothing written back.
  EXPECT_NE(fixtures::read(file()).find("extra"), std::string::npos);

  ASSERT_EQ(write_notebooks(memory(), books), std::nullopt);
  EXPECT_EQ(fixtures::read(file()),
            "{\n  \"user\": [\n    \"u\"\n  ],\n  \"notes\": [\n    \"n\"\n  ],\n  \"authored\": [\n    \"b\",\n"
            "    \"z\"\n  ],\n  \"profile\": \"p\",\n  \"profile_migration\": {\n    \"entries\": [\n      [\n"
            "        3,\n        \"old\"\n      ]\n    ],\n    \"before\": \"\",\n    \"after\": \"old\",\n"
            "    \"undone\": true\n  }\n}");

  Books short_form;
  ASSERT_EQ(load_text(R"([["a"],[]])", short_form), std::nullopt);
  EXPECT_EQ(short_form.user, std::vector<std::string>{"a"});
  Books full_form;
  ASSERT_EQ(load_text(R"([[],["n"],[],"p",[[[0,"x"]],"b","a",false]])", full_form), std::nullopt);
  EXPECT_EQ(full_form.profile, "p");
  ASSERT_TRUE(full_form.profile_migration);
  EXPECT_EQ(full_form.profile_migration->after, "a");

  ASSERT_EQ(write_notebooks(memory(), Books{}), std::nullopt);
  EXPECT_EQ(fixtures::read(file()),
            "{\n  \"user\": [],\n  \"notes\": [],\n  \"authored\": [],\n  \"profile\": \"\",\n"
            "  \"profile_migration\": null\n}");
}

TEST_F(MemoryNotebooks, FirstReadMovesAuthoredEntriesIntoTheProfileAndWritesAtOnce) {
  Books books;
  ASSERT_EQ(load_text(R"({"user":["likes tea","mine 1","seen","mine 2"],"notes":[],
                         "authored":["mine 2","mine 1","absent"],"profile":"I am me","profile_migration":null})",
                      books),
            std::nullopt);
  EXPECT_EQ(books.user, (std::vector<std::string>{"likes tea", "seen"}));
  EXPECT_TRUE(books.authored.empty());
  EXPECT_EQ(books.profile, "I am me\nmine 1\nmine 2");
  ASSERT_TRUE(books.profile_migration);
  EXPECT_EQ(books.profile_migration->entries,
            (std::vector<std::pair<std::uint64_t, std::string>>{{1, "mine 1"}, {3, "mine 2"}}));
  EXPECT_EQ(books.profile_migration->before, "I am me");
  EXPECT_EQ(books.profile_migration->after, "I am me\nmine 1\nmine 2");
  EXPECT_FALSE(books.profile_migration->undone);

  // Written back: the file itself carries the move, and a second read changes nothing.
  const std::string stored = fixtures::read(file());
  EXPECT_NE(stored.find("\"undone\": false"), std::string::npos);
  Books again;
  ASSERT_EQ(load_notebooks(brain(), "cat", again), std::nullopt);
  EXPECT_EQ(again.profile, books.profile);
  EXPECT_EQ(fixtures::read(file()), stored);
}

TEST(MemoryProfileMove, EmptyProfileTakesTheMovedTextAlone) {
  Books books;
  books.user = {"a", "b"};
  books.authored = {"a", "b"};
  ASSERT_TRUE(auto_migrate_profile(books));
  EXPECT_EQ(books.profile, "a\nb");
  EXPECT_EQ(books.profile_migration->before, "");
  EXPECT_TRUE(books.user.empty());

  Books nothing_authored;
  nothing_authored.user = {"a"};
  nothing_authored.authored = {"z"};
  EXPECT_FALSE(auto_migrate_profile(nothing_authored));
  EXPECT_EQ(nothing_authored.authored, std::set<std::string>{"z"});
  EXPECT_FALSE(nothing_authored.profile_migration);
}

TEST_F(MemoryNotebooks, WriteReplacesWholeAndLeavesNoTemporaryFile) {
  fixtures::write(file(), "old");
  // An open reader of the old file keeps seeing the old content: the file is
  // replaced, never rewritten in place.
  std::ifstream old_reader(file(), std::ios::binary);
  Books books;
  books.notes = {"新"};
  ASSERT_EQ(write_notebooks(memory(), books), std::nullopt);
  std::string old_text((std::istreambuf_iterator<char>(old_reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old_text, "old");
  EXPECT_NE(fixtures::read(file()).find("新"), std::string::npos);
  EXPECT_FALSE(fixtures::has_temp_file(memory()));

  // A target that cannot be replaced fails as a persist failure and leaves nothing behind.
  fs::remove(file());
  fs::create_directories(file() / "inside");
  const auto error = write_notebooks(memory(), books);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("failed to persist temporary file: ")) << *error;
  EXPECT_FALSE(fixtures::has_temp_file(memory()));
}

TEST_F(MemoryNotebooks, PetIdsAreCheckedButShareOneFile) {
  for (const char* id : {"", "a/b", "../x", "猫", "a b", "a.b"}) {
    Books books;
    EXPECT_EQ(load_notebooks(brain(), id, books), "宠物编号无效") << id;
  }
  EXPECT_FALSE(fs::exists(memory()));

  NotebookLock lock;
  ASSERT_EQ(lock_notebooks(brain(), "pet_1", lock), std::nullopt);
  Books books;
  books.user = {"shared"};
  ASSERT_EQ(write_notebooks(lock.memory_dir(), books), std::nullopt);
  lock.release();
  Books seen;
  ASSERT_EQ(load_notebooks(brain(), "Cat-2", seen), std::nullopt);
  EXPECT_EQ(seen.user, std::vector<std::string>{"shared"});
}

TEST_F(MemoryNotebooks, LockExcludesASecondHolderUntilReleased) {
  NotebookLock first;
  ASSERT_EQ(lock_notebooks(brain(), "cat", first), std::nullopt);
  ASSERT_TRUE(first.held());

  std::atomic<bool> loaded{false};
  Books seen;
  std::optional<std::string> error;
  std::thread second([&] {
    error = load_notebooks(brain(), "dog", seen);
    loaded = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(loaded.load());

  Books books;
  books.notes = {"written while held"};
  ASSERT_EQ(write_notebooks(first.memory_dir(), books), std::nullopt);
  first.release();
  second.join();
  EXPECT_TRUE(loaded.load());
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(seen.notes, std::vector<std::string>{"written while held"});
}

TEST(MemoryBookCount, CountsCharactersWithSeparators) {
  EXPECT_EQ(book_char_count({}), 0u);
  EXPECT_EQ(book_char_count({"你好"}), 2u);
  EXPECT_EQ(book_char_count({"ab", "c"}), 6u);
  EXPECT_EQ(book_char_count({"", "", ""}), 6u);
}

TEST(MemoryOldText, ParsesTheOldPlainTextFormat) {
  const std::string header = "\n── 托维的笔记 ──\n";
  ASSERT_EQ(header.size(), 31u);
  struct Case {
    std::string text;
    std::vector<std::string> user, notes;
  };
  const std::vector<Case> cases = {
      {"关于你\n" + header, {}, {}},
      {"关于你\nA\n§\nB" + header + "C", {"A", "B"}, {"C"}},
      {"关于你\n\n§\n" + header, {"", ""}, {}},
      {"关于你\n A \n§\n" + header + "x\n§\n" + header + "y", {" A ", ""}, {"x", header + "y"}},
  };
  for (const Case& c : cases) {
    Books books;
    books.profile = "stale";
    ASSERT_EQ(parse_old_notebook_text(c.text, books), std::nullopt) << c.text;
    EXPECT_EQ(books.user, c.user) << c.text;
    EXPECT_EQ(books.notes, c.notes) << c.text;
    EXPECT_TRUE(books.authored.empty());
    EXPECT_EQ(books.profile, "");
    EXPECT_FALSE(books.profile_migration);
  }
  for (const std::string& text : {std::string("关于你\nA\n§\nB"), std::string(""), "关于你" + header, "关于 你\n" + header}) {
    Books books;
    EXPECT_EQ(parse_old_notebook_text(text, books), "记忆文件格式异常") << text;
  }
}

}  // namespace
}  // namespace tovel
