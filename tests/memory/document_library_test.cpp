#include "memory/document_library.hpp"

#include "app/host_methods.hpp"
#include "brain/host_requests.hpp"
#include "test_files.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class DocumentLibrary : public ::testing::Test {
 protected:
  fs::path library() const { return dir_.path() / "data" / "library"; }

  // Stores a document row and its sections the way an import leaves them.
  std::int64_t add(const std::string& name, const std::string& note, const std::vector<std::string>& sections) {
    Database db;
    EXPECT_EQ(open_document_index(library(), db), std::nullopt);
    Statement file;
    EXPECT_EQ(db.prepare("INSERT INTO files(name,note,object) VALUES(?,?,'x.txt')", file), std::nullopt);
    file.bind_text(1, name).bind_text(2, note);
    EXPECT_EQ(file.run(), std::nullopt);
    const std::int64_t id = sqlite3_last_insert_rowid_of(db);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      Statement chunk;
      EXPECT_EQ(db.prepare("INSERT INTO chunks(file,section,text) VALUES(?,?,?)", chunk), std::nullopt);
      chunk.bind_int(1, id).bind_int(2, static_cast<std::int64_t>(i + 1)).bind_text(3, sections[i]);
      EXPECT_EQ(chunk.run(), std::nullopt);
    }
    return id;
  }

  static std::int64_t sqlite3_last_insert_rowid_of(Database& db) {
    Statement last;
    EXPECT_EQ(db.prepare("SELECT last_insert_rowid()", last), std::nullopt);
    bool row = false;
    EXPECT_EQ(last.step(row), std::nullopt);
    return last.column_int(0);
  }

  // "file:section" of each hit, in order.
  std::vector<std::string> search(const std::string& query) {
    std::vector<DocumentSection> found;
    EXPECT_EQ(search_documents(library(), query, found), std::nullopt) << query;
    std::vector<std::string> hits;
    for (const DocumentSection& section : found)
      hits.push_back(std::to_string(section.file) + ":" + std::to_string(section.section));
    return hits;
  }

  std::string catalog() {
    std::string text = "unset";
    EXPECT_EQ(document_catalog(library(), text), std::nullopt);
    return text;
  }

  fixtures::TempDir dir_{"tovel-documents"};
};

using Hits = std::vector<std::string>;

TEST_F(DocumentLibrary, FreshInstallReadsAnEmptyLibrary) {
  std::vector<DocumentRow> rows{{1, "stale", "", 0}};
  ASSERT_EQ(load_document_list(library(), rows), std::nullopt);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(catalog(), "");
  EXPECT_EQ(search("anything"), Hits{});
  EXPECT_TRUE(fs::exists(library() / "index.sqlite3"));
  EXPECT_FALSE(fs::exists(library() / "objects"));

  Database db;
  ASSERT_EQ(open_document_index(library(), db), std::nullopt);  // the schema batch runs again harmlessly
  Statement mode;
  ASSERT_EQ(db.prepare("PRAGMA journal_mode", mode), std::nullopt);
  bool row = false;
  ASSERT_EQ(mode.step(row), std::nullopt);
  EXPECT_EQ(mode.column_text(0), "wal");
}

TEST_F(DocumentLibrary, UnusableFolderFailsWithItsErrorText) {
  fixtures::write(library(), "a file where the folder belongs");
  std::vector<DocumentRow> rows;
  EXPECT_TRUE(load_document_list(library(), rows));
  std::string text;
  EXPECT_TRUE(document_catalog(library(), text));
  std::vector<DocumentSection> found;
  EXPECT_TRUE(search_documents(library(), "word", found));
  EXPECT_TRUE(read_document_sections(library(), 1, 1, 1, found));
}

TEST_F(DocumentLibrary, ListCountsSectionsNewestFirst) {
  const auto a = add("项目计划.pdf", "", {"one", "two"});
  const auto b = add("empty.txt", "no text", {});
  std::vector<DocumentRow> rows;
  ASSERT_EQ(load_document_list(library(), rows), std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, b);
  EXPECT_EQ(rows[0].note, "no text");
  EXPECT_EQ(rows[0].sections, 0);
  EXPECT_EQ(rows[1].id, a);
  EXPECT_EQ(rows[1].name, "项目计划.pdf");
  EXPECT_EQ(rows[1].sections, 2);
  EXPECT_EQ(to_json_value(rows[1]).dump(), R"({"id":1,"name":"项目计划.pdf","note":"","sections":2})");
}

