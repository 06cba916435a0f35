#include "focus/focus.hpp"

#include "brain/companion.hpp"
#include "focus/commands.hpp"
#include "focus/log.hpp"
#include "core/json_atomic.hpp"
#include "pets/files.hpp"
#include "chat/tips.hpp"
#include "core/zone_time.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tovel {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kPhaseNames{"idle", "focus", "done", "break", "rested"};
constexpr std::array<std::string_view, 9> kMomentNames{"Started",  "Finished", "FinishedAway", "GaveUp", "BreakStarted",
                                                       "BreakOver", "Ended",    "Paused",       "Resumed"};
constexpr std::array<std::string_view, 4> kAmbients{"off", "rain", "noise", "pages"};
constexpr std::int64_t kMinute = 60'000;
// A file far beyond what 5000 sessions take is not ours.
constexpr std::uintmax_t kMaxFileBytes = 16 * 1024 * 1024;

std::mutex focus_clock_mutex;
FocusClock focus_clock_override;

fs::path focus_file(const fs::path& brain_dir) { return brain_dir / "focus.json"; }

std::int64_t wall_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::int64_t system_utc_offset_ms(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

Focus& focus_of(App& app) { return app.state<Focus>(); }

// The new break of a finished focus phase: long after every longEvery-th
// round. A stored longEvery of 0 never gives a long break.
void begin_break(Timer& timer, const FocusSettings& settings, std::int64_t now) {
  const bool long_break = timer.round != 0 && settings.longEvery != 0 && timer.round % settings.longEvery == 0;
  timer.longBreak = long_break;
  timer.phase = FocusPhase::Break;
  timer.length = static_cast<std::int64_t>(long_break ? settings.longBreakMinutes : settings.breakMinutes) * kMinute;
  timer.endsAt = now + timer.length;
  timer.pausedLeft.reset();
}

bool runs_by_time(const Timer& timer) {
  return (timer.phase == FocusPhase::Focus || timer.phase == FocusPhase::Break) && !timer.pausedLeft;
}

// Looks at the timer once a second while a phase runs by time; idle, done,
// rested and paused wait for the user, so nothing wakes the program then.
// Every change calls this again, and at most one look is pending. The look
// stays at a second rather than sleeping to endsAt: the shell's timers run
// on the monotonic clock, which stands still while the computer sleeps and
// ignores a wall clock set forward.
void keep_ticker(App& app) {
  Focus& focus = focus_of(app);
  if (!focus.ticking.load() || !runs_by_time(focus_timer_copy(app))) return;
  if (focus.look_pending.exchange(true)) return;
  timer_after(std::chrono::seconds(1), [&app] {
    Focus& focus = focus_of(app);
    focus.look_pending.store(false);
    const Timer timer = focus_timer_copy(app);
    if (runs_by_time(timer) && focus_now_ms() >= timer.endsAt) focus_tick(app);
    keep_ticker(app);
  });
}

// What a change did: its moment, and the session it produced.
struct Change {
  std::optional<FocusMoment> moment;
  std::optional<Session> session;
};

// Saves the newest timer together with the change's session, then tells
// everyone, and answers the state after it.
json finish_change(App& app, const Change& change) {
  const fs::path brain = focus_brain_dir(app);
  {
    auto hold = focus_file_lock();
    Store store = load_focus_store(brain);
    const Timer timer = focus_timer_copy(app);
    if (timer.phase == FocusPhase::Idle)
      store.timer.reset();
    else
      store.timer = timer;
    if (change.session) record_focus_session(store, *change.session);
    save_focus_store(brain, store);
  }
  keep_ticker(app);
  if (change.moment) publish_focus_change(app, change.moment, change.session);
  return focus_state(app);
}

// Runs `apply` on the timer under the `Focus` mutex, then the save step.
template <class Apply>
json change_timer(App& app, Apply apply) {
  Change change;
  {
    Focus& focus = focus_of(app);
    std::lock_guard<std::mutex> hold(focus.mutex);
    apply(focus.timer, change);
  }
  return finish_change(app, change);
}

}  // namespace

