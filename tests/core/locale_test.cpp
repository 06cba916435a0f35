#include "core/locale.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;
using namespace tovel;

namespace {

const fs::path kLocaleDir = fs::path(TOVEL_SOURCE_DIR) / "apps" / "shared" / "locales";
const char* const kLocaleVars[] = {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG", "LOCPATH"};

// A catalogue file in its written order; a key that occurs twice fails.
nlohmann::ordered_json read_table(const std::string& id) {
  std::set<std::string> seen;
  const auto no_duplicates = [&](int depth, nlohmann::ordered_json::parse_event_t event,
                                 nlohmann::ordered_json& value) {
    if (depth == 1 && event == nlohmann::ordered_json::parse_event_t::key) {
      const std::string key = value.get<std::string>();
      EXPECT_TRUE(seen.insert(key).second) << id << ".json holds " << key << " twice";
    }
    return true;
  };
  return nlohmann::ordered_json::parse(fixtures::read(kLocaleDir / (id + ".json")), no_duplicates);
}

std::vector<std::string> registry_ids() {
  std::vector<std::string> ids;
  for (const LocaleEntry& e : locale_registry().locales) ids.push_back(e.id);
  return ids;
}

// The {name} placeholders of a text; nullopt when a brace is used otherwise.
std::optional<std::set<std::string>> placeholders(const std::string& text) {
  static const std::regex name("^\\{[A-Za-z0-9]+\\}");
  std::set<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '}') return std::nullopt;
    if (text[i] != '{') continue;
    std::smatch m;
    const std::string rest = text.substr(i);
    if (!std::regex_search(rest, m, name)) return std::nullopt;
    out.insert(m.str());
    i += m.length() - 1;
  }
  return out;
}

// The string literals passed as the key to host_message(...) and
// host_message_with_args(...).
std::vector<std::string> message_keys_in(const std::string& source) {
  static const std::regex call("\\bhost_message(?:_with_args)?\\s*\\(\\s*\"([^\"]*)\"");
  std::vector<std::string> keys;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
    keys.push_back((*it)[1].str());
  return keys;
}

// Compiles the glibc locale `name` (UTF-8) into `folder`, as LOCPATH reads
// it; false where the machine has no locale sources.
bool compile_locale(const fs::path& folder, const std::string& name) {
  const std::string source = name.substr(0, name.find('.'));
  if (!fs::exists("/usr/share/i18n/locales/" + source)) return false;
  const std::string target = (folder / name).string();
  std::vector<std::string> words = {"localedef", "-f", "UTF-8", "-i", source, target};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(target);
}

// Restores the locale variables and the current language after each test.
class LocaleEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : kLocaleVars) {
      const char* v = std::getenv(var);
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(var);
    }
    saved_lang_ = locale_current_id();
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) setenv(kLocaleVars[i], saved_[i]->c_str(), 1);
      else unsetenv(kLocaleVars[i]);
    }
    locale_apply(saved_lang_);
  }
  static void set(const char* var, const char* value) {
    if (value) setenv(var, value, 1);
    else unsetenv(var);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
  std::string saved_lang_;
};

}  // namespace

TEST(LocaleRegistry, EntriesAndFallbackChains) {
  const Registry& reg = locale_registry();
  EXPECT_EQ(reg.defaultId, "zh");
  EXPECT_EQ(reg.systemFallback, "en");
  EXPECT_EQ(registry_ids(), (std::vector<std::string>{"zh", "en", "zh-TW", "ja", "ko"}));
  EXPECT_EQ(reg.locales[2].htmlLang, "zh-Hant-TW");
  EXPECT_EQ(reg.locales[4].dateLocale, "ko-KR");

  const std::vector<std::pair<std::string, std::vector<std::string>>> chains = {
      {"zh", {"zh"}},
      {"en", {"en", "zh"}},
      {"zh-TW", {"zh-TW", "zh", "en"}},
      {"ja", {"ja", "en", "zh"}},
      {"ko", {"ko", "en", "zh"}},
      {"fr", {"zh"}},
      {"JA", {"zh"}},
      {"", {"zh"}},
  };
  for (const auto& [id, chain] : chains) EXPECT_EQ(locale_fallback_chain(id), chain) << id;
}

