/*
 * Checks the clip database: its schema, inserting with trimming, purging, searching, deleting, and
 * reading clips and preferences back. Most tests use the ClipDb fixture, whose helpers insert,
 * search, count and run raw SQL on the connection db_, so a test can set up pins or recognised
 * text directly. The database functions return an optional failure, where std::nullopt means
 * success, and hand results back through an out parameter. Removed image clips are reported as
 * file names in a ClipMedia list, for the caller to delete.
 */
#include "clipboard/store.hpp"

#include "clip_fixture.hpp"

#include <gtest/gtest.h>

namespace tovel::clip_test {
namespace {

// 400 days after time zero, so that the oldest clip below, 365 days old, still has a positive
// time.
constexpr std::int64_t kNow = 400LL * kDayMs;

TEST(ClipSchema, AFileOfTheFirstLayoutGainsTheLaterColumnsOnce) {
  fixtures::TempDir temp{"clip-schema"};
  const fs::path path = temp.path() / "clipboard.sqlite3";
  {
    Database old;
    ASSERT_EQ(open_database(path, old, {.wal = false}), std::nullopt);
    ASSERT_EQ(old.exec("CREATE TABLE clips(id INTEGER PRIMARY KEY AUTOINCREMENT, digest BLOB NOT NULL UNIQUE,"
                       "body TEXT NOT NULL, bytes INTEGER NOT NULL, source TEXT NOT NULL, at INTEGER NOT NULL,"
                       "pinned INTEGER NOT NULL DEFAULT 0);"
                       "INSERT INTO clips(digest, body, bytes, source, at) VALUES(x'01', 'old', 3, 'vim', 5)"),
              std::nullopt);
  }
  // The second round opens a file that already has the new columns; adding them again would fail
  // with a duplicate column.
  for (int open = 0; open < 2; ++open) {
    Database db;
    ASSERT_EQ(clip_db_open(path, db), std::nullopt) << "open " << open;
    Statement s;
    ASSERT_EQ(db.prepare("SELECT kind, width, height, media, thumb, ocr FROM clips", s), std::nullopt);
    bool row = false;
    ASSERT_EQ(s.step(row), std::nullopt);
    ASSERT_TRUE(row);
    EXPECT_EQ(s.column_text(0), "text");
    EXPECT_EQ(s.column_int(1) + s.column_int(2), 0);
    EXPECT_EQ(s.column_text(3) + s.column_text(4) + s.column_text(5), "");
    Statement journal;
    ASSERT_EQ(db.prepare("PRAGMA journal_mode", journal), std::nullopt);
    ASSERT_EQ(journal.step(row), std::nullopt);
    EXPECT_EQ(journal.column_text(0), "delete") << "the rollback journal, not WAL";
  }
}

TEST_F(ClipDb, ARepeatKeepsTheRowAndItsPinAndMovesItToTheTop) {
  const std::int64_t first = insert_text("same", 1000, "editor");
  insert_text("other", 2000);
  sql("UPDATE clips SET pinned=1 WHERE id=" + std::to_string(first));
  insert_text("same", 3000, "browser");
  EXPECT_EQ(count(), 2);
  const auto rows = search("", std::nullopt, 0, 3000);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], first);
  EXPECT_EQ(rows[0]["source"], "browser");
  EXPECT_EQ(rows[0]["at"], 3000);
  EXPECT_EQ(rows[0]["pinned"], true);
}

// Rows of one kind inserted straight into the table: `count` texts of
// `bytes` each, the oldest first, a little before kNow.
void fill_texts(Database& db, int count, std::int64_t bytes, bool pinned) {
  // The recursive query yields its first row before it tests the count, so zero has to be handled
  // here or one row would appear.
  if (count == 0) return;
  // The digest column is unique, hence a random value for each row. The bytes column is filled in
  // without a body of that size, which keeps a 5 MiB clip cheap. Times rise with i, so 'filler 1'
  // is the oldest.
  const std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                          std::to_string(count) + ") INSERT INTO clips(digest, body, bytes, source, at, pinned) "
                          "SELECT randomblob(32), 'filler ' || i, " + std::to_string(bytes) +
                          ", 'editor', " + std::to_string(kNow - 1000000) + " + i, " + (pinned ? "1" : "0") + " FROM n";
  ASSERT_EQ(db.exec(sql.c_str()), std::nullopt);
}