std::string_view focus_phase_name(FocusPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }
std::string_view focus_moment_name(FocusMoment moment) { return kMomentNames[static_cast<std::size_t>(moment)]; }

// ---- Reading ----

ReadError read_value(const json& value, FocusPhase& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  const auto& name = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] != name) continue;
    out = static_cast<FocusPhase>(i);
    return std::nullopt;
  }
  return invalid_value(value, "one of `idle`, `focus`, `done`, `break`, `rested`");
}

ReadError read_value(const json& value, FocusSettings& out) {
  return RecordReader(value, "FocusSettings")
      .field("focusMinutes", out.focusMinutes)
      .field("breakMinutes", out.breakMinutes)
      .field("longBreakMinutes", out.longBreakMinutes)
      .field("longEvery", out.longEvery)
      .field("chime", out.chime)
      .field("ambient", out.ambient)
      .field("volume", out.volume)
      .field("autoBreak", out.autoBreak)
      .field("autoNext", out.autoNext)
      .field("holdReminders", out.holdReminders)
      .field("petTint", out.petTint)
      .finish();
}

ReadError read_value(const json& value, Timer& out) {
  return RecordReader(value, "Timer")
      .required("phase", out.phase)
      .required("endsAt", out.endsAt)
      .required("length", out.length)
      .field("pausedLeft", out.pausedLeft)
      .required("round", out.round)
      .required("longBreak", out.longBreak)
      .finish();
}

ReadError read_value(const json& value, Session& out) {
  return RecordReader(value, "Session")
      .required("day", out.day)
      .required("at", out.at)
      .required("minutes", out.minutes)
      .required("done", out.done)
      .finish();
}

ReadError read_value(const json& value, Store& out) {
  return RecordReader(value, "Store")
      .field("settings", out.settings)
      .field("days", out.days)
      .field("log", out.log)
      .field("timer", out.timer)
      .finish();
}

ReadError check_focus_settings_record(const json& value) {
  RecordReader::PageScope page;
  FocusSettings settings;
  return read_value(value, settings);
}

// ---- Writing ----

ordered_json focus_settings_json(const FocusSettings& s) {
  return ordered_json{{"focusMinutes", s.focusMinutes}, {"breakMinutes", s.breakMinutes},
                      {"longBreakMinutes", s.longBreakMinutes}, {"longEvery", s.longEvery},
                      {"chime", s.chime}, {"ambient", s.ambient}, {"volume", s.volume},
                      {"autoBreak", s.autoBreak}, {"autoNext", s.autoNext},
                      {"holdReminders", s.holdReminders}, {"petTint", s.petTint}};
}

ordered_json focus_timer_json(const Timer& t) {
  ordered_json out = ordered_json::object();
  out["phase"] = focus_phase_name(t.phase);
  out["endsAt"] = t.endsAt;
  out["length"] = t.length;
  out["pausedLeft"] = t.pausedLeft ? ordered_json(*t.pausedLeft) : ordered_json(nullptr);
  out["round"] = t.round;
  out["longBreak"] = t.longBreak;
  return out;
}

ordered_json focus_store_json(const Store& store) {
  ordered_json out = ordered_json::object();
  out["settings"] = focus_settings_json(store.settings);
  ordered_json days = ordered_json::object();
  for (const auto& [day, count] : store.days) days[day] = count;
  out["days"] = std::move(days);
  if (!store.log.empty()) {
    ordered_json log = ordered_json::array();
    for (const Session& s : store.log)
      log.push_back(ordered_json{{"day", s.day}, {"at", s.at}, {"minutes", s.minutes}, {"done", s.done}});
    out["log"] = std::move(log);
  }
  out["timer"] = store.timer ? focus_timer_json(*store.timer) : ordered_json(nullptr);
  return out;
}