TEST_F(DocumentLibrary, CatalogueListsUpToTwentyDocumentsWithinEightHundredCharacters) {
  add("a.txt", "", {"x"});
  add("b.md", "看课表时用", {"y"});
  EXPECT_EQ(catalog(), "#2 b.md 看课表时用\n#1 a.txt ");

  // 20 documents of 50-character notes: far more than 800 characters,
  // cut by characters (the notes are Chinese), not bytes.
  std::string note;
  for (int i = 0; i < 50; ++i) note += "备";
  for (int i = 3; i <= 20; ++i) add("d" + std::to_string(i) + ".txt", note, {"z"});

  const std::string listed = catalog();
  EXPECT_TRUE(listed.starts_with("#20 d20.txt " + note + "\n#19 d19.txt ")) << listed;
  EXPECT_EQ(scalar_count(listed), 800u);

  add("e21.txt", "", {"w"});
  EXPECT_EQ(catalog(), "资料库里有 21 个文件，用 library_search 查。");
}

TEST_F(DocumentLibrary, SearchChoosesFullTextOrKeywordsByWordLength) {
  const auto plan = add("计划.md", "", {"The Quarterly report is due", "nothing here", "quarterly numbers again quarterly"});
  const auto cv = add("简历.pdf", "找工作时用", {"熟悉 Python 和 数据库", "工作经历"});

  EXPECT_EQ(search(" \t\n\u3000"), Hits{});
  // Full text: case-insensitive trigram matches, any word.
  const Hits quarterly = search("QUARTERLY");
  EXPECT_EQ(quarterly.size(), 2u);
  EXPECT_EQ(search("python nomatchhere"), Hits{std::to_string(cv) + ":1"});
  // A word shorter than three characters switches to substring search: case
  // matters there, and names and notes count as matches of every section.
  EXPECT_EQ(search("工作"), (Hits{std::to_string(cv) + ":1", std::to_string(cv) + ":2"}));
  EXPECT_EQ(search("数据库 熟悉"), (Hits{std::to_string(cv) + ":1"}));  // 熟悉 has two characters
  EXPECT_EQ(search("Quarterly 熟悉"), (Hits{std::to_string(plan) + ":1", std::to_string(cv) + ":1"}));
  EXPECT_EQ(search("quarterly 熟悉"), (Hits{std::to_string(plan) + ":3", std::to_string(cv) + ":1"}));

  // Quotes are literal text, never FTS5 syntax.
  EXPECT_EQ(search("\"quarterly"), Hits{});
  EXPECT_EQ(search("a\"b NEAR( *x* AND\""), Hits{});
}

TEST_F(DocumentLibrary, FullTextFallsBackToNamesAndNotes) {
  const auto cv = add("简历.pdf", "找工作时用", {"first part", "second part"});
  add("other.txt", "", {"unrelated"});
  EXPECT_EQ(search("找工作"), Hits{std::to_string(cv) + ":1"});
  EXPECT_EQ(search("简历.pdf"), Hits{std::to_string(cv) + ":1"});
  EXPECT_EQ(search("FIRST"), Hits{std::to_string(cv) + ":1"});  // found in the text: no fallback needed
  EXPECT_EQ(search("找工作 second"), Hits{std::to_string(cv) + ":2"});
}

TEST_F(DocumentLibrary, SearchUsesOnlyTheFirstEightWordsAndAtMostFiveHits) {
  std::vector<std::string> sections;
  for (int i = 0; i < 7; ++i) sections.push_back("alpha section " + std::to_string(i));
  const auto doc = add("a.txt", "", sections);
  add("b.txt", "", {"zz is short"});
  EXPECT_EQ(search("alpha").size(), 5u);
  // The ninth word is short but ignored, so the full-text search runs and
  // its match of "zz" does not count.
  EXPECT_EQ(search("one two three four five six seven eight zz"), Hits{});
  EXPECT_EQ(search("one two three four five six seven alpha zz").front(), std::to_string(doc) + ":1");
  EXPECT_EQ(search("one two three four five six seven eight alpha"), Hits{});
}