TEST(LocaleMessage, LooksUpAlongTheChain) {
  EXPECT_EQ(host_message("host.trayQuit", "zh"), "退出");
  EXPECT_EQ(host_message("host.trayQuit", "en"), "Quit");
  EXPECT_EQ(host_message("host.trayQuit", "ja"), "終了");
  EXPECT_EQ(host_message("host.trayQuit", "ko"), "종료");
  EXPECT_EQ(host_message("host.trayQuit", "zh-TW"), "結束");
  // An id outside the registry takes the default language's chain.
  EXPECT_EQ(host_message("host.trayQuit", "fr"), "退出");
  EXPECT_EQ(host_message("host.trayQuit", "JA"), "退出");
  // Keys are case-sensitive; a key no table holds comes back as itself.
  EXPECT_EQ(host_message("host.trayquit", "en"), "host.trayquit");
  EXPECT_EQ(host_message("no.suchKey", "ja"), "no.suchKey");
  EXPECT_EQ(host_message("", "ja"), "");
}

// Every lookup, in every language, gives the text of the first table of the
// chain that holds the key, as the files on disk have it: this also proves
// the compiled-in catalogue is the one in apps/shared/locales.
TEST(LocaleMessage, AgreesWithTheFilesForEveryKey) {
  std::map<std::string, nlohmann::ordered_json> tables;
  std::set<std::string> all_keys;
  for (const std::string& id : registry_ids()) {
    tables[id] = read_table(id);
    for (const auto& [key, _] : tables[id].items()) all_keys.insert(key);
  }
  for (const std::string& lang : registry_ids()) {
    for (const std::string& key : all_keys) {
      std::string expected = key;
      for (const std::string& id : locale_fallback_chain(lang)) {
        if (tables[id].contains(key)) {
          expected = tables[id][key].get<std::string>();
          break;
        }
      }
      EXPECT_EQ(host_message(key, lang), expected) << lang << " " << key;
    }
  }
}

// A whole n picks the form of its plural category where a key has one; a
// language with one form, another count, or an n that is no whole number
// keep the key's own text.
TEST(LocaleMessage, CountsPickTheirPluralForm) {
  const auto frames = [](const char* lang, MessageArg n) {
    return host_message_with_args("host.trickFrameSize", lang, {n, {"width", 208}, {"actualWidth", 10}, {"actualHeight", 20}});
  };
  EXPECT_EQ(frames("en", {"n", 1}), "An action of 1 frame needs an image of 208 × 208 pixels, but this one is 10 × 20");
  EXPECT_EQ(frames("en", {"n", 2}), "An action of 2 frames needs an image of 208 × 208 pixels, but this one is 10 × 20");
  EXPECT_EQ(frames("en", {"n", "1.0"}), "An action of 1.0 frames needs an image of 208 × 208 pixels, but this one is 10 × 20");
  EXPECT_EQ(frames("zh", {"n", 1}), "1 帧的动作图应为 208 × 208，实际为 10 × 20");
  // A base of forms alone, as the pages' plural keys are.
  EXPECT_EQ(host_message_with_args("files.items", "en", {{"n", 1}}), "1 item");
  EXPECT_EQ(host_message_with_args("files.items", "en", {{"n", 0}}), "0 items");
  EXPECT_EQ(host_message_with_args("files.items", "ja", {{"n", 1}}), host_message_with_args("files.items.other", "ja", {{"n", 1}}));
}

TEST(LocalePlural, CategoryOfEachInterfaceLanguage) {
  const std::tuple<const char*, long long, std::string_view> cases[] = {
      {"en-US", 1, "one"},   {"en-US", 0, "other"}, {"en-US", 2, "other"}, {"en-US", -1, "other"},
      {"en", 1, "one"},      {"zh-CN", 1, "other"}, {"zh-TW", 1, "other"}, {"ja-JP", 1, "other"},
      {"ko-KR", 1, "other"}, {"", 1, "other"},
  };
  for (const auto& [locale, n, category] : cases) EXPECT_EQ(locale_plural_category(locale, n), category) << locale << " " << n;
  // Every language of the registry is one the rule knows.
  for (const LocaleEntry& entry : locale_registry().locales) {
    const std::string language = entry.dateLocale.substr(0, entry.dateLocale.find('-'));
    EXPECT_TRUE(language == "en" || language == "zh" || language == "ja" || language == "ko") << entry.dateLocale;
  }
}

