#include "memory/document_commands.hpp"

#include "brain/companion_fixture.hpp"
#include "chat/tips.hpp"
#include "memory/document_library.hpp"
#include "shell/chosen_paths.hpp"
#include "core/image.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The library commands through the dispatch, from the windows a page would
// call them, with a real library folder beside the companion's.
class DocumentCommands : public companion_test::CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    companion_with(CompanionSettings{});
    set_document_hooks(app_, {.feature_used = tips_feature_used});
    wire("import_document", cmd_import_document, CommandKind::Async);
    wire("library_source", cmd_library_source, CommandKind::Async);
    wire("remove_document", cmd_remove_document, CommandKind::Sync);
    wire("document_note", cmd_document_note, CommandKind::Sync);
    wire("list_documents", cmd_list_documents, CommandKind::Sync);
  }

  fs::path library() const { return companion_->host_context->library_dir; }
  fs::path drops() const { return dir_.path() / "desktop"; }

  headless::Reply call(const std::string& window, const std::string& name, const json& body = json::object()) {
    return headless::invoke(app_, window, name, body);
  }
  headless::Reply import(const std::string& window, const std::string& name, const std::string& bytes,
                         const std::string& text, json extra = json::object()) {
    json body = {{"name", name}, {"note", ""}, {"data", base64_encode(bytes)}, {"text", text}};
    body.update(extra);
    return call(window, "import_document", body);
  }
  json listed(const std::string& window = "nesto") {
    const headless::Reply reply = call(window, "list_documents");
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value;
  }
  bool tip_recorded() {
    const fs::path tips = brain_dir() / "tips.json";
    return fs::exists(tips) && fixtures::read(tips).find("\"library\"") != std::string::npos;
  }
};

TEST_F(DocumentCommands, ImportsFromTheHubAndTheChatWindowOnly) {
  for (const char* window : {"pet", "bubble"}) {
    const headless::Reply reply = import(window, "plan.txt", "bytes", "text");
    EXPECT_FALSE(reply.ok) << window;
    EXPECT_EQ(reply.value, host_message("host.docWhere")) << window;
  }
  EXPECT_EQ(listed("pet"), json::array()) << "nothing stored; the list answers any window";
  EXPECT_FALSE(tip_recorded()) << "a refused window records no use";

  const headless::Reply first = import("nesto", "plan.txt", "plan bytes", "the plan");
  ASSERT_TRUE(first.ok) << first.value;
  const headless::Reply second = import("chat", "plan.txt", "plan bytes", "the plan", {{"replaceId", nullptr}});
  ASSERT_TRUE(second.ok) << second.value;
  EXPECT_NE(first.value, second.value) << "keep both gives two rows of the same name";
  EXPECT_TRUE(tip_recorded());

  const json rows = listed("bubble");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (json{{"id", second.value}, {"name", "plan.txt"}, {"note", ""}, {"sections", 1}}));
  EXPECT_EQ(rows[1]["id"], first.value);

  const headless::Reply replaced =
      import("chat", "plan v2.md", "new", "new text", {{"replaceId", first.value}, {"note", "monday"}});
  ASSERT_TRUE(replaced.ok) << replaced.value;
  EXPECT_EQ(replaced.value, first.value);
  EXPECT_EQ(listed()[1]["name"], "plan v2.md");
}

