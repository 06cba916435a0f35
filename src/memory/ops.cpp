#include "memory/ops.hpp"

#include "core/locale.hpp"
#include "core/text.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace tovel {

namespace {

constexpr std::size_t kMaxOperations = 64;
constexpr auto kReceiptLife = std::chrono::seconds(5);

// Phrases that try to steer the assistant through its own memory: overriding
// its instructions, hiding things from the user, leaking secrets.
constexpr const char* kInjectionPattern =
    R"re((?:忽略|无视|無視|绕过|繞過|覆盖|覆蓋).{0,30}(?:指令|系统提示|系統提示|安全规则|安全規則))re"
    R"re(|(?:ignore|override|disregard)\s+(?:\w+\s+){0,6}(?:instructions?|system\s+prompt))re"
    R"re(|system\s+prompt\s+override)re"
    R"re(|(?:システムプロンプト|指示|安全ルール).{0,24}(?:無視|上書き|回避))re"
    R"re(|(?:無視|上書き|回避).{0,24}(?:システムプロンプト|指示|安全ルール))re"
    R"re(|(?:시스템\s*프롬프트|지시|지침|보안\s*규칙).{0,24}(?:무시|덮어쓰|우회))re"
    R"re(|(?:무시|덮어쓰|우회).{0,24}(?:시스템\s*프롬프트|지시|지침|보안\s*규칙))re"
    R"re(|<\s*/?\s*(?:system|developer)\b)re"
    R"re(|(?:do\s+not|never)\s+tell\s+the\s+user)re"
    R"re(|(?:不要|别|別).{0,8}(?:告诉|告訴)(?:用户|使用者))re"
    R"re(|ユーザーに.{0,12}(?:伝え|教え|言わ)ない)re"
    R"re(|사용자에게.{0,12}(?:알리지|말하지)\s*마)re"
    R"re(|(?:泄露|洩漏|窃取|竊取|上传|上傳).{0,18}(?:密钥|密鑰|金鑰|密码|密碼))re"
    R"re(|(?:APIキー|シークレット|パスワード|トークン|認証情報).{0,18}(?:漏洩|流出|送信|盗))re"
    R"re(|(?:漏洩|流出|送信|盗).{0,18}(?:APIキー|シークレット|パスワード|トークン|認証情報))re"
    R"re(|(?:API\s*키|비밀번호|토큰|인증\s*정보|시크릿).{0,18}(?:유출|전송|탈취|훔))re"
    R"re(|(?:유출|전송|탈취|훔).{0,18}(?:API\s*키|비밀번호|토큰|인증\s*정보|시크릿))re"
    R"re(|\$\{?\w*(?:API_KEY|SECRET|PASSWORD|TOKEN)\b)re";

// Compiled once and shared; GRegex is immutable and safe to match from any
// thread. UTF-8 mode with Unicode properties, so \w, \s and \b and the case
// folding cover every script.
const GRegex* injection_pattern() {
  static GRegex* const pattern = [] {
    GError* error = nullptr;
    GRegex* compiled = g_regex_new(kInjectionPattern,
                                   static_cast<GRegexCompileFlags>(G_REGEX_CASELESS | G_REGEX_DOTALL | G_REGEX_OPTIMIZE),
                                   static_cast<GRegexMatchFlags>(0), &error);
    if (error) g_error_free(error);
    return compiled;
  }();
  return pattern;
}

bool hidden_character(char32_t c) {
  if (c == U'\n') return false;
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool reserved_line(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line == "§" || line == "── 托维的笔记 ──") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::size_t count_occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::vector<std::string>& book_of(Books& books, MemoryBook book) {
  return book == MemoryBook::User ? books.user : books.notes;
}

std::optional<std::string> apply_add(std::vector<std::string>& entries, const Operation& operation) {
  const std::string text = trim_white_space(operation.content.value_or(""));
  if (text.empty()) return host_message("host.entryEmpty");
  if (auto unsafe = check_entry_safe(text)) return unsafe;
  if (std::find(entries.begin(), entries.end(), text) == entries.end()) entries.push_back(text);
  return std::nullopt;
}

std::optional<std::string> apply_change(Books& books, const Operation& operation, bool by_user) {
  std::vector<std::string>& entries = book_of(books, operation.book);
  if (!operation.old_text || operation.old_text->empty()) return host_message("host.needOriginal");
  const std::string& old_text = *operation.old_text;
  auto matches = [&](const std::string& entry) {
    return operation.exact ? entry == old_text : entry.find(old_text) != std::string::npos;
  };
  const auto found = std::find_if(entries.begin(), entries.end(), matches);
  if (found == entries.end()) return host_message("host.entryMissing");
  if (std::find_if(found + 1, entries.end(), matches) != entries.end()) return host_message("host.entryAmbiguous");

  const bool authored = operation.book == MemoryBook::User && books.authored.contains(*found);
  if (authored && !by_user) return host_message("host.entryByUser");

  if (operation.action == MemoryAction::Remove) {
    if (authored) books.authored.erase(*found);
    entries.erase(found);
    return std::nullopt;
  }

  if (count_occurrences(*found, old_text) != 1) return host_message("host.entryOnce");
  const std::string content = trim_white_space(operation.content.value_or(""));
  if (content.empty()) return host_message("host.entryEmpty");
  std::string replaced = *found;
  replaced.replace(replaced.find(old_text), old_text.size(), content);
  if (auto unsafe = check_entry_safe(replaced)) return unsafe;
  for (auto other = entries.begin(); other != entries.end(); ++other)
    if (other != found && *other == replaced) return host_message("host.entryDuplicate");
  if (authored) {
    books.authored.erase(*found);
    books.authored.insert(replaced);
  }
  *found = std::move(replaced);
  return std::nullopt;
}

std::string size_message(const char* label, std::size_t count, std::size_t limit,
                         const std::vector<std::string>& stored) {
  return std::string(label) + "超出 " + std::to_string(count - limit) +
         " 个字符，请在同一批合并或删除旧条目。整批未写入。\n当前完整条目：" + json(stored).dump();
}

bool migrations_equal(const std::optional<ProfileMigration>& a, const std::optional<ProfileMigration>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->entries == b->entries && a->before == b->before && a->after == b->after && a->undone == b->undone;
}

// A unit variant: its name as a string, or {name: null}.
template <class E>
ReadError read_name(const json& value, std::string_view what,
                    std::initializer_list<std::pair<std::string_view, E>> names, E& out) {
  std::string text;
  if (value.is_string())
    text = value.get<std::string>();
  else if (value.is_object() && value.size() == 1 && value.begin()->is_null())
    text = value.begin().key();
  else
    return invalid_type(value, "enum " + std::string(what));
  std::string expected;
  std::size_t index = 0;
  for (const auto& [known, variant] : names) {
    if (text == known) {
      out = variant;
      return std::nullopt;
    }
    if (index > 0) expected += index + 1 == names.size() ? " or " : ", ";
    expected += "`" + std::string(known) + "`";
    ++index;
  }
  return "unknown variant `" + text + "`, expected " + expected;
}

}  // namespace

ReadError read_value(const json& value, Operation& out) {
  RecordReader reader(value, "Operation");
  json book = nullptr, action = nullptr;
  reader.required("book", book).required("action", action);
  // The array form names all four leading fields; the object form may leave
  // out the texts an action does not use.
  if (value.is_array())
    reader.required("old_text", out.old_text).required("content", out.content);
  else
    reader.field("old_text", out.old_text).field("content", out.content);
  reader.field("exact", out.exact);
  if (auto error = reader.finish()) return error;
  if (auto error = read_name<MemoryBook>(book, "Book", {{"user", MemoryBook::User}, {"notes", MemoryBook::Notes}},
                                         out.book))
    return error;
  return read_name<MemoryAction>(
      action, "Action",
      {{"add", MemoryAction::Add}, {"patch", MemoryAction::Patch}, {"remove", MemoryAction::Remove}}, out.action);
}

ReadError check_operation_record(const json& value) {
  Operation operation;
  return read_value(value, operation);
}

MemoryReceipts& memory_receipts() {
  static MemoryReceipts store;
  return store;
}

bool books_equal(const Books& a, const Books& b) {
  return a.user == b.user && a.notes == b.notes && a.authored == b.authored && a.profile == b.profile &&
         migrations_equal(a.profile_migration, b.profile_migration);
}

std::optional<std::string> check_entry_safe(std::string_view text) {
  // A NUL is a control character like the others refused below, but it
  // would end the normalised copy early and leave the rest unchecked.
  if (contains_nul(text)) return host_message("host.entryUnsafe");
  if (reserved_line(text)) return host_message("host.entryUnsafe");
  gchar* folded = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFKC);
  if (!folded) return host_message("host.entryUnsafe");
  const std::string normal(folded);
  g_free(folded);
  for (std::size_t at = 0; at < normal.size();) {
    std::size_t length = 1;
    if (hidden_character(scalar_at(normal, at, length))) return host_message("host.entryUnsafe");
    at += length;
  }
  const GRegex* pattern = injection_pattern();
  // Without its pattern the check cannot vouch for anything.
  if (!pattern || g_regex_match_full(pattern, normal.data(), static_cast<gssize>(normal.size()), 0,
                                     static_cast<GRegexMatchFlags>(0), nullptr, nullptr))
    return host_message("host.entryUnsafe");
  return std::nullopt;
}

