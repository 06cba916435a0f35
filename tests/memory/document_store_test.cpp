#include "memory/document_store.hpp"

#include "memory/document_library.hpp"
#include "core/locale.hpp"
#include "pets/assets.hpp"
#include "test_files.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class DocumentStore : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_lang_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override { locale_apply(saved_lang_); }

  fs::path library() const { return dir_.path() / "data" / "library"; }
  fs::path objects() const { return library() / "objects"; }

  std::int64_t store(const std::string& name, const std::string& bytes, const std::string& text,
                     const std::string& note = "", std::optional<std::int64_t> replace = std::nullopt) {
    std::int64_t id = 0;
    EXPECT_EQ(store_document(library(), replace, name, note, bytes, text, id), std::nullopt) << name;
    return id;
  }
  std::optional<std::string> refused(const std::string& name, const std::string& text,
                                     const std::string& note = "", const std::string& bytes = "b") {
    std::int64_t id = -1;
    auto failure = store_document(library(), std::nullopt, name, note, bytes, text, id);
    EXPECT_EQ(id, -1) << "no id for a refused import";
    return failure;
  }

  std::vector<DocumentRow> list() {
    std::vector<DocumentRow> rows;
    EXPECT_EQ(load_document_list(library(), rows), std::nullopt);
    return rows;
  }
  std::vector<std::string> sections(std::int64_t id) {
    std::vector<DocumentSection> found;
    std::vector<std::string> texts;
    for (std::int64_t from = 1;; from += 5) {
      found.clear();
      EXPECT_EQ(read_document_sections(library(), id, from, 5, found), std::nullopt);
      for (const DocumentSection& section : found) texts.push_back(section.text);
      if (found.size() < 5) return texts;
    }
  }
  std::set<std::string> object_files() {
    std::set<std::string> names;
    if (!fs::exists(objects())) return names;
    for (const auto& entry : fs::directory_iterator(objects())) names.insert(entry.path().filename().string());
    return names;
  }

  fixtures::TempDir dir_{"tovel-docstore"};
  std::string saved_lang_;
};

TEST_F(DocumentStore, KindsFollowTheLastExtensionOnly) {
  const struct {
    std::string name;
    std::optional<std::string> kind;
  } cases[] = {
      {"plan.PDF", "pdf"},        {"notes.md", "md"},       {"a.b.Docx", "docx"}, {"page.html", "html"},
      {"计划.txt", "txt"},        {"page.htm", std::nullopt}, {"read.markdown", std::nullopt},
      {"README", std::nullopt},   {".txt", std::nullopt},   {"plan.", std::nullopt}, {"", std::nullopt},
      {"a/b.txt", std::nullopt},  {"a\\b.txt", std::nullopt}, {std::string("a\0b.txt", 7), std::nullopt},
      {std::string(246, 'x') + ".txt", "txt"},  // 250 characters
      {std::string(247, 'x') + ".txt", std::nullopt},
      {"文" + std::string(245, 'x') + ".txt", "txt"},  // 250 characters, more bytes
  };
  for (const auto& c : cases) {
    std::string kind;
    const auto failure = document_kind(c.name, kind);
    if (c.kind) {
      EXPECT_EQ(failure, std::nullopt) << c.name;
      EXPECT_EQ(kind, *c.kind) << c.name;
    } else {
      EXPECT_EQ(failure, host_message("host.docTypes")) << c.name;
    }
  }
}

