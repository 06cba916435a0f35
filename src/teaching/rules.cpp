#include "teaching/rules.hpp"

#include "core/locale.hpp"
#include "core/text.hpp"

#include <array>
#include <cmath>
#include <set>

namespace tovel {
namespace {

constexpr std::array<std::string_view, 7> kTriggerKinds = {"clock",    "every", "random", "event",
                                                           "pet-idle", "idle",  "active"};

std::string unknown_variant(std::string_view found) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected one of ";
  for (std::size_t i = 0; i < kTriggerKinds.size(); ++i)
    text += (i ? ", `" : "`") + std::string(kTriggerKinds[i]) + "`";
  return text;
}

using Unknown = RecordReader::Unknown;

// The kind's own members, read strictly; `rest` is the trigger without its
// "type", as an object or as the array of the remaining values.
template <class Kind, class Fill>
ReadError read_kind(const json& rest, std::string_view record, Trigger& out, Fill fill) {
  Kind kind;
  RecordReader reader(rest, record, Unknown::Refuse);
  fill(reader, kind);
  if (auto error = reader.finish()) return error;
  out.kind = std::move(kind);
  return std::nullopt;
}

bool finite_within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}
bool positive_up_to(double value, double high) { return std::isfinite(value) && value > 0 && value <= high; }

// "HH" up to `max`, or "+" and one digit.
bool two_digit_part(std::string_view part, unsigned max) {
  if (part.size() != 2) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  unsigned value = 0;
  if (part[0] == '+') {
    if (!digit(part[1])) return false;
    value = static_cast<unsigned>(part[1] - '0');
  } else {
    if (!digit(part[0]) || !digit(part[1])) return false;
    value = static_cast<unsigned>((part[0] - '0') * 10 + (part[1] - '0'));
  }
  return value <= max;
}

bool trigger_within_limits(const Trigger& trigger, const TeachingLimits& limits) {
  if (const auto* clock = std::get_if<Trigger::Clock>(&trigger.kind)) {
    if (!valid_clock_text(clock->at)) return false;
    if (clock->days) {
      if (clock->days->empty()) return false;
      for (std::uint8_t day : *clock->days)
        if (day > 6) return false;
    }
    return !clock->windowMinutes || finite_within(*clock->windowMinutes, 1, 720);
  }
  if (const auto* random = std::get_if<Trigger::Random>(&trigger.kind)) return positive_up_to(random->weight, 100);
  if (const auto* event = std::get_if<Trigger::Event>(&trigger.kind)) {
    for (const std::string& name : limits.events)
      if (name == event->event) return true;
    return false;
  }
  double minutes = 0;
  if (const auto* every = std::get_if<Trigger::Every>(&trigger.kind)) minutes = every->minutes;
  if (const auto* pet_idle = std::get_if<Trigger::PetIdle>(&trigger.kind)) minutes = pet_idle->minutes;
  if (const auto* idle = std::get_if<Trigger::Idle>(&trigger.kind)) minutes = idle->minutes;
  if (const auto* active = std::get_if<Trigger::Active>(&trigger.kind)) minutes = active->minutes;
  return positive_up_to(minutes, limits.maxMinutes);
}

// The first fault of one rule of `layer`, whose id no other rule has.
std::optional<std::string> check_rule(const Rule& rule, const Layer& layer, const TeachingLimits& limits) {
  const std::vector<MessageArg> id{{"id", rule.id}};
  if (!is_teaching_id(rule.id)) return host_message_with_args("host.ruleIdBad", id);
  if (trim_white_space(rule.label).empty() || scalar_count(rule.label) > limits.maxLabel)
    return host_message_with_args("host.ruleLabel", {{"id", rule.id}, {"max", limits.maxLabel}});
  if (!trigger_within_limits(rule.when, limits)) return host_message_with_args("host.ruleWhen", id);
  if (rule.steps.empty() || rule.steps.size() > limits.maxSteps)
    return host_message_with_args("host.ruleSteps", {{"id", rule.id}, {"max", limits.maxSteps}});

  for (const Step& step : rule.steps) {
    if (step.play) {
      if (step.wait) return host_message_with_args("host.ruleStepKind", id);
      if (!is_base_action(*step.play) && !layer.actions.contains(*step.play))
        return host_message_with_args("host.ruleMissingAction", {{"id", rule.id}, {"name", *step.play}});
      if (step.repeat && (*step.repeat == 0 || *step.repeat > limits.maxRepeat))
        return host_message_with_args("host.ruleRepeat", {{"id", rule.id}, {"max", limits.maxRepeat}});
    } else if (!step.wait || step.repeat || *step.wait == 0 || *step.wait > limits.maxWaitMs) {
      return host_message_with_args("host.ruleStepKind", id);
    }
  }

  // During a drag the runner loops the first action for as long as it lasts.
  const auto* event = std::get_if<Trigger::Event>(&rule.when.kind);
  if (event && event->event == "drag" && !rule.steps.front().play)
    return host_message_with_args("host.ruleDragFirst", id);

  if (rule.chance && !positive_up_to(*rule.chance, 1)) return host_message_with_args("host.ruleChance", id);
  if (rule.cooldownMinutes && !finite_within(*rule.cooldownMinutes, 0, limits.maxMinutes))
    return host_message_with_args("host.ruleCooldown", id);
  return std::nullopt;
}

}  // namespace

