/*
 * Checks how permission switches are read, saved to permissions.json and announced, and how the
 * desktop's settings program is found and launched. An App loads its switches when first asked and
 * then answers from memory, so the companion's folder must be known before the first question. A
 * change goes through the command to the file, then to memory and to every window. Programs are
 * looked up through PATH, which some tests replace for the whole process and put back afterwards.
 */
#include "shell/permissions.hpp"

#include "core/locale.hpp"
#include "platform/shell_headless.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "tovel-perm-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, so it needs a string of its own that it
  // can change.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

class Permission : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    saved_lang_ = locale_current_id();
    locale_apply("en");
    folder_ = make_temp_dir();
    // The folder is asked for through a callback, so a test can register the companion after the
    // App is set up. An empty optional means that no companion is known yet.
    app_.manage<Permissions>().folder = [this](App&) { return known_folder_; };
  }
  void TearDown() override {
    locale_apply(saved_lang_);
    fs::remove_all(folder_);
  }

  // The companion's folder becomes known, as its load makes it known to
  // the program. Set before any thread asks.
  void register_companion(const fs::path& folder) { known_folder_ = folder; }
  fs::path file() const { return folder_ / "permissions.json"; }
  std::vector<headless::EmittedEvent> changes() {
    std::vector<headless::EmittedEvent> found;
    for (auto& event : headless::events())
      if (event.event == "permissions-changed") found.push_back(event);
    return found;
  }
  CommandResult set_enabled(const std::string& kind, bool enabled) {
    const json args = {{"kind", kind}, {"enabled", enabled}};
    CommandCall call{app_, "set_permission_enabled", "nesto", args};
    return cmd_set_permission_enabled(call);
  }

  App app_{AppConfig{}};
  fs::path folder_;
  std::optional<fs::path> known_folder_;
  std::string saved_lang_;
};

// PATH for one test, so that what the status finds installed is the test's.
class ScopedPath {
 public:
  explicit ScopedPath(const fs::path& folder) {
    // Copied at once, because the text getenv points to may not outlast the setenv that follows.
    // The destructor also runs when a failed ASSERT leaves the test early.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST_F(Permission, WithoutAFileEverythingIsAllowedAndNothingIsWritten) {
  register_companion(folder_);
  // The temporary folder holds no programs, so every entry under systemSettings must be false.
  const ScopedPath nothing_installed(folder_);
  const json args = json::object();
  CommandCall call{app_, "permissions_status", "nesto", args};
  const CommandResult status = cmd_permissions_status(call);
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, json::parse(R"({
    "platform": "linux",
    "prefs": {"accessibility": true, "screen": true, "appData": true, "localNetwork": true},
    "os": {"accessibility": "not_needed", "screen": "on_demand", "appData": "not_needed", "localNetwork": "on_demand"},
    "systemSettings": {"screen": false, "appData": false, "localNetwork": false}
  })"));
  // Asking for the status must not write the defaults to disk.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Permission, TellsWhichKindsHaveASettingsProgramInstalled) {
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  const ScopedPath only_bin(bin);
  // A firewall tool serves only the local network; a file that cannot be run serves nothing.
  write_file(bin / "gufw", "#!/bin/sh\n");
  fs::permissions(bin / "gufw", fs::perms::owner_all);
  write_file(bin / "systemsettings", "not a program");
  fs::permissions(bin / "systemsettings", fs::perms::owner_read);
  EXPECT_EQ(permission_status(PermissionPrefs{})["systemSettings"],
            ordered_json::parse(R"({"screen": false, "appData": false, "localNetwork": true})"));
  // Neither desktop's settings program has a page that governs capturing
  // the screen or reading another program's files.
  for (const char* program : {"gnome-control-center", "systemsettings"}) {
    write_file(bin / program, "#!/bin/sh\n");
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  // PATH is searched anew on each call. localNetwork was already true through gufw, so what this
  // adds is that the other two stay false.
  EXPECT_EQ(permission_status(PermissionPrefs{})["systemSettings"],
            ordered_json::parse(R"({"screen": false, "appData": false, "localNetwork": true})"));
}

TEST_F(Permission, ReadingTheFile) {
  const PermissionPrefs all;
  PermissionPrefs screen_off;
  screen_off.screen = false;
  PermissionPrefs two_off;
  two_off.accessibility = false;
  two_off.localNetwork = false;
  // Missing keys count as on and unknown keys are ignored. Content that is not one well-formed
  // object with booleans reads as all on: a repeated key gives screen on even though both values
  // say false, and so do a byte order mark and a missing brace.
  const std::pair<const char*, PermissionPrefs> cases[] = {
      {R"({"screen": false})", screen_off},
      {R"({"camera": false, "screen": false, "extra": "x"})", screen_off},
      {R"({"accessibility": false, "screen": true, "appData": true, "localNetwork": false})", two_off},
      {R"({"screen": false, "screen": false})", all},
      {R"({"screen": "yes"})", all},
      {R"({"screen": null})", all},
      {R"([false, false, false, false])", all},
      {R"(false)", all},
      {"\xEF\xBB\xBF{\"screen\": false}", all},
      {R"({"screen": false)", all},
      {"", all},
  };
  for (const auto& [text, prefs] : cases) {
    write_file(file(), text);
    EXPECT_EQ(read_permission_prefs(file()), prefs) << text;
  }
  EXPECT_EQ(read_permission_prefs(folder_ / "missing.json"), all);
  EXPECT_EQ(read_permission_prefs(folder_), all) << "a folder is not a file";
}

TEST_F(Permission, SwitchingOneOffSavesAllFourAndTellsEveryWindow) {
  register_companion(folder_);
  const CommandResult answer = set_enabled("screen", false);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["prefs"], json::parse(R"({"accessibility": true, "screen": false, "appData": true,
                                                  "localNetwork": true})"));
  // Compared byte for byte: all four switches are written in a fixed order though only one
  // changed, indented by two spaces, with no newline at the end.
  EXPECT_EQ(fixtures::read(file()),
            "{\n  \"accessibility\": true,\n  \"screen\": false,\n  \"appData\": true,\n  \"localNetwork\": true\n}");