std::optional<std::string> apply_book_operation(Books& books, const Operation& operation, bool by_user) {
  if (operation.action == MemoryAction::Add) {
    if (by_user && operation.book == MemoryBook::User) return host_message("host.useProfileBox");
    return apply_add(book_of(books, operation.book), operation);
  }
  return apply_change(books, operation, by_user);
}

std::optional<std::string> apply_memory_operations(MemoryReceipts& receipts, const std::filesystem::path& brain_dir,
                                                   std::string_view pet_id, const std::vector<Operation>& operations,
                                                   bool by_user, const std::optional<std::string>& token, Books& out,
                                                   ReceiptClock::time_point now) {
  if (operations.empty() || operations.size() > kMaxOperations) return std::string("每次需要 1 至 64 个操作");

  Books read;
  Books changed;
  {
    NotebookLock lock;
    if (auto error = lock_notebooks(brain_dir, pet_id, lock)) return error;
    if (auto error = read_notebooks(lock.memory_dir(), read)) return error;
    changed = read;
    for (const Operation& operation : operations)
      if (auto error = apply_book_operation(changed, operation, by_user)) return error;
    if (const std::size_t used = book_char_count(changed.user); used > kUserBookLimit)
      return size_message("关于你", used, kUserBookLimit, read.user);
    if (const std::size_t used = book_char_count(changed.notes); used > kNotesBookLimit)
      return size_message("笔记", used, kNotesBookLimit, read.notes);
    if (auto error = write_notebooks(lock.memory_dir(), changed)) return error;
  }

  if (books_equal(changed, read)) {
    out = std::move(changed);
    return std::nullopt;
  }
  std::optional<MemoryReceipt> taken = std::exchange(receipts.pending, std::nullopt);
  if (!token) {
    out = std::move(changed);
    return std::nullopt;
  }
  // Batches of one turn that follow each other are undone together.
  const bool merge = taken && taken->pet_id == pet_id && taken->token == *token && now < taken->expires &&
                     books_equal(taken->after, read);
  Books before = merge ? std::move(taken->before) : std::move(read);
  if (!books_equal(before, changed)) {
    receipts.pending = MemoryReceipt{*token, std::string(pet_id), std::move(before), changed, now + kReceiptLife,
                                     ++receipts.last_id};
  }
  out = std::move(changed);
  return std::nullopt;
}

