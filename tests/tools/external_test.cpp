/*
 * Checks how the external tool configuration is read, saved and changed by commands. The first
 * half writes external.json into a temporary folder, loads it and compares either the sorted reply
 * form or the failure text; it also calls the record checks directly. The second half starts a
 * companion, routes commands through a dispatch index built from patched table rows, and compares
 * the configuration in memory with the one on disk. Its file has to be written before the
 * companion is created, and the side-car has to be started before a test can see disconnects or
 * probes pass through it.
 */
#include "tools/external.hpp"

#include "brain/companion_fixture.hpp"
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "tools/external_commands.hpp"
#include "brain/host_requests.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The one text expected for malformed content of whatever kind, in Chinese because the fixture
// applies "zh" before loading.
const std::string kBroken = "外部工具设置损坏";

// A folder for external.json, read in the default interface language.
class ExternalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The interface language is shared by the whole process, so the previous one is kept here and
    // put back in TearDown; otherwise later tests would see Chinese texts.
    saved_lang_ = locale_current_id();
    locale_apply("zh");
  }
  void TearDown() override { locale_apply(saved_lang_); }

  // The loaded configuration as {servers, grants, enabled} in the reply
  // form, or the failure text.
  std::string load_text(const std::string& bytes) {
    // Each call overwrites the same external.json, so a table of cases can run in one folder
    // without one case leaking into the next.
    fixtures::write(dir_.path() / "external.json", bytes);
    return load();
  }
  std::string load() {
    std::shared_ptr<ExternalState> state;
    // A returned value is the failure text, and state is read only when there is none.
    if (auto error = load_external_config(dir_.path(), state)) return *error;
    return external_config_value(state->config).dump();
  }

  fixtures::TempDir dir_{"tovel-external"};
  std::string saved_lang_;
};

struct FileCase {
  // Printed when a case fails, since many cases share the same outcome and the values alone would
  // not tell which one broke.
  const char* what;
  std::string bytes;
  std::string outcome;  // the reply form, or the failure text
};

// Keys appear in alphabetical order because the reply form is a sorted JSON object. The command
// tests reuse this as the reply of a companion that has stored nothing.
const std::string kEmpty = R"({"enabled":[],"grants":[],"servers":[]})";