  const auto sent = changes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "*");
  // The windows get the same value as the caller, so a page can handle both alike.
  EXPECT_EQ(sent[0].payload, answer.value);

  EXPECT_FALSE(permission_allows(app_, "screen"));
  // Kinds are matched exactly. "Screen" is not "screen", and a name that is not a known kind is
  // allowed, not refused.
  for (const char* kind : {"appData", "appdata", "Screen", "camera", ""})
    EXPECT_TRUE(permission_allows(app_, kind)) << kind;

  // The next run reads what was saved.
  App next{AppConfig{}};
  next.manage<Permissions>().folder = [this](App&) { return std::optional<fs::path>(folder_); };
  EXPECT_FALSE(permission_allows(next, "screen"));
}

TEST_F(Permission, AnUnknownKindOrAFailedSaveChangesNothing) {
  // The folder does not exist, so the save fails with error 2, "no such file or directory".
  register_companion(folder_ / "missing");
  const CommandResult unknown = set_enabled("camera", false);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Unknown action");

  const CommandResult unsaved = set_enabled("localNetwork", false);
  EXPECT_FALSE(unsaved.ok);
  EXPECT_NE(unsaved.value.get<std::string>().find("(os error 2)"), std::string::npos) << unsaved.value;
  // The switch in memory keeps its old value when the save fails, and no window is told of a
  // change that did not happen.
  EXPECT_TRUE(permission_allows(app_, "localNetwork"));
  EXPECT_TRUE(changes().empty());
}

TEST_F(Permission, BeforeTheCompanionIsRegisteredEverythingIsAllowedForTheRun) {
  write_file(file(), R"({"screen": false})");
  // The file already says off, but its folder is unknown at the first question. The defaults are
  // taken then and kept, so registering the folder afterwards does not load the file.
  EXPECT_TRUE(permission_allows(app_, "screen"));
  register_companion(folder_);
  EXPECT_TRUE(permission_allows(app_, "screen")) << "the first answer stays";
}

