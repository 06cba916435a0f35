#include "chat/tips.hpp"

#include "chat/bubble.hpp"
#include "brain/companion.hpp"
#include "core/digest.hpp"
#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

namespace tovel {
namespace {

constexpr std::size_t kMaxFiles = 50;
constexpr std::chrono::milliseconds kGreetAfter{400};
constexpr std::chrono::milliseconds kGreetLatest{5000};

constexpr std::array<std::string_view, 17> kFeatures = {
    "snip",     "menu",    "todo",      "panel",         "focus",         "phone",          "teach",
    "memory",   "web",     "library",   "reminder",      "make-pet",      "clipboard",      "chat-shortcut",
    "file-transfer", "copy-translate", "menu-translate",
};

// Held over every read-modify-write of tips.json.
std::mutex TIPS_LOCK;

// Features recorded as used by the next successful turn's tips check.
struct PendingFeatures {
  std::mutex mutex;
  std::vector<std::string> names;
};
PendingFeatures PENDING_FEATURES;

bool user_is_focusing(App& app) {
  const TipsFocus* focus = app.try_state<TipsFocus>();
  return focus && focus->user_is_focusing && focus->user_is_focusing(app);
}

std::optional<std::filesystem::path> tips_path(App& app) {
  auto folder = companion_folder(app);
  if (!folder) return std::nullopt;
  return *folder / "tips.json";
}

ReadError read_string_set(const json& value, std::set<std::string>& out) {
  std::vector<std::string> items;
  if (auto error = read_value(value, items)) return error;
  out = std::set<std::string>(items.begin(), items.end());
  return std::nullopt;
}

// These readers sit beside the shared ones instead of hiding them: a plain
// value read anywhere in this namespace still finds those.
using tovel::read_value;

// A set as a record field: read through the vector reader.
struct SetField {
  std::set<std::string>& target;
};
ReadError read_value(const json& value, SetField& out) { return read_string_set(value, out.target); }

ReadError read_value(const json& value, TipsState& out) {
  SetField used{out.used}, learned{out.learned}, told{out.told};
  return RecordReader(value, "TipsState")
      .field("guideShown", out.guideShown)
      .field("used", used)
      .field("learned", learned)
      .field("told", told)
      .field("off", out.off)
      .field("lastDay", out.lastDay)
      .field("firstDay", out.firstDay)
      .field("petClicks", out.petClicks)
      .field("files", out.files)
      .finish();
}

TipsState read_tips_file(const std::filesystem::path& path) {
  std::string text;
  bool missing = false;
  if (read_whole_file(path, text, missing)) return {};
  return tips_state_from_text(text);
}

// Through a temporary file and a rename, so a crash in mid-write cannot
// leave a torn file that would read back as the default record and lose the
// tips told and used. Failures are dropped; the operation goes on with the
// record as it would have been saved.
void write_tips_file(const std::filesystem::path& path, const TipsState& state) {
  (void)write_json_atomic(path, tips_state_json(state));
}

// One tips cycle: read, stamp the first day, change, save when changed. The
// caller shows tips and sends events only after it returns, with the lock
// released.
template <class Change>
TipsState tips_cycle(App& app, const std::string& today, Change change) {
  std::lock_guard<std::mutex> hold(TIPS_LOCK);
  const auto path = tips_path(app);
  const TipsState read = path ? read_tips_file(*path) : TipsState{};
  TipsState state = read;
  if (state.firstDay.empty()) state.firstDay = today;
  change(state);
  if (path && !(state == read)) write_tips_file(*path, state);
  return state;
}

void send_tips_changed(const TipsState& state) { emit_to("nesto", "tips-changed", json(tips_state_json(state))); }

// Puts one tip in front of the user: inside the open bubble, else by opening
// the bubble in tip mode without taking the keyboard focus. The outcome is
// not reported: a tip that could not be shown stays told.
void show_tip_bubble(App& app, const std::string& id) {
  if (window_exists("bubble") && window_visible("bubble")) {
    emit_to("bubble", "bubble-tip", json(id));
    return;
  }
  const std::int64_t at = std::max<std::int64_t>(0, chat_now_ms());
  show_bubble(app, json{{"mode", "tip"}, {"tip", id}, {"at", at}}, false);
}

// The switches of the assistant settings that decide which tips can work.
struct TipSwitches {
  bool reminders = true;
  bool memory = true;
  bool vision = true;
  bool translation = true;
  bool copy_twice = true;
  bool chat_shortcut = false;
};

TipSwitches read_switches(App& app) {
  Companion* companion = app.try_state<Companion>();
  CompanionSettings settings;
  if (companion) {
    std::lock_guard<std::mutex> hold(companion->settings_mutex);
    settings = companion->settings;
  }
  TipSwitches out;
  out.reminders = settings.reminders;
  out.memory = settings.memory;
  out.vision = settings.vision;
  out.translation = settings.translation;
  out.copy_twice = settings.copyTwice;
  out.chat_shortcut = !trim_white_space(settings.chatShortcut).empty();
  return out;
}

bool available_tip(std::string_view id, const TipSwitches& on) {
  if (id == "snip") return on.vision;
  if (id == "memory") return on.memory;
  if (id == "reminder") return on.reminders;
  if (id == "chat-shortcut") return on.chat_shortcut;
  if (id == "copy-translate") return on.translation && on.copy_twice;
  if (id == "menu-translate") return on.translation;
  return true;
}

int minimum_days(std::string_view id) {
  if (id == "make-pet") return 5;
  if (id == "teach" || id == "phone" || id == "menu") return 3;
  if (id == "focus") return 2;
  return 0;
}

// "YYYY-MM-DD" as a day; nothing when it is not a real date in that form.
std::optional<std::chrono::sys_days> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length, int& out) {
    for (std::size_t i = at; i < at + length; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return std::from_chars(text.data() + at, text.data() + at + length, out).ec == std::errc();
  };
  int year = 0, month = 0, day = 0;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// Whole days from `first` to `today`; 0 when either is not a date.
int days_between(const std::string& first, const std::string& today) {
  auto from = parse_day(first);
  auto to = parse_day(today);
  if (!from || !to) return 0;
  return static_cast<int>((*to - *from).count());
}

// Full Unicode lowercasing; text that is not UTF-8 is lowered in ASCII only.
std::string lowercase(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// The three intent patterns of the daily tip, compiled once for the life of
// the process. "." stops at a line feed only.
struct IntentPatterns {
  GRegex* news = nullptr;
  GRegex* study = nullptr;
  GRegex* phone = nullptr;
};

GRegex* compile_pattern(const char* pattern) {
  GError* error = nullptr;
  GRegex* regex = g_regex_new(pattern, GRegexCompileFlags(G_REGEX_OPTIMIZE | G_REGEX_NEWLINE_LF),
                              GRegexMatchFlags(0), &error);
  if (!regex) fatal(std::string("a tips pattern does not compile: ") + (error ? error->message : "?"));
  return regex;
}

const IntentPatterns& intent_patterns() {
  static const IntentPatterns patterns{
      compile_pattern("天气|天氣|新闻|新聞|最新|今天.*(?:发生|發生|消息)|weather|news|latest|天気|ニュース|今日.*(?:ニュース|"
                      "出来事)|날씨|뉴스|최신|오늘.*(?:소식|뉴스)"),
      compile_pattern("专注|專注|学习|學習|复习|複習|写作业|寫作業|赶稿|趕稿|deadline|focus|study|集中|勉強|復習|課題|締切|締め切"
                      "り|집중|공부|복습|과제|숙제|마감"),
      compile_pattern("(?:手机|手機).*(?:照片|图片|圖片|文件|檔案|传|傳)|(?:照片|图片|圖片|文件|檔案).*(?:手机|手機)|from "
                      "(?:my )?phone|(?:スマホ|携帯|iphone|android).*(?:写真|画像|ファイル|送|転送)|(?:写真|画像|ファイル)."
                      "*(?:スマホ|携帯)|(?:폰|휴대폰|핸드폰|스마트폰).*(?:사진|이미지|파일|전송|보내)|(?:사진|이미지|파일).*(?:"
                      "폰|휴대폰|핸드폰|스마트폰)"),
  };
  return patterns;
}

bool finds(GRegex* regex, const std::string& text) {
  return g_regex_match_full(regex, text.data(), static_cast<gssize>(text.size()), 0, GRegexMatchFlags(0), nullptr,
                            nullptr);
}

// What the message text alone says about the daily tip.
struct TextIntents {
  bool translate = false;
  bool phone = false;
  bool study = false;
  bool news = false;
};

TextIntents text_intents(const std::string& text) {
  const std::string lowered = lowercase(text);
  TextIntents out;
  for (std::string_view word : {"翻译", "翻譯", "translat", "翻訳", "번역"})
    if (lowered.find(word) != std::string::npos) out.translate = true;
  const IntentPatterns& patterns = intent_patterns();
  out.phone = finds(patterns.phone, lowered);
  out.study = finds(patterns.study, lowered);
  out.news = finds(patterns.news, lowered);
  return out;
}

std::vector<std::string> take_pending() {
  std::lock_guard<std::mutex> hold(PENDING_FEATURES.mutex);
  return std::exchange(PENDING_FEATURES.names, {});
}

// Adds the turn's fingerprints to the record; true when one was seen before,
// in an earlier turn or earlier in this one.
bool remember_files(TipsState& state, const std::vector<std::uint64_t>& fingerprints) {
  bool seen_before = false;
  for (std::uint64_t print : fingerprints) {
    if (std::find(state.files.begin(), state.files.end(), print) != state.files.end()) {
      seen_before = true;
      continue;
    }
    state.files.push_back(print);
    while (state.files.size() > kMaxFiles) state.files.erase(state.files.begin());
  }
  return seen_before;
}

CommandResult refuse_feature(const std::string& name) { return CommandResult::failure("unknown feature " + name); }

}  // namespace

void set_tips_focus(App& app, TipsFocus focus) { app.manage<TipsFocus>(std::move(focus)); }

ordered_json tips_state_json(const TipsState& state) {
  ordered_json out = ordered_json::object();
  out["guideShown"] = state.guideShown;
  out["used"] = state.used;
  out["learned"] = state.learned;
  out["told"] = state.told;
  out["off"] = state.off;
  out["lastDay"] = state.lastDay;
  out["firstDay"] = state.firstDay;
  out["petClicks"] = state.petClicks;
  out["files"] = state.files;
  return out;
}

TipsState tips_state_from_text(std::string_view text) {
  json value;
  if (parse_json(text, value)) return {};
  TipsState state;
  if (read_value(value, state)) return {};
  return state;
}

std::uint64_t attached_file_fingerprint(const AttachedFile& file) {
  std::string bytes = file.name;
  bytes.push_back('\0');
  bytes += file.text;
  const std::string digest = sha256(bytes);
  std::uint64_t print = 0;
  for (int i = 7; i >= 0; --i) print = (print << 8) | static_cast<unsigned char>(digest[i]);
  return print;
}

bool is_tip_feature(std::string_view name) {
  return std::find(kFeatures.begin(), kFeatures.end(), name) != kFeatures.end();
}

std::string tips_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

void tips_feature_used(App& app, std::string_view feature) {
  const TipsState state = tips_cycle(app, tips_today(), [&](TipsState& s) { s.used.insert(std::string(feature)); });
  send_tips_changed(state);
}

void queue_tip(std::string_view feature) {
  std::lock_guard<std::mutex> hold(PENDING_FEATURES.mutex);
  PENDING_FEATURES.names.emplace_back(feature);
}

void tips_on_turn(App& app, const TurnTipInput& input) {
  // One lock at a time: the pending list, the settings, the chat and the
  // focus timer, then the tips file.
  const std::vector<std::string> pending = take_pending();
  const TipSwitches switches = read_switches(app);
  const bool busy = chat_busy(app) || user_is_focusing(app);
  const std::string today = tips_today();
  const TextIntents intents = text_intents(input.text);

  std::optional<std::string> chosen;
  const TipsState state = tips_cycle(app, today, [&](TipsState& s) {
    const bool seen_before = remember_files(s, input.file_fingerprints);

    std::vector<std::string_view> candidates;
    if (input.picture_attached) candidates.push_back("snip");
    if (seen_before) candidates.push_back("library");
    if (!input.file_fingerprints.empty()) candidates.push_back("file-transfer");
    if (intents.translate) candidates.push_back("copy-translate");
    if (intents.phone) candidates.push_back("phone");
    if (intents.study) candidates.push_back("focus");
    if (!input.search_configured && intents.news) candidates.push_back("web");
    for (std::string_view fixed : {"chat-shortcut", "panel", "focus", "teach", "make-pet", "menu"})
      candidates.push_back(fixed);
    std::erase_if(candidates, [&](std::string_view id) { return !available_tip(id, switches); });

    if (!s.off && !busy && s.lastDay != today) {
      const int days = days_between(s.firstDay, today);
      for (std::string_view id : candidates) {
        const std::string name(id);
        if (s.told.count(name) || s.used.count(name) || s.learned.count(name)) continue;
        if (minimum_days(id) > days) continue;
        chosen = name;
        s.told.insert(name);
        s.lastDay = today;
        break;
      }
    }
    for (const std::string& name : pending) s.used.insert(name);
  });

  if (chosen) show_tip_bubble(app, *chosen);
  send_tips_changed(state);
}

void tips_greet(App& app) {
  bool enabled = false;
  if (Companion* companion = app.try_state<Companion>()) {
    std::lock_guard<std::mutex> hold(companion->settings_mutex);
    enabled = companion->settings.enabled;
  }
  bool offered_before = false;
  tips_cycle(app, tips_today(), [&](TipsState& s) {
    offered_before = s.guideShown;
    s.guideShown = true;
  });
  if (enabled || offered_before) return;
  emit_to("pet", "play-action", json("waving"));
  show_tip_bubble(app, "hello");
}

namespace {

enum class GreetingMoment { Due, Drawn, Latest };

void greeting_moment(App& app, GreetingMoment moment) {
  GreetingGate* greeting = app.try_state<GreetingGate>();
  if (!greeting) return;
  {
    std::lock_guard hold(greeting->mutex);
    if (moment != GreetingMoment::Drawn) greeting->due = true;
    if (moment != GreetingMoment::Due) greeting->drawn = true;
    if (greeting->greeted || !greeting->due || !greeting->drawn) return;
    greeting->greeted = true;
  }
  App* bound = &app;
  spawn_blocking_raw([bound] { tips_greet(*bound); });
}

}  // namespace

void tips_greet_later(App& app) {
  App* bound = &app;
  timer_after(kGreetAfter, [bound] { greeting_moment(*bound, GreetingMoment::Due); });
  timer_after(kGreetLatest, [bound] { greeting_moment(*bound, GreetingMoment::Latest); });
}

CommandResult cmd_tips_pet_drawn(CommandCall& call) {
  greeting_moment(call.app, GreetingMoment::Drawn);
  return CommandResult::success();
}

CommandResult cmd_tips_state(CommandCall& call) {
  const TipsState state = tips_cycle(call.app, tips_today(), [](TipsState&) {});
  return CommandResult::success(json(tips_state_json(state)));
}

CommandResult cmd_tips_used(CommandCall& call) {
  const std::string feature = call.str("feature");
  if (!is_tip_feature(feature)) return refuse_feature(feature);
  tips_feature_used(call.app, feature);
  return CommandResult::success(nullptr);
}

CommandResult cmd_tips_learned(CommandCall& call) {
  const std::string feature = call.str("feature");
  if (!is_tip_feature(feature)) return refuse_feature(feature);
  const TipsState state = tips_cycle(call.app, tips_today(), [&](TipsState& s) { s.learned.insert(feature); });
  send_tips_changed(state);
  return CommandResult::success(nullptr);
}

CommandResult cmd_tips_off(CommandCall& call) {
  const bool off = call.boolean("off");
  const TipsState state = tips_cycle(call.app, tips_today(), [&](TipsState& s) { s.off = off; });
  send_tips_changed(state);
  return CommandResult::success(nullptr);
}

CommandResult cmd_tips_guide_shown(CommandCall& call) {
  tips_cycle(call.app, tips_today(), [](TipsState& s) { s.guideShown = true; });
  return CommandResult::success(nullptr);
}

CommandResult cmd_tips_pet_click(CommandCall& call) {
  bool newly_told = false;
  tips_cycle(call.app, tips_today(), [&](TipsState& s) {
    if (s.petClicks < UINT32_MAX) ++s.petClicks;
    if (s.petClicks >= 3 && !s.off) newly_told = s.told.insert("double-click").second;
  });
  if (newly_told) show_tip_bubble(call.app, "double-click");
  return CommandResult::success(nullptr);
}

}  // namespace tovel