ReadError read_value(const json& value, Trigger& out) {
  std::string type;
  json rest;
  if (value.is_object()) {
    const auto found = value.find("type");
    if (found == value.end()) return missing_field("type");
    if (auto error = read_value(*found, type)) return error;
    rest = value;
    rest.erase("type");
  } else if (value.is_array()) {
    if (value.empty()) return invalid_length(0, "a trigger with its type first");
    if (auto error = read_value(value.front(), type)) return error;
    rest = json::array();
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
  } else {
    return invalid_type(value, "internally tagged enum Trigger");
  }

  if (type == "clock")
    return read_kind<Trigger::Clock>(rest, "Clock", out, [](RecordReader& r, Trigger::Clock& k) {
      r.required("at", k.at).field("days", k.days).field("windowMinutes", k.windowMinutes);
    });
  if (type == "every")
    return read_kind<Trigger::Every>(rest, "Every", out,
                                     [](RecordReader& r, Trigger::Every& k) { r.required("minutes", k.minutes); });
  if (type == "random")
    return read_kind<Trigger::Random>(rest, "Random", out,
                                      [](RecordReader& r, Trigger::Random& k) { r.required("weight", k.weight); });
  if (type == "event")
    return read_kind<Trigger::Event>(rest, "Event", out,
                                     [](RecordReader& r, Trigger::Event& k) { r.required("event", k.event); });
  if (type == "pet-idle")
    return read_kind<Trigger::PetIdle>(rest, "PetIdle", out, [](RecordReader& r, Trigger::PetIdle& k) {
      r.required("minutes", k.minutes).field("includeDefaultSleep", k.includeDefaultSleep);
    });
  if (type == "idle")
    return read_kind<Trigger::Idle>(rest, "Idle", out,
                                    [](RecordReader& r, Trigger::Idle& k) { r.required("minutes", k.minutes); });
  if (type == "active")
    return read_kind<Trigger::Active>(rest, "Active", out,
                                      [](RecordReader& r, Trigger::Active& k) { r.required("minutes", k.minutes); });
  return unknown_variant(type);
}

ReadError read_value(const json& value, Step& out) {
  return RecordReader(value, "Step", Unknown::Refuse)
      .field("play", out.play)
      .field("repeat", out.repeat)
      .field("wait", out.wait)
      .finish();
}

ReadError read_value(const json& value, Rule& out) {
  return RecordReader(value, "Rule", Unknown::Refuse)
      .required("id", out.id)
      .required("label", out.label)
      .field("enabled", out.enabled)
      .required("when", out.when)
      .required("do", out.steps)
      .field("chance", out.chance)
      .field("cooldownMinutes", out.cooldownMinutes)
      .finish();
}

ReadError read_value(const json& value, Layer& out) {
  return RecordReader(value, "Layer").field("actions", out.actions).field("rules", out.rules).finish();
}

ordered_json trigger_json(const Trigger& trigger) {
  ordered_json out = ordered_json::object();
  out["type"] = kTriggerKinds[trigger.kind.index()];
  std::visit(
      [&out](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Trigger::Clock>) {
          out["at"] = kind.at;
          if (kind.days) out["days"] = *kind.days;
          if (kind.windowMinutes) out["windowMinutes"] = *kind.windowMinutes;
        } else if constexpr (std::is_same_v<Kind, Trigger::Random>) {
          out["weight"] = kind.weight;
        } else if constexpr (std::is_same_v<Kind, Trigger::Event>) {
          out["event"] = kind.event;
        } else {
          out["minutes"] = kind.minutes;
          if constexpr (std::is_same_v<Kind, Trigger::PetIdle>)
            if (kind.includeDefaultSleep) out["includeDefaultSleep"] = *kind.includeDefaultSleep;
        }
      },
      trigger.kind);
  return out;
}

ordered_json step_json(const Step& step) {
  ordered_json out = ordered_json::object();
  if (step.play) out["play"] = *step.play;
  if (step.repeat) out["repeat"] = *step.repeat;
  if (step.wait) out["wait"] = *step.wait;
  return out;
}

ordered_json rule_json(const Rule& rule) {
  ordered_json steps = ordered_json::array();
  for (const Step& step : rule.steps) steps.push_back(step_json(step));
  ordered_json out = ordered_json::object();
  out["id"] = rule.id;
  out["label"] = rule.label;
  out["enabled"] = rule.enabled;
  out["when"] = trigger_json(rule.when);
  out["do"] = std::move(steps);
  if (rule.chance) out["chance"] = *rule.chance;
  if (rule.cooldownMinutes) out["cooldownMinutes"] = *rule.cooldownMinutes;
  return out;
}

ordered_json layer_json(const Layer& layer) {
  ordered_json actions = ordered_json::object();
  for (const auto& [name, action] : layer.actions) actions[name] = custom_action_json(action);
  ordered_json rules = ordered_json::array();
  for (const Rule& rule : layer.rules) rules.push_back(rule_json(rule));
  ordered_json out = ordered_json::object();
  out["actions"] = std::move(actions);
  out["rules"] = std::move(rules);
  return out;
}

bool valid_clock_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hour = text.substr(0, colon);
  return (hour == "*" || two_digit_part(hour, 23)) && two_digit_part(text.substr(colon + 1), 59);
}

std::optional<std::string> validate_rules(const Layer& layer, const TeachingLimits& limits) {
  if (layer.actions.size() > limits.maxActions || layer.rules.size() > limits.maxRules)
    return host_message_with_args("host.trickTooMany", {{"actions", limits.maxActions}, {"rules", limits.maxRules}});
  for (const auto& [name, action] : layer.actions)
    if (auto error = validate_action(name, action, limits)) return error;
  // Rule by rule, so an earlier rule's own fault is named before a later
  // rule repeats an id; a repeated id is named as such even when malformed.
  std::set<std::string_view> seen;
  for (const Rule& rule : layer.rules) {
    if (!seen.insert(rule.id).second) return host_message_with_args("host.ruleIdDup", {{"id", rule.id}});
    if (auto error = check_rule(rule, layer, limits)) return error;
  }
  return std::nullopt;
}

}  // namespace tovel
