#include "brain/api_keys.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "platform/credentials.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyMaxBytes = 8192;
constexpr const char* kIndexFile = "credentials.json";

constexpr const char* kReadBackFailed = "Key 写入后核对失败，原配置保留";
constexpr const char* kClockInvalid = "系统时间无效";
constexpr const char* kRefMismatch = "Key 与当前服务地址不匹配";
constexpr const char* kIndexUnreadable = "读取凭据索引失败";
constexpr const char* kIndexDamaged = "凭据索引损坏";
constexpr const char* kIndexCreateFailed = "创建凭据索引失败";
constexpr const char* kIndexEncodeFailed = "凭据索引编码失败";
constexpr const char* kIndexWriteFailed = "写入凭据索引失败";
constexpr const char* kIndexSaveFailed = "保存凭据索引失败";
constexpr const char* kRecordMissing = "缺少凭据索引";
constexpr const char* kVersionMissing = "缺少凭据版本";
constexpr const char* kForeignAccount = "凭据索引的地址不符";

// Makes every account name of the process differ, even within one nanosecond.
std::atomic<std::uint64_t> account_counter{0};

// Decodes one UTF-8 sequence at `at`, moving past it; false on a byte
// sequence that is not UTF-8 (overlong forms and surrogates included).
bool next_code_point(std::string_view text, std::size_t& at, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t value, minimum;
  if (lead < 0x80) {
    out = lead;
    ++at;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (at + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  at += length;
  return true;
}

bool valid_text(std::string_view text) {
  char32_t ignored;
  for (std::size_t at = 0; at < text.size();)
    if (!next_code_point(text, at, ignored)) return false;
  return true;
}

// The characters with the Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool account_belongs_to(std::string_view account, std::string_view print) {
  if (!account.starts_with(print)) return false;
  return account.size() == print.size() || account[print.size()] == '/';
}

bool is_version_of(std::string_view ref, std::string_view print) {
  return ref.size() > print.size() && account_belongs_to(ref, print);
}

bool listed(const std::vector<std::string>& accounts, std::string_view account) {
  for (const std::string& each : accounts)
    if (each == account) return true;
  return false;
}

// "<print>/<time, 39 digits>-<process id>-<counter>".
std::string new_account(std::string_view print, std::uint64_t nanos) {
  char time_digits[40];
  std::snprintf(time_digits, sizeof time_digits, "%039llu", static_cast<unsigned long long>(nanos));
  return std::string(print) + "/" + time_digits + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(account_counter.fetch_add(1));
}

// The whole file; `missing` is set when it does not exist.
KeyError read_index_file(const fs::path& path, std::string& out, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::nullopt;
    }
    return kIndexUnreadable;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return kIndexUnreadable;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::nullopt;
}


std::string index_text(const CredentialIndex& index) {
  ordered_json records = ordered_json::object();
  for (const auto& [print, record] : index.records) {
    ordered_json item = ordered_json::object();
    item["pending"] = record.pending;
    item["retained"] = record.retained ? ordered_json(*record.retained) : ordered_json(nullptr);
    item["saved_at"] = record.saved_at;
    item["accounts"] = record.accounts;
    item["draft"] = ordered_json(record.draft);  // keeps the draft's sorted key order
    records[print] = std::move(item);
  }
  ordered_json file = ordered_json::object();
  file["records"] = std::move(records);
  return file.dump();
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// The readers of the index file; found by the map and optional readers
// through argument-dependent lookup, so they live in this namespace.
ReadError read_value(const json& value, CredentialRecord& out) {
  return RecordReader(value, "CredentialRecord")
      .field("pending", out.pending)
      .field("retained", out.retained)
      .field("saved_at", out.saved_at)
      .field("accounts", out.accounts)
      .field("draft", out.draft)
      .finish();
}

ReadError read_value(const json& value, CredentialIndex& out) {
  return RecordReader(value, "CredentialIndex").field("records", out.records).finish();
}

KeyError key_text_check(std::string_view text, std::string& out) {
  // Find the first and the last character that is not white space.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    char32_t c;
    if (!next_code_point(text, at, c)) return host_message("host.validKey");
    if (white_space(c)) continue;
    if (begin == text.size()) begin = start;
    end = at;
  }
  if (begin >= end) return host_message("host.validKey");
  const std::string_view key = text.substr(begin, end - begin);
  if (key.size() > kKeyMaxBytes) return host_message("host.validKey");
  for (std::size_t at = 0; at < key.size();) {
    char32_t c;
    next_code_point(key, at, c);
    if (control_character(c)) return host_message("host.validKey");
  }
  out.assign(key);
  return std::nullopt;
}

