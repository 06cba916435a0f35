#include "teaching/replacement.hpp"

#include "core/locale.hpp"
#include "pets/action.hpp"
#include "teaching/contract.hpp"
#include "teaching/saved.hpp"

#include <algorithm>
#include <set>

namespace tovel {
namespace {

bool action_listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The frame times and loop a redraw of `name` must keep, or nothing when the
// action may not be redrawn at all.
std::optional<CustomAction> reference_timing(const Layer& layer, const std::string& name) {
  if (name == "sleep") return std::nullopt;
  const auto taught = layer.actions.find(name);
  CustomAction reference;
  if (is_base_action(name)) {
    if (!redrawable_base_actions(name)) return std::nullopt;
    // An earlier redraw sets the timing; else the pet's own animation does.
    if (taught != layer.actions.end()) {
      reference.durations = taught->second.durations;
    } else {
      const auto& animations = default_sprite_manifest().at("animations");
      const auto entry = animations.find(name);
      if (entry == animations.end() || !entry->contains("durations")) return std::nullopt;
      reference.durations = entry->at("durations").get<std::vector<std::uint32_t>>();
    }
    return reference;
  }
  if (taught == layer.actions.end()) return std::nullopt;
  reference.durations = taught->second.durations;
  reference.loopFrames = taught->second.loopFrames;
  return reference;
}

}  // namespace

std::optional<std::string> check_replacements(const Layer& layer, const Teaching& teaching) {
  for (const auto& [name, action] : teaching.actions) {
    const bool redrawn = action_listed(teaching.replaceActions, name);
    if (is_base_action(name) && !redrawn) return host_message("host.replaceExplicit");
    const auto existing = layer.actions.find(name);
    if (existing != layer.actions.end() && (name == "sleep" || (existing->second.loopFrames && !redrawn)) &&
        action != existing->second)
      return host_message("host.replaceProtected");
  }
  if (teaching.replaceActions.empty()) return std::nullopt;

  if (!teaching.baseVersion || !teaching.rules.empty() || !teaching.remove.actions.empty() ||
      !teaching.remove.rules.empty() || teaching.actions.size() != teaching.replaceActions.size())
    return host_message("host.replaceOnly");
  std::set<std::string_view> seen;
  for (const std::string& name : teaching.replaceActions) {
    if (!seen.insert(name).second) return host_message("host.replaceOnly");
    const std::optional<CustomAction> reference = reference_timing(layer, name);
    if (!reference) return host_message("host.replaceProtected");
    const auto redraw = teaching.actions.find(name);
    if (redraw == teaching.actions.end()) return host_message("host.replaceOnly");
    if (redraw->second.durations != reference->durations || redraw->second.loopFrames != reference->loopFrames)
      return host_message("host.replaceTiming");
  }
  return std::nullopt;
}

std::optional<std::string> check_replace_stale(const std::filesystem::path& data_dir, const Teaching& teaching) {
  if (teaching.replaceActions.empty()) return std::nullopt;
  History history;
  if (auto error = current_history(data_dir, teaching.petId, history)) return error;
  if (teaching.baseVersion != history.current) return host_message("host.replaceStale");
  return std::nullopt;
}

}  // namespace tovel