TEST_F(DocumentLibrary, ReadGivesConsecutiveSectionsWithinRange) {
  const auto doc = add("a.txt", "", {"s1", "s2", "s3"});
  std::vector<DocumentSection> got;
  ASSERT_EQ(read_document_sections(library(), doc, 1, 5, got), std::nullopt);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(to_json_value(got[2]).dump(), R"({"file":1,"name":"a.txt","section":3,"text":"s3"})");
  ASSERT_EQ(read_document_sections(library(), doc, 2, 1, got), std::nullopt);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "s2");
  ASSERT_EQ(read_document_sections(library(), doc, 4, 5, got), std::nullopt);
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(read_document_sections(library(), doc + 1, 1, 5, got), std::nullopt);
  EXPECT_TRUE(got.empty());

  // Checked before the database is touched.
  const fs::path nowhere = dir_.path() / "file";
  fixtures::write(nowhere, "");
  for (const auto& [file, section, count] : std::vector<std::tuple<int, int, int>>{
           {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 6}, {-1, 1, 1}})
    EXPECT_EQ(read_document_sections(nowhere / "library", file, section, count, got), "段号从 1 开始，一次最多 5 段");
}

TEST_F(DocumentLibrary, HostRequestsCheckTheirParameters) {
  const auto doc = add("a.txt", "", {"s1", "s2", "s3"});
  const auto outcome = [](const BrainResult& result) {
    return result.ok ? "ok " + std::to_string(result.value.size()) : result.error;
  };
  struct Case {
    json params;
    std::string expected;
  };
  const std::vector<Case> reads = {
      {{{"file", doc}, {"section", 1}}, "ok 1"},
      {{{"file", doc}, {"section", 1}, {"count", 5}}, "ok 3"},
      {{{"file", doc}, {"section", 2}, {"count", "3"}}, "ok 1"},
      {{{"file", doc}, {"section", 1}, {"count", 2.0}}, "ok 1"},
      {{{"file", doc}, {"section", 1}, {"count", 18446744073709551615ull}}, "ok 1"},
      {{{"file", doc}, {"section", 1}, {"count", 0}}, "段号从 1 开始，一次最多 5 段"},
      {{{"file", doc}, {"section", 1}, {"count", 6}}, "段号从 1 开始，一次最多 5 段"},
      {{{"file", "1"}, {"section", 1}}, "文件编号无效"},
      {{{"section", 1}}, "文件编号无效"},
      {{{"file", 1.5}, {"section", 1}}, "文件编号无效"},
      {{{"file", 9223372036854775808ull}, {"section", 1}}, "文件编号无效"},
      {{{"file", doc}, {"section", nullptr}}, "段号无效"},
      {{{"file", doc}}, "段号无效"},
      {{{"file", 0}, {"section", 1}}, "段号从 1 开始，一次最多 5 段"},
  };
  for (const Case& c : reads) EXPECT_EQ(outcome(library_read_request(library(), c.params)), c.expected) << c.params;

  EXPECT_EQ(outcome(library_search_request(library(), {{"query", "s2 s3"}})), "ok 2");
  EXPECT_EQ(outcome(library_search_request(library(), {{"query", 5}})), "需要关键词");
  EXPECT_EQ(outcome(library_search_request(library(), json::object())), "需要关键词");
  const BrainResult found = library_search_request(library(), {{"query", "s3"}});
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.value.dump(), R"([{"file":1,"name":"a.txt","section":3,"text":"s3"}])");
}

TEST_F(DocumentLibrary, DispatcherRoutesLibraryRequestsOfARegisteredConversation) {
  add("a.txt", "", {"s1"});
  std::shared_ptr<HostContext> context;
  ASSERT_EQ(new_host_context(dir_.path() / "data" / "brain" / "shared-v1", library(), context), std::nullopt);
  std::optional<TokenRegistration> talk;
  ASSERT_EQ(host_token_register(context, "talk", "cat", talk), std::nullopt);

  const BrainResult read = host_dispatch(*context, "host.library_read", {{"token", "talk"}, {"file", 1}, {"section", 1}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value.size(), 1u);
  const BrainResult search = host_dispatch(*context, "host.library_search", {{"token", "talk"}, {"query", "s1"}});
  ASSERT_TRUE(search.ok) << search.error;
  EXPECT_EQ(search.value.size(), 1u);
  EXPECT_EQ(host_dispatch(*context, "host.library_search", {{"token", "talk"}}).error, "需要关键词");
  EXPECT_EQ(host_dispatch(*context, "host.library_read", {{"token", "gone"}, {"file", 1}, {"section", 1}}).error,
            "对话已结束");
}

}  // namespace
}  // namespace tovel
