#include "chat/search.hpp"

#include "chat/history.hpp"
#include "core/text.hpp"
#include "core/url.hpp"


#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

namespace tovel {

namespace {

constexpr std::size_t kMaxWords = 8;
constexpr std::size_t kMaxResults = 5;
constexpr std::size_t kResultChars = 320;
constexpr std::size_t kMaxUrls = 5;
constexpr std::size_t kMaxUrlBytes = 8192;

// The words of a query: pieces between runs of white space, the first eight.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  for (const std::string_view word : split_white_space(query)) {
    if (words.size() == kMaxWords) break;
    words.emplace_back(word);
  }
  return words;
}

// A web page the side-car may report: an absolute http(s) address with a
// host and no credentials in it.
bool valid_search_url(const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxUrlBytes) return false;
  const std::optional<Url> url = url_parse(text);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return false;
  if (!url->host || url->host->empty()) return false;
  return url->username.empty() && url->password.empty();
}

// The host's local date now, "%Y-%m-%d".
std::string local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

}  // namespace

std::optional<std::string> search_history(const std::filesystem::path& brain_dir, std::string_view query, json& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  const std::vector<std::string> words = query_words(query);
  if (words.empty()) {
    out = json::array();
    return std::nullopt;
  }

  // The trigram index finds only words of three characters or more; shorter
  // ones need a scan of every turn.
  bool indexed = true;
  for (const std::string& word : words)
    if (scalar_count(word) < 3) indexed = false;
  Statement search;
  if (indexed) {
    if (auto failure = db.prepare(
            "SELECT snippet(turn_search,0,'','','…',36),snippet(turn_search,1,'','','…',36),t.at,t.time_note,s.pet "
            "FROM turn_search JOIN turns t ON t.id=turn_search.rowid JOIN sessions s ON s.id=t.session "
            "WHERE turn_search MATCH ?1 ORDER BY rank,t.id DESC LIMIT 5",
            search))
      return failure;
    const std::vector<std::string_view> views(words.begin(), words.end());
    search.bind_text(1, fts5_any_of(views));
  } else {
    if (auto failure = db.prepare(
            "SELECT t.question,t.answer,t.at,t.time_note,s.pet FROM turns t JOIN sessions s ON s.id=t.session "
            "JOIN json_each(?1) k ON instr(t.question,k.value)>0 OR instr(t.answer,k.value)>0 "
            "GROUP BY t.id ORDER BY count(*) DESC,t.id DESC LIMIT 5",
            search))
      return failure;
    search.bind_text(1, json(words).dump(-1, ' ', false, json::error_handler_t::replace));
  }

  json results = json::array();
  while (results.size() < kMaxResults) {
    bool has_row = false;
    if (auto failure = search.step(has_row)) return failure;
    if (!has_row) break;
    const ChatTurn turn = read_turn_row(search, 5);
    results.push_back({{"dateMs", turn.at},
                       {"pet", turn.pet},
                       {"question", std::string(first_scalars(turn.question, kResultChars))},
                       {"answer", std::string(first_scalars(turn.answer, kResultChars))}});
  }
  out = std::move(results);
  return std::nullopt;
}

std::optional<std::string> record_search_urls(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                              const std::vector<std::string>& urls) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  // One transaction, so a failure records none of the addresses.
  return transaction_deferred(db, [&]() -> std::optional<std::string> {
    Statement insert;
    if (auto failure = db.prepare("INSERT OR IGNORE INTO search_urls SELECT session,?2 FROM turns WHERE id=?1", insert))
      return failure;
    for (const std::string& url : urls) {
      insert.reset();
      insert.bind_int(1, turn_id).bind_text(2, url);
      if (auto failure = insert.run()) return failure;
    }
    return std::nullopt;
  });
}

std::optional<std::string> topic_search_urls(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                             std::vector<std::string>& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  Statement query;
  if (auto failure = db.prepare(
          "SELECT url FROM search_urls WHERE session=(SELECT session FROM turns WHERE id=?) ORDER BY rowid DESC LIMIT 500",
          query))
    return failure;
  query.bind_int(1, turn_id);
  std::vector<std::string> urls;
  for (;;) {
    bool has_row = false;
    if (auto failure = query.step(has_row)) return failure;
    if (!has_row) break;
    urls.push_back(query.column_text(0));
  }
  out = std::move(urls);
  return std::nullopt;
}

std::optional<std::string> use_daily_search(const std::filesystem::path& brain_dir, std::string_view day,
                                            std::uint64_t cap, bool& granted) {
  granted = false;
  if (cap == 0) return std::nullopt;
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  if (auto failure = db.exec("CREATE TABLE IF NOT EXISTS daily_search(day TEXT PRIMARY KEY, used INTEGER NOT NULL)"))
    return failure;
  // Check and count in one statement, so two requests at the last free
  // search cannot both be granted.
  Statement use;
  if (auto failure = db.prepare(
          "INSERT INTO daily_search VALUES(?1,1) ON CONFLICT(day) DO UPDATE SET used=used+1 WHERE used<?2", use))
    return failure;
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(cap, std::numeric_limits<std::int64_t>::max()));
  if (auto failure = use.bind_text(1, day).bind_int(2, limit).run()) return failure;
  granted = db.changes() == 1;
  return std::nullopt;
}

BrainResult host_search(HostContext& context, const json& params) {
  const auto query = params.find("query");
  if (query == params.end() || !query->is_string()) return BrainResult::failure("需要关键词");
  json results;
  if (auto failure = search_history(context.brain_dir, query->get_ref<const std::string&>(), results))
    return BrainResult::failure(std::move(*failure));
  return BrainResult::success(std::move(results));
}

BrainResult host_web_results(HostContext& context, const json& params, std::optional<std::int64_t> turn_id) {
  const auto urls = params.find("urls");
  if (urls == params.end() || !urls->is_array() || urls->size() > kMaxUrls)
    return BrainResult::failure("无效搜索结果");
  std::vector<std::string> texts;
  for (const json& url : *urls) {
    if (!valid_search_url(url)) return BrainResult::failure("无效搜索结果");
    texts.push_back(url.get<std::string>());
  }
  if (!turn_id) return BrainResult::failure("没有当前话题");
  if (auto failure = record_search_urls(context.brain_dir, *turn_id, texts))
    return BrainResult::failure(std::move(*failure));
  return BrainResult::success(nullptr);
}

BrainResult host_reserve_search(HostContext& context) {
  bool granted = false;
  if (auto failure = use_daily_search(context.brain_dir, local_today(), context.search_daily_limit.load(), granted))
    return BrainResult::failure(std::move(*failure));
  return BrainResult::success(granted);
}

}  // namespace tovel
