#include "focus/commands.hpp"

#include "chat/bubble.hpp"
#include "pets/bubble_position.hpp"
#include "focus/clock.hpp"
#include "focus/log.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tovel {

namespace {

json session_json(const Session& s) { return json{{"at", s.at}, {"minutes", s.minutes}, {"done", s.done}}; }

}  // namespace

std::optional<std::string_view> focus_prompt_kind(FocusPhase phase, FocusMoment moment) {
  if (phase == FocusPhase::Done && moment == FocusMoment::Finished) return "done";
  if (phase == FocusPhase::Done && moment == FocusMoment::FinishedAway) return "done-away";
  if (phase == FocusPhase::Break && moment == FocusMoment::Finished) return "auto-break";
  if (phase == FocusPhase::Focus && moment == FocusMoment::BreakOver) return "auto-next";
  if (phase == FocusPhase::Rested && moment == FocusMoment::BreakOver) return "rested";
  return std::nullopt;
}

void publish_focus_change(App& app, std::optional<FocusMoment> moment, const std::optional<Session>& ended) {
  // The clock and the bubble wait for the main thread; a change made on the
  // side-car's thread must not make it wait, so it is told from there.
  if (!on_main_thread()) {
    post_main([&app, moment, ended] { publish_focus_change(app, moment, ended); });
    return;
  }
  show_focus_clock(app, focus_phase(app) != FocusPhase::Idle);
  // The clock may have come or gone, so the bubble moves clear of it.
  post_main([&app] { (void)place_bubble(app); });
  json payload{{"state", focus_state(app)},
               {"moment", moment ? json(focus_moment_name(*moment)) : json(nullptr)},
               {"ended", ended ? session_json(*ended) : json(nullptr)}};
  emit_all("focus-changed", payload);
  std::vector<FocusChangeListener> listeners;
  if (Focus* focus = app.try_state<Focus>()) {
    std::lock_guard hold(focus->mutex);
    listeners = focus->listeners;
  }
  for (const FocusChangeListener& listener : listeners) listener(payload);
  if (!moment) return;
  const auto kind = focus_prompt_kind(focus_phase(app), *moment);
  if (!kind) return;
  if (window_exists("bubble") && window_visible("bubble")) {
    emit_to("bubble", "bubble-focus", json(*kind));
    return;
  }
  (void)show_bubble(app, json{{"mode", "focus"}, {"focus", *kind}, {"at", focus_now_ms()}}, false);
}

std::optional<std::string> focus_tool(App& app, std::string_view action, std::optional<std::uint32_t> minutes,
                                      json& answer) {
  constexpr std::string_view kActions[] = {"start", "pause", "resume", "rest", "stop", "status"};
  if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions))
    return std::string("未知计时操作");
  if (!app.try_state<Focus>()) return std::string("应用还没准备好");
  const FocusPhase before = focus_phase(app);
  if (action == "start")
    focus_start(app, minutes);
  else if (action == "pause")
    focus_pause(app);
  else if (action == "resume")
    focus_resume(app);
  else if (action == "rest")
    focus_rest(app);
  else if (action == "stop")
    focus_stop(app);

  const Timer timer = focus_timer_copy(app);
  const std::filesystem::path brain = focus_brain_dir(app);
  const std::uint32_t long_every = std::max<std::uint32_t>(1, load_focus_store(brain).settings.longEvery);
  const std::int64_t now = focus_now_ms();
  const Store store = load_focus_store(brain);
  const auto today = store.days.find(focus_day_key(focus_local_day(now)));

  const bool paused = timer.pausedLeft.has_value();
  const bool running_phase = timer.phase == FocusPhase::Focus || timer.phase == FocusPhase::Break;
  const std::int64_t left = paused ? *timer.pausedLeft : std::max<std::int64_t>(timer.endsAt - now, 0);
  answer = json::object();
  answer["phase"] = focus_phase_name(timer.phase);
  answer["changed"] = timer.phase != before || (paused && running_phase);
  answer["paused"] = paused;
  answer["minutesLeft"] = running_phase ? json(std::round(static_cast<double>(left) / 6000.0) / 10.0) : json(nullptr);
  if (timer.phase == FocusPhase::Idle) {
    answer["round"] = nullptr;
  } else {
    const std::uint32_t r = timer.phase == FocusPhase::Focus ? timer.round : (timer.round == 0 ? 0 : timer.round - 1);
    answer["round"] = "第 " + std::to_string(r % long_every + 1) + " 轮，一组 " + std::to_string(long_every) + " 轮";
  }
  answer["doneToday"] = today == store.days.end() ? 0u : today->second;
  return std::nullopt;
}

CommandResult cmd_focus_start(CommandCall& call) {
  return CommandResult::success(focus_start(call.app, call.opt_u32("minutes")));
}
CommandResult cmd_focus_pause(CommandCall& call) { return CommandResult::success(focus_pause(call.app)); }
CommandResult cmd_focus_resume(CommandCall& call) { return CommandResult::success(focus_resume(call.app)); }
CommandResult cmd_focus_rest(CommandCall& call) { return CommandResult::success(focus_rest(call.app)); }
CommandResult cmd_focus_stop(CommandCall& call) { return CommandResult::success(focus_stop(call.app)); }
CommandResult cmd_focus_state(CommandCall& call) { return CommandResult::success(focus_state(call.app)); }

CommandResult cmd_focus_settings(CommandCall& call) {
  FocusSettings settings;
  // The dispatch has read the argument already; a failure here is a bug.
  if (auto error = read_value(call.value("settings"), settings)) return CommandResult::failure(*error);
  const std::filesystem::path brain = focus_brain_dir(call.app);
  {
    auto hold = focus_file_lock();
    Store store = load_focus_store(brain);
    store.settings = bound_focus_settings(std::move(settings));
    save_focus_store(brain, store);
  }
  publish_focus_change(call.app, std::nullopt, std::nullopt);
  return CommandResult::success(focus_state(call.app));
}

}  // namespace tovel