TEST_F(ExternalFile, ReadsBothFormsAndRefusesEveryBreachOfTheRules) {
  // The result of the list form [[["a", "b"]], []]: position gives the meaning, so the first list
  // holds servers and the second grants. The server ["a", "b"] becomes name "a" and url "b", with
  // args filled in as an empty list.
  const std::string one = R"({"enabled":[],"grants":[],"servers":[{"args":[],"name":"a","url":"b"}]})";
  // In the object form servers and grants are required, while enabled and a server's args may be
  // left out but not be null. Unknown keys are refused inside a server, also in an enabled copy,
  // yet ignored in a grant and at the top level. Duplicate keys, a byte-order mark and anything
  // but blanks after the value make the whole file fail.
  const std::vector<FileCase> cases = {
      {"nothing enabled", R"({"servers": [], "grants": []})", kEmpty},
      {"no grants", R"({"servers": [{"name": "a", "url": "b"}]})", kBroken},
      {"no servers", R"({"grants": []})", kBroken},
      {"extra key in a server", R"({"servers": [{"name": "a", "url": "b", "env": {}}], "grants": []})", kBroken},
      {"extra key in an enabled copy", R"({"servers": [], "grants": [], "enabled": [{"name": "a", "url": "b", "x": 1}]})",
       kBroken},
      {"extra keys elsewhere",
       R"({"servers": [{"name": "a", "url": "b"}], "grants": [{"server": ["a", "b"], "tool": "t", "x": [1]}], "v": 2})",
       R"({"enabled":[],"grants":[{"server":{"args":[],"name":"a","url":"b"},"tool":"t"}],"servers":[{"args":[],"name":"a","url":"b"}]})"},
      {"args null", R"({"servers": [{"name": "a", "url": "b", "args": null}], "grants": []})", kBroken},
      {"enabled null", R"({"servers": [], "grants": [], "enabled": null})", kBroken},
      {"args not strings", R"({"servers": [{"name": "a", "url": "b", "args": [1]}], "grants": []})", kBroken},
      {"name not a string", R"({"servers": [{"name": 1, "url": "b"}], "grants": []})", kBroken},
      {"a server that is a string", R"({"servers": ["a"], "grants": []})", kBroken},
      {"top level of two lists", R"([[["a", "b"]], []])", one},
      {"top level of one list", R"([[]])", kBroken},
      {"top level of four lists", R"([[], [], [], []])", kBroken},
      {"server of one value", R"([[["a"]], []])", kBroken},
      {"server of four values", R"([[["a", "b", [], "c"]], []])", kBroken},
      {"top level a string", R"("servers")", kBroken},
      {"duplicate key", R"({"servers": [], "grants": [], "grants": []})", kBroken},
      {"duplicate key in a server", R"({"servers": [{"name": "a", "name": "a", "url": "b"}], "grants": []})", kBroken},
      {"blanks around", " \r\n\t{\"servers\": [], \"grants\": []}\n\n  ", kEmpty},
      {"text after the object", R"({"servers": [], "grants": []} x)", kBroken},
      {"a second object", R"({"servers": [], "grants": []}{})", kBroken},
      {"byte-order mark", "\xEF\xBB\xBF{\"servers\": [], \"grants\": []}", kBroken},
      {"empty file", "", kBroken},
      {"blanks only", " \n ", kBroken},
  };
  for (const FileCase& c : cases) EXPECT_EQ(load_text(c.bytes), c.outcome) << c.what;
}

TEST_F(ExternalFile, AMissingFileIsEmptyAndAnUnreadableOneFailsWithTheSystemsText) {
  EXPECT_EQ(load(), kEmpty);
  // Loading alone must not create the file; a missing one simply counts as an empty configuration.
  EXPECT_FALSE(fs::exists(dir_.path() / "external.json"));

  // A folder under the file's name exists but cannot be read as a file. Error 21 is EISDIR, so
  // this separates a read failure from damaged content, which would give kBroken.
  fs::create_directory(dir_.path() / "external.json");
  const std::string error = load();
  EXPECT_NE(error.find("(os error 21)"), std::string::npos) << error;

  // The language is that of the moment of loading.
  fs::remove(dir_.path() / "external.json");
  locale_apply("en");
  // "{}" is valid JSON but lacks both required lists, so it takes the damaged path, now with the
  // English text.
  EXPECT_EQ(load_text("{}"), "The external tool settings are damaged");
}