TEST_F(DocumentCommands, RefusesDataThatIsTooLongOrNotStrictBase64) {
  // The exact limit passes the length check and fails only as base64.
  const struct {
    std::string data;
    std::string expected;
  } cases[] = {
      {std::string(kDocumentDataLimit, 'A') + "=", host_message("library.tooBig")},
      {std::string(kDocumentDataLimit - 1, 'A') + "!", host_message("host.fileBad")},
      {"aGVsbG8", host_message("host.fileBad")},       // no padding
      {"aGVs bG8=", host_message("host.fileBad")},     // a blank
      {"data:text/plain;base64,aGk=", host_message("host.fileBad")},
      {"aGk=", host_message("library.noText")},        // decodes; the blank text is the store's refusal
  };
  for (const auto& c : cases) {
    const headless::Reply reply =
        call("nesto", "import_document", {{"name", "a.txt"}, {"note", ""}, {"data", c.data}, {"text", " "}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.expected) << c.data.substr(0, 40);
  }
  EXPECT_EQ(listed(), json::array());
}

TEST_F(DocumentCommands, LibrarySourceHandsBackTheBytesOfALibraryFile) {
  fs::create_directories(drops() / "folder.pdf");
  fixtures::write(drops() / "résumé.PDF", std::string("%PDF\0\xff", 6));
  fixtures::write(drops() / "photo.png", "png");
  ASSERT_EQ(::mkfifo((drops() / "pipe.txt").c_str(), 0600), 0);
  {
    std::ofstream big(drops() / "big.txt", std::ios::binary);
    big.seekp(25 * 1000 * 1000);
    big.put('x');
  }
  const struct {
    std::string window;
    std::string path;
    bool ok;
    std::string expected;
  } cases[] = {
      {"nesto", (drops() / "résumé.PDF").string(), true, base64_encode(std::string("%PDF\0\xff", 6))},
      {"chat", (drops() / "résumé.PDF").string(), true, base64_encode(std::string("%PDF\0\xff", 6))},
      {"pet", (drops() / "résumé.PDF").string(), false, host_message("host.docWhere")},
      {"nesto", (drops() / "folder.pdf").string(), false, host_message("host.docTypes")},
      {"nesto", (drops() / "folder.pdf").string() + "/", false, host_message("host.docTypes")},
      {"nesto", (drops() / "photo.png").string(), false, host_message("host.docTypes")},
      {"nesto", (drops() / "pipe.txt").string(), false, host_message("host.docTypes")},
      {"nesto", (drops() / "big.txt").string(), false, host_message("host.pkgFileSize")},
      {"nesto", "/", false, host_message("host.noFileName")},
      {"nesto", (drops() / "..").string(), false, host_message("host.noFileName")},
      {"nesto", (drops() / "bad\xff.txt").string(), false, host_message("host.noFileName")},
  };
  app_.manage<ChosenPaths>();
  const std::string unchosen = (drops() / "unchosen.md").string();
  fixtures::write(unchosen, "notes");
  const headless::Reply refused = call("nesto", "library_source", {{"path", unchosen}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, host_message("host.pathNotChosen"));
  for (const auto& c : cases) {
    remember_sources(app_, {c.path});
    const headless::Reply reply = call(c.window, "library_source", {{"path", c.path}});
    EXPECT_EQ(reply.ok, c.ok) << c.path;
    EXPECT_EQ(reply.value, c.expected) << c.path;
  }
  remember_sources(app_, {(drops() / "gone.md").string()});
  const headless::Reply missing = call("nesto", "library_source", {{"path", (drops() / "gone.md").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("No such file"), std::string::npos) << missing.value;
}

TEST_F(DocumentCommands, RemovingAndNotesFollowTheirWindowRules) {
  const json id = import("nesto", "a.md", "a", "alpha").value;
  const headless::Reply from_pet = call("pet", "remove_document", {{"id", id}});
  EXPECT_EQ(from_pet.value, host_message("host.docWhere"));

  ASSERT_TRUE(call("bubble", "document_note", {{"id", id}, {"note", "when asked about alpha"}}).ok);
  EXPECT_EQ(listed()[0]["note"], "when asked about alpha");
  const headless::Reply long_note = call("pet", "document_note", {{"id", id}, {"note", std::string(401, 'n')}});
  EXPECT_EQ(long_note.value, host_message("host.noteTooLong"));

  const headless::Reply removed = call("chat", "remove_document", {{"id", id}});
  ASSERT_TRUE(removed.ok) << removed.value;
  EXPECT_EQ(removed.value, nullptr);
  EXPECT_EQ(listed(), json::array());
  EXPECT_EQ(call("nesto", "remove_document", {{"id", id}}).value, host_message("host.docMissing"));
  EXPECT_FALSE(call("nesto", "remove_document", {{"id", "1"}}).ok) << "the dispatch checks the id's type";
}

}  // namespace
}  // namespace tovel
