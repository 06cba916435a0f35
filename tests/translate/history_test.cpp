#include "translate/history.hpp"

#include "chat/history.hpp"
#include "translate_fixture.hpp"

namespace tovel::translate_test {
namespace {

class TranslationHistory : public TranslateApp {
 protected:
  void add(const std::string& source, const std::string& result, std::optional<std::string> into = "en",
           std::int64_t at = 1000) {
    ASSERT_EQ(translations_add(brain_dir(), source, result, into, at), std::nullopt);
  }
  json history() {
    headless::Reply reply = call("translation_history", json::object(), "chat");
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value;
  }
};

TEST_F(TranslationHistory, KeepsTheNewest500AndListsTheNewest200) {
  for (int i = 1; i <= 501; ++i) add("source " + std::to_string(i), "result " + std::to_string(i));
  Database db;
  ASSERT_EQ(open_history(brain_dir(), db), std::nullopt);
  Statement span;
  ASSERT_EQ(db.prepare("SELECT count(*), min(id) FROM translations", span), std::nullopt);
  bool row = false;
  ASSERT_EQ(span.step(row), std::nullopt);
  EXPECT_EQ(span.column_int(0), 500);
  EXPECT_EQ(span.column_int(1), 2) << "the oldest went";

  const json list = history();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), (json{{"id", 501}, {"source", "source 501"}, {"result", "result 501"}, {"at", 1000},
                                {"into", "en"}}));
  EXPECT_EQ(list.back()["id"], 302);
}

TEST_F(TranslationHistory, BlankPairsAreNotStoredAndTextIsKeptUntrimmed) {
  add(" \n", "x");
  add("x", "\u3000 ");
  add("  hi\n", " salut ", std::nullopt, 7);
  const json list = history();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["source"], "  hi\n");
  EXPECT_EQ(list[0]["result"], " salut ");
  EXPECT_EQ(list[0]["into"], nullptr);
}

TEST_F(TranslationHistory, AnOlderTableGainsItsLanguageColumn) {
  {
    Database db;
    ASSERT_EQ(open_history(brain_dir(), db), std::nullopt);
    ASSERT_EQ(db.exec("CREATE TABLE translations(id INTEGER PRIMARY KEY, source TEXT NOT NULL, "
                      "result TEXT NOT NULL, at INTEGER NOT NULL);"
                      "INSERT INTO translations(source,result,at) VALUES('old','vieux',5);"),
              std::nullopt);
  }
  const json list = history();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["into"], nullptr);
  add("new", "neuf", "fr");
  EXPECT_EQ(history()[0]["into"], "fr");
}

TEST_F(TranslationHistory, DeletesOneOrEverything) {
  add("a", "1");
  add("b", "2");
  add("c", "3");
  ASSERT_TRUE(call("delete_translation", {{"id", 2}}, "chat").ok);
  ASSERT_TRUE(call("delete_translation", {{"id", 99}}, "chat").ok) << "a missing id is no failure";
  json list = history();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["source"], "c");
  EXPECT_EQ(list[1]["source"], "a");

  ASSERT_TRUE(call("delete_translation", {{"id", nullptr}}, "chat").ok);
  EXPECT_TRUE(history().empty());
}

TEST_F(TranslationHistory, AnUnreadableDatabaseGivesTheCommandsTexts) {
  std::filesystem::create_directories(history_path(brain_dir()));  // a folder where the file belongs
  headless::Reply read = call("translation_history", json::object(), "chat");
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.value, "Couldn't read the translations");
  headless::Reply removed = call("delete_translation", json::object(), "chat");
  EXPECT_FALSE(removed.ok);
  EXPECT_EQ(removed.value, "Couldn't delete the translations");
}

}  // namespace
}  // namespace tovel::translate_test