TEST_F(ExternalFile, SavesTheFileFormAndDropsWhatItDoesNotKnow) {
  const fs::path file = dir_.path() / "external.json";
  // Mixes both record forms in one file: list servers, an object server inside the grant, and the
  // unknown keys "note" and "old". Both forms end up as the same record, and the unknown keys are
  // gone from the reply.
  ASSERT_EQ(load_text(R"({"servers": [["a", "npx", ["-y", "x"]]], "grants": [{"server": {"name": "a", "url": "npx",
      "args": ["-y", "x"]}, "tool": "t", "note": 1}], "enabled": [["a", "npx", ["-y", "x"]]], "old": true})"),
            R"({"enabled":[{"args":["-y","x"],"name":"a","url":"npx"}],"grants":[{"server":{"args":["-y","x"],"name":"a","url":"npx"},"tool":"t"}],"servers":[{"args":["-y","x"],"name":"a","url":"npx"}]})");
  // Loaded a second time because load_text returns only text, and the next step needs the state
  // itself to change it.
  std::shared_ptr<ExternalState> state;
  ASSERT_EQ(load_external_config(dir_.path(), state), std::nullopt);
  state->config.servers.push_back({"b", "https://b.example/mcp", {}});
  ASSERT_EQ(write_json_atomic(file, serialize_external_config(state->config)), std::nullopt);
  // The stored form keeps a fixed key order, servers, grants, enabled and name, url, args, unlike
  // the sorted reply form. It is indented by two spaces, lists are written out as objects, and an
  // empty args is kept as []. The added server "b" does not show up under enabled.
  EXPECT_EQ(fixtures::read(file), R"({
  "servers": [
    {
      "name": "a",
      "url": "npx",
      "args": [
        "-y",
        "x"
      ]
    },
    {
      "name": "b",
      "url": "https://b.example/mcp",
      "args": []
    }
  ],
  "grants": [
    {
      "server": {
        "name": "a",
        "url": "npx",
        "args": [
          "-y",
          "x"
        ]
      },
      "tool": "t"
    }
  ],
  "enabled": [
    {
      "name": "a",
      "url": "npx",
      "args": [
        "-y",
        "x"
      ]
    }
  ]
})");
  // The atomic write must leave no temporary file beside the finished one.
  EXPECT_FALSE(fixtures::has_temp_file(dir_.path()));
}

// Command arguments get the reader's own reasons.
TEST(ExternalRecords, ArgumentsAreRefusedWithTheReadersReason) {
  // Unlike the file reader, which folds every breach into one text, the record check returns the
  // exact reason. Single-element records need json::array, because plain braces would not reliably
  // give a list.
  const std::vector<std::pair<json, std::string>> servers = {
      {{{"name", "a"}}, "missing field `url`"},
      {{{"name", "a"}, {"url", "b"}, {"env", json::object()}}, "unknown field `env`, expected one of `name`, `url`, `args`"},
      {json::array({"a"}), "invalid length 1, expected struct Server with 3 elements"},
      {json::array({"a", "b", json::array(), 1}), "invalid length 4, expected fewer elements in array"},
      {"a", "invalid type: string \"a\", expected struct Server"},
      {{{"name", "a"}, {"url", "b"}, {"args", nullptr}}, "invalid type: null, expected a sequence"},
  };
  for (const auto& [value, reason] : servers) EXPECT_EQ(check_server_record(value), reason) << value;
  // Two elements are enough although the length message speaks of three, since args is optional in
  // the list form too.
  EXPECT_EQ(check_server_record(json::array({"a", "b"})), std::nullopt);

  const std::vector<std::pair<json, std::string>> grants = {
      {{{"server", {{"name", "a"}, {"url", "b"}}}}, "missing field `tool`"},
      {json::array({json::array({"a", "b"})}), "invalid length 1, expected struct Grant with 2 elements"},
      {5, "invalid type: integer `5`, expected struct Grant"},
  };
  for (const auto& [value, reason] : grants) EXPECT_EQ(check_grant_record(value), reason) << value;
  // An extra key passes in a grant but not in a server, the same difference as in the file. The
  // server inside may use the list form.
  EXPECT_EQ(check_grant_record({{"server", json::array({"a", "b"})}, {"tool", "t"}, {"extra", 1}}), std::nullopt);
}

TEST(ExternalRecords, ChatRequestsGetTheGivenServersInOrder) {
  // "z" stands before "a" on purpose: a result sorted by name would fail, so the given order is
  // proved to survive. Only the keys within a record are sorted.
  const std::vector<Server> enabled = {{"z", "https://z.example/", {}}, {"a", "uvx", {"tool", "--flag"}}};
  EXPECT_EQ(mcp_servers_value(enabled).dump(),
            R"([{"args":[],"name":"z","url":"https://z.example/"},{"args":["tool","--flag"],"name":"a","url":"uvx"}])");
  // No servers gives an empty list, not null.
  EXPECT_EQ(mcp_servers_value({}).dump(), "[]");
}

}  // namespace
}  // namespace tovel