KeyError model_key_read(std::string_view account, std::optional<std::string>& out) {
  CredentialLookup found = credential_read(kKeyService, account);
  if (found.error) return host_message(found.error->unavailable ? "host.keychainOff" : "host.keychainRead");
  out = std::move(found.secret);
  return std::nullopt;
}

KeyError model_key_save(std::string_view account, std::string_view key) {
  if (auto error = credential_write(kKeyService, account, key))
    return host_message(error->unavailable ? "host.keychainOff" : "host.keySave");
  return std::nullopt;
}

KeyError model_key_clear(std::string_view account) {
  if (auto error = credential_delete(kKeyService, account))
    return host_message(error->unavailable ? "host.keychainOff" : "host.keyClear");
  return std::nullopt;
}

KeyError credentials_index_read(const fs::path& folder, CredentialIndex& out) {
  out = {};
  std::string text;
  bool missing = false;
  if (auto error = read_index_file(folder / kIndexFile, text, missing)) return error;
  if (missing) return std::nullopt;
  if (!valid_text(text)) return kIndexUnreadable;
  json value;
  if (parse_json(text, value)) return kIndexDamaged;
  CredentialIndex index;
  if (read_value(value, index)) return kIndexDamaged;
  out = std::move(index);
  return std::nullopt;
}

KeyError credentials_index_write(const fs::path& folder, const CredentialIndex& index) {
  fs::path temp;
  int fd = -1;
  if (create_temp_file(folder, fd, temp)) return kIndexCreateFailed;

  std::string text;
  try {
    text = index_text(index);
  } catch (const nlohmann::json::exception&) {
    ::close(fd);
    ::unlink(temp.c_str());
    return kIndexEncodeFailed;
  }
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temp.c_str());
    return kIndexWriteFailed;
  }
  if (::rename(temp.c_str(), (folder / kIndexFile).c_str()) != 0) {
    ::unlink(temp.c_str());
    return kIndexSaveFailed;
  }
  return std::nullopt;
}

KeyError credentials_index_lookup(const fs::path& folder, std::string_view print, std::optional<std::string>& out) {
  out.reset();
  CredentialIndex index;
  if (auto error = credentials_index_read(folder, index)) return error;
  auto found = index.records.find(std::string(print));
  if (found != index.records.end()) out = found->second.pending;
  return std::nullopt;
}

KeyError credentials_last_draft(const fs::path& folder, std::string_view service, std::optional<json>& out) {
  out.reset();
  CredentialIndex index;
  if (auto error = credentials_index_read(folder, index)) return error;
  const CredentialRecord* newest = nullptr;
  // Records come in byte order of their prints, so ">=" lets the last print
  // win among equal times.
  for (const auto& [print, record] : index.records) {
    const json& draft = record.draft;
    if (!draft.is_object()) continue;
    auto named = draft.find("service");
    if (named == draft.end() || !named->is_string() || named->get_ref<const std::string&>() != service) continue;
    if (!newest || record.saved_at >= newest->saved_at) newest = &record;
  }
  if (newest) out = newest->draft;
  return std::nullopt;
}

KeyError credentials_key_known(const fs::path& folder, std::string_view print, bool& out) {
  out = false;
  CredentialIndex index;
  if (auto error = credentials_index_read(folder, index)) return error;
  if (index.records.contains(std::string(print))) {
    out = true;
    return std::nullopt;
  }
  std::optional<std::string> key;
  if (auto error = model_key_read(print, key)) return error;
  out = key.has_value();
  return std::nullopt;
}