TEST(LocaleMessage, FillsPlaceholdersArgumentByArgument) {
  EXPECT_EQ(host_message_with_args("nesto.renamed", "en", {{"name", "Kit"}}), "Renamed to Kit");
  EXPECT_EQ(host_message_with_args("nesto.renamed", "zh", {{"name", "Kit"}}), "已改名为 Kit");
  EXPECT_EQ(host_message_with_args("files.items.other", "en", {{"n", 1234567}}), "1234567 items");
  EXPECT_EQ(host_message_with_args("files.items.other", "en", {{"n", -3}}), "-3 items");
  EXPECT_EQ(host_message_with_args("files.items.other", "en", {{"n", size_t{7}}}), "7 items");

  // A placeholder without an argument stays; an argument without its
  // placeholder changes nothing.
  EXPECT_EQ(host_message_with_args("nesto.renamed", "en", {}), "Renamed to {name}");
  EXPECT_EQ(host_message_with_args("nesto.renamed", "en", {{"n", 2}}), "Renamed to {name}");
  EXPECT_EQ(host_message_with_args("host.trayQuit", "en", {{"name", "x"}}), "Quit");

  // Later arguments fill what earlier values put in, every occurrence of
  // it; a value is never filled by its own argument again.
  EXPECT_EQ(host_message_with_args("nesto.renamed", "en", {{"name", "{n} and {n}"}, {"n", 3}}),
            "Renamed to 3 and 3");
  EXPECT_EQ(host_message_with_args("nesto.renamed", "en", {{"n", 3}, {"name", "{n}"}}), "Renamed to {n}");
  EXPECT_EQ(host_message_with_args("nesto.renamed", "en", {{"name", "{name}{name}"}}),
            "Renamed to {name}{name}");
  EXPECT_EQ(host_message_with_args("nesto.renamed", "en", {{"name", ""}}), "Renamed to ");

  EXPECT_EQ(host_message_with_args("no.suchKey", "en", {{"n", 1}}), "no.suchKey");
}

TEST_F(LocaleEnv, SystemLanguageFromTheEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "ja_JP.UTF-8", "ja"},
      {nullptr, nullptr, "zh_TW", "zh-TW"},
      {nullptr, nullptr, "zh_TW.UTF-8", "zh-TW"},
      {nullptr, nullptr, "zh_CN", "zh"},
      {nullptr, nullptr, "zh_CN.GB18030", "zh"},
      {nullptr, nullptr, "zh_SG.UTF-8", "zh"},
      {nullptr, nullptr, "zh_HK.UTF-8", "zh-TW"},  // zh-hk is longer than zh
      {nullptr, nullptr, "zh_MO", "zh-TW"},
      {nullptr, nullptr, "ZH-Hant-HK", "zh-TW"},
      {nullptr, nullptr, "ko_KR.UTF-8", "ko"},
      {nullptr, nullptr, "  ko_KR.UTF-8 ", "ko"},
      {nullptr, nullptr, "ja@modifier", "ja"},
      {nullptr, nullptr, "en_GB.UTF-8", "en"},
      {nullptr, nullptr, "fr_FR.UTF-8", "en"},
      {nullptr, nullptr, "zho", "en"},  // the tag zh does not match a longer word
      {nullptr, nullptr, "C", "en"},
      {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, "POSIX", "en"},
      {nullptr, nullptr, "", "en"},
      // LC_ALL, then LC_MESSAGES, then LANG; an empty value counts as unset.
      {"ko_KR.UTF-8", "zh_TW.UTF-8", "ja_JP.UTF-8", "ko"},
      {"", "zh_TW.UTF-8", "ja_JP.UTF-8", "zh-TW"},
      {nullptr, "", "ja_JP.UTF-8", "ja"},
      {"C", nullptr, "ja_JP.UTF-8", "en"},
  };
  for (const Case& c : cases) {
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    const std::string where = std::string("LC_ALL=") + (c.lc_all ? c.lc_all : "(unset)") +
                              " LC_MESSAGES=" + (c.lc_messages ? c.lc_messages : "(unset)") +
                              " LANG=" + (c.lang ? c.lang : "(unset)");
    EXPECT_EQ(locale_resolve("system"), c.expected) << where;
  }
}

