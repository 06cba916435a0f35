// Rules (a trigger and the steps it plays), their triggers, and the layer
// that holds a pet's taught actions and rules together, with the check that
// keeps a whole layer inside the teaching contract. The host reads, checks
// and stores rules; the pet window's page runs them.
#pragma once

#include "core/json_io.hpp"
#include "teaching/action.hpp"
#include "teaching/contract.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovel {

// When a rule plays: a union tagged by "type". Optional fields stay absent
// when not given; their defaults belong to the page that runs the rule.
struct Trigger {
  struct Clock {
    std::string at;                                 // "HH:MM", the hour may be "*"
    std::optional<std::vector<std::uint8_t>> days;  // 0 = Sunday
    std::optional<double> windowMinutes;
    bool operator==(const Clock&) const = default;
  };
  struct Every {
    double minutes = 0;
    bool operator==(const Every&) const = default;
  };
  struct Random {
    double weight = 0;
    bool operator==(const Random&) const = default;
  };
  struct Event {
    std::string event;
    bool operator==(const Event&) const = default;
  };
  struct PetIdle {
    double minutes = 0;
    std::optional<bool> includeDefaultSleep;
    bool operator==(const PetIdle&) const = default;
  };
  struct Idle {
    double minutes = 0;
    bool operator==(const Idle&) const = default;
  };
  struct Active {
    double minutes = 0;
    bool operator==(const Active&) const = default;
  };
  // In the order of the kinds everywhere (reading errors included).
  std::variant<Clock, Every, Random, Event, PetIdle, Idle, Active> kind;

  bool operator==(const Trigger&) const = default;
};

// A play step (play, repeat optional) or a wait step (wait alone); the reader
// takes any mix and validate_rules tells them apart.
struct Step {
  std::optional<std::string> play;
  std::optional<std::uint32_t> repeat;
  std::optional<std::uint32_t> wait;
  bool operator==(const Step&) const = default;
};

struct Rule {
  std::string id;
  std::string label;
  bool enabled = true;
  Trigger when;
  std::vector<Step> steps;  // "do"
  std::optional<double> chance;
  std::optional<double> cooldownMinutes;
  bool operator==(const Rule&) const = default;
};

// A pet's taught state. The map orders actions by name byte for byte, which
// is the order of output and of every walk over them.
struct Layer {
  std::map<std::string, CustomAction> actions;
  std::vector<Rule> rules;
  bool operator==(const Layer&) const = default;
};

ReadError read_value(const json& value, Trigger& out);
ReadError read_value(const json& value, Step& out);
ReadError read_value(const json& value, Rule& out);
// Unknown keys are ignored; both members may be left out.
ReadError read_value(const json& value, Layer& out);

// Numbers come out as doubles with ".0" when integral; unset optionals are
// left out, never written as null.
ordered_json trigger_json(const Trigger& trigger);
ordered_json step_json(const Step& step);
ordered_json rule_json(const Rule& rule);
ordered_json layer_json(const Layer& layer);

// "HH:MM" with an hour up to 23 or "*", minutes up to 59; a two-character
// part may be "+" and a digit.
bool valid_clock_text(std::string_view text);

// The first thing that keeps `layer` outside the contract: counts, each
// action, then each rule in order. Nothing when the layer is acceptable.
std::optional<std::string> validate_rules(const Layer& layer, const TeachingLimits& limits);

}  // namespace tovel