KeyError model_key_for_address(std::string_view print, std::string_view credential_ref, std::string& out) {
  out.clear();
  if (credential_ref == "none") return std::nullopt;
  std::string_view account = print;
  if (!credential_ref.empty()) {
    if (!is_version_of(credential_ref, print)) return kRefMismatch;
    account = credential_ref;
  }
  std::optional<std::string> key;
  if (auto error = model_key_read(account, key)) return error;
  if (key) out = std::move(*key);
  return std::nullopt;
}

KeyError model_key_store(const fs::path& folder, std::string_view print, std::string_view key_text,
                         const json& draft, const AccountSet& in_use, std::string& account) {
  std::string key;
  if (auto error = key_text_check(key_text, key)) return error;
  CredentialIndex index;
  if (auto error = credentials_index_read(folder, index)) return error;

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) return kClockInvalid;
  const auto saved_at = static_cast<std::uint64_t>(nanos);

  const std::string made = new_account(print, saved_at);
  if (auto error = model_key_save(made, key)) return error;
  std::optional<std::string> read_back;
  if (model_key_read(made, read_back) || read_back != key) {
    model_key_clear(made);  // the store is already failing; nothing more to do if this fails too
    return kReadBackFailed;
  }

  CredentialRecord& record = index.records[std::string(print)];
  if (!record.retained) record.retained = record.accounts;
  record.pending = made;
  record.saved_at = saved_at;
  record.accounts.push_back(made);
  record.draft = draft;
  if (auto error = credentials_index_write(folder, index)) {
    model_key_clear(made);
    return error;
  }
  credentials_index_update(folder, print, index, in_use);
  account = made;
  return std::nullopt;
}

void credentials_index_update(const fs::path& folder, std::string_view print, CredentialIndex& index,
                              const AccountSet& in_use) {
  auto found = index.records.find(std::string(print));
  if (found == index.records.end()) return;
  CredentialRecord& record = found->second;

  AccountSet keep = in_use;
  keep.insert(record.pending);
  for (const std::string& account : record.retained ? *record.retained : record.accounts) keep.insert(account);

  std::vector<std::string> left;
  for (std::string& account : record.accounts) {
    // A failed deletion keeps the account listed, so the next pruning tries again.
    if (keep.contains(account) || !account_belongs_to(account, print) || model_key_clear(account))
      left.push_back(std::move(account));
  }
  record.accounts = std::move(left);
  credentials_index_write(folder, index);
}

KeyError credential_account_check(const fs::path& folder, std::string_view print, std::string_view credential_ref,
                                  const AccountSet& in_use) {
  if (credential_ref.empty() || credential_ref == "none") return std::nullopt;
  if (!is_version_of(credential_ref, print)) return kRefMismatch;
  CredentialIndex index;
  if (auto error = credentials_index_read(folder, index)) return error;
  auto found = index.records.find(std::string(print));
  if (found == index.records.end()) return kRecordMissing;
  CredentialRecord& record = found->second;
  if (!listed(record.accounts, credential_ref)) return kVersionMissing;

  record.retained = std::vector<std::string>{std::string(credential_ref)};
  // Listing the legacy account lets the pruning delete it.
  if (!listed(record.accounts, print)) record.accounts.emplace_back(print);
  if (auto error = credentials_index_write(folder, index)) return error;
  credentials_index_update(folder, print, index, in_use);
  return std::nullopt;
}

KeyError credentials_retain(const fs::path& folder, const AccountSet& in_use) {
  CredentialIndex index;
  if (auto error = credentials_index_read(folder, index)) return error;
  bool changed = false;
  for (auto& [print, record] : index.records) {
    if (!record.retained) continue;
    for (const std::string& account : in_use) {
      if (!account_belongs_to(account, print) || listed(*record.retained, account)) continue;
      record.retained->push_back(account);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return credentials_index_write(folder, index);
}

KeyError model_key_forget(const fs::path& folder, std::string_view print) {
  CredentialIndex index;
  if (auto error = credentials_index_read(folder, index)) return error;
  auto found = index.records.find(std::string(print));
  if (found != index.records.end()) {
    for (const std::string& account : found->second.accounts) {
      if (!account_belongs_to(account, print)) return kForeignAccount;
      if (auto error = model_key_clear(account)) return error;
    }
    index.records.erase(found);
  }
  if (auto error = model_key_clear(print)) return error;
  return credentials_index_write(folder, index);
}

}  // namespace tovel