// ---- The commands ----

namespace tovel {
namespace {

using namespace std::chrono_literals;

// Ties the record type names used for command arguments to their checks. The dispatch uses them
// before a handler runs, so a malformed record is refused with the reader's reason.
constexpr RecordReaderEntry kToolReaders[] = {{"Grant", check_grant_record}, {"Server", check_server_record}};

// The companion in English with the four tool commands answered through the
// dispatch and its argument checks; the two that wait for the side-car run
// as tasks.
class ExternalCommands : public companion_test::CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    const std::pair<const char*, CommandHandler> handlers[] = {
        {"set_mcp", cmd_set_mcp}, {"enable_mcp", cmd_enable_mcp},
        {"revoke_tool", cmd_revoke_tool}, {"external_config", cmd_external_config}, {"probe_mcp", cmd_probe_mcp}};
    for (const auto& [name, handler] : handlers) {
      // Copies the row from the real command table, so windows, arguments and other properties
      // stay as they are there and only the copy is changed. The name must exist in the table,
      // because the result of find is dereferenced unchecked.
      CommandSpec row = *command_index().find(name);
      row.handler = handler;
      if (row.name == "set_mcp" || row.name == "enable_mcp" || row.name == "probe_mcp") row.kind = CommandKind::Async;
      rows_.push_back(row);
    }
    // Built once the rows are complete. The hook below looks through index_ at the time of a call,
    // so this must be set before the first command is sent.
    index_ = std::make_unique<CommandIndex>(rows_, kToolReaders);
    app_.set_command_hook([this](App& app, Invocation& call) { return invoke_dispatch_with(*index_, app, call); });
  }

  // The companion, loading the file written before.
  void load(const std::string& file = "") {
    // Written before the companion is created, which reads it on start; a later write would not
    // reach its memory. An empty argument leaves the file absent.
    if (!file.empty()) fixtures::write(tools_file(), file);
    companion_with(companion_settings_default());
  }

  fs::path tools_file() const { return brain_dir() / "external.json"; }

  // "ok: <value>" or the failure text.
  std::string call(const std::string& name, const json& body, const std::string& window = "nesto") {
    // The default window "nesto" is the one allowed to change servers. The limit of 20 seconds
    // leaves room for commands that wait for the side-car. A failed reply must hold a string, or
    // get would throw.
    const headless::Reply reply = headless::invoke(app_, window, name, body, 20s);
    return reply.ok ? "ok: " + reply.value.dump() : reply.value.get<std::string>();
  }
  std::string add(const json& server) { return call("set_mcp", {{"server", server}, {"remove", false}}); }
  std::string enable(const json& server, bool on) { return call("enable_mcp", {{"server", server}, {"enabled", on}}); }
  json config() {
    // Asked from "pet" to show that reading the configuration is not tied to the settings window.
    // It gives what the companion holds in memory, while file_config reads the disk.
    const headless::Reply reply = headless::invoke(app_, "pet", "external_config", json::object());
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value;
  }
  // The file as the reply form.
  std::string file_config() {
    Config read;
    json value;
    // Goes past the companion and parses the file itself, so comparing this with config() proves
    // that memory and disk agree.
    EXPECT_EQ(parse_json(fixtures::read(tools_file()), value), std::nullopt);
    EXPECT_EQ(read_value(value, read), std::nullopt);
    return external_config_value(read).dump();
  }

 private:
  std::vector<CommandSpec> rows_;
  std::unique_ptr<CommandIndex> index_;
};

const json kLocal = {{"name", "files"}, {"url", "npx"}, {"args", {"-y", "files-mcp"}}};
// An empty args needs json::array(), as empty braces would not make a list and a null args is
// refused.
const json kWeb = {{"name", "web"}, {"url", "https://mcp.example/sse"}, {"args", json::array()}};
// This name cannot be added through set_mcp, yet grants may refer to it without an entry among the
// servers.
const json kWebRead = {{"name", "网页读取"}, {"url", "https://read.example/"}, {"args", json::array()}};