TEST_F(LocaleEnv, SettingsThatAreNotIdsFollowTheSystem) {
  set("LANG", "ja_JP.UTF-8");
  for (const char* setting : {"system", "", "JA", "zh-tw", "fr"}) EXPECT_EQ(locale_resolve(setting), "ja") << setting;
  for (const char* id : {"zh", "en", "zh-TW", "ja", "ko"}) EXPECT_EQ(locale_resolve(id), id);

  set("LANG", nullptr);
  EXPECT_EQ(locale_resolve("fr"), "en");

  for (const char* known : {"system", "zh", "en", "zh-TW", "ja", "ko"}) EXPECT_TRUE(locale_is_known(known)) << known;
  for (const char* unknown : {"", "JA", "zh-tw", "fr", "System", " zh"}) EXPECT_FALSE(locale_is_known(unknown)) << unknown;
}

TEST_F(LocaleEnv, ApplySetsTheCurrentLanguage) {
  locale_apply("ja");
  EXPECT_EQ(locale_current_id(), "ja");
  EXPECT_EQ(locale_current_html_lang(), "ja");
  EXPECT_EQ(locale_current_date_locale(), "ja-JP");
  EXPECT_EQ(host_message("host.trayQuit"), "終了");
  EXPECT_EQ(host_message_with_args("nesto.renamed", {{"name", "Kit"}}), "「Kit」に名前を変更しました");

  locale_apply("fr");  // no locale variables: the system fallback
  EXPECT_EQ(locale_current_id(), "en");
  EXPECT_EQ(host_message("host.trayQuit"), "Quit");

  set("LANG", "zh_HK.UTF-8");
  locale_apply("system");
  EXPECT_EQ(locale_current_id(), "zh-TW");
  EXPECT_EQ(locale_current_html_lang(), "zh-Hant-TW");
  EXPECT_EQ(locale_current_date_locale(), "zh-TW");

  // The environment is read at each apply, not once.
  set("LANG", "ko_KR.UTF-8");
  locale_apply("system");
  EXPECT_EQ(locale_current_id(), "ko");
}

// The time formats (T_FMT) of real locales, and the forms they stand for.
TEST(LocaleClock, TimeFormatsOfRealLocales) {
  const std::pair<const char*, bool> cases[] = {
      {"%r", true},                  // en_US
      {"%I:%M:%S %p", true},         // en_US, with the period
      {"%l:%M:%S %P %Z", true},      // en_GB's 12-hour form
      {"%p %I시 %M분 %S초", true},   // ko_KR's 12-hour form
      {"%T", false},                 // en_GB, de_DE
      {"%H时%M分%S秒", false},       // zh_CN
      {"%H時%M分%S秒", false},       // ja_JP
      {"%H시 %M분 %S초", false},     // ko_KR
      {"%k:%M", false},
      {"%%I %H:%M", false},          // a literal per cent sign, then the hour
      {"", false},
  };
  for (const auto& [format, twelve] : cases) EXPECT_EQ(time_format_is_12_hour(format), twelve) << format;
}

