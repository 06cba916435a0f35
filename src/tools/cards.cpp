#include "tools/cards.hpp"

#include "core/fd.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The host's copy is the one every check uses; the hub page
// (web/src/tools/catalog.ts) and the agents' skill package
// (skills/find-pet-tool/catalog.json) carry the same rows.
constexpr const char* kCatalogueText = R"JSON([
  {
    "id": "ms-learn",
    "name": "微软使用指南",
    "use": "查微软产品和服务的官方说明。",
    "url": "https://learn.microsoft.com/api/mcp",
    "data": "查询词发给微软。",
    "auth": "none",
    "site": "https://learn.microsoft.com/training/support/mcp",
    "tools": ["microsoft_docs_search"]
  },
  {
    "id": "data-fr",
    "name": "法国公共数据",
    "use": "找人口、交通和城市等公开数据集。",
    "url": "https://mcp.data.gouv.fr/mcp",
    "data": "数据主题和筛选条件发给法国公共数据平台。",
    "auth": "none",
    "site": "https://www.data.gouv.fr/",
    "tools": ["search_datasets"]
  },
  {
    "id": "arca-papers",
    "name": "生命科学论文",
    "use": "按主题找公开论文。",
    "url": "https://mcp.arca.bio/mcp",
    "data": "论文主题和检索词发给 Arca，不需要提供个人病历。",
    "auth": "none",
    "site": "https://arca.bio/",
    "tools": ["search_papers"]
  },
  {
    "id": "deepwiki",
    "name": "开源软件问答",
    "use": "了解某个公开软件怎么用。",
    "url": "https://mcp.deepwiki.com/mcp",
    "data": "公开仓库名和问题发给 Cognition 的 DeepWiki。",
    "auth": "none",
    "site": "https://docs.devin.ai/work-with-devin/deepwiki-mcp",
    "tools": ["ask_question"]
  },
  {
    "id": "tavily",
    "name": "网页资料检索",
    "use": "按主题找公开网页和摘要。",
    "url": "https://mcp.tavily.com/mcp/",
    "data": "搜索词和筛选条件发给 Tavily。",
    "auth": "bearer",
    "site": "https://docs.tavily.com/documentation/mcp",
    "tools": ["tavily-search", "tavily_search"]
  }
])JSON";

constexpr const char* kCardSchema =
    "CREATE TABLE IF NOT EXISTS proposals("
    "ticket TEXT PRIMARY KEY, id TEXT NOT NULL, reason TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'received');"
    "CREATE TABLE IF NOT EXISTS tools(id TEXT PRIMARY KEY, enabled INTEGER NOT NULL);";

constexpr std::size_t kMaxCardBytes = 2048;
constexpr std::size_t kMaxReasonChars = 100;

bool is_ticket(std::string_view name) {
  constexpr std::string_view prefix = "tool-";
  if (name.size() != prefix.size() + 32 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!g_ascii_isxdigit(c)) return false;
  return true;
}

// Entries of the open folder `dir`, "." and ".." not counted; nothing when
// it cannot be listed.
std::optional<std::size_t> count_entries(int dir) {
  const int copy = ::dup(dir);
  if (copy < 0) return std::nullopt;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return std::nullopt;
  }
  std::size_t count = 0;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  const bool failed = errno != 0;
  ::closedir(listing);
  if (failed) return std::nullopt;
  return count;
}