TEST_F(DocumentStore, TextIsCutIntoSectionsOfAThousandCharacters) {
  std::string chinese;
  for (int i = 0; i < 2500; ++i) chinese += "文";
  const struct {
    std::string text;
    std::vector<std::size_t> lengths;  // in characters
  } cases[] = {
      {std::string(1000, 'a'), {1000}},
      {std::string(1001, 'a'), {1000, 1}},
      {chinese, {1000, 1000, 500}},
  };
  for (const auto& c : cases) {
    const std::int64_t id = store("t.txt", c.text, c.text);
    std::vector<std::size_t> lengths;
    std::string joined;
    for (const std::string& text : sections(id)) {
      lengths.push_back(scalar_count(text));
      joined += text;
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(joined, c.text);
  }
  // Not trimmed: leading blank lines stay in the first section.
  const std::int64_t padded = store("p.md", "p", "\n\n  body");
  EXPECT_EQ(sections(padded), std::vector<std::string>{"\n\n  body"});
  EXPECT_EQ(list().front().sections, 1);
}

TEST_F(DocumentStore, RefusesBlankTextsAndOverLimits) {
  EXPECT_EQ(refused("scan.pdf", " \n\t\u3000"), host_message("library.pdfImages"));
  EXPECT_EQ(refused("empty.txt", " \r\n"), host_message("library.noText"));
  EXPECT_EQ(refused("a.htm", "text"), host_message("host.docTypes"));
  std::string note400;
  for (int i = 0; i < 400; ++i) note400 += "注";
  EXPECT_EQ(refused("a.txt", "text", note400 + "x"), host_message("host.docLimits"));
  EXPECT_EQ(refused("a.txt", "text", "", std::string(kDocumentFileLimit + 1, 'b')), host_message("host.docLimits"));
  EXPECT_TRUE(list().empty()) << "a refused import stores nothing";
  EXPECT_TRUE(object_files().empty());
  store("a.txt", "b", "text", note400);
  EXPECT_EQ(list().front().note, note400);
}

TEST_F(DocumentStore, CopiesAreSharedByContentAndKindAndGoWithTheirLastRow) {
  const std::string copy = sha256_hex("same bytes") + ".pdf";
  const std::int64_t first = store("one.PDF", "same bytes", "text one");
  const std::int64_t second = store("two.pdf", "same bytes", "text two");
  EXPECT_NE(first, second);
  EXPECT_EQ(object_files(), std::set<std::string>{copy});
  EXPECT_FALSE(fixtures::has_temp_file(objects()));
  EXPECT_EQ(fixtures::read(objects() / copy), "same bytes");

  ASSERT_EQ(delete_document(library(), first), std::nullopt);
  EXPECT_EQ(object_files(), std::set<std::string>{copy});
  ASSERT_EQ(delete_document(library(), second), std::nullopt);
  EXPECT_TRUE(object_files().empty());
  EXPECT_TRUE(list().empty());
  std::vector<DocumentSection> found;
  ASSERT_EQ(search_documents(library(), "text", found), std::nullopt);
  EXPECT_TRUE(found.empty()) << "the index entries went with the sections";

  EXPECT_EQ(delete_document(library(), second), host_message("host.docMissing"));
}

TEST_F(DocumentStore, ReplacingKeepsTheIdAndTheNoteUnlessANewOneIsGiven) {
  const std::int64_t id = store("plan.txt", "old bytes", std::string(1500, 'o'), "old note");
  const std::string old_copy = sha256_hex("old bytes") + ".txt";

  EXPECT_EQ(store("plan v2.md", "new bytes", "new text", "", id), id);
  std::vector<DocumentRow> rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "plan v2.md");
  EXPECT_EQ(rows[0].note, "old note");
  EXPECT_EQ(sections(id), std::vector<std::string>{"new text"});
  EXPECT_EQ(object_files(), std::set<std::string>{sha256_hex("new bytes") + ".md"}) << old_copy << " went";

  EXPECT_EQ(store("plan v2.md", "new bytes", "again", "new note", id), id);
  EXPECT_EQ(list()[0].note, "new note");
  EXPECT_EQ(object_files().size(), 1u) << "identical bytes keep their copy";

  const std::int64_t other = store("gone.txt", "x", "x", "", id + 100);
  EXPECT_NE(other, id + 100) << "a replaced id that no longer exists imports anew";
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(DocumentStore, NotesAreSetAsGivenWithinTheLimit) {
  const std::int64_t id = store("a.txt", "a", "text", "first");
  ASSERT_EQ(set_document_note(library(), id, "  spaced  "), std::nullopt);
  EXPECT_EQ(list()[0].note, "  spaced  ");
  EXPECT_EQ(set_document_note(library(), id, std::string(401, 'n')), host_message("host.noteTooLong"));
  EXPECT_EQ(set_document_note(library(), id, std::string("a\0b", 3)), host_message("host.textNul"));
  EXPECT_EQ(list()[0].note, "  spaced  ");
  EXPECT_EQ(set_document_note(library(), id + 7, "nobody"), std::nullopt);
  ASSERT_EQ(set_document_note(library(), id, ""), std::nullopt);
  EXPECT_EQ(list()[0].note, "");
}

TEST_F(DocumentStore, RemovingACopyStaysInsideTheObjectsFolder) {
  fs::create_directories(objects());
  fixtures::write(library() / "outside.txt", "keep");
  fs::create_directories(objects() / "sub");
  fs::create_symlink(library() / "outside.txt", objects() / "link.txt");
  for (const char* name : {"../outside.txt", "..", ".", "", "sub", "link.txt"}) remove_document_object(objects(), name);
  EXPECT_TRUE(fs::exists(library() / "outside.txt"));
  EXPECT_TRUE(fs::is_directory(objects() / "sub"));
  EXPECT_TRUE(fs::is_symlink(objects() / "link.txt"));
  fixtures::write(objects() / "plain.txt", "x");
  remove_document_object(objects(), "plain.txt");
  EXPECT_FALSE(fs::exists(objects() / "plain.txt"));
}

}  // namespace
}  // namespace tovel