TEST_F(ExternalCommands, WindowsOtherThanTheHubAreRefusedFirst) {
  load();
  EXPECT_EQ(call("set_mcp", {{"server", kLocal}, {"remove", false}}, "pet"), "Set up tools in Settings");
  // Even a record with an empty name and url gets the window's refusal, so the window is judged
  // before the content.
  EXPECT_EQ(call("set_mcp", {{"server", {{"name", ""}, {"url", ""}}}, {"remove", true}}, "chat"),
            "Set up tools in Settings");
  EXPECT_EQ(call("enable_mcp", {{"server", kLocal}, {"enabled", true}}, "bubble"), "Please confirm in Settings");
  // An argument that is not a record is the dispatch's refusal.
  const std::string refused = call("set_mcp", {{"server", {{"name", "a"}, {"url", "b"}, {"env", 1}}}, {"remove", false}});
  EXPECT_TRUE(refused.starts_with("invalid args `server` for command `set_mcp`: unknown field `env`")) << refused;
  // None of the refusals above may save anything, so not even an empty file appears.
  EXPECT_FALSE(fs::exists(tools_file()));
  EXPECT_EQ(config().dump(), kEmpty);
}

TEST_F(ExternalCommands, NamesAndAddressesAreChecked) {
  load();
  // The longest accepted name: 80 characters pass, and the case with one more is refused.
  const std::string name80(80, 'n');
  struct AddCase {
    json server;
    std::string outcome;
  };
  // An address without a scheme is taken as a program and may hold spaces and args. With a scheme,
  // only http and https pass, without query, user, password or args, while a fragment is allowed.
  // A name of blanks is accepted, but a url of blanks is not, the wide space U+3000 included.
  const std::vector<AddCase> cases = {
      {{{"name", name80}, {"url", "npx"}}, "ok: null"},
      {{{"name", name80 + "n"}, {"url", "npx"}}, "Enter the service name and an address or program"},
      {{{"name", ""}, {"url", "npx"}}, "Enter the service name and an address or program"},
      {{{"name", "catalog:x"}, {"url", "npx"}}, "Enter the service name and an address or program"},
      {{{"name", "网页读取"}, {"url", "https://a.example/"}}, "Enter the service name and an address or program"},
      {{{"name", "   "}, {"url", "npx"}}, "ok: null"},
      {{{"name", "blank"}, {"url", " \u3000\t"}}, "Enter the service name and an address or program"},
      {{{"name", "program"}, {"url", "/opt/mcp --stdio"}, {"args", {"a b", "--x"}}}, "ok: null"},
      {{{"name", "no host"}, {"url", "https://"}}, "Invalid address"},
      {{{"name", "query"}, {"url", "https://a.example/mcp?k=1"}}, "For an HTTP service, enter only the endpoint address"},
      {{{"name", "user"}, {"url", "https://me@a.example/"}}, "For an HTTP service, enter only the endpoint address"},
      {{{"name", "password"}, {"url", "https://:pw@a.example/"}}, "For an HTTP service, enter only the endpoint address"},
      {{{"name", "ftp"}, {"url", "ftp://a.example/"}}, "For an HTTP service, enter only the endpoint address"},
      {{{"name", "args"}, {"url", "http://a.example/"}, {"args", {"x"}}},
       "For an HTTP service, enter only the endpoint address"},
      {{{"name", "upper"}, {"url", "HTTPS://A.example:8443/mcp#part"}}, "ok: null"},
  };
  for (const AddCase& c : cases) EXPECT_EQ(add(c.server), c.outcome) << c.server;

  const json servers = config()["servers"];
  // The four accepted cases are name80, the blank name, "program" and "upper", in the order they
  // were added. ASSERT is needed because the next line reads index 3.
  ASSERT_EQ(servers.size(), 4u) << servers;
  // The scheme is matched without regard to case, but the address is stored exactly as typed.
  EXPECT_EQ(servers[3].dump(), R"({"args":[],"name":"upper","url":"HTTPS://A.example:8443/mcp#part"})");
  EXPECT_EQ(file_config(), config().dump());
}

TEST_F(ExternalCommands, ReplacingSwitchingAndRemovingKeepTheListsConsistent) {
  const json stale = {{"name", "gone"}, {"url", "uvx"}, {"args", json::array()}};
  const Server web{"web", "https://mcp.example/sse", {}};
  // Starts from a state with three things to tell apart: an enabled copy whose server is not
  // configured, a grant for the web reader, and a grant for the ordinary server "web".
  const ordered_json file = serialize_external_config(
      {{{"files", "npx", {"-y", "files-mcp"}}, web},
       {{{"网页读取", "https://read.example/", {}}, "web_read"}, {web, "search"}},
       {{"gone", "uvx", {}}}});
  load(to_stored_text(file));
  EXPECT_EQ(config()["enabled"].size(), 1u);  // as loaded, until the next commit

  EXPECT_EQ(enable(kLocal, true), "ok: null");
  EXPECT_EQ(enable(kWeb, true), "ok: null");
  EXPECT_EQ(config()["enabled"].dump(), json::array({kLocal, kWeb}).dump());  // the stale copy is gone
  EXPECT_EQ(enable(kLocal, true), "ok: null");
  EXPECT_EQ(config()["enabled"].dump(), json::array({kWeb, kLocal}).dump());  // switched on again: moved last

  json other_args = kLocal;
  other_args["args"] = json::array({"-y"});
  // Switching compares the whole record, not just the name: the same name and url with args ["-y"]
  // instead of ["-y", "files-mcp"] is another server.
  EXPECT_EQ(enable(other_args, true), "Service not found");
  // Switching off is refused as well when the server is not configured.
  EXPECT_EQ(enable(stale, false), "Service not found");

  // Switching off drops the server's grants; the web reader's stay.
  EXPECT_EQ(enable(kWeb, false), "ok: null");
  json now = config();
  EXPECT_EQ(now["enabled"].dump(), json::array({kLocal}).dump());
  // The "search" grant went with "web". The web reader's grant stays although that server is not
  // in the servers list, so cleaning up must make an exception for it.
  EXPECT_EQ(now["grants"].dump(), json::array({{{"server", kWebRead}, {"tool", "web_read"}}}).dump());

  // The same name replaces: moved last, switched off.
  json replaced = kLocal;
  replaced["url"] = "bunx";
  EXPECT_EQ(add(replaced), "ok: null");
  now = config();
  // The list was files, web. Replacing "files" removes the old entry and appends the new one,
  // giving web, files; the enabled copy with "npx" no longer matches the "bunx" record and is
  // dropped.
  EXPECT_EQ(now["servers"].dump(), json::array({kWeb, replaced}).dump());
  EXPECT_EQ(now["enabled"].dump(), "[]");

  // Removing a name that is not configured still saves and replies null.
  EXPECT_EQ(call("set_mcp", {{"server", {{"name", "nobody"}, {"url", "x"}}}, {"remove", true}}), "ok: null");
  // Removal goes by name alone: url "x" differs from the stored address, and "web" is removed all
  // the same.
  EXPECT_EQ(call("set_mcp", {{"server", {{"name", "web"}, {"url", "x"}}}, {"remove", true}}), "ok: null");
  now = config();
  EXPECT_EQ(now["servers"].dump(), json::array({replaced}).dump());
  EXPECT_EQ(now["grants"].size(), 1u);
  EXPECT_EQ(file_config(), now.dump());
}

TEST_F(ExternalCommands, RevokeForgetsOnlyTheIdenticalGrant) {
  const Server read{"网页读取", "https://read.example/", {}};
  // Two grants with the same server name and the same tool, differing only in the address, so a
  // comparison by name would remove both.
  load(to_stored_text(serialize_external_config({{}, {{read, "web_read"}, {{"网页读取", "https://b.example/", {}}, "web_read"}}, {}})));
  const json grant = {{"server", kWebRead}, {"tool", "web_read"}};
  // Revoking a grant that is not held succeeds and changes nothing. Unlike adding a server, it is
  // accepted from "pet" and "bubble".
  EXPECT_EQ(call("revoke_tool", {{"grant", {{"server", kWebRead}, {"tool", "other"}}}}, "pet"), "ok: null");
  EXPECT_EQ(config()["grants"].size(), 2u);
  EXPECT_EQ(call("revoke_tool", {{"grant", grant}}, "bubble"), "ok: null");
  const json grants = config()["grants"];
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["server"]["url"], "https://b.example/");
  EXPECT_EQ(file_config(), config().dump());
}

