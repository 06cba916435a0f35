/*
 * Drives the clipboard watcher step by step under a clock the tests control and a headless
 * clipboard. pass() moves the time on, runs a step and returns how long the watcher would sleep; a
 * copy is first read into the pending queue and, once it has settled, stored in the database. The
 * tests look into the state behind clipboard(), whose mutex guards the queue and whose last_seen
 * marks the clipboard sequence already dealt with. DatabaseHold plays another program that locks
 * the database, to show what waits, what is dropped and what the user is told.
 */
#include "clipboard/watcher.hpp"

#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "clipboard/lock.hpp"
#include "clipboard/media.hpp"
#include "clip_fixture.hpp"
#include "history_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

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
  // Entries are trimmed and blank lines skipped: an empty entry would be contained in every
  // program name, and nothing could be recorded.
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
  // It keeps the secret mark of the clip it is copied from; the mark must be enough when there is
  // no owner name to go by.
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
  // The mark of an own write, not the text, keeps the watcher away: the unmarked native_set_text
  // further down is recorded.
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
  // Five looks are more than the three attempts a copy gets, so the capture after unlocking shows
  // that a look at a busy clipboard is not counted.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pass(kCapturePoll), kCapturePoll);
  EXPECT_TRUE(clipboard().pending.empty());
  busy.unlock();
  pass(kCapturePoll);
  ASSERT_EQ(clipboard().pending.size(), 1u);

  // Content that cannot be read is tried three times, then given up.
  headless::native_set_clipboard(text_clip("gone", ""));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto wait = pass(kCapturePoll);
    // The first two failures ask for another look after kCapturePoll; the third does not, and the
    // sequence then counts as seen.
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
  // Preparing the same PNG again gives the same file names, which lets the test look for files
  // whose names the watcher chose.
  const auto prepared = clip_store_media(png_of(300, 200));
  const fs::path media = temp_.path() / "clipboard-media";
  EXPECT_TRUE(fs::exists(media / prepared->png_name));
  EXPECT_TRUE(fs::exists(media / prepared->thumb_name));

  // The recognition runs on its own thread; its text lands in the clip.
  std::string ocr;
  // At most 500 waits of 2 ms, about a second of sleep, so a recognition that does not arrive
  // fails the test and does not hang it. The stored text comes without the blanks the engine put
  // around it.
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
  // A bitmap header of 40 bytes in little-endian order: its own size at 0, width at 4, height at
  // 8, planes at 12 and bits per pixel at 14. These values fit their lowest byte, so the rest
  // stays zero. One pixel of 32 bits then needs the four bytes appended below.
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
  // Filled with 0x7f, the header claims a size and dimensions of 0x7f7f7f7f, far beyond the 40
  // bytes present.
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
    // clip_configure could not save to the damaged file, so recording is switched on in memory,
    // under the mutex that guards the state. Setting last_seen makes the next copy the first one
    // the watcher regards as new.
    std::lock_guard hold(clipboard().mutex);
    clipboard().preferences.enabled = true;
    clipboard().last_seen = native_clipboard_sequence();
  }
  headless::native_set_clipboard(text_clip("lost"));
  pass();
  pass(kTextSettle);
  pass(kMaintenanceEvery);
  // After a failed store and a maintenance round the file must have its old bytes: a broken
  // database is neither replaced nor repaired.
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

// A file replaced by renaming a new one over it has another inode, though name and content are the
// same.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// The rows of the history in the order they were made: each body with its
// time, counted from `since`.
std::vector<std::pair<std::string, std::int64_t>> stored_at(const fs::path& path, std::int64_t since) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  Database db;
  EXPECT_EQ(clip_db_open(path, db), std::nullopt);
  Statement s;
  // Sorted by id, a refreshed repeat stays at its first place while its time moves on, which tells
  // it from a new row.
  EXPECT_EQ(db.prepare("SELECT body, at FROM clips ORDER BY id", s), std::nullopt);
  bool row = true;
  while (s.step(row) == std::nullopt && row) out.emplace_back(s.column_text(0), s.column_int(1) - since);
  return out;
}

std::vector<std::string> pending_bodies(Clipboard& clipboard) {
  std::vector<std::string> out;
  std::lock_guard hold(clipboard.mutex);
  for (const PendingClip& clip : clipboard.pending) {
    if (const auto* text = std::get_if<std::string>(&clip.content)) out.push_back(*text);
    else out.push_back("image");
  }
  return out;
}

