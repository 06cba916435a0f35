// Usage tips: the pet teaches its features one short tip at a time in the
// bubble. tips.json in the companion's folder remembers what the user has
// used, learned and been told; the host picks a tip id and the pages turn it
// into text.
#pragma once

#include "core/app_runtime.hpp"
#include "chat/state.hpp"
#include "core/command.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The record of tips.json, its fields in the order in which they are written.
struct TipsState {
  bool guideShown = false;
  std::set<std::string> used;
  std::set<std::string> learned;
  std::set<std::string> told;
  bool off = false;
  std::string lastDay;   // "YYYY-MM-DD" of the last daily tip, or empty
  std::string firstDay;  // "YYYY-MM-DD" of the first tips operation, or empty
  std::uint32_t petClicks = 0;
  std::vector<std::uint64_t> files;  // fingerprints of attached files, oldest first

  bool operator==(const TipsState&) const = default;
};

ordered_json tips_state_json(const TipsState& state);
// The record in `text`; the default record when the text is not one.
TipsState tips_state_from_text(std::string_view text);

// What a successful chat turn tells the tips.
struct TurnTipInput {
  std::string text;                               // the message as sent
  bool picture_attached = false;                  // a picture of the user's own, not a screenshot
  std::vector<std::uint64_t> file_fingerprints;   // attached_file_fingerprint of each file, in order
  bool search_configured = false;                 // CompanionSettings has a search record
};

// The first eight bytes of SHA-256(name, 0, text), little-endian.
std::uint64_t attached_file_fingerprint(const AttachedFile& file);

// One of the 17 feature names the pages may name.
bool is_tip_feature(std::string_view name);

// The local date as "YYYY-MM-DD".
std::string tips_today();

// The tips' only question to the focus timer, which app/ registers at
// start-up: a tip of the day waits while the user focuses. Unset, the user
// never does.
struct TipsFocus {
  std::function<bool(App& app)> user_is_focusing;
};
void set_tips_focus(App& app, TipsFocus focus);

// Records that the user used a feature and tells the hub. Any thread; takes
// no lock of the caller's.
void tips_feature_used(App& app, std::string_view feature);

// Remembers a used feature for the next daily-tip check; touches no file.
void queue_tip(std::string_view feature);

// After a turn that ended without error, once its running-turn slot is free:
// perhaps shows the tip of the day, and always sends tips-changed.
void tips_on_turn(App& app, const TurnTipInput& input);

// The greeting of a first start while the assistant is off.
void tips_greet(App& app);

// The greeting points at the pet, so it waits for the pet page's first drawn
// frame as well as for its 0.4 s; a page that never draws (a pet hidden at
// start) still gets it after a few seconds. Start-up registers it.
struct GreetingGate {
  std::mutex mutex;
  bool due = false;
  bool drawn = false;
  bool greeted = false;
};

// Runs tips_greet, off the main thread, once 0.4 s have passed and the pet
// has drawn. Start-up calls it once.
void tips_greet_later(App& app);

CommandResult cmd_tips_state(CommandCall& call);
CommandResult cmd_tips_used(CommandCall& call);
CommandResult cmd_tips_learned(CommandCall& call);
CommandResult cmd_tips_off(CommandCall& call);
CommandResult cmd_tips_guide_shown(CommandCall& call);
CommandResult cmd_tips_pet_click(CommandCall& call);
CommandResult cmd_tips_pet_drawn(CommandCall& call);

}  // namespace tovel
