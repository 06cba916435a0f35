// A taught action: one strip of frames in the pet's cell size with a time
// per frame, a label for the user and, for a continuous action, the frames
// that repeat until the user ends it. The record never holds its own name:
// it is always stored under it (a map key, or beside it in a saved action).
#pragma once

#include "core/json_io.hpp"
#include "teaching/contract.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct CustomAction {
  std::string label;
  std::string image;  // relative path of the strip; never opened by this module
  std::vector<std::uint32_t> durations;
  // First and last frame of the repeating stretch, numbered from 1.
  std::optional<std::array<std::uint32_t, 2>> loopFrames;

  bool operator==(const CustomAction&) const = default;
};

// Strict: unknown and repeated keys are refused; loopFrames is null or two
// non-negative integers.
ReadError read_value(const json& value, CustomAction& out);

// label, image, durations, then loopFrames only when set.
ordered_json custom_action_json(const CustomAction& action);
// The same without any white space. Saved actions are identified by a digest
// of exactly these bytes, so the form must not drift.
std::string custom_action_compact(const CustomAction& action);

// The first thing wrong with the action under `name` against the contract:
// name, label, frame count, a loop on a base name, loop bounds, frame times.
std::optional<std::string> validate_action(std::string_view name, const CustomAction& action,
                                           const TeachingLimits& limits);

}  // namespace tovel
