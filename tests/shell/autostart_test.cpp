#include "shell/autostart.hpp"

#include "app/app_setup.hpp"
#include "core/locale.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// desktop-file-validate's verdict on the file: empty when it passes.
std::string validate(const fs::path& file) {
  gchar* argv[] = {const_cast<gchar*>("desktop-file-validate"), const_cast<gchar*>(file.c_str()), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
    std::string why = std::string("desktop-file-validate cannot run (desktop-file-utils): ") + error->message;
    g_clear_error(&error);
    return why;
  }
  std::string verdict = std::string(out) + err;
  g_free(out);
  g_free(err);
  if (g_spawn_check_wait_status(status, nullptr) && verdict.empty()) return "";
  return verdict.empty() ? "failed without a message" : verdict;
}

// The program and arguments that a desktop would run for the entry's Exec.
std::vector<std::string> exec_argv(const std::string& entry_text) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> args;
  if (g_key_file_load_from_data(file, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      for (gint i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // %% is the only field code an entry of ours carries.
        for (std::size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
        args.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return args;
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    saved_config_ = save_env("XDG_CONFIG_HOME");
    saved_home_ = save_env("HOME");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    saved_lang_ = locale_current_id();
    locale_apply("en");
    app_ = std::make_unique<App>(build_app_config());
    entry_ = root_ / "config" / "autostart" / "app.tovel.desktop";
  }
  void TearDown() override {
    restore_env("XDG_CONFIG_HOME", saved_config_);
    restore_env("HOME", saved_home_);
    locale_apply(saved_lang_);
    fs::remove_all(root_);
  }

  static std::optional<std::string> save_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  CommandResult set(bool enabled) {
    json args = {{"enabled", enabled}};
    CommandCall call{*app_, "set_login_start", "nesto", args};
    return cmd_set_login_start(call);
  }
  CommandResult read() {
    json args = json::object();
    CommandCall call{*app_, "login_start_enabled", "nesto", args};
    return cmd_login_start_enabled(call);
  }
  void write_entry(const std::string& text) {
    fs::create_directories(entry_.parent_path());
    std::ofstream(entry_) << text;
  }

  fs::path root_, entry_;
  std::optional<std::string> saved_config_, saved_home_;
  std::string saved_lang_;
  std::unique_ptr<App> app_;
};

TEST_F(Autostart, EnableOnAFreshAccountThenDisable) {
  EXPECT_EQ(read().value, false);
  CommandResult enabled = set(true);
  ASSERT_TRUE(enabled.ok) << enabled.value;
  EXPECT_EQ(enabled.value, true);
  EXPECT_EQ(read().value, true);

  const std::string text = fixtures::read(entry_);
  EXPECT_EQ(validate(entry_), "") << text;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(exec_argv(text), (std::vector<std::string>{self.string(), "--autostart"}));
  EXPECT_NE(text.find("Exec=\"" + self.string() + "\" --autostart\n"), std::string::npos) << text;

  CommandResult disabled = set(false);
  ASSERT_TRUE(disabled.ok) << disabled.value;
  EXPECT_EQ(disabled.value, false);
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(set(false).value, false) << "removing what is not there succeeds";
}

TEST_F(Autostart, TheDesktopsOwnSwitch) {
  const std::string head = "[Desktop Entry]\nType=Application\nName=Tovel\nExec=\"/somewhere/else\" --autostart\n";
  const std::pair<std::string, bool> cases[] = {
      {"", true},  // a command naming another program still counts
      {"Hidden=true\n", false},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"Hidden=perhaps\n", true},  // not a boolean: desktops leave the entry on
  };
  for (const auto& [tail, expected] : cases) {
    SCOPED_TRACE(tail);
    write_entry(head + tail);
    EXPECT_EQ(read().value, expected);
  }

  // Switching on again rewrites the entry without the switch.
  write_entry(head + "X-GNOME-Autostart-enabled=false\n");
  EXPECT_EQ(set(true).value, true);
  EXPECT_EQ(fixtures::read(entry_).find("=false"), std::string::npos);
}

TEST_F(Autostart, UnreadableEntriesAndUnwritableFolders) {
  write_entry("this is not a desktop entry\n");
  EXPECT_EQ(read().ok, false);
  EXPECT_EQ(read().value, "Couldn't read the login item setting");
  write_entry("[Something Else]\nExec=x\n");
  EXPECT_EQ(read().value, "Couldn't read the login item setting");

  fs::remove(entry_);
  fs::create_directories(entry_ / "inside");
  EXPECT_EQ(read().value, "Couldn't read the login item setting");
  EXPECT_EQ(set(false).value, "Couldn't change the login item setting");

  // A file where the autostart folder belongs.
  fs::remove_all(root_ / "config");
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "x";
  EXPECT_EQ(set(true).value, "Couldn't change the login item setting");
}

TEST_F(Autostart, ConfigFolder) {
  ::setenv("HOME", root_.c_str(), 1);
  for (const char* ignored : {"", "relative/config"}) {
    ::setenv("XDG_CONFIG_HOME", ignored, 1);
    EXPECT_EQ(autostart_dir(), root_ / ".config" / "autostart") << ignored;
  }
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart_dir(), root_ / ".config" / "autostart");
  ::unsetenv("HOME");
  EXPECT_EQ(autostart_dir(), std::nullopt);
  EXPECT_EQ(set(true).value, "Couldn't change the login item setting");
  EXPECT_EQ(read().value, "Couldn't read the login item setting");
}

TEST_F(Autostart, ExecutablePathsThatNeedQuoting) {
  const char* paths[] = {
      "/opt/My Apps/tovel",       "/opt/say \"hi\"/tovel",  "/opt/back\\slash/tovel", "/opt/$HOME/`id`/tovel",
      "/opt/100%/%f/tovel",       "/opt/it's;&|<>*?#()~/tovel", "/opt/宠物/tovel",
  };
  fs::create_directories(root_ / "check");
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto text = autostart_entry("Tovel", path);
    ASSERT_TRUE(text);
    EXPECT_EQ(exec_argv(*text), (std::vector<std::string>{path, "--autostart"})) << *text;
    const fs::path file = root_ / "check" / "app.tovel.desktop";
    std::ofstream(file) << *text;
    EXPECT_EQ(validate(file), "") << *text;
  }
  EXPECT_FALSE(autostart_entry("Tovel", "/opt/line\nbreak/tovel"));
  EXPECT_FALSE(autostart_entry("Tovel", "/opt/\xff\xfe/tovel"));
}

}  // namespace
}  // namespace tovel