TEST_F(LocaleEnv, TheClockFollowsTheSystemTimeLocaleElseTheLanguage) {
  // No time locale, C, POSIX or one that is not installed: the language's own.
  for (const char* lang : {static_cast<const char*>(nullptr), "C", "C.UTF-8", "POSIX", "xx_YY.UTF-8"}) {
    set("LANG", lang);
    locale_apply("en");
    EXPECT_TRUE(locale_hour12()) << (lang ? lang : "(unset)");
    locale_apply("zh");
    EXPECT_FALSE(locale_hour12()) << (lang ? lang : "(unset)");
  }
  locale_apply("ko");
  EXPECT_TRUE(locale_hour12());

  fixtures::TempDir folder("tovel-locales");
  if (!compile_locale(folder.path(), "en_GB.UTF-8")) GTEST_SKIP() << "no glibc locale sources to compile en_GB";
  set("LOCPATH", folder.path().c_str());
#if defined(__SANITIZE_ADDRESS__)
  // glibc's newlocale never frees the search list it builds from LOCPATH.
  __lsan::ScopedDisabler glibc_keeps_its_search_list;
#endif
  // A British time locale under an English interface: the 24-hour clock.
  locale_apply("en");
  set("LANG", "en_GB.UTF-8");
  EXPECT_FALSE(locale_hour12());
  // LC_TIME alone decides the time, beside another LANG; LC_ALL beats both.
  set("LANG", "C.UTF-8");
  set("LC_TIME", "en_GB.UTF-8");
  EXPECT_FALSE(locale_hour12());
  set("LC_ALL", "C");
  EXPECT_TRUE(locale_hour12());
}

TEST_F(LocaleEnv, MessagesWithPrefixKeepThePrefixInKeyOrder) {
  locale_apply("en");
  const auto tray = locale_messages_with_prefix("host.tray");
  const std::vector<std::pair<const std::string, std::string>> expected = {
      {"host.trayFiles", "Show held files"},
      {"host.trayOpen", "Open Tovel"},
      {"host.trayPagesLost", "Tovel · The pet stopped; bring it back from this menu"},
      {"host.trayQuit", "Quit"},
      {"host.trayRecall", "Call the pet back"},
      {"host.trayRevive", "The pet stopped: bring it back"},
      {"host.trayToggle", "Show / hide pet"},
  };
  EXPECT_EQ(std::vector(tray.begin(), tray.end()), expected);
  EXPECT_TRUE(locale_messages_with_prefix("no.such.").empty());

  locale_apply("zh");
  EXPECT_EQ(locale_messages_with_prefix("host.trayQuit"), (std::map<std::string, std::string>{{"host.trayQuit", "退出"}}));
}

// The catalogue files: the same keys in the same order in every language
// (English may add ".one" forms beside a counted key), well-formed keys, and
// the same placeholders as the default language.
TEST(LocaleCatalogue, TablesAgreeWithTheDefaultLanguage) {
  const std::vector<std::string> ids = registry_ids();
  std::set<std::string> expected_files = {"registry.json", "order.json"};
  for (const std::string& id : ids) expected_files.insert(id + ".json");
  std::set<std::string> files;
  for (const auto& f : fs::directory_iterator(kLocaleDir))
    if (f.path().extension() == ".json") files.insert(f.path().filename().string());
  EXPECT_EQ(files, expected_files);

  const nlohmann::ordered_json zh = read_table("zh");
  std::vector<std::string> zh_order;
  for (const auto& [key, _] : zh.items()) zh_order.push_back(key);
  const std::regex key_form("^[a-zA-Z]+(\\.[A-Za-z0-9-]+)+$");

  for (const std::string& id : ids) {
    const nlohmann::ordered_json table = read_table(id);
    ASSERT_TRUE(table.is_object()) << id;
    std::vector<std::string> shared_order;
    for (const auto& [key, value] : table.items()) {
      EXPECT_TRUE(std::regex_match(key, key_form)) << id << ": " << key;
      ASSERT_TRUE(value.is_string()) << id << ": " << key;
      const auto names = placeholders(value.get<std::string>());
      EXPECT_TRUE(names.has_value()) << id << ": " << key << " uses braces outside {name}";

      // A ".one" form is compared with its ".other" form, or with its base
      // where the base has a text of its own; only English may have one
      // that the default language lacks.
      std::string reference = key;
      const bool plural_one = key.ends_with(".one");
      if (plural_one) {
        const std::string base = key.substr(0, key.size() - 4);
        reference = zh.contains(base) ? base : base + ".other";
      }
      if (zh.contains(key)) {
        shared_order.push_back(key);
      } else {
        const bool allowed = id == "en" && plural_one && zh.contains(reference);
        EXPECT_TRUE(allowed) << id << ": " << key << " is not in zh and is not an English plural form";
        if (!allowed) continue;
      }
      if (!names) continue;
      const auto zh_names = placeholders(zh[reference].get<std::string>());
      if (reference != key && zh_names) {
        // A ".one" form may spell its number out ("once") but uses no
        // placeholder that its ".other" form lacks.
        EXPECT_TRUE(std::includes(zh_names->begin(), zh_names->end(), names->begin(), names->end()))
            << id << ": " << key;
        continue;
      }
      EXPECT_EQ(names, zh_names) << id << ": " << key;
    }
    EXPECT_EQ(shared_order, zh_order) << id << " misses zh keys or has them in another order";
  }
}