TEST_F(ExternalCommands, AFailedSaveChangesNeitherMemoryNorFile) {
  load();
  ASSERT_EQ(add(kLocal), "ok: null");
  const std::string before = fixtures::read(tools_file());
  // A folder in the file's place with something in it: the rename fails.
  fs::remove(tools_file());
  // The folder must not be empty, since the save ends in renaming a file onto this path and a
  // filled folder cannot be replaced.
  fixtures::write(tools_file() / "keep", "x");
  const std::string failed = add(kWeb);
  EXPECT_FALSE(failed.starts_with("ok")) << failed;
  EXPECT_FALSE(enable(kLocal, true).starts_with("ok"));
  // No such grant is held, yet the command fails, which shows that revoking saves even when
  // nothing matched.
  EXPECT_FALSE(call("revoke_tool", {{"grant", {{"server", kLocal}, {"tool", "t"}}}}).starts_with("ok"));
  // The refused changes must not linger in memory either, or the next successful save would write
  // them out.
  EXPECT_EQ(config()["servers"].dump(), json::array({kLocal}).dump());
  EXPECT_EQ(config()["enabled"].dump(), "[]");
  EXPECT_EQ(fixtures::read(tools_file() / "keep"), "x");
  EXPECT_FALSE(fixtures::has_temp_file(brain_dir()));
  fs::remove_all(tools_file());
  EXPECT_EQ(enable(kLocal, true), "ok: null");
  // With the path free again the save works, and the text differs from before because the server
  // is now also listed as enabled.
  EXPECT_NE(fixtures::read(tools_file()), before);
}