FocusSettings bound_focus_settings(FocusSettings s) {
  s.focusMinutes = std::clamp<std::uint32_t>(s.focusMinutes, 1, 180);
  s.breakMinutes = std::clamp<std::uint32_t>(s.breakMinutes, 1, 60);
  s.longBreakMinutes = std::clamp<std::uint32_t>(s.longBreakMinutes, 1, 90);
  s.longEvery = std::clamp<std::uint32_t>(s.longEvery, 2, 12);
  s.volume = std::min<std::uint32_t>(s.volume, 100);
  if (std::find(kAmbients.begin(), kAmbients.end(), s.ambient) == kAmbients.end()) s.ambient = "off";
  return s;
}

// ---- The file ----

std::unique_lock<std::recursive_mutex> focus_file_lock() {
  static std::recursive_mutex mutex;
  return std::unique_lock<std::recursive_mutex>(mutex);
}

Store load_focus_store(const fs::path& brain_dir) {
  auto hold = focus_file_lock();
  std::string text;
  if (read_limited(focus_file(brain_dir), kMaxFileBytes, text)) return Store{};
  ParseOptions options;
  // Records refuse a repeated key; within the days map the last count wins.
  options.refuse_duplicates_in = [](const std::vector<std::string>& path) {
    return path.empty() || path.back() != "days";
  };
  json value;
  if (parse_json(text, value, options)) return Store{};
  Store store;
  if (read_value(value, store)) return Store{};
  return store;
}

void save_focus_store(const fs::path& brain_dir, const Store& store) {
  auto hold = focus_file_lock();
  try {
    (void)write_json_atomic(focus_file(brain_dir), focus_store_json(store));
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 (a hand-edited day key): nothing is saved.
  }
}

fs::path focus_brain_dir(App& app) { return app.state<Companion>().brain_dir; }

// ---- Time ----

void set_focus_clock(FocusClock clock) {
  std::lock_guard<std::mutex> hold(focus_clock_mutex);
  focus_clock_override = std::move(clock);
}

std::int64_t focus_now_ms() {
  std::function<std::int64_t()> now;
  {
    std::lock_guard<std::mutex> hold(focus_clock_mutex);
    now = focus_clock_override.now_ms;
  }
  return now ? std::max<std::int64_t>(0, now()) : wall_now_ms();
}

std::int64_t focus_local_day(std::int64_t ms) {
  std::function<std::int64_t(std::int64_t)> offset;
  {
    std::lock_guard<std::mutex> hold(focus_clock_mutex);
    offset = focus_clock_override.utc_offset_ms;
  }
  const std::int64_t local = ms + (offset ? offset(ms) : system_utc_offset_ms(ms));
  return floor_div(local, 86'400'000);
}

std::string focus_day_key(std::int64_t day) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::optional<std::int64_t> focus_parse_day(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
      n = n * 10 + (key[i] - '0');
    }
    return n;
  };
  const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// ---- The running timer ----

Timer focus_timer_copy(App& app) {
  Focus& focus = focus_of(app);
  std::lock_guard<std::mutex> hold(focus.mutex);
  return focus.timer;
}

void listen_focus_changes(App& app, FocusChangeListener listener) {
  Focus& focus = focus_of(app);
  std::lock_guard<std::mutex> hold(focus.mutex);
  focus.listeners.push_back(std::move(listener));
}

json focus_start(App& app, std::optional<std::uint32_t> minutes) {
  const std::uint32_t m = minutes.value_or(load_focus_store(focus_brain_dir(app)).settings.focusMinutes);
  const std::int64_t now = focus_now_ms();
  return change_timer(app, [&](Timer& t, Change& change) {
    if (t.phase == FocusPhase::Idle || t.phase == FocusPhase::Focus) t.round = 0;
    t.length = m == 0 ? kMinute : static_cast<std::int64_t>(std::min<std::uint32_t>(m, 180)) * kMinute;
    t.phase = FocusPhase::Focus;
    t.endsAt = now + t.length;
    t.pausedLeft.reset();
    change.moment = FocusMoment::Started;
  });
}

json focus_pause(App& app) {
  const std::int64_t now = focus_now_ms();
  return change_timer(app, [&](Timer& t, Change& change) {
    if ((t.phase != FocusPhase::Focus && t.phase != FocusPhase::Break) || t.pausedLeft) return;
    t.pausedLeft = std::max<std::int64_t>(t.endsAt - now, 0);
    change.moment = FocusMoment::Paused;
  });
}