// order.json defines the catalogue's keys namespace by namespace: each table
// holds every one of them (its English-only plural forms in en alone), in
// that order, and a key of a namespace that order.json does not name stands
// after the defined ones. scripts/add-messages.py --sort restores the order.
TEST(LocaleCatalogue, HoldsTheDefinedKeysInTheDefinedOrder) {
  const auto doc = nlohmann::ordered_json::parse(fixtures::read(kLocaleDir / "order.json"));
  const auto english_only = doc.at("englishOnly").get<std::set<std::string>>();
  std::set<std::string> defined;
  for (const auto& [space, rests] : doc.at("namespaces").items())
    for (const auto& rest : rests) defined.insert(space + "." + rest.get<std::string>());
  for (const std::string& key : english_only) EXPECT_TRUE(defined.contains(key)) << key;

  for (const std::string& id : registry_ids()) {
    const nlohmann::ordered_json table = read_table(id);
    std::map<std::string, std::vector<std::string>> present;
    std::set<std::string> spaces_with_others, mixed;
    for (const auto& [key, _] : table.items()) {
      const std::string space = key.substr(0, key.find('.'));
      if (!defined.contains(key)) {
        spaces_with_others.insert(space);
        continue;
      }
      if (spaces_with_others.contains(space)) mixed.insert(space);
      present[space].push_back(key);
    }
    EXPECT_EQ(mixed, std::set<std::string>{}) << id << ": keys that order.json lacks stand before defined ones";
    for (const auto& [space, rests] : doc.at("namespaces").items()) {
      std::vector<std::string> want;
      for (const auto& rest : rests) {
        const std::string key = space + "." + rest.get<std::string>();
        if (id == "en" || !english_only.contains(key)) want.push_back(key);
      }
      EXPECT_EQ(present[space], want) << id << ": the " << space << " keys are missing or out of order";
    }
    for (const std::string& key : english_only)
      EXPECT_EQ(table.contains(key), id == "en") << id << ": " << key;
  }
}

// Keys stand grouped by namespace, the namespaces in ascending byte order,
// so that tables grown by several people still read in one order. A merge
// made as plain text can leave keys out of their group; the script's --sort
// puts them back.
TEST(LocaleCatalogue, KeysStandGroupedByNamespace) {
  for (const std::string& id : registry_ids()) {
    std::vector<std::string> seen;
    const nlohmann::ordered_json table = read_table(id);
    for (const auto& [key, _] : table.items()) {
      const std::string space = key.substr(0, key.find('.'));
      if (!seen.empty() && seen.back() == space) continue;
      EXPECT_TRUE(seen.empty() || seen.back() < space) << id << ": " << space << " after " << seen.back()
                                                       << " (scripts/add-messages.py --sort puts the keys in order)";
      seen.push_back(space);
    }
  }
}