TEST_F(ClipHistory, CopiesMadeWhileTheDatabaseIsHeldWaitInOrderAndAreStoredOnceAsIfAtOnce) {
  Preferences unrecognised = recording();
  unrecognised.ocrImages = false;  // no recognition job outlives the test
  start_history(unrecognised);
  headless::FakeClip image;
  image.png = png_of(30, 20);
  const auto prepared = clip_store_media(png_of(30, 20));
  const fs::path media = temp_.path() / "clipboard-media";
  struct Case {
    const char* what;
    const char* begin;  // the other connection's hold; none for the control
  };
  const Case cases[] = {
      {"no hold", nullptr},
      {"a write lock that lets others read", "BEGIN IMMEDIATE"},
      {"a lock that keeps every other connection out", "BEGIN EXCLUSIVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(invoke("nesto", "clip_edit", {{"action", "clear"}, {"id", nullptr}}).ok);
    // Clip times are in milliseconds on the fixture's clock, which starts at 1,000,000; counting
    // from here makes them comparable between cases.
    const std::int64_t since = 1'000'000 + (now_ - start_) / 1ms;
    std::optional<DatabaseHold> hold;
    if (c.begin) hold.emplace(path(), c.begin);
    testing::internal::CaptureStderr();
    headless::clear_events();

    // An image, two texts and the first text again, half a second apart, at
    // a person's pace; the hold lasts three minutes.
    const headless::FakeClip copies[] = {image, text_clip("one"), text_clip("two", "browser"), text_clip("one")};
    ino_t png = 0;
    for (const headless::FakeClip& copy : copies) {
      headless::native_set_clipboard(copy);
      pass();
      pass(500ms);
      // Under a hold the image files are on disk before the row can be stored. The first inode
      // seen is kept, to compare after the retries.
      if (!png && fs::exists(media / prepared->png_name)) png = inode_of(media / prepared->png_name);
    }
    if (hold) {
      EXPECT_EQ(pending_bodies(clipboard()), (std::vector<std::string>{"image", "one", "two", "one"}))
          << "every copy is read while the store waits";
      // 355 steps of half a second are 177.5 s; with the 2 s taken by the four copies that is
      // 179.5 s, just short of three minutes.
      for (int n = 0; n < 355; ++n) pass(500ms);
      EXPECT_EQ(pending_bodies(clipboard()).size(), 4u) << "nothing is let go while within the bound";
      EXPECT_EQ(events_named("clip-updated"), 0) << "nothing stored yet";
      hold->release();
      EXPECT_LE(pass(), kStoreRetry) << "the store looks again soon";
      pass(kStoreRetry);
    }
    pass(kTextSettle);
    // The copies were made at 0, 500, 1000 and 1500 ms. The repeat of "one" takes that row from
    // 500 to 1500 but leaves it ahead of "two", as its id is lower. The times are those of
    // copying, even after a hold of three minutes.
    EXPECT_EQ(stored_at(path(), since),
              (std::vector<std::pair<std::string, std::int64_t>>{{"30×20", 0}, {"one", 1500}, {"two", 1000}}))
        << "each copy once, in order, at the time it was made; the repeat refreshed the first";
    EXPECT_TRUE(clipboard().pending.empty());
    EXPECT_GE(events_named("clip-updated"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing was lost, so nothing is reported";
    if (hold) {
      EXPECT_EQ(inode_of(media / prepared->png_name), png) << "the image's files were written once";
    }
  }
}

// A PNG of `width` by 2 that weighs `bytes`: the pixels carry an ancillary
// chunk of filler, which readers skip.
std::string weighty_png(std::uint32_t width, std::size_t bytes) {
  std::string png = png_of(width, 2);
  // A PNG chunk adds 12 bytes to its data: length, type and checksum, four each. Subtracting them
  // makes the result weigh exactly `bytes`, which must be at least png.size() + 12, since the
  // unsigned subtraction would wrap.
  const std::size_t filler = bytes - png.size() - 12;
  std::string chunk(4, '\0');
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>(filler >> (24 - 8 * i));
  std::string body = "teSt" + std::string(filler, '.');
  // The checksum covers type and data but not the length, so it is taken over body before the two
  // are joined. Both numbers are written highest byte first, as PNG wants.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  chunk += body;
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(crc >> (24 - 8 * i));
  png.insert(png.size() - 12, chunk);  // before IEND
  return png;
}

TEST_F(ClipHistory, AHoldPastTheBoundLetsTheOldestCopiesGoAndTellsTheUserOnce) {
  app_.manage<Chat>();
  Preferences unrecognised = recording();
  unrecognised.ocrImages = false;
  start_history(unrecognised);
  DatabaseHold hold(path(), "BEGIN EXCLUSIVE");
  testing::internal::CaptureStderr();

  // A text, then five images of 15 MB: the fifth takes the queue past its
  // bytes, so the text and the first image go.
  headless::native_set_clipboard(text_clip("first"));
  pass();
  // The widths 2 to 6 make the images differ, so none is a repeat, and show in the previews which
  // ones survived.
  for (std::uint32_t width = 2; width <= 6; ++width) {
    headless::FakeClip image;
    image.png = weighty_png(width, 15'000'000);
    headless::native_set_clipboard(image);
    pass(500ms);
    pass(500ms);
  }
  // These two guard the scenario itself: five images, 75 MB, must pass the byte bound and four,
  // reckoned at 60.4 MB, must not, or a changed bound would alter which copies are lost.
  ASSERT_GT(5 * std::size_t{15'000'000}, kPendingBytesKeep);
  ASSERT_LE(4 * std::size_t{15'100'000}, kPendingBytesKeep);
  EXPECT_EQ(pending_bodies(clipboard()), std::vector<std::string>(4, "image"));
  for (int n = 0; n < 20; ++n) pass(500ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the hold is not over yet";
  EXPECT_EQ(bubble_intent(app_), std::nullopt);

  // The hold ends while the bubble shows something else, which the report
  // waits for.
  const json other{{"mode", "note"}, {"text", "something else"}, {"at", 1}};
  ASSERT_EQ(show_bubble(app_, other, false), std::nullopt);
  testing::internal::CaptureStderr();
  hold.release();
  EXPECT_LE(pass(kStoreRetry), kReportRetry);
  EXPECT_EQ(stored(), (std::vector<std::string>{"6×2", "5×2", "4×2", "3×2"}));
  // The bubble in use is not replaced; the report comes on a later pass, once it is hidden.
  EXPECT_EQ(bubble_intent(app_), other);
  ASSERT_EQ(hide_bubble(app_), std::nullopt);
  pass(kReportRetry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "clipboard history: database is locked; copies not recorded: 2\n");
  const auto told = bubble_intent(app_);
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["mode"], "note");
  EXPECT_EQ((*told)["text"], "Copies not added to the clipboard history while another program held it: 2");

  // Told once: the copies after it are stored without another word.
  testing::internal::CaptureStderr();
  headless::native_set_clipboard(text_clip("after"));
  pass();
  pass(kTextSettle);
  EXPECT_EQ(stored().front(), "after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ClipHistory, TheQueueKeepsAtMostItsCountOfCopies) {
  app_.manage<Chat>();
  start_history();
  DatabaseHold hold(path(), "BEGIN EXCLUSIVE");
  // The loop runs to kPendingKeep inclusive, one copy more than the queue holds, so "copy 0" is
  // pushed out.
  for (std::size_t n = 0; n <= kPendingKeep; ++n) {
    headless::native_set_clipboard(text_clip("copy " + std::to_string(n)));
    pass(10ms);
  }
  const auto waiting = pending_bodies(clipboard());
  ASSERT_EQ(waiting.size(), kPendingKeep);
  EXPECT_EQ(waiting.front(), "copy 1");
  EXPECT_EQ(waiting.back(), "copy " + std::to_string(kPendingKeep));

  // Stored, they would only be trimmed by the history's own count; turning
  // recording off once the hold is over lets them go, and the one lost is
  // told.
  hold.release();
  testing::internal::CaptureStderr();
  // Copies dropped by turning recording off are not counted as lost: the report names 1, the copy
  // pushed out during the hold.
  ASSERT_TRUE(invoke("nesto", "clip_configure", {{"prefs", {{"enabled", false}}}}).ok);
  pass(kStoreRetry);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "clipboard history: database is locked; copies not recorded: 1\n");
}

TEST_F(ClipHistory, WhatWaitsForTheDatabaseFollowsTheChangedPreferences) {
  Preferences unrecognised = recording();
  unrecognised.ocrImages = false;
  start_history(unrecognised);
  struct Case {
    const char* what;
    json change;
    bool during_hold;  // made while the database is still held, so it cannot be saved
    std::vector<std::string> stored;
  };
  // The first three changes empty the whole queue, even the text when images are no longer saved.
  // In the last the save fails while the lock is held, so the old preferences stay in force and
  // both copies are stored, listed newest first.
  const Case cases[] = {
      {"recording turned off", {{"enabled", false}}, false, {}},
      {"an excluded program, which empties the queue of others' copies too", {{"excluded", "browser"}}, false, {}},
      {"images no longer saved", {{"saveImages", false}}, false, {}},
      {"a change that cannot be saved changes nothing", {{"enabled", false}}, true, {"kept", "2×2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases may have changed the saved preferences and left rows, so both are reset before
    // the hold, which would block the saving.
    ASSERT_TRUE(invoke("nesto", "clip_configure", {{"prefs", json(clip_preferences_json(unrecognised))}}).ok);
    ASSERT_TRUE(invoke("nesto", "clip_edit", {{"action", "clear"}, {"id", nullptr}}).ok);
    DatabaseHold hold(path(), "BEGIN IMMEDIATE");
    headless::FakeClip image;
    image.png = png_of(2, 2);
    headless::native_set_clipboard(image);
    pass();
    headless::native_set_clipboard(text_clip("kept"));
    pass(500ms);
    pass(kTextSettle);
    ASSERT_EQ(pending_bodies(clipboard()), (std::vector<std::string>{"image", "kept"}));
    if (c.during_hold) {
      EXPECT_FALSE(invoke("nesto", "clip_configure", {{"prefs", c.change}}).ok);
    }
    hold.release();
    if (!c.during_hold) {
      ASSERT_TRUE(invoke("nesto", "clip_configure", {{"prefs", c.change}}).ok);
    }
    pass(kStoreRetry);
    EXPECT_EQ(stored(), c.stored);
  }
}

TEST_F(ClipHistory, AnImageTheDatabaseRefusesIsDroppedAtOnceWithItsFiles) {
  Preferences unrecognised = recording();
  unrecognised.ocrImages = false;
  start_history(unrecognised);
  {
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    // The trigger makes an insert fail with an error that waiting cannot cure, unlike a lock, so
    // the copy must not be kept for a retry. The image's files are written before its row and have
    // to be removed again.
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
  store_.next_maintenance = now_;
  pass();
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(ClipHistory, CopyTwiceTakesTextsFromThePendingQueueAndWithdrawsThem) {
  start_history();
  headless::native_set_clipboard(text_clip("selected"));
  const std::uint64_t first = native_clipboard_sequence();
  // No pass() has run, so the call reads the clipboard itself and queues the text; the second call
  // gets it from the queue.
  EXPECT_EQ(clip_capture_for_copy(app_, first), "selected") << "captured on the spot";
  EXPECT_EQ(clip_capture_for_copy(app_, first), "selected") << "then found pending";
  headless::FakeClip image;
  image.png = png_of(2, 2);
  headless::native_set_clipboard(image);
  // An image gives no text to return but is queued all the same, and it stays when the first copy
  // is withdrawn.
  EXPECT_EQ(clip_capture_for_copy(app_, native_clipboard_sequence()), std::nullopt);
  clip_forget_copy(app_, first, 0);
  ASSERT_EQ(clipboard().pending.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PendingImage>(clipboard().pending.front().content));
}

// At quit the watcher is stopped from the main thread while its first step
// waits there for the listener: the stop serves that and waits for the end.
TEST_F(ClipHistory, StoppingTheWatcherServesWhatItWaitsForAndEndsIt) {
  {
    // With recording saved as on, the watcher's first step has a listener to switch on; that
    // switch runs on the main thread.
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    ASSERT_EQ(clip_preferences_save(db, recording()), std::nullopt);
  }
  headless::drain();
  clip_start(app_, temp_.path());
  while (headless::queued_main_work() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(headless::native_listener_on());
  // The watcher waits for this thread and this thread waits for the watcher, so the stop has to
  // run the queued work or neither would go on.
  clip_stop();
  EXPECT_TRUE(headless::native_listener_on()) << "the switch it waited for ran";
}

}  // namespace
}  // namespace tovel::clip_test