json focus_resume(App& app) {
  const std::int64_t now = focus_now_ms();
  return change_timer(app, [&](Timer& t, Change& change) {
    if (!t.pausedLeft) return;
    t.endsAt = now + *t.pausedLeft;
    t.pausedLeft.reset();
    change.moment = FocusMoment::Resumed;
  });
}

json focus_rest(App& app) {
  const FocusSettings settings = load_focus_store(focus_brain_dir(app)).settings;
  const std::int64_t now = focus_now_ms();
  return change_timer(app, [&](Timer& t, Change& change) {
    if (t.phase != FocusPhase::Done) return;
    begin_break(t, settings, now);
    change.moment = FocusMoment::BreakStarted;
  });
}

json focus_stop(App& app) {
  const std::int64_t now = focus_now_ms();
  return change_timer(app, [&](Timer& t, Change& change) {
    if (t.phase == FocusPhase::Idle) return;
    const bool gave_up = t.phase == FocusPhase::Focus;
    change.moment = gave_up ? FocusMoment::GaveUp : FocusMoment::Ended;
    if (gave_up) {
      const std::int64_t left = t.pausedLeft ? *t.pausedLeft : std::max<std::int64_t>(t.endsAt - now, 0);
      // A clock stepped back past the phase's start counts as no work done.
      const std::int64_t spent = std::max<std::int64_t>(0, (t.length - left) / kMinute);
      if (spent != 0)
        change.session = Session{focus_day_key(focus_local_day(now)), t.endsAt - t.length,
                                 static_cast<std::uint32_t>(std::min<std::int64_t>(spent, UINT32_MAX)), false};
    }
    t = Timer{};
  });
}

json focus_tick(App& app) {
  const FocusSettings settings = load_focus_store(focus_brain_dir(app)).settings;
  const std::int64_t now = focus_now_ms();
  bool finished_focus = false;
  json state = change_timer(app, [&](Timer& t, Change& change) {
    if (t.pausedLeft || now < t.endsAt) return;
    if (t.phase == FocusPhase::Focus) {
      const Session session{focus_day_key(focus_local_day(now)), t.endsAt - t.length,
                            static_cast<std::uint32_t>(t.length / kMinute), true};
      change.moment = now - t.endsAt >= 60'001 ? FocusMoment::FinishedAway : FocusMoment::Finished;
      t.phase = FocusPhase::Done;
      ++t.round;
      if (settings.autoBreak) begin_break(t, settings, now);
      change.session = session;
      finished_focus = true;
    } else if (t.phase == FocusPhase::Break) {
      t.phase = FocusPhase::Rested;
      change.moment = FocusMoment::BreakOver;
      if (settings.autoNext) {
        t.phase = FocusPhase::Focus;
        t.length = static_cast<std::int64_t>(settings.focusMinutes) * kMinute;
        t.endsAt = now + t.length;
        t.pausedLeft.reset();
      }
    }
  });
  if (finished_focus) tips_feature_used(app, "focus");
  return state;
}

void start_focus(App& app) {
  const Store store = load_focus_store(focus_brain_dir(app));
  if (store.timer) {
    Focus& focus = focus_of(app);
    std::lock_guard<std::mutex> hold(focus.mutex);
    focus.timer = *store.timer;
  }
  focus_of(app).ticking.store(true);
  keep_ticker(app);
}

// Other features may ask before the timer's state exists (their own tests
// do); no timer is no focus.
FocusPhase focus_phase(App& app) {
  if (!app.try_state<Focus>()) return FocusPhase::Idle;
  return focus_timer_copy(app).phase;
}

bool is_focusing(App& app) { return focus_phase(app) == FocusPhase::Focus; }

bool holds_reminders(App& app) {
  if (!is_focusing(app)) return false;
  return load_focus_store(focus_brain_dir(app)).settings.holdReminders;
}

}  // namespace tovel
