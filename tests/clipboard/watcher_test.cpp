#include "clipboard/watcher.hpp"

#include "clipboard/lock.hpp"
#include "clipboard/media.hpp"
#include "clip_fixture.hpp"
#include "history_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

namespace tovel::clip_test {
namespace {

TEST_F(ClipHistory, ATextIsStoredOnceItHasSettled) {
  start_history();
  headless::native_set_clipboard(text_clip("  first copy"));
  EXPECT_EQ(pass(), kTextSettle) << "the watcher sleeps until the capture is due";
  EXPECT_TRUE(stored().empty());
  pass(kTextSettle - 1ms);
  EXPECT_TRUE(stored().empty());
  headless::clear_events();
  pass(1ms);
  EXPECT_EQ(stored(), std::vector<std::string>{"  first copy"}) << "leading blanks are kept";
  EXPECT_EQ(events_named("clip-updated"), 1);

  // The same text again refreshes the one row.
  headless::native_set_clipboard(text_clip("  first copy", "browser"));
  pass();
  pass(kTextSettle);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(ClipHistory, WhatIsNeverRecorded) {
  start_history(recording("  Notes \n\nchrome", 7, false));
  struct Case {
    const char* what;
    headless::FakeClip clip;
    bool recorded;
  };
  headless::FakeClip files = text_clip("/home/me/a.txt");
  files.files = true;
  headless::FakeClip secret = text_clip("hunter2", "keepassxc");
  secret.secret = true;
  headless::FakeClip image;
  image.png = png_of(4, 4);
  headless::FakeClip unnamed = text_clip("from a tool that forked");
  unnamed.unnamed = true;
  headless::FakeClip unnamed_secret = secret;
  unnamed_secret.unnamed = true;
  const Case cases[] = {
      {"blanks and line breaks", text_clip(" \n\t\u3000"), false},
      {"a file list, even with a text", files, false},
      {"a password manager's secret", secret, false},
      {"a password manager by name", text_clip("pw", "KeePassXC"), false},
      {"an excluded program", text_clip("memo", "StickyNotes"), false},
      {"a program that contains no excluded line", text_clip("memo", "notepad"), true},
      {"every program named after an entry", text_clip("page", "google-chrome-stable"), false},
      {"an image while images are off", image, false},
      {"an owner that cannot be named, which no exclusion names", unnamed, true},
      {"a secret whose owner cannot be named", unnamed_secret, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = stored().size();
    headless::native_set_clipboard(c.clip);
    pass();
    pass(kCapturePoll);
    pass(kTextSettle);  // the third attempt gives up on what cannot be recorded
    EXPECT_EQ(stored().size(), before + (c.recorded ? 1 : 0));
    EXPECT_EQ(clipboard().last_seen, native_clipboard_sequence()) << "handled either way";
  }
}

TEST_F(ClipHistory, OurOwnWritesAndWhatWasThereAtTheStartAreNotRecorded) {
  headless::native_set_clipboard(text_clip("there before"));
  start_history();
  pass(kTextSettle);
  ASSERT_EQ(native_set_text_own("written by us"), 1);
  pass();
  pass(kTextSettle);
  EXPECT_TRUE(stored().empty());
  ASSERT_EQ(native_set_text("a translation not marked as ours"), 1);
  pass();
  pass(kTextSettle);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(ClipHistory, ABusyClipboardIsLookedAtAgainWithoutUsingUpTheAttempts) {
  start_history();
  std::unique_lock busy(clipboard_lock());
  headless::native_set_clipboard(text_clip("copied while we paste"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pass(kCapturePoll), kCapturePoll);
  EXPECT_TRUE(clipboard().pending.empty());
  busy.unlock();
  pass(kCapturePoll);
  ASSERT_EQ(clipboard().pending.size(), 1u);

  // Content that cannot be read is tried three times, then given up.
  headless::native_set_clipboard(text_clip("gone", ""));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto wait = pass(kCapturePoll);
    EXPECT_EQ(wait == kCapturePoll, attempt < 3) << "attempt " << attempt;
  }
  EXPECT_EQ(clipboard().last_seen, native_clipboard_sequence());
}

TEST_F(ClipHistory, AnImageIsStoredWithItsThumbnailAndRecognised) {
  start_history();
  headless::set_ocr_engine([](std::string_view, std::vector<OcrEngineLine>& out) -> std::optional<std::string> {
    out.push_back({"  Invoice 42  ", 0.1, 0.1, 0.5, 0.1});
    return std::nullopt;
  });
  headless::FakeClip both = text_clip("caption");
  both.png = png_of(300, 200);
  headless::native_set_clipboard(both);
  pass();
  ASSERT_EQ(clipboard().pending.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::string>(clipboard().pending.front().content)) << "text wins";
  pass(kTextSettle);

  headless::FakeClip image;
  image.png = png_of(300, 200);
  headless::native_set_clipboard(image);
  EXPECT_EQ(pass(), kImageSettle);
  pass(kImageSettle);
  ASSERT_EQ(stored(), (std::vector<std::string>{"300×200", "caption"}));
  const auto prepared = clip_store_media(png_of(300, 200));
  const fs::path media = temp_.path() / "clipboard-media";
  EXPECT_TRUE(fs::exists(media / prepared->png_name));
  EXPECT_TRUE(fs::exists(media / prepared->thumb_name));

  // The recognition runs on its own thread; its text lands in the clip.
  std::string ocr;
  for (int wait = 0; wait < 500 && ocr.empty(); ++wait) {
    std::this_thread::sleep_for(2ms);
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    Statement s;
    ASSERT_EQ(db.prepare("SELECT ocr FROM clips WHERE kind='image'", s), std::nullopt);
    bool row = false;
    ASSERT_EQ(s.step(row), std::nullopt);
    ocr = s.column_text(0);
  }
  EXPECT_EQ(ocr, "Invoice 42");
}

TEST_F(ClipHistory, ABitmapBecomesAPngAndBadImagesAreSkipped) {
  Preferences unrecognised = recording();
  unrecognised.ocrImages = false;  // no recognition job outlives the test
  start_history(unrecognised);
  headless::FakeClip bitmap;
  std::string header(40, '\0');
  header[0] = 40;
  header[4] = 1;
  header[8] = 1;
  header[12] = 1;
  header[14] = 32;
  bitmap.dib = header + std::string("\x10\x20\x30\x00", 4);
  headless::native_set_clipboard(bitmap);
  pass();
  pass(kImageSettle);
  EXPECT_EQ(stored(), std::vector<std::string>{"1×1"});

  headless::FakeClip broken;
  broken.dib = std::string(40, '\x7f');
  headless::native_set_clipboard(broken);
  pass();
  pass(kImageSettle);
  EXPECT_EQ(stored().size(), 1u) << "skipped, and the watcher goes on";
  headless::native_set_clipboard(text_clip("after"));
  pass();
  pass(kTextSettle);
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ClipHistory, ADamagedDatabaseNeverStopsTheWatcher) {
  start_history(std::nullopt);
  fixtures::write(path(), std::string(4096, 'x'));
  Preferences turned_on;
  ASSERT_EQ(clip_preferences_load(path(), turned_on).has_value(), true) << "the file is not a database";
  {
    std::lock_guard hold(clipboard().mutex);
    clipboard().preferences.enabled = true;
    clipboard().last_seen = native_clipboard_sequence();
  }
  headless::native_set_clipboard(text_clip("lost"));
  pass();
  pass(kTextSettle);
  pass(kMaintenanceEvery);
  EXPECT_EQ(fixtures::read(path()), std::string(4096, 'x'));
  const auto reply = invoke("nesto", "clip_configure", {{"prefs", {{"retentionDays", 30}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Could not read or save clipboard history");
}

// A second connection that holds the clip database with a write lock: one
// that lets others read (IMMEDIATE) or one that keeps out every other
// connection (EXCLUSIVE).
class DatabaseHold {
 public:
  DatabaseHold(const fs::path& path, const char* begin) {
    EXPECT_EQ(clip_db_open(path, db_), std::nullopt);
    EXPECT_EQ(db_.exec(begin), std::nullopt);
  }
  void release() { EXPECT_EQ(db_.exec("ROLLBACK"), std::nullopt); }

 private:
  Database db_;
};

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

TEST_F(ClipHistory, AStoreThatFindsTheDatabaseBusyIsTriedAgainInItsPlace) {
  Preferences unrecognised = recording();
  unrecognised.ocrImages = false;
  start_history(unrecognised);
  headless::FakeClip image;
  image.png = png_of(30, 20);
  headless::native_set_clipboard(image);
  pass();

  DatabaseHold hold(path(), "BEGIN IMMEDIATE");
  testing::internal::CaptureStderr();
  EXPECT_EQ(pass(kImageSettle), kStoreRetry) << "the watcher sleeps until the retry";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing is reported while the store may still succeed";
  ASSERT_EQ(clipboard().pending.size(), 1u);
  const auto prepared = clip_store_media(png_of(30, 20));
  const fs::path media = temp_.path() / "clipboard-media";
  const ino_t png = inode_of(media / prepared->png_name), thumb = inode_of(media / prepared->thumb_name);

  // A copy made meanwhile is due before the retry, and waits behind it.
  headless::native_set_clipboard(text_clip("copied after it"));
  pass();
  hold.release();
  pass(kTextSettle);
  EXPECT_TRUE(stored().empty());
  pass(kStoreRetry - kTextSettle);
  EXPECT_EQ(stored(), (std::vector<std::string>{"copied after it", "30×20"}));
  EXPECT_TRUE(clipboard().pending.empty());
  EXPECT_EQ(inode_of(media / prepared->png_name), png) << "the files of the first try are kept, not written again";
  EXPECT_EQ(inode_of(media / prepared->thumb_name), thumb);

  // A capture waiting for its retry goes when recording is turned off.
  headless::native_set_clipboard(text_clip("not to be kept"));
  pass();
  DatabaseHold again(path(), "BEGIN IMMEDIATE");
  EXPECT_EQ(pass(kTextSettle), kStoreRetry);
  again.release();
  ASSERT_TRUE(invoke("nesto", "clip_configure", {{"prefs", {{"enabled", false}}}}).ok);
  pass(kStoreRetry);
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ClipHistory, AStoreTheDatabaseKeepsRefusingIsDroppedAfterAMinuteAndReportedOnce) {
  start_history();
  headless::native_set_clipboard(text_clip("held out"));
  pass();
  DatabaseHold hold(path(), "BEGIN EXCLUSIVE");
  testing::internal::CaptureStderr();
  EXPECT_EQ(pass(kTextSettle), kStoreRetry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(clipboard().pending.size(), 1u);

  testing::internal::CaptureStderr();
  EXPECT_EQ(pass(kStoreRetryFor), kMaintenanceEvery - kTextSettle - kStoreRetryFor)
      << "nothing is left to try: the watcher sleeps until its maintenance";
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(clipboard().pending.empty());
  // The report is given once in a process: here when the test runs alone, as
  // ctest runs each test.
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_EQ(report, "clipboard history: database is locked\n");
  }
  hold.release();
  pass(kStoreRetry);
  EXPECT_TRUE(stored().empty());
}

TEST_F(ClipHistory, AnImageTheDatabaseRefusesIsDroppedAtOnceWithItsFiles) {
  Preferences unrecognised = recording();
  unrecognised.ocrImages = false;
  start_history(unrecognised);
  {
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    ASSERT_EQ(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON clips BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              std::nullopt);
  }
  headless::FakeClip image;
  image.png = png_of(30, 20);
  headless::native_set_clipboard(image);
  pass();
  pass(kImageSettle);
  EXPECT_TRUE(clipboard().pending.empty()) << "a refusal does not pass by itself";
  const fs::path media = temp_.path() / "clipboard-media";
  EXPECT_TRUE(fs::is_empty(media)) << "no file is left that no clip names";
}

TEST_F(ClipHistory, MaintenanceCreatesNoDatabase) {
  start_history(std::nullopt);
  run_.next_maintenance = now_;
  pass();
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(ClipHistory, CopyTwiceTakesTextsFromThePendingQueueAndWithdrawsThem) {
  start_history();
  headless::native_set_clipboard(text_clip("selected"));
  const std::uint64_t first = native_clipboard_sequence();
  EXPECT_EQ(clip_capture_for_copy(app_, first), "selected") << "captured on the spot";
  EXPECT_EQ(clip_capture_for_copy(app_, first), "selected") << "then found pending";
  headless::FakeClip image;
  image.png = png_of(2, 2);
  headless::native_set_clipboard(image);
  EXPECT_EQ(clip_capture_for_copy(app_, native_clipboard_sequence()), std::nullopt);
  clip_forget_copy(app_, first, 0);
  ASSERT_EQ(clipboard().pending.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PendingImage>(clipboard().pending.front().content));
}

// At quit the watcher is stopped from the main thread while its first step
// waits there for the listener: the stop serves that and waits for the end.
TEST_F(ClipHistory, StoppingTheWatcherServesWhatItWaitsForAndEndsIt) {
  {
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    ASSERT_EQ(clip_preferences_save(db, recording()), std::nullopt);
  }
  headless::drain();
  clip_start(app_, temp_.path());
  while (headless::queued_main_work() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(headless::native_listener_on());
  clip_stop();
  EXPECT_TRUE(headless::native_listener_on()) << "the switch it waited for ran";
}

}  // namespace
}  // namespace tovel::clip_test