TEST_F(ClipDb, TextTrimsByCountAndBytesSparePinnedClips) {
  struct Case {
    const char* what;
    int unpinned_before;
    std::int64_t each;
    int pinned_before;
    std::int64_t new_bytes;
    std::int64_t left_unpinned;
    bool new_kept;
  };
  constexpr std::int64_t MiB = 1 << 20;
  // Unpinned texts are held to 2,000 clips and 8 MiB. With 5 MiB stored and 4 MiB new the sum is 9
  // MiB and the older clip goes; 4 and 4 make exactly 8 and both stay. The clip of 8 MiB and one
  // byte is taken out again in the same call that inserts it, which still reports success.
  const Case cases[] = {
      {"the 2,001st removes the oldest", 2000, 10, 0, 10, 2000, true},
      {"pinned texts beyond 2,000 stay", 2000, 10, 5, 10, 2000, true},
      {"a single text over 8 MiB never shows", 0, 0, 0, 8 * MiB + 1, 0, false},
      {"5 MiB then 4 MiB: the older goes", 1, 5 * MiB, 0, 4 * MiB, 1, true},
      {"exactly 8 MiB in all stays", 1, 4 * MiB, 0, 4 * MiB, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sql("DELETE FROM clips");
    fill_texts(db_, c.pinned_before, 10, true);
    fill_texts(db_, c.unpinned_before, c.each, false);
    const std::string text(static_cast<std::size_t>(c.new_bytes), 'x');
    std::vector<ClipMedia> removed;
    ASSERT_EQ(clip_insert_text(db_, text, "editor", kNow, removed), std::nullopt);
    EXPECT_TRUE(removed.empty()) << "text clips have no files";
    EXPECT_EQ(count("pinned=0"), c.left_unpinned);
    EXPECT_EQ(count("pinned=1"), c.pinned_before);
    EXPECT_EQ(count("at=" + std::to_string(kNow)), c.new_kept ? 1 : 0);
    if (c.unpinned_before == 2000) {
      EXPECT_EQ(count("body='filler 1' AND pinned=0"), 0) << "the oldest went";
      EXPECT_EQ(count("body='filler 2' AND pinned=0"), 1);
    }
  }
}

TEST_F(ClipDb, ImagesTrimToTheirOwnLimitsAndReportTheFilesToDelete) {
  for (int n = 0; n < 100; ++n) insert_image(n, 1000, kNow - 1000 + n);
  // The file name holds 1000 plus the first argument, so the image numbered 0, the oldest of 101,
  // is the one named 1000.png.
  const InsertedImage newest = insert_image(100, 1000, kNow);
  ASSERT_EQ(newest.removed.size(), 1u);
  EXPECT_EQ(newest.removed[0].media, std::string(60, 'a') + "1000.png") << "the oldest image";
  EXPECT_EQ(count("kind='image'"), 100);

  // Three images of 40 MiB pass 100 MiB at the third newest.
  sql("DELETE FROM clips");
  // Two of these come to 80 MiB and fit, three to 120 and do not, so number 200 is dropped while
  // 201 and 202 stay for the repeats below.
  for (int n = 0; n < 3; ++n) insert_image(200 + n, 40 << 20, kNow + n);
  EXPECT_EQ(count("kind='image'"), 2);

  // A repeat keeps its recognised text and says so.
  sql("UPDATE clips SET ocr='words' WHERE media LIKE '%1202.png'");
  EXPECT_FALSE(insert_image(202, 40 << 20, kNow + 10).unrecognised);
  EXPECT_TRUE(insert_image(201, 40 << 20, kNow + 11).unrecognised);
  EXPECT_EQ(count("ocr='words'"), 1);
}

TEST_F(ClipDb, RetentionPurgesUnpinnedClipsOlderThanItsDays) {
  struct Case {
    const char* preferences;  // the row's value, or nullptr for no row
    std::int64_t age;
    bool pinned;
    bool kept;
  };
  // The limit is strict: at one day a clip of exactly that age stays and one a millisecond older
  // goes. Zero days means no expiry, and a pin overrides age. A missing row and a row without
  // retentionDays both fall back to 7 days.
  const Case cases[] = {
      {R"({"retentionDays":0})", 365 * kDayMs, false, true},
      {R"({"retentionDays":1})", kDayMs + 1, false, false},
      {R"({"retentionDays":1})", kDayMs, false, true},
      {R"({"retentionDays":1})", kDayMs + 1, true, true},
      {nullptr, 7 * kDayMs + 1, false, false},
      {R"({"enabled":true})", 7 * kDayMs, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferences ? c.preferences : "no row");
    sql("DELETE FROM clips; DELETE FROM preferences");
    if (c.preferences) sql(std::string("INSERT INTO preferences VALUES(1, '") + c.preferences + "')");
    const std::int64_t id = insert_text("old", kNow - c.age);
    if (c.pinned) sql("UPDATE clips SET pinned=1 WHERE id=" + std::to_string(id));
    std::vector<ClipMedia> removed;
    // The purge gets no limit as an argument; it reads the preferences row of this same database,
    // so the row has to be written first.
    ASSERT_EQ(clip_purge_expired(db_, kNow, removed), std::nullopt);
    EXPECT_EQ(count(), c.kept ? 1 : 0);
  }
}

TEST_F(ClipDb, SearchTermsMustAllMatchInBodySourceOrRecognisedText) {
  insert_text("Meeting notes for Tuesday", 1, "Writer");
  insert_text("notes on the budget", 2, "mail");
  insert_text("Résumé draft", 3, "writer");
  const InsertedImage image = insert_image(1, 10, 4);
  sql("UPDATE clips SET ocr='Tuesday budget' WHERE id=" + std::to_string(image.id));
  constexpr std::int64_t now = 10;

  struct Case {
    std::string query;
    std::optional<std::string_view> kind;
    std::vector<std::string> found;
  };
  // A word may be found in body, source or recognised text: the first query takes WRITER from the
  // source. The ideographic space also parts words. An unknown kind such as "Image" filters
  // nothing. Case is folded for ASCII alone, so RÉSUMÉ becomes rÉsumÉ and misses, while RéSUMé
  // hits. In the last query the thirteenth word, zzz, is ignored, yet the twelfth, y, still
  // counts: without it "notes on the budget" from mail would match as well.
  const Case cases[] = {
      {"NOTES tuesday WRITER", std::nullopt, {"Meeting notes for Tuesday"}},
      {"budget\u3000tuesday", std::nullopt, {"Tuesday budget"}},
      {"budget", "text", {"notes on the budget"}},
      {"budget", "image", {"Tuesday budget"}},
      {"budget", "Image", {"Tuesday budget", "notes on the budget"}},
      {"RÉSUMÉ", std::nullopt, {}},
      {"rÉsumÉ", std::nullopt, {}},
      {"RéSUMé", std::nullopt, {"Résumé draft"}},
      {"  ", std::nullopt, {"Tuesday budget", "Résumé draft", "notes on the budget", "Meeting notes for Tuesday"}},
      {"n o t e s t u e s d a y zzz", std::nullopt, {"Meeting notes for Tuesday"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(previews(search(c.query, c.kind, 0, now)), c.found);
  }
  EXPECT_TRUE(search("", std::nullopt, 2'000'000, now).empty());
}

// The search's matching gives the rows SQLite's own lower() and instr()
// give, wherever in a long text the term falls and whatever its letters.
TEST_F(ClipDb, SearchMatchesWhatAPlainLowerAndInstrScanFinds) {
  // The pads start the pieces on either side of offset 16 and just before 32, where a search that
  // compares blocks of bytes could go wrong. Dashes after some pieces put the match inside the
  // text and not at its end.
  const std::vector<std::string> pieces = {"Budget", "BUDGET", "budgeT", "預算", "Résumé", "RÉSUMÉ", "x", "é", "[Z]"};
  std::int64_t at = 1;
  for (const std::string& piece : pieces)
    for (std::size_t pad : {0u, 1u, 14u, 15u, 16u, 17u, 31u, 40u}) {
      insert_text(std::string(pad, '.') + piece + std::string(pad % 3, '-'), at, at % 2 ? "Mail" : "editor");
      ++at;
    }
  // In ASCII @ and [ stand right next to the capital letters; folding case by flipping a bit
  // without a range check would change them.
  insert_text(std::string(100, '@'), at++, "MAIL@");
  const InsertedImage image = insert_image(1, 10, at++);
  sql("UPDATE clips SET ocr='" + std::string(33, '_') + "BUDGET' WHERE id=" + std::to_string(image.id));

  const auto ids_where = [&](const std::string& where, const std::vector<std::string>& terms) {
    Statement s;
    EXPECT_EQ(db_.prepare("SELECT id FROM clips WHERE " + where + " ORDER BY id", s), std::nullopt);
    for (std::size_t n = 0; n < terms.size(); ++n) s.bind_text(static_cast<int>(n + 1), terms[n]);
    std::vector<std::int64_t> ids;
    for (bool row = true;;) {
      EXPECT_EQ(s.step(row), std::nullopt);
      if (!row) return ids;
      ids.push_back(s.column_int(0));
    }
  };
  // The term \xa9 is the last byte of é in UTF-8: a term need not be made of whole characters, and
  // both searches must treat it alike.
  const std::vector<std::vector<std::string>> queries = {
      {"budget"}, {"BuDgEt"}, {"t"}, {"預"}, {"算"}, {"résumé"}, {"RÉSUMÉ"}, {"é"}, {"É"}, {"\xa9"}, {"\xa9-"},
      {"[z]"}, {"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@"}, {"mail"}, {"budget", "mail"}, {"x", "editor"},
      {"budget", "zebra"}, {".budget-"}, {"_b"}};
  for (const auto& terms : queries) {
    std::string plain = "1", fast = "clip_terms_in(body, source, ocr";
    for (std::size_t n = 1; n <= terms.size(); ++n) {
      const std::string p = "lower(?" + std::to_string(n) + ")";
      plain += " AND (instr(lower(body), " + p + ") > 0 OR instr(lower(source), " + p + ") > 0 OR instr(lower(ocr), " +
               p + ") > 0)";
      fast += ", ?" + std::to_string(n);
    }
    SCOPED_TRACE(terms.front());
    const auto expected = ids_where(plain, terms);
    EXPECT_EQ(ids_where(fast + ")", terms), expected);
    if (terms.size() == 1 && terms.front() == "budget") {
      // Three spellings at eight pads give 24 texts, and the image's recognised text makes 25.
      // Without a fixed count, two empty results would also agree.
      EXPECT_EQ(expected.size(), 3u * 8u + 1u);  // the cases above do find rows
    }
  }
}

TEST_F(ClipDb, SummariesAndSnippets) {
  const std::int64_t link = insert_text("https://example.org/a", 1);
  insert_text(" https://example.org/b", 2);
  insert_text("HTTP://example.org/c", 3);
  const InsertedImage image = insert_image(1, 2048, 4);
  sql("UPDATE clips SET ocr='   ' WHERE id=" + std::to_string(image.id));
  const auto rows = search("", std::nullopt, 0, 10);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].dump(), R"({"id":4,"kind":"image","preview":"4×3","source":"viewer","at":4,"pinned":false,)"
                            R"("link":false,"width":4,"height":3,"bytes":2048})")
      << "no thumbnail file, blank recognised text: neither key";
  EXPECT_EQ(rows[3]["id"], link);
  EXPECT_EQ(rows[3]["link"], true);
  EXPECT_EQ(rows[2]["link"], false) << "a leading blank";
  EXPECT_EQ(rows[1]["link"], false) << "capitals";

  std::string text;
  // x is replaced by y so that the marker put in later is the text's one match.
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26 == 'x' ? 'y' : 'a' + i % 26);
  std::string at30 = text;
  at30.replace(30, 3, "xxx");
  const std::vector<std::string> terms = {"XXX"};
  // The snippet keeps 21 characters before the match: a match at 30 starts it at 9, behind an
  // ellipsis, and a match at 21 starts it at 0 with none. In the last case 42 characters come
  // first, so 中文 and 19 dashes are cut and 21 dashes are left.
  EXPECT_EQ(clip_snippet(at30, terms), "…" + at30.substr(9, 150));
  std::string at21 = text;
  at21.replace(21, 3, "xxx");
  EXPECT_EQ(clip_snippet(at21, terms), at21.substr(0, 150));
  EXPECT_EQ(clip_snippet("中文" + std::string(40, '-') + "xxx", terms), "…" + std::string(21, '-') + "xxx");
}