TEST_F(ExternalCommands, TheSideCarIsToldToDisconnectAfterTheSave) {
  load();
  start_brain("http://127.0.0.1:9/v1");
  // A skip inside start_brain ends only that helper, so the test has to return by itself or it
  // would go on without a side-car.
  if (IsSkipped()) return;
  EXPECT_EQ(add(kLocal), "ok: null");
  EXPECT_EQ(enable(kLocal, true), "ok: null");
  EXPECT_EQ(enable(kLocal, false), "ok: null");
}

TEST_F(ExternalCommands, AFailedDisconnectIsTheCommandsFailureButTheChangeStands) {
  load();
  // Makes the side-car answer disconnect_mcp with an error that carries no message. The object is
  // set up before the side-car starts and stays in scope until the test ends.
  const brain_test::TestMode mode(json{{"errorWithoutMessage", {"disconnect_mcp"}}});
  start_brain("http://127.0.0.1:9/v1");
  if (IsSkipped()) return;
  // Adding a server sends a disconnect too, even for a new name, so the command reports the
  // failure although the server has already been saved.
  EXPECT_EQ(add(kLocal), "model");
  EXPECT_EQ(enable(kLocal, true), "ok: null");  // switching on sends nothing
  EXPECT_EQ(enable(kLocal, false), "model");
  EXPECT_EQ(config()["servers"].dump(), json::array({kLocal}).dump());
  // Switching off took effect despite the "model" reply; a caller must not read that failure as
  // nothing having changed.
  EXPECT_EQ(config()["enabled"].dump(), "[]");
  EXPECT_EQ(file_config(), config().dump());
}

