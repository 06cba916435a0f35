// Action plans: when a learned action plays, as the user chooses it in the
// hub (on a double-click, now and then at random, every day at a time). A
// plan is never stored as such; it lives as up to three rules of a fixed
// shape in the pet's layer, and those plan rules are also the only rules a
// delivered teaching may carry.
#pragma once

#include "core/json_io.hpp"
#include "teaching/rules.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

struct At {
  std::string at;  // "HH:MM"
  bool weekdays = false;
};

struct Plan {
  bool double_click = false;  // "double"
  std::optional<double> random;
  std::optional<At> clock;
};

ReadError read_value(const json& value, At& out);

// Strict: only the record's keys, "double" and "weekdays" never null; also
// the array forms [double, random, clock] and [at, weekdays].
ReadError parse_plan(const json& value, Plan& out);
// The command table's check of a "plan" argument.
ReadError check_plan_record(const json& value);

// The learned action the rule plans, when it has the plan shape.
std::optional<std::string> is_plan_rule(const Rule& rule, const std::map<std::string, CustomAction>& actions);

// Replaces the plan rules of learned action `action` by those of `plan` and
// stores the layer as the pet's next version.
std::optional<std::string> set_action_plan_rules(const std::filesystem::path& data_dir, std::string_view pet_id,
                                                 std::string_view action, const Plan& plan);

}  // namespace tovel