// The bytes of tool.json in the open folder `dir`, through no link and never
// waiting on a pipe; the refusal otherwise.
std::optional<std::string> read_card_file(int dir, std::string& out) {
  Fd file(::openat(dir, "tool.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0)
    return host_message(errno == ELOOP ? "host.cardOneFile" : "host.cardUnreadable");
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return host_message("host.cardUnreadable");
  if (!S_ISREG(info.st_mode)) return host_message("host.cardOneFile");
  out.clear();
  char buffer[kMaxCardBytes + 1];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return host_message("host.cardUnreadable");
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    // A file that grew since it was measured is still too large.
    if (out.size() > kMaxCardBytes) return host_message("host.cardOneFile");
  }
  return std::nullopt;
}

// These readers sit beside the shared ones instead of hiding them: a plain
// value read anywhere in this namespace still finds those.
using tovel::read_value;

struct Proposal {
  std::string id;
  std::string reason;
};

ReadError read_value(const json& value, Proposal& out) {
  return RecordReader(value, "Proposal", RecordReader::Unknown::Refuse)
      .required("id", out.id)
      .required("reason", out.reason)
      .finish();
}

// The Alphabetic property as far as GLib knows it: the letters of every
// script and the letter-like numbers (Roman numerals, 〇).
bool is_alphabetic(char32_t c) {
  const gunichar u = static_cast<gunichar>(c);
  return g_unichar_isalpha(u) || g_unichar_type(u) == G_UNICODE_LETTER_NUMBER;
}

bool is_reason_mark(char32_t c) {
  switch (c) {
    case U' ': case U'，': case U'。': case U'、': case U'！': case U'？': case U',':
    case U'.': case U'!': case U'?': case U'\'': case U'-': case U'ー': case U'・':
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<json>& builtin_tool_catalogue() {
  static const std::vector<json> rows = [] {
    json parsed;
    if (parse_json(kCatalogueText, parsed) || !parsed.is_array()) {
      std::fputs("built-in tool catalogue\n", stderr);
      std::abort();
    }
    return parsed.get<std::vector<json>>();
  }();
  return rows;
}

std::optional<std::string> catalog_entry(std::string_view id, const json*& out) {
  for (const json& row : builtin_tool_catalogue()) {
    if (row.at("id").get_ref<const std::string&>() == id) {
      out = &row;
      return std::nullopt;
    }
  }
  return host_message("host.toolNotListed");
}

std::optional<std::string> open_tool_cards_db(const fs::path& data_dir, Database& out) {
  DatabaseOptions options;
  options.wal = false;
  options.busy_timeout_ms = 3000;
  options.schema = kCardSchema;
  return open_database(data_dir / "tool-cards.sqlite3", out, options);
}

std::optional<std::string> tool_enabled(const fs::path& data_dir, std::string_view id, bool& out) {
  Database db;
  if (auto error = open_tool_cards_db(data_dir, db)) return error;
  Statement select;
  if (auto error = db.prepare("SELECT enabled FROM tools WHERE id=?", select)) return error;
  select.bind_text(1, id);
  bool has_row = false;
  if (auto error = select.step(has_row)) return error;
  out = has_row && select.column_int(0) != 0;
  return std::nullopt;
}

std::optional<std::string> receive_tool_card(const fs::path& data_dir, const fs::path& folder, std::string_view name,
                                             std::string& id) {
  if (!is_ticket(name)) return host_message("host.cardId");

  struct stat card {};
  if (::lstat((folder / "tool.json").c_str(), &card) != 0) return host_message("host.cardMissing");
  struct stat self {};
  if (::lstat(folder.c_str(), &self) != 0 || S_ISLNK(self.st_mode)) return host_message("host.cardOneFile");
  if (S_ISLNK(card.st_mode) || S_ISDIR(card.st_mode) || card.st_size > static_cast<off_t>(kMaxCardBytes))
    return host_message("host.cardOneFile");

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return host_message(errno == ELOOP ? "host.cardOneFile" : "host.cardUnreadable");
  const std::optional<std::size_t> entries = count_entries(dir.fd);
  if (!entries) return host_message("host.cardUnreadable");
  if (*entries != 1) return host_message("host.cardOneFile");

  std::string bytes;
  if (auto refusal = read_card_file(dir.fd, bytes)) return refusal;
  json value;
  Proposal proposal;
  if (parse_json(bytes, value) || read_value(value, proposal)) return host_message("host.cardFields");

  const json* row = nullptr;
  if (auto error = catalog_entry(proposal.id, row)) return error;
  if (!is_plain_reason(proposal.reason)) return host_message("host.reasonPlain");

  Database db;
  if (auto error = open_tool_cards_db(data_dir, db)) return error;
  Statement insert;
  if (auto error = db.prepare("INSERT OR IGNORE INTO proposals(ticket,id,reason) VALUES(?,?,?)", insert))
    return error;
  insert.bind_text(1, name).bind_text(2, proposal.id).bind_text(3, proposal.reason);
  if (auto error = insert.run()) return error;
  id = proposal.id;
  return std::nullopt;
}

bool is_plain_reason(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  if (trimmed.empty() || scalar_count(trimmed) > kMaxReasonChars) return false;
  for (std::size_t at = 0; at < trimmed.size();) {
    std::size_t length = 0;
    const char32_t c = scalar_at(trimmed, at, length);
    if (!is_alphabetic(c) && !is_reason_mark(c)) return false;
    at += length;
  }
  // One sentence: its closing marks may be a run, but no full stop before it.
  std::string_view body = trimmed;
  while (!body.empty() && (body.back() == '.' || body.back() == '!' || body.back() == '?')) body.remove_suffix(1);
  return body.find('.') == std::string_view::npos;
}

ordered_json tool_card_answer(std::string_view id, std::string_view status, std::string_view ticket) {
  return ordered_json{{"id", id}, {"kind", "tool"}, {"status", status}, {"ticket", ticket}};
}

std::optional<std::string> write_tool_decision(const fs::path& data_dir, std::string_view id, std::string_view status,
                                               std::string_view ticket) {
  const fs::path file = data_dir / "inbox" / (".decision-" + std::string(ticket) + ".json");
  return write_json_atomic(file, tool_card_answer(id, status, ticket));
}

}  // namespace tovel