TEST_F(ClipDb, DeletesReturnTheFilesOfImagesAndClearingTakesPinnedClipsToo) {
  fill_texts(db_, 4, 1, false);  // ids 1 to 4
  insert_image(5, 10, kNow);
  insert_text("six", kNow);
  insert_image(7, 10, kNow);
  std::vector<ClipMedia> removed;
  // Id 9 does not exist and is passed over without failure. Of the seven clips five remain, and
  // the two images give back their files.
  ASSERT_EQ(clip_delete_ids(db_, {5, 7, 9}, removed), std::nullopt);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].thumb, std::string(60, 'a') + "1005.thumb.webp");
  EXPECT_EQ(count(), 5);

  insert_image(8, 10, kNow);
  sql("UPDATE clips SET pinned=1");
  removed.clear();
  ASSERT_EQ(clip_clear_all(db_, removed), std::nullopt);
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(count(), 0);
  EXPECT_GT(insert_text("after", kNow), 8) << "ids go on after the highest ever used";
}

TEST_F(ClipDb, DetailAndPayloadLeaveOutWhatIsMissing) {
  const std::int64_t text = insert_text("full body", 1);
  const InsertedImage image = insert_image(1, 10, 2);
  std::optional<ordered_json> detail;
  ASSERT_EQ(clip_detail_read(db_, media_, text, 10, detail), std::nullopt);
  EXPECT_EQ(detail->dump(), R"({"id":1,"kind":"text","text":"full body"})");
  ASSERT_EQ(clip_detail_read(db_, media_, image.id, 10, detail), std::nullopt);
  EXPECT_EQ(detail->dump(), R"({"id":2,"kind":"image","width":4,"height":3,"bytes":10})");
  // detail still holds the image from the call before, so an unknown id must empty it, and is no
  // failure.
  ASSERT_EQ(clip_detail_read(db_, media_, 99, 10, detail), std::nullopt);
  EXPECT_FALSE(detail);

  std::optional<ClipPayload> payload;
  ASSERT_EQ(clip_payload(db_, media_, image.id, 10, payload), std::nullopt);
  EXPECT_FALSE(payload) << "an image whose file is gone cannot be pasted";
  ASSERT_EQ(clip_payload(db_, media_, text, 10, payload), std::nullopt);
  EXPECT_EQ(std::get<ClipText>(*payload).body, "full body");

  ordered_json usage;
  ASSERT_EQ(clip_usage_read(db_, usage), std::nullopt);
  // Usage counts images alone: the text clip adds nothing. The byte limit is 100 times 1,048,576.
  EXPECT_EQ(usage.dump(), R"({"count":1,"bytes":10,"limitCount":100,"limitBytes":104857600})");
}