TEST_F(Permission, TwoChangesAtOnceKeepBoth) {
  register_companion(folder_);
  // Each save writes all four switches, so two unguarded changes could each write back the other's
  // old value. Whether they collide depends on timing, hence the many rounds.
  for (int round = 0; round < 20; ++round) {
    // Both are switched on again first, or later rounds would pass on the result of an earlier
    // one.
    ASSERT_TRUE(set_enabled("screen", true).ok);
    ASSERT_TRUE(set_enabled("localNetwork", true).ok);
    ordered_json ignored_a, ignored_b;
    // Each thread has its own output value, so the only state they share is the App's.
    std::thread a([&] { store_permission(app_, "screen", false, ignored_a); });
    std::thread b([&] { store_permission(app_, "localNetwork", false, ignored_b); });
    a.join();
    b.join();
    const PermissionPrefs now = permission_prefs(app_);
    ASSERT_FALSE(now.screen) << "round " << round;
    ASSERT_FALSE(now.localNetwork) << "round " << round;
    // The file must match memory too, which fails if the saves land in a different order from the
    // changes.
    ASSERT_EQ(read_permission_prefs(file()), now) << "round " << round;
  }
}

// The desktop's settings program, replaced by a script that notes its
// arguments, found through PATH as the real one would be.
class SettingsPages : public Permission {
 protected:
  void SetUp() override {
    // The base makes folder_, so it has to run first. TearDown goes the other way and puts PATH
    // back before the folder is removed.
    Permission::SetUp();
    bin_ = folder_ / "bin";
    fs::create_directory(bin_);
    fs::create_directory(folder_ / "empty");
    log_ = folder_ / "opened.log";
    const fs::path script = bin_ / "gnome-control-center";
    // One line is added per launch, so the log counts launches as well as showing their arguments.
    // The script names its shell by full path and uses only echo, so it works while PATH holds
    // nothing but bin_.
    write_file(script, "#!/bin/sh\necho \"$@\" >> '" + log_.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    Permission::TearDown();
  }

  // The lines the script wrote, once `count` have arrived or a time-out.
  std::vector<std::string> opened(std::size_t count) {
    // The script runs as its own process and may write after the command has returned, so the log
    // is read again until enough lines are there. Extra lines are returned too and make a
    // comparison fail.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<std::string> lines;
    do {
      lines.clear();
      std::istringstream text(fixtures::read(log_));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }

  static CommandResult call(CommandResult (*handler)(CommandCall&), const json& args) {
    // A new App for each call: the limit of one opening per second still holds between them, so it
    // belongs to the whole process.
    App app{AppConfig{}};
    CommandCall call{app, "", "nesto", args};
    return handler(call);
  }

  fs::path bin_, log_;
  std::string saved_path_;
};

TEST_F(SettingsPages, OneOpeningPerSecondWhateverTheKind) {
  const json none = json::object();
  EXPECT_TRUE(call(cmd_selection_preferences, none).ok);
  // Had this call launched anything, the log would hold one "network" line too many by the final
  // comparison.
  EXPECT_TRUE(call(cmd_open_permission_settings, {{"kind", "localNetwork"}}).ok) << "within 1000 ms: ok, nothing";
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(call(cmd_open_permission_settings, {{"kind", "localNetwork"}}).ok);
  EXPECT_EQ(opened(2), (std::vector<std::string>{"privacy", "network"}));

  std::this_thread::sleep_for(1100ms);
  const CommandResult unknown = call(cmd_open_permission_settings, {{"kind", "camera"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Unknown action");
  // Answered ok but opens nothing: the refused kind just before has used up this second. The list
  // of three below has no line for it.
  EXPECT_TRUE(call(cmd_selection_preferences, none).ok) << "the unknown kind's time counts too";

  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(call(cmd_selection_preferences, none).ok);
  EXPECT_EQ(opened(3), (std::vector<std::string>{"privacy", "network", "privacy"}));

  // No page holds the screen's setting, so there is none to open.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(call(cmd_screen_preferences, none).value, "Couldn't open System Settings");

  std::this_thread::sleep_for(1100ms);
  ::setenv("PATH", (folder_ / "empty").c_str(), 1);
  // With an empty folder as PATH no program is found, and the caller gets the same message as for
  // a kind without a page.
  const CommandResult missing = call(cmd_selection_preferences, none);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Couldn't open System Settings");
}

}  // namespace
}  // namespace tovel
