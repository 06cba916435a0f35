#include "teaching/contract.hpp"

#include "core/app_runtime.hpp"
#include "core/json_io.hpp"

#include <algorithm>

namespace tovel {
namespace {

ordered_json parsed_contract() {
  ordered_json contract;
  if (parse_json(teaching_contract_text(), contract) || !contract.is_object()) fatal("teaching contract");
  return contract;
}

template <class T>
void limit(const json& limits, const char* key, T& out) {
  const auto found = limits.find(key);
  if (found == limits.end() || read_value(*found, out)) fatal(key);
}

// A listed name in one of the contract's arrays of base action names.
bool listed(std::string_view array, std::string_view name) {
  const ordered_json contract = parsed_contract();
  const auto found = contract.find(array);
  if (found == contract.end() || !found->is_array()) fatal(std::string(array));
  return std::any_of(found->begin(), found->end(), [&](const ordered_json& item) {
    return item.is_string() && item.get_ref<const std::string&>() == name;
  });
}

}  // namespace

TeachingLimits teaching_contract() {
  const ordered_json contract = parsed_contract();
  const auto limits_member = contract.find("limits");
  const json limits =
      limits_member != contract.end() && limits_member->is_object() ? json(*limits_member) : json::object();
  TeachingLimits out;
  limit(limits, "maxFrames", out.maxFrames);
  limit(limits, "minFrameMs", out.minFrameMs);
  limit(limits, "maxFrameMs", out.maxFrameMs);
  limit(limits, "maxActions", out.maxActions);
  limit(limits, "maxRules", out.maxRules);
  limit(limits, "maxSteps", out.maxSteps);
  limit(limits, "maxRepeat", out.maxRepeat);
  limit(limits, "maxWaitMs", out.maxWaitMs);
  limit(limits, "maxImageBytes", out.maxImageBytes);
  limit(limits, "maxLabel", out.maxLabel);
  limit(limits, "maxSummary", out.maxSummary);
  std::uint64_t minutes = 0;
  limit(limits, "maxMinutes", minutes);
  out.maxMinutes = static_cast<double>(minutes);

  const auto events = contract.find("events");
  if (events == contract.end() || !events->is_object()) fatal("events");
  for (auto event = events->begin(); event != events->end(); ++event) out.events.push_back(event.key());
  return out;
}

bool replaceable_base_actions(std::string_view name) { return listed("replaceableBaseActions", name); }

bool redrawable_base_actions(std::string_view name) { return listed("redrawableBaseActions", name); }

bool is_base_action(std::string_view name) {
  return std::find(kBaseActionNames.begin(), kBaseActionNames.end(), name) != kBaseActionNames.end();
}

bool is_base_or_sleep(std::string_view name) { return name == "sleep" || is_base_action(name); }

bool is_teaching_id(std::string_view text) {
  if (text.empty() || text.size() > 40 || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace tovel
