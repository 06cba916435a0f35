// A headless application with the clipboard history registered over the
// in-memory clipboard helper, a pet window and a hub, for the tests of the
// watcher, the preferences and copy-twice.
#pragma once

#include "clipboard/copy_twice.hpp"
#include "clipboard/ocr_worker.hpp"
#include "clipboard/store.hpp"
#include "clipboard/watcher.hpp"
#include "app/command_table.hpp"
#include "core/dispatch.hpp"
#include "core/locale.hpp"
#include "platform/native_helper.h"
#include "platform/ocr.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tovel::clip_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline AppConfig history_config() {
  AppConfig config;
  for (const char* label : {"pet", "nesto", "bubble"}) {
    WindowConfig window;
    window.label = label;
    window.create_at_start = std::string_view(label) != "bubble";
    config.windows.push_back(window);
  }
  return config;
}

// Preferences with recording on.
inline Preferences recording(std::string excluded = "", std::uint16_t days = 7, bool images = true) {
  Preferences preferences;
  preferences.enabled = true;
  preferences.excluded = std::move(excluded);
  preferences.retentionDays = days;
  preferences.saveImages = images;
  return preferences;
}

inline headless::FakeClip text_clip(std::string text, std::string source = "editor") {
  headless::FakeClip clip;
  clip.text = std::move(text);
  clip.source = std::move(source);
  return clip;
}

class ClipHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_lang_ = locale_current_id();
    locale_apply("en");
    headless::reset();
    headless::native_reset();
    ASSERT_EQ(headless::start(app_), std::nullopt);
    app_.set_command_hook([](App& app, Invocation& call) { return invoke_dispatch(app, call); });
    headless::set_ocr_engine(nullptr);
  }
  void TearDown() override {
    // No thread a test started may outlive the application it uses.
    copy_twice_stop();
    clip_stop();
    clip_ocr_stop();
    headless::set_ocr_engine(nullptr);
    headless::native_reset();
    headless::reset();
    locale_apply(saved_lang_);
  }

  // Registers the history as start-up does, with `stored` in the file first.
  void start_history(std::optional<Preferences> stored = recording()) {
    if (stored) {
      Database db;
      ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
      ASSERT_EQ(clip_preferences_save(db, *stored), std::nullopt);
    }
    clip_register(app_, temp_.path());
    store_.next_maintenance = now_ + kMaintenanceEvery;
  }
  Clipboard& clipboard() { return app_.state<Clipboard>(); }
  fs::path path() const { return temp_.path() / "clipboard.sqlite3"; }

  // A pass of the watcher and then one of the store, `after` the last ones,
  // as the two threads would make them; the shorter of their sleeps.
  std::chrono::milliseconds pass(std::chrono::milliseconds after = 0ms) {
    now_ += after;
    const std::int64_t epoch = 1'000'000 + (now_ - start_) / 1ms;
    const auto watcher = clip_watcher_pass(app_, run_, now_, epoch);
    return std::min(watcher, clip_store_pass(app_, store_, now_, epoch));
  }
  // The bodies in the history, newest first.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    if (!fs::exists(path())) return out;
    Database db;
    EXPECT_EQ(clip_db_open(path(), db), std::nullopt);
    Statement s;
    EXPECT_EQ(db.prepare("SELECT body, source FROM clips ORDER BY at DESC, id DESC", s), std::nullopt);
    bool row = true;
    while (s.step(row) == std::nullopt && row) out.push_back(s.column_text(0));
    return out;
  }
  int events_named(const std::string& name) {
    int n = 0;
    for (const auto& e : headless::events())
      if (e.event == name) ++n;
    return n;
  }
  headless::Reply invoke(const std::string& window, const std::string& name, const json& body) {
    return headless::invoke(app_, window, name, body);
  }

  App app_{history_config()};
  fixtures::TempDir temp_{"clip-history"};
  std::string saved_lang_;
  WatcherRun run_;
  StoreRun store_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now_ = start_;
};

}  // namespace tovel::clip_test
