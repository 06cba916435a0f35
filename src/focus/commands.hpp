// The focus timer before the pages, the other windows and the assistant:
// the timer commands, the announcement of every change, and the side-car's
// focus tool.
#pragma once

#include "core/command.hpp"
#include "focus/focus.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// After a change: re-places the bubble, sends focus-changed {state, moment,
// ended} to every window and, when a phase has just ended, asks the user in
// the bubble what comes next. Failures are ignored; the change is saved.
// Called off the main thread (the side-car's focus tool), it is done on the
// main thread soon after, so that the caller never waits for it.
void publish_focus_change(App& app, std::optional<FocusMoment> moment, const std::optional<Session>& ended);

// The bubble prompt for the phase now and the change's moment, or none.
std::optional<std::string_view> focus_prompt_kind(FocusPhase phase, FocusMoment moment);

// The assistant's timer action: "start", "pause", "resume", "rest", "stop"
// or "status". Answers {phase, changed, paused, minutesLeft, round,
// doneToday} in `answer`, or fails with "未知计时操作" for any other action.
std::optional<std::string> focus_tool(App& app, std::string_view action, std::optional<std::uint32_t> minutes,
                                      json& answer);

CommandResult cmd_focus_start(CommandCall& call);
CommandResult cmd_focus_pause(CommandCall& call);
CommandResult cmd_focus_resume(CommandCall& call);
CommandResult cmd_focus_rest(CommandCall& call);
CommandResult cmd_focus_stop(CommandCall& call);
CommandResult cmd_focus_state(CommandCall& call);
// Replaces the stored settings, bounded; the running timer keeps its length.
CommandResult cmd_focus_settings(CommandCall& call);

}  // namespace tovel