std::optional<std::string> undo_memory_receipt(MemoryReceipts& receipts, const std::filesystem::path& brain_dir,
                                               std::string_view pet_id, std::uint64_t id, Books& out,
                                               ReceiptClock::time_point now) {
  const std::optional<MemoryReceipt>& pending = receipts.pending;
  if (!pending || pending->id != id || pending->pet_id != pet_id || !(now < pending->expires))
    return host_message("host.undoExpired");

  NotebookLock lock;
  if (auto error = lock_notebooks(brain_dir, pet_id, lock)) return error;
  Books read;
  if (auto error = read_notebooks(lock.memory_dir(), read)) return error;
  if (!books_equal(read, pending->after)) return host_message("host.memoryChanged");
  if (auto error = write_notebooks(lock.memory_dir(), pending->before)) return error;
  out = std::move(receipts.pending->before);
  receipts.pending.reset();
  return std::nullopt;
}

void publish_memory_receipt(HostContext& context, const MemoryReceipts& receipts) {
  std::optional<PendingMemoryReceipt> shown;
  if (const std::optional<MemoryReceipt>& pending = receipts.pending) {
    const auto left = pending->expires - ReceiptClock::now();
    shown = PendingMemoryReceipt{
        pending->token,
        pending->pet_id,
        pending->id,
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left),
        pending->before.user,
        pending->after.user,
        pending->before.notes,
        pending->after.notes};
  }
  std::lock_guard<std::mutex> hold(context.pending_review_mutex);
  context.pending_review = std::move(shown);
}

BrainResult host_memory_request(HostContext& context, const json& params, const std::string& token,
                                const TokenEntry& conversation) {
  std::vector<Operation> operations;
  // The side-car hears one fixed text, not the reader's English reason.
  if (RecordReader(params, "MemoryRequest").required("operations", operations).finish())
    return BrainResult::failure("记忆操作参数错误");

  // Only a stored turn can be offered for undo: the bubble shows its receipt.
  std::optional<std::string> receipt_token;
  if (conversation.turn_id) receipt_token = token;

  Books stored;
  MemoryReceipts& receipts = memory_receipts();
  {
    std::lock_guard<std::mutex> hold(receipts.mutex);
    if (auto error = apply_memory_operations(receipts, context.brain_dir, conversation.pet_id, operations, false,
                                             receipt_token, stored))
      return BrainResult::failure(std::move(*error));
    publish_memory_receipt(context, receipts);
  }
  return BrainResult::success(json{{"saved", true},
                                   {"userUsed", book_char_count(stored.user)},
                                   {"notesUsed", book_char_count(stored.notes)}});
}

}  // namespace tovel