TEST(ClipPreferencesRow, LoadsDefaultsWithoutAFileAndRefusesBrokenRows) {
  fixtures::TempDir temp{"clip-prefs"};
  const fs::path path = temp.path() / "clipboard.sqlite3";
  Preferences read;
  read.enabled = true;
  ASSERT_EQ(clip_preferences_load(path, read), std::nullopt);
  EXPECT_EQ(read, Preferences{});
  EXPECT_FALSE(fs::exists(path)) << "loading creates nothing";

  Database db;
  ASSERT_EQ(clip_db_open(path, db), std::nullopt);
  Preferences saved;
  saved.enabled = true;
  saved.excluded = "Notes\nchrome";
  saved.retentionDays = 30;
  ASSERT_EQ(clip_preferences_save(db, saved), std::nullopt);
  ASSERT_EQ(clip_preferences_load(path, read), std::nullopt);
  EXPECT_EQ(read, saved);

  // A repeated key is refused instead of letting the last one win, and in the array the number 1
  // stands where excluded needs a string.
  for (const char* broken : {R"({"enabled":true,"enabled":false})", "[true, 1]", "not json"}) {
    ASSERT_EQ(db.exec((std::string("UPDATE preferences SET value='") + broken + "'").c_str()), std::nullopt);
    EXPECT_NE(clip_preferences_load(path, read), std::nullopt) << broken;
  }
}

}  // namespace
}  // namespace tovel::clip_test
