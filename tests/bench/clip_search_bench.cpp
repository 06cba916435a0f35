// The clipboard history's search over a full history: 2,000 texts that
// together reach the 8 MiB byte cap and 100 images with recognised text.
// Prints the time of each kind of search, then the median and the worst of
// 100 typical queries typed letter by letter (every prefix is one search, as
// the panel sends one per key), for the search alone, with a connection
// opened for each, and as the command runs it, on the clipboard's kept
// connection; asserts nothing. Built as its own
// program (the shared bench program has its own main).
#ifdef TOVEL_CLIP_BENCH
#include "clipboard/commands.hpp"
#include "clipboard/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tovel;

namespace {

std::string words(std::mt19937& random, std::size_t bytes) {
  static const char* kWords[] = {"meeting", "notes",  "budget", "invoice", "draft", "release", "review",
                                 "會議",    "预算",   "발표",   "レビュー", "schedule", "report", "launch"};
  std::string out;
  while (out.size() < bytes) {
    out += kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
    out += ' ';
  }
  out.resize(bytes);
  return out;
}

double median_ms(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// One to three words, English and Chinese, some found in the history and
// some not, the way people type them.
std::vector<std::string> typical_queries(std::mt19937& random) {
  static const char* kTyped[] = {"meeting", "notes",  "budget",   "invoice", "release", "review",  "schedule",
                                 "report",  "launch", "會議",     "预算",    "deadline", "password", "季度报告",
                                 "address", "合同",   "tracking", "https",   "Draft",   "zebra",   "发票号码"};
  std::vector<std::string> out;
  for (int i = 0; i < 100; ++i) {
    std::string query;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int w = 0; w < count; ++w) {
      if (w) query += ' ';
      query += kTyped[random() % (sizeof(kTyped) / sizeof(kTyped[0]))];
    }
    out.push_back(std::move(query));
  }
  return out;
}

// Every prefix of `query` that ends on a whole character.
std::vector<std::string> typed_prefixes(const std::string& query) {
  std::vector<std::string> out;
  for (std::size_t end = 1; end <= query.size(); ++end)
    if (end == query.size() || (static_cast<unsigned char>(query[end]) & 0xC0) != 0x80) out.push_back(query.substr(0, end));
  return out;
}

void print_spread(const char* what, std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  std::printf("%-42s median %6.2f ms  p95 %6.2f ms  worst %6.2f ms  (%zu searches)\n", what, runs[runs.size() / 2],
              runs[runs.size() * 95 / 100], runs.back(), runs.size());
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("tovel-clip-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / "clipboard.sqlite3";
  Database db;
  if (auto error = clip_db_open(path, db)) {
    std::fprintf(stderr, "open: %s\n", error->c_str());
    return 1;
  }
  std::mt19937 random(7);
  constexpr std::int64_t now = 1'000'000'000;
  const std::size_t each = static_cast<std::size_t>(kTextBytesKeep / kTextKeep);
  db.exec("BEGIN");
  for (int i = 0; i < kTextKeep; ++i) {
    Statement insert;
    db.prepare("INSERT INTO clips(digest, body, bytes, source, at) VALUES(randomblob(32), ?1, ?2, ?3, ?4)", insert);
    const std::string body = words(random, each);
    insert.bind_text(1, body).bind_int(2, static_cast<std::int64_t>(body.size())).bind_text(3, "editor").bind_int(4, now - i);
    insert.run();
  }
  for (int i = 0; i < kImageKeep; ++i) {
    Statement insert;
    db.prepare("INSERT INTO clips(digest, body, bytes, source, at, kind, width, height, ocr) "
               "VALUES(randomblob(32), '1920×1080', 1048576, 'viewer', ?1, 'image', 1920, 1080, ?2)",
               insert);
    insert.bind_int(1, now - i).bind_text(2, words(random, 2000));
    insert.run();
  }
  db.exec("COMMIT");

  {
    Statement total;
    db.prepare("SELECT count(*), sum(bytes) FROM clips WHERE kind='text'", total);
    bool row = false;
    total.step(row);
    std::printf("history: %lld texts, %lld bytes of text, %d images\n", static_cast<long long>(total.column_int(0)),
                static_cast<long long>(total.column_int(1)), static_cast<int>(kImageKeep));
  }  // its read lock would keep the other connections' purge waiting

  struct Query {
    const char* what;
    std::string text;
    std::optional<std::string_view> kind;
    std::uint64_t offset;
  };
  const Query queries[] = {
      {"blank query, first page", "", std::nullopt, 0},
      {"blank query, last page", "", std::nullopt, 2070},
      {"one word that many clips hold", "budget", std::nullopt, 0},
      {"one word that no clip holds", "zebra", std::nullopt, 0},
      {"three words, one of them nowhere", "MEETING notes zebra", std::nullopt, 0},
      {"twelve words (the most a search takes)", "a b c d e f g h i j k zebra", std::nullopt, 0},
      {"one word among images only", "预算", "image", 0},
  };
  const fs::path media = folder / "clipboard-media";
  for (const Query& q : queries) {
    std::vector<double> runs;
    std::size_t found = 0;
    for (int run = 0; run < 15; ++run) {
      std::vector<ordered_json> rows;
      const auto start = std::chrono::steady_clock::now();
      if (auto error = clip_search_query(db, media, q.text, q.kind, q.offset, now, rows)) {
        std::fprintf(stderr, "search: %s\n", error->c_str());
        return 1;
      }
      runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      found = rows.size();
    }
    std::printf("%-42s %7.2f ms  (%zu rows)\n", q.what, median_ms(runs), found);
  }

  Clipboard clipboard(path, Preferences{}, std::nullopt);
  std::vector<double> alone, opened, kept;
  for (const std::string& query : typical_queries(random)) {
    for (const std::string& typed : typed_prefixes(query)) {
      std::vector<ordered_json> rows;
      auto start = std::chrono::steady_clock::now();
      if (auto error = clip_search_query(db, media, typed, std::nullopt, 0, now, rows)) {
        std::fprintf(stderr, "search: %s\n", error->c_str());
        return 1;
      }
      alone.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      start = std::chrono::steady_clock::now();
      Database own;
      auto error = clip_db_open(path, own);
      if (!error) error = clip_search_query(own, media, typed, std::nullopt, 0, now, rows);
      if (error) {
        std::fprintf(stderr, "search with its own connection: %s\n", error->c_str());
        return 1;
      }
      own.close();
      opened.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      start = std::chrono::steady_clock::now();
      if (auto failure = clip_search_kept(clipboard, typed, std::nullopt, 0, now, rows)) {
        std::fprintf(stderr, "search on the kept connection: %s\n", failure->c_str());
        return 1;
      }
      kept.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  print_spread("typed queries, search", alone);
  print_spread("typed queries, open + search", opened);
  print_spread("typed queries, kept connection (command)", kept);
  db.close();
  clipboard.search_db.close();
  fs::remove_all(folder);
  return 0;
}
#endif
