// The teaching contract: the one built-in JSON text that fixes what can be
// taught to a pet (cell size, limits, name pattern, events, trigger kinds,
// base actions). The agent skill carries the same bytes, so the checks here
// read their values from that text on every use rather than keeping copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The contract exactly as shipped: UTF-8, CR LF line ends, 2963 bytes.
std::string_view teaching_contract_text();

// The sleep strip that the sample pet and the pages sleep with when a pet has
// none of its own (16 cells, PNG).
std::string_view default_sleep_strip();

// The contract's limits and event names, as the checks use them.
struct TeachingLimits {
  std::vector<std::string> events;
  std::size_t maxFrames = 0;
  std::uint32_t minFrameMs = 0;
  std::uint32_t maxFrameMs = 0;
  std::size_t maxActions = 0;
  std::size_t maxRules = 0;
  std::size_t maxSteps = 0;
  std::uint32_t maxRepeat = 0;
  std::uint32_t maxWaitMs = 0;
  std::uint64_t maxImageBytes = 0;
  std::size_t maxLabel = 0;
  std::size_t maxSummary = 0;
  double maxMinutes = 0;  // trigger minutes and cooldowns may have fractions
};

// Parses the contract afresh. A contract that does not parse is a broken
// build: the process stops naming what failed.
TeachingLimits teaching_contract();

// Whether a taught action may bear this base action's name at all.
bool replaceable_base_actions(std::string_view name);
// Whether a redraw package may change this base action.
bool redrawable_base_actions(std::string_view name);

// The nine animations of every pet's own sprite sheet.
inline constexpr std::array<std::string_view, 9> kBaseActionNames = {
    "idle", "running-right", "running-left", "waving", "jumping", "failed", "waiting", "running", "review"};

bool is_base_action(std::string_view name);
// The nine and "sleep": the actions every pet plays without being taught.
bool is_base_or_sleep(std::string_view name);

// Action names and rule ids: 1 to 40 of a-z, 0-9 and "-", not starting with "-".
bool is_teaching_id(std::string_view text);

}  // namespace tovel
