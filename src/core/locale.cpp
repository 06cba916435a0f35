#include "core/locale.hpp"
#include "core/assets.hpp"

#include <nlohmann/json.hpp>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <unordered_map>

namespace tovel {

// Defined by the source that the build generates from apps/shared/locales/.
struct LocaleFile {
  std::string_view name;
  std::string_view text;
};
std::span<const LocaleFile> locale_files();

namespace {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using LocaleTable = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Index into locales of the current language; a plain word, read without
// ordering, so a message built during a change may come out in either language.
std::atomic<size_t> g_current{0};

// The built-in data is checked by the build; reaching this means a broken
// build, and there is nothing sensible to run on.
[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

const LocaleFile* find_file(std::string_view name) {
  for (const LocaleFile& f : locale_files())
    if (f.name == name) return &f;
  return nullptr;
}

Registry parse_registry() {
  const LocaleFile* file = find_file("registry.json");
  if (!file) die("valid apps/shared/locales/registry.json: the file is not built in");
  try {
    // parse() refuses anything but white space after the closing brace.
    const auto doc = nlohmann::json::parse(file->text);
    Registry reg;
    reg.defaultId = doc.at("default").get<std::string>();
    reg.systemFallback = doc.at("systemFallback").get<std::string>();
    for (const auto& e : doc.at("locales")) {
      LocaleEntry entry;
      entry.id = e.at("id").get<std::string>();
      entry.htmlLang = e.at("htmlLang").get<std::string>();
      entry.dateLocale = e.at("dateLocale").get<std::string>();
      entry.hour12 = e.at("hour12").get<bool>();
      entry.matchTags = e.at("matchTags").get<std::vector<std::string>>();
      entry.fallback = e.at("fallback").get<std::vector<std::string>>();
      reg.locales.push_back(std::move(entry));
    }
    release_built_in();
    return reg;
  } catch (const nlohmann::json::exception& e) {
    die(std::string("valid apps/shared/locales/registry.json: ") + e.what());
  }
}

// The table of one registry entry, read from the built-in data.
LocaleTable load_locale_table(const LocaleEntry& entry) {
  const LocaleFile* file = find_file(entry.id + ".json");
  if (!file) die("missing embedded locale table for " + entry.id);
  LocaleTable table;
  try {
    const auto doc = nlohmann::json::parse(file->text);
    if (!doc.is_object()) die("invalid locale JSON for " + entry.id + ": not an object");
    for (const auto& [key, value] : doc.items()) table.emplace(key, value.get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    die("invalid locale JSON for " + entry.id + ": " + e.what());
  }
  release_built_in();
  return table;
}

// The table of the registry entry at `index`, read the first time a message
// is looked up in it: a run speaks one language and those it falls back to,
// and the tables of the others need not stand in memory.
const LocaleTable& locale_table(size_t index) {
  static const std::vector<LocaleEntry>& entries = locale_registry().locales;
  static const std::unique_ptr<std::once_flag[]> read = std::make_unique<std::once_flag[]>(entries.size());
  static std::vector<LocaleTable> tables(entries.size());
  std::call_once(read[index], [&] { tables[index] = load_locale_table(entries[index]); });
  return tables[index];
}

// Position of the entry with this id, or npos.
size_t index_of(const Registry& reg, std::string_view id) {
  for (size_t i = 0; i < reg.locales.size(); ++i)
    if (reg.locales[i].id == id) return i;
  return std::string::npos;
}

// The entry with this id, else the default entry, else the first.
const LocaleEntry& entry_or_default(const Registry& reg, std::string_view id) {
  size_t i = index_of(reg, id);
  if (i == std::string::npos) i = index_of(reg, reg.defaultId);
  if (i == std::string::npos) i = 0;
  return reg.locales.at(i);
}

const LocaleEntry& current_entry() {
  const Registry& reg = locale_registry();
  const size_t i = g_current.load(std::memory_order_relaxed);
  if (i < reg.locales.size()) return reg.locales[i];
  return entry_or_default(reg, reg.defaultId);
}

// Trimmed, cut before any "@" or ".", "_" as "-", ASCII lower case.
std::string normalize_tag(std::string_view tag) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!tag.empty() && blank(tag.front())) tag.remove_prefix(1);
  while (!tag.empty() && blank(tag.back())) tag.remove_suffix(1);
  tag = tag.substr(0, tag.find_first_of("@."));
  std::string out(tag);
  for (char& c : out) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The system's language tag under the POSIX precedence; empty when unset.
std::string system_language_tag() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

// The 12-hour choice of the system's time locale; none where the
// environment names no locale, names C or POSIX, or one that is not installed.
std::optional<bool> system_hour12() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  if (!name) return std::nullopt;
  const std::string_view base = std::string_view(name).substr(0, std::string_view(name).find_first_of(".@"));
  if (base == "C" || base == "POSIX") return std::nullopt;
  locale_t time = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
  if (time == static_cast<locale_t>(0)) return std::nullopt;
  const bool twelve = time_format_is_12_hour(nl_langinfo_l(T_FMT, time));
  freelocale(time);
  return twelve;
}

// The id whose tag matches the system language best: the longest matching
// tag wins, the earlier one on equal length.
std::string resolve_system(const Registry& reg) {
  const std::string candidate = normalize_tag(system_language_tag());
  const LocaleEntry* best = nullptr;
  size_t best_len = 0;
  if (!candidate.empty()) {
    for (const LocaleEntry& entry : reg.locales) {
      for (const std::string& raw : entry.matchTags) {
        const std::string tag = normalize_tag(raw);
        if (tag.empty() || tag.size() <= best_len) continue;
        const bool match = candidate == tag ||
                           (candidate.starts_with(tag) && candidate[tag.size()] == '-');
        if (!match) continue;
        best = &entry;
        best_len = tag.size();
      }
    }
  }
  if (best) return best->id;
  if (index_of(reg, reg.systemFallback) != std::string::npos) return reg.systemFallback;
  return entry_or_default(reg, reg.defaultId).id;
}

// Replaces every occurrence of `from`, left to right, without rescanning
// what was put in.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

const Registry& locale_registry() {
  static const Registry reg = [] {
    Registry r = parse_registry();
    if (r.locales.empty()) die("valid apps/shared/locales/registry.json: no locales");
    return r;
  }();
  return reg;
}

std::string locale_current_id() { return current_entry().id; }
std::string locale_current_html_lang() { return current_entry().htmlLang; }
std::string locale_current_date_locale() { return current_entry().dateLocale; }

bool locale_is_known(std::string_view setting) {
  return setting == "system" || index_of(locale_registry(), setting) != std::string::npos;
}

std::string locale_resolve(std::string_view setting) {
  const Registry& reg = locale_registry();
  if (index_of(reg, setting) != std::string::npos) return std::string(setting);
  return resolve_system(reg);
}

void locale_apply(std::string_view setting) {
  const Registry& reg = locale_registry();
  size_t i = index_of(reg, locale_resolve(setting));
  if (i == std::string::npos) i = index_of(reg, reg.defaultId);
  if (i == std::string::npos) i = 0;
  g_current.store(i, std::memory_order_relaxed);
}

bool time_format_is_12_hour(std::string_view format) {
  for (size_t at = format.find('%'); at != std::string_view::npos && at + 1 < format.size();
       at = format.find('%', at + 2)) {
    switch (format[at + 1]) {
      case 'I': case 'l': case 'r': case 'p': case 'P': return true;
      case 'H': case 'k': case 'T': case 'R': return false;
      default: break;
    }
  }
  return false;
}

bool locale_hour12() {
  if (const std::optional<bool> system = system_hour12()) return *system;
  return current_entry().hour12;
}

std::vector<std::string> locale_fallback_chain(std::string_view id) {
  const Registry& reg = locale_registry();
  std::vector<std::string> chain;
  const auto add = [&chain](const std::string& x) {
    if (std::find(chain.begin(), chain.end(), x) == chain.end()) chain.push_back(x);
  };
  for (const std::string& x : entry_or_default(reg, id).fallback) add(x);
  add(reg.defaultId);
  return chain;
}

namespace {

// The text of `key` along the chain of `lang`, if a table holds it.
std::optional<std::string> find_message(std::string_view key, std::string_view lang) {
  const Registry& reg = locale_registry();
  for (const std::string& id : locale_fallback_chain(lang)) {
    const size_t i = index_of(reg, id);
    if (i == std::string::npos) continue;
    const LocaleTable& table = locale_table(i);
    const auto it = table.find(key);
    if (it != table.end()) return it->second;
  }
  return std::nullopt;
}

// The count a message is counted by: the argument n, when it is a whole
// number.
std::optional<long long> count_of(const std::vector<MessageArg>& args) {
  for (const MessageArg& arg : args) {
    if (arg.name != "n") continue;
    long long n = 0;
    const char* end = arg.value.data() + arg.value.size();
    const auto [at, error] = std::from_chars(arg.value.data(), end, n);
    if (error == std::errc() && at == end) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string_view locale_plural_category(std::string_view date_locale, long long n) {
  const std::string_view language = date_locale.substr(0, date_locale.find('-'));
  if (language == "en") return n == 1 ? "one" : "other";
  return "other";
}

std::string host_message(std::string_view key) { return host_message(key, locale_current_id()); }

std::string host_message(std::string_view key, std::string_view lang) {
  return find_message(key, lang).value_or(std::string(key));
}

std::string host_message_with_args(std::string_view key, const std::vector<MessageArg>& args) {
  return host_message_with_args(key, locale_current_id(), args);
}

std::string host_message_with_args(std::string_view key, std::string_view lang,
                                   const std::vector<MessageArg>& args) {
  std::optional<std::string> counted;
  if (const std::optional<long long> n = count_of(args)) {
    const std::string base(key);
    const std::string_view category =
        locale_plural_category(entry_or_default(locale_registry(), lang).dateLocale, *n);
    counted = find_message(base + "." + std::string(category), lang);
    if (!counted) counted = find_message(base + ".other", lang);
  }
  std::string text = counted ? std::move(*counted) : host_message(key, lang);
  for (const MessageArg& arg : args) replace_all(text, "{" + arg.name + "}", arg.value);
  return text;
}

std::map<std::string, std::string> locale_messages_with_prefix(std::string_view prefix) {
  const Registry& reg = locale_registry();
  const LocaleTable& reference = locale_table(index_of(reg, entry_or_default(reg, reg.defaultId).id));
  const std::string lang = locale_current_id();
  std::map<std::string, std::string> out;
  for (const auto& [key, text] : reference) {
    if (!std::string_view(key).starts_with(prefix)) continue;
    out.emplace(key, host_message(key, lang));
  }
  return out;
}

}  // namespace tovel