// Counted texts: these have a ".one" form in every language; the English
// ones of the second list have theirs in English only, as do the keys of the
// third, which keep a text of their own for the other counts.
TEST(LocaleCatalogue, PluralFormsPerLanguage) {
  const char* const every[] = {"voice.count", "library.sections", "reminders.everySeconds", "chat.sources",
                               "steps.searched", "steps.read", "steps.readFailed", "steps.tools", "approval.autoDeny",
                               "files.items", "focus.times", "focus.days", "focus.unitDays"};
  const char* const english[] = {"todo.tomatoes", "todo.moreOnPage", "todo.leftToday", "home.streak",
                                 "todo.allDone", "home.memoryCount", "home.todoCount"};
  // Keys with a text of their own, counted by n, with an English ".one" form.
  const char* const counted[] = {"focus.done", "focus.done2", "focus.done3", "focus.done4", "focus.doneAway",
                                 "clip.days", "clip.keepDays", "clip.imageUsage", "home.weekNoneHint",
                                 "memory.overflow", "onboard.bannerLeft", "rule.everyMinutes", "todo.aiBreakLead",
                                 "host.trickFrameSize"};
  for (const std::string& id : registry_ids()) {
    const nlohmann::ordered_json table = read_table(id);
    for (const char* base : every) {
      EXPECT_TRUE(table.contains(std::string(base) + ".other")) << id << ": " << base;
      EXPECT_TRUE(table.contains(std::string(base) + ".one")) << id << ": " << base;
    }
    for (const char* base : english) {
      EXPECT_TRUE(table.contains(std::string(base) + ".other")) << id << ": " << base;
      EXPECT_EQ(table.contains(std::string(base) + ".one"), id == "en") << id << ": " << base;
    }
    for (const char* key : counted) {
      EXPECT_TRUE(table.contains(key)) << id << ": " << key;
      EXPECT_EQ(table.contains(std::string(key) + ".one"), id == "en") << id << ": " << key;
    }
  }
}

TEST(LocaleCatalogue, HasEveryFailureCode) {
  const char* const codes[] = {
      "unsupportedTools", "search", "missingKey", "redirect", "insecure", "endpoint", "catalog",
      "forbidden", "notFound", "balance", "tls", "server", "budget", "screenPermission",
      "screenPermissionOff", "permission", "permissionOff", "clipboard", "auth", "busy",
      "network", "vision", "timeout", "serviceSilent", "crash", "model", "stopped", "disabled", "refused",
      "tooBig", "screenPortal", "screenPortalFailed",
  };
  for (const std::string& id : registry_ids()) {
    const nlohmann::ordered_json table = read_table(id);
    for (const char* code : codes) EXPECT_TRUE(table.contains(std::string("error.") + code)) << id << ": " << code;
  }
  EXPECT_EQ(host_message("error.timeout", "en"), "That took too long. Want to try again?");
  EXPECT_EQ(host_message("error.disabled", "zh"), "伙伴大脑已关闭");
}

TEST(LocaleCatalogue, FindsKeyLiteralsInCalls) {
  const std::string sample =
      "return host_message(\"host.petSize\");\n"
      "auto t = host_message_with_args(\n    \"nesto.renamed\", {{\"name\", n}});\n"
      "x = my_host_message(\"not.this\"); host_message(key); host_message (\"a.b\", lang);\n";
  EXPECT_EQ(message_keys_in(sample), (std::vector<std::string>{"host.petSize", "nesto.renamed", "a.b"}));
}

// Every key the host code asks for by a literal is in every catalogue, so no
// user ever sees a bare key.
TEST(LocaleCatalogue, CoversEveryKeyTheHostUses) {
  std::map<std::string, nlohmann::ordered_json> tables;
  for (const std::string& id : registry_ids()) tables[id] = read_table(id);
  size_t sources = 0;
  for (const auto& f : fs::recursive_directory_iterator(fs::path(TOVEL_SOURCE_DIR) / "src")) {
    const std::string ext = f.path().extension().string();
    if (!f.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
    ++sources;
    for (const std::string& key : message_keys_in(fixtures::read(f.path())))
      for (const auto& [id, table] : tables)
        EXPECT_TRUE(table.contains(key)) << f.path().string() << " asks for " << key << ", missing from " << id;
  }
  EXPECT_GT(sources, 0u);
}
