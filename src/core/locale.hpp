// The interface language and the host's messages.
//
// The language registry and the message catalogue are compiled in from
// apps/shared/locales/, the same files the pages are built with, and parsed
// on first use. The current language is one process-wide value; every
// function here may be called from any thread.
#pragma once

#include <concepts>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One language of the registry, with the keys the host reads.
struct LocaleEntry {
  std::string id;                      // as used in settings and in the catalogue
  std::string htmlLang;                // language tag of the pages' documents
  std::string dateLocale;              // locale for dates, times and plural rules
  bool hour12 = false;                 // the language's own clock, where the system names none
  std::vector<std::string> matchTags;  // tags matched against the system language
  std::vector<std::string> fallback;   // message lookup order, starting with id
};

struct Registry {
  std::string defaultId;       // last link of every fallback chain
  std::string systemFallback;  // chosen for "system" when nothing matches
  std::vector<LocaleEntry> locales;
};

// The built-in registry, parsed once.
const Registry& locale_registry();

std::string locale_current_id();
std::string locale_current_html_lang();
std::string locale_current_date_locale();

// True for "system" and for the exact id of a registry entry.
bool locale_is_known(std::string_view setting);

// The registry id a language setting stands for. Anything that is not an id
// ("system", "", "JA", "fr") follows the environment: LC_ALL, then
// LC_MESSAGES, then LANG.
std::string locale_resolve(std::string_view setting);

// Resolves the setting and makes it the current language.
void locale_apply(std::string_view setting);

// Whether a time format in strftime's notation shows a 12-hour clock.
bool time_format_is_12_hour(std::string_view format);

// The clock every shown time follows: the system's time locale (LC_ALL,
// then LC_TIME, then LANG) where it names one that is installed and is not
// C or POSIX, else the current interface language's own clock.
bool locale_hour12();

// The ids in which a message is looked up for a language, ending in the
// default language.
std::vector<std::string> locale_fallback_chain(std::string_view id);

// The message of `key` in the current language, or in `lang`; the key
// itself when no table of the fallback chain holds it.
std::string host_message(std::string_view key);
std::string host_message(std::string_view key, std::string_view lang);

// One named value for a {name} placeholder.
struct MessageArg {
  std::string name;
  std::string value;

  MessageArg(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  MessageArg(std::string n, std::string_view v) : name(std::move(n)), value(v) {}
  MessageArg(std::string n, const char* v) : name(std::move(n)), value(v) {}
  MessageArg(std::string n, bool v) : name(std::move(n)), value(v ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  MessageArg(std::string n, T v) : name(std::move(n)), value(std::to_string(v)) {}
};

// The plural category ("one" or "other") of a whole count in the language
// of a date locale, as the pages' Intl.PluralRules gives it for the
// registry's languages: of them only English tells one from several.
std::string_view locale_plural_category(std::string_view date_locale, long long n);

// host_message with every {name} of each argument filled, argument by
// argument in the given order. A whole number n picks the form of its
// plural category where the key has one beside it ("host.trickFrameSize.one"),
// else its ".other" form, else the key's own text.
std::string host_message_with_args(std::string_view key, const std::vector<MessageArg>& args);
std::string host_message_with_args(std::string_view key, std::string_view lang,
                                   const std::vector<MessageArg>& args);

// Every key that begins with `prefix` (the prefix kept), with its message in
// the current language, ordered by key.
std::map<std::string, std::string> locale_messages_with_prefix(std::string_view prefix);

}  // namespace tovel
