#include "teaching/plan.hpp"

#include "core/locale.hpp"
#include "pets/library.hpp"
#include "teaching/contract.hpp"
#include "teaching/history.hpp"
#include "teaching/saved.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovel {
namespace {

using Unknown = RecordReader::Unknown;

const std::vector<std::uint8_t> kWorkdays = {1, 2, 3, 4, 5};

Rule plan_rule(std::string id, const std::string& label, const std::string& action, Trigger when) {
  Rule rule;
  rule.id = std::move(id);
  rule.label = label;
  rule.when = std::move(when);
  rule.steps = {Step{action, std::nullopt, std::nullopt}};
  return rule;
}

bool double_click_event(const Rule& rule) {
  const auto* event = std::get_if<Trigger::Event>(&rule.when.kind);
  return event && event->event == "double-click";
}

}  // namespace

ReadError read_value(const json& value, At& out) {
  return RecordReader(value, "At", Unknown::Refuse).required("at", out.at).field("weekdays", out.weekdays).finish();
}

ReadError parse_plan(const json& value, Plan& out) {
  return RecordReader(value, "Plan", Unknown::Refuse)
      .field("double", out.double_click)
      .field("random", out.random)
      .field("clock", out.clock)
      .finish();
}

ReadError check_plan_record(const json& value) {
  Plan plan;
  return parse_plan(value, plan);
}

std::optional<std::string> is_plan_rule(const Rule& rule, const std::map<std::string, CustomAction>& actions) {
  if (!rule.enabled || rule.chance || rule.cooldownMinutes || rule.steps.size() != 1) return std::nullopt;
  const Step& step = rule.steps.front();
  if (!step.play || step.wait || (step.repeat && *step.repeat != 1)) return std::nullopt;
  if (is_base_or_sleep(*step.play) || !actions.contains(*step.play)) return std::nullopt;
  if (double_click_event(rule) || std::holds_alternative<Trigger::Random>(rule.when.kind)) return step.play;
  if (const auto* clock = std::get_if<Trigger::Clock>(&rule.when.kind)) {
    const bool daily =
        !clock->windowMinutes && !clock->at.starts_with('*') && (!clock->days || *clock->days == kWorkdays);
    if (daily) return step.play;
  }
  return std::nullopt;
}

std::optional<std::string> set_action_plan_rules(const std::filesystem::path& data_dir, std::string_view pet_id,
                                                 std::string_view action, const Plan& plan) {
  Pet pet;
  if (auto error = load_pet(data_dir, pet_id, pet)) return error;
  CurrentLayer current;
  if (auto error = load_action_library(data_dir, pet_id, current)) return error;
  Layer& layer = current.layer;
  const std::string name(action);
  const auto learned = layer.actions.find(name);
  if (is_base_or_sleep(name) || learned == layer.actions.end()) return host_message("host.noSuchAction");
  const std::string label = learned->second.label;

  std::erase_if(layer.rules, [&](const Rule& rule) { return is_plan_rule(rule, layer.actions) == name; });
  std::vector<std::pair<std::string, Trigger>> wanted;
  if (plan.double_click) {
    // The double-click is the pet's one: whatever played on it before goes.
    std::erase_if(layer.rules, double_click_event);
    wanted.push_back({"double", Trigger{Trigger::Event{"double-click"}}});
  }
  if (plan.random) {
    const double weight = *plan.random;
    if (!(std::isfinite(weight) && weight > 0 && weight <= 100)) return host_message("host.planRandom");
    wanted.push_back({"random", Trigger{Trigger::Random{weight}}});
  }
  if (plan.clock) {
    if (plan.clock->at.starts_with('*') || !valid_clock_text(plan.clock->at)) return host_message("host.planTime");
    Trigger::Clock clock{plan.clock->at, std::nullopt, std::nullopt};
    if (plan.clock->weekdays) clock.days = kWorkdays;
    wanted.push_back({"daily", Trigger{std::move(clock)}});
  }

  const auto taken = [&](const std::string& id) {
    return std::any_of(layer.rules.begin(), layer.rules.end(), [&](const Rule& rule) { return rule.id == id; });
  };
  for (auto& [kind, when] : wanted) {
    std::string id = kind + "-" + name;
    for (int n = 2; !is_teaching_id(id) || taken(id); ++n) id = kind + "-" + std::to_string(n);
    layer.rules.push_back(plan_rule(std::move(id), label, name, std::move(when)));
  }
  if (auto error = validate_rules(layer, teaching_contract())) return error;
  Version version;
  return sync_action_library(data_dir, pet_id, layer, host_message_with_args("host.planSaved", {{"label", label}}),
                             version);
}

}  // namespace tovel