// The settings' probe reaches only a server that is switched on, through the
// side-car, and says why when it cannot.
TEST_F(ExternalCommands, AProbeReachesOnlyASwitchedOnServerThroughTheSideCar) {
  load();
  // A program path that does not exist, so the probe fails even once it is allowed through to the
  // side-car.
  const json missing = {{"name", "gone"}, {"url", "/no/such/tool-program"}, {"args", json::array()}};
  ASSERT_EQ(add(missing), "ok: null");
  const auto probe = [&](const json& server, const std::string& window = "nesto") {
    return call("probe_mcp", {{"server", server}}, window);
  };
  EXPECT_EQ(probe(missing, "bubble"), "Set up tools in Settings");
  EXPECT_EQ(probe(missing), "Service not found") << "added but switched off";
  ASSERT_EQ(enable(missing, true), "ok: null");
  // Comes after the check for a switched-on server: the same probe gave "Service not found" while
  // it was off, and only now reports that the assistant is not running.
  EXPECT_EQ(probe(missing), "Turn the assistant on to connect to services");

  start_brain("http://127.0.0.1:9/v1");
  if (IsSkipped()) return;
  const std::string failed = probe(missing);
  // The exact wording is left open; only a failure with some text is required.
  EXPECT_FALSE(failed.starts_with("ok:")) << failed;
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(probe(kLocal), "Service not found") << "never added";
}

// host.mcpConnection answers from the switched-on copies only.
TEST_F(ExternalCommands, TheSideCarReachesOnlySwitchedOnServers) {
  load();
  ASSERT_EQ(add(kLocal), "ok: null");
  ASSERT_EQ(add(kWeb), "ok: null");
  ASSERT_EQ(enable(kLocal, true), "ok: null");
  HostContext& context = *companion_->host_context;
  std::optional<TokenRegistration> turn;
  // The requests below carry the token "turn", so it is registered and attached to turn 1 before
  // the first dispatch.
  ASSERT_EQ(host_token_register(companion_->host_context, "turn", "cat", turn), std::nullopt);
  ASSERT_EQ(host_token_attach_turn(context, "turn", 1), std::nullopt);

  json other_args = kLocal;
  other_args["args"] = json::array();
  // The list form of kLocal is matched like its object form. A server with other args and one that
  // was added but never switched on get the same refusal, while a malformed record gets a
  // different one. These texts are Chinese although the commands reply in English here.
  const std::vector<std::pair<json, std::string>> cases = {
      {kLocal, "ok: {}"},
      {json::array({"files", "npx", {"-y", "files-mcp"}}), "ok: {}"},
      {other_args, "工具已停用"},
      {kWeb, "工具已停用"},
      // Catalogue tools are the catalogue's to answer.
      {{{"name", "catalog:weather"}, {"url", "npx"}}, host_message("host.toolNotListed")},
      {{{"name", "files"}, {"url", "npx"}, {"args", {"-y", "files-mcp"}}, {"env", 1}}, "无效服务"},
      {nullptr, "无效服务"},
  };
  for (const auto& [server, outcome] : cases) {
    json params = {{"token", "turn"}};
    // A null case stands for a request with no server field at all, not for one that sends null.
    if (!server.is_null()) params["server"] = server;
    const BrainResult result = host_dispatch(context, "host.mcpConnection", params);
    EXPECT_EQ(result.ok ? "ok: " + result.value.dump() : result.error, outcome) << server;
  }
}

}  // namespace
}  // namespace tovel
