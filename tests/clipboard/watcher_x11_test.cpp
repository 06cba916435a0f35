// The clipboard history on a real X server (run under Xvfb): the watcher
// over the X11 helper, with xclip and the tests' own owner as the other
// programs.
// GoogleTest goes first: the X headers define None, Bool and Status as macros.
#include <gtest/gtest.h>

#include "clipboard/media.hpp"
#include "clipboard/store.hpp"
#include "clipboard/watcher.hpp"
#include "core/locale.hpp"
#include "platform/native_helper.h"
#include "platform/shell_headless.hpp"
#include "platform/x11_clients.hpp"
#include "test_files.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class HistoryOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    native_install_foreground_hook();
    WindowConfig pet;
    pet.label = "pet";
    pet.create_at_start = true;
    app_.mutable_config().windows = {pet};
    ASSERT_EQ(headless::start(app_), std::nullopt);
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    Preferences recording;
    recording.enabled = true;
    ASSERT_EQ(clip_preferences_save(db, recording), std::nullopt);
    clip_register(app_, temp_.path());
    store_.next_maintenance = Clock::now() + kMaintenanceEvery;
    // The watcher's thread, which also stores: reads never run on the main
    // thread.
    watcher_ = std::thread([this] {
      while (!stop_) {
        clip_watcher_pass(app_, run_, Clock::now(), epoch_ms());
        clip_store_pass(app_, store_, Clock::now(), epoch_ms());
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    watcher_.join();
    headless::reset();
  }
  fs::path path() const { return temp_.path() / "clipboard.sqlite3"; }

  // The bodies stored within `limit`, newest first, once there are `count`.
  std::vector<std::string> stored(std::size_t count, std::chrono::milliseconds limit = 4000ms) {
    std::vector<std::string> bodies;
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      bodies.clear();
      Database db;
      if (clip_db_open(path(), db)) continue;
      Statement s;
      EXPECT_EQ(db.prepare("SELECT body FROM clips ORDER BY at DESC, id DESC", s), std::nullopt);
      bool row = true;
      while (s.step(row) == std::nullopt && row) bodies.push_back(s.column_text(0));
      if (bodies.size() >= count) break;
    }
    return bodies;
  }
  void xclip(const std::string& bytes, const std::string& target) {
    const std::string file = (temp_.path() / "in").string();
    std::ofstream(file, std::ios::binary) << bytes;
    x11_test::run("xclip -quiet -selection clipboard -t " + target + " -i " + file + " >/dev/null 2>&1 &");
  }

  App app_{AppConfig{}};
  fixtures::TempDir temp_{"clip-x11"};
  WatcherRun run_;
  StoreRun store_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

TEST_F(HistoryOnX11, ATextFromXclipIsRecordedWithinItsSettleTime) {
  const auto copied = Clock::now();
  xclip("copied in another program", "UTF8_STRING");
  EXPECT_EQ(stored(1), std::vector<std::string>{"copied in another program"});
  const auto took = Clock::now() - copied;
  EXPECT_GE(took, kTextSettle);
  EXPECT_LT(took, kTextSettle + 1500ms);
}

TEST_F(HistoryOnX11, TheSameTextMarkedAsAPasswordManagersSecretIsNot) {
  {
    x11_test::Owner manager({{"UTF8_STRING", "copied in another program"}, {"x-kde-passwordManagerHint", "secret"}});
    std::this_thread::sleep_for(kTextSettle + 500ms);
  }
  xclip("the next copy", "UTF8_STRING");
  EXPECT_EQ(stored(1), std::vector<std::string>{"the next copy"});
}

TEST_F(HistoryOnX11, AnImageIsRecordedWithItsThumbnail) {
  RgbaImage image{320, 240, std::vector<std::uint8_t>(320 * 240 * 4, 200)};
  std::string png;
  ASSERT_EQ(encode_png(image, png), std::nullopt);
  xclip(png, "image/png");
  ASSERT_EQ(stored(1), std::vector<std::string>{"320×240"});
  const auto prepared = clip_store_media(png);
  const fs::path media = clip_media_folder(path());
  EXPECT_EQ(fixtures::read(media / prepared->png_name), png);
  ImageHeader thumb;
  ASSERT_EQ(read_image_header(fixtures::read(media / prepared->thumb_name), thumb), std::nullopt);
  EXPECT_EQ(thumb.width, 160u);
  EXPECT_EQ(thumb.height, 120u);
}

// The tools' usual mode: each forks once it holds the clipboard and its
// first process exits, so the owner has no name by the time it is asked.
TEST_F(HistoryOnX11, CopiesFromToolsThatForkAreRecorded) {
  RgbaImage image{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 90)};
  std::string png;
  ASSERT_EQ(encode_png(image, png), std::nullopt);
  const std::string file = (temp_.path() / "forked").string();
  struct Case {
    std::string command, content, body;
  };
  const Case cases[] = {
      {"xclip -selection clipboard -i " + file, "a text from xclip", "a text from xclip"},
      {"xclip -selection clipboard -t image/png -i " + file, png, "64×48"},
      {"xsel --clipboard --input < " + file, "a text from xsel", "a text from xsel"},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::ofstream(file, std::ios::binary) << c.content;
    x11_test::run(c.command + " >/dev/null 2>&1");
    const std::vector<std::string> bodies = stored(++count);
    ASSERT_EQ(bodies.size(), count);
    EXPECT_EQ(bodies.front(), c.body);
  }
}

// The snip card's copy: the history takes the PNG now offered beside the
// bitmap and must store the very file the bitmap alone gave it.
TEST_F(HistoryOnX11, AnImageWrittenAsABitmapIsRecordedAsTheBitmapWas) {
  std::vector<std::uint8_t> rgba(40 * 30 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(native_write_dib(rgba.data(), 40, 30), 1);
  ASSERT_EQ(stored(1), std::vector<std::string>{"40×30"});

  const std::string bmp = x11_test::run("xclip -selection clipboard -t image/bmp -o");
  ASSERT_GT(bmp.size(), 14u);
  const std::optional<std::string> from_bitmap = dib_to_png(std::string_view(bmp).substr(14));
  ASSERT_TRUE(from_bitmap);
  const auto prepared = clip_store_media(*from_bitmap);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(fixtures::read(clip_media_folder(path()) / prepared->png_name), *from_bitmap);
}

}  // namespace
}  // namespace tovel
