#include "teaching/layer_changes.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "pets/files.hpp"
#include "pets/library.hpp"
#include "teaching/contract.hpp"
#include "teaching/library.hpp"
#include "teaching/replacement.hpp"
#include "teaching/saved.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The extension a draft image keeps in the assets folder: as written in the
// draft, png when there is none.
std::string asset_extension(const std::string& image) {
  const std::string ext = fs::path(image).filename().extension().string();
  return ext.size() <= 1 ? std::string("png") : ext.substr(1);
}

bool plays_any(const Rule& rule, const std::vector<std::string>& names) {
  return std::any_of(rule.steps.begin(), rule.steps.end(), [&](const Step& step) {
    return step.play && !is_base_action(*step.play) && std::find(names.begin(), names.end(), *step.play) != names.end();
  });
}

}  // namespace

std::optional<std::string> apply_teaching(const Layer& layer, const Teaching& teaching, Layer& out) {
  if (auto error = check_replacements(layer, teaching)) return error;
  Layer next = layer;
  for (const std::string& name : teaching.remove.actions)
    if (next.actions.erase(name) == 0) return host_message_with_args("host.removeMissingAction", {{"name", name}});
  for (const std::string& id : teaching.remove.rules)
    if (std::erase_if(next.rules, [&](const Rule& rule) { return rule.id == id; }) == 0)
      return host_message_with_args("host.removeMissingRule", {{"id", id}});
  for (const auto& [name, action] : teaching.actions) next.actions.insert_or_assign(name, action);
  for (const Rule& rule : teaching.rules) {
    const auto same =
        std::find_if(next.rules.begin(), next.rules.end(), [&](const Rule& r) { return r.id == rule.id; });
    if (same != next.rules.end())
      *same = rule;
    else
      next.rules.push_back(rule);
  }
  if (auto error = validate_rules(next, teaching_contract())) return error;
  out = std::move(next);
  return std::nullopt;
}

std::optional<std::string> accept_teaching_draft(const fs::path& data_dir, std::string_view draft_id, Version& out) {
  Teaching teaching;
  std::uint64_t received_at = 0;
  if (auto error = load_draft(data_dir, draft_id, teaching, received_at)) return error;
  if (auto error = check_replace_stale(data_dir, teaching)) return error;
  CurrentLayer current;
  if (auto error = load_action_library(data_dir, teaching.petId, current)) return error;
  if (auto error = check_replacements(current.layer, teaching)) return error;

  const fs::path custom = custom_dir(data_dir, teaching.petId);
  const fs::path draft = drafts_dir(data_dir) / fs::path(draft_id);
  std::error_code error;
  fs::create_directories(custom / "assets", error);
  if (error) return os_error_text(error.value());
  const std::uint64_t limit = teaching_contract().maxImageBytes;
  for (auto& [name, action] : teaching.actions) {
    if (auto refused = check_relative_path(action.image)) return refused;
    std::string bytes;
    if (auto failure = read_limited(draft / action.image, limit, bytes, OpenMode::RegularOnly)) return failure;
    const std::string stored = asset_path(bytes, asset_extension(action.image));
    // Named by content: an existing file of the name is never rewritten.
    struct stat info {};
    if (::lstat((custom / stored).c_str(), &info) != 0)
      if (auto failure = write_file_replacing(custom / stored, bytes)) return failure;
    action.image = stored;
  }

  Layer next;
  if (auto failure = apply_teaching(current.layer, teaching, next)) return failure;
  Version version;
  if (auto failure = sync_action_library(data_dir, teaching.petId, next, teaching.summary, version)) return failure;
  fs::remove_all(draft, error);
  if (error) return os_error_text(error.value());
  out = std::move(version);
  return std::nullopt;
}

std::optional<std::string> forget_custom_items(const fs::path& data_dir, std::string_view pet_id,
                                               const std::vector<std::string>& actions,
                                               const std::vector<std::string>& rules, Version& out) {
  Pet pet;
  if (auto error = load_pet(data_dir, pet_id, pet)) return error;
  CurrentLayer current;
  if (auto error = load_action_library(data_dir, pet_id, current)) return error;
  Layer& layer = current.layer;

  std::vector<std::string> removed;
  for (const std::string& name : actions) {
    const auto found = layer.actions.find(name);
    if (found == layer.actions.end()) return host_message("host.noSuchAction");
    removed.push_back(host_message_with_args("nesto.actionNamed", {{"label", found->second.label}}));
    layer.actions.erase(found);
  }
  for (const std::string& id : rules)
    if (std::none_of(layer.rules.begin(), layer.rules.end(), [&](const Rule& rule) { return rule.id == id; }))
      return host_message("host.noSuchRule");
  std::erase_if(layer.rules, [&](const Rule& rule) {
    const bool drop = plays_any(rule, actions) || std::find(rules.begin(), rules.end(), rule.id) != rules.end();
    if (drop) removed.push_back(host_message_with_args("nesto.ruleNamed", {{"label", rule.label}}));
    return drop;
  });
  if (removed.empty()) return host_message("host.nothingToRemove");
  if (auto error = validate_rules(layer, teaching_contract())) return error;

  std::string list;
  const std::string joiner = host_message("reminders.dayJoiner");
  for (std::size_t i = 0; i < removed.size(); ++i) list += (i ? joiner : "") + removed[i];
  return sync_action_library(data_dir, pet_id, layer, host_message_with_args("nesto.removedList", {{"list", list}}),
                             out);
}

std::optional<std::string> revert_custom_version(const fs::path& data_dir, std::string_view pet_id,
                                                 std::uint32_t version) {
  Layer layer;
  if (auto error = load_version_layer(data_dir, pet_id, version, layer)) return error;
  Version stored;
  return sync_action_library(data_dir, pet_id, layer, "", stored);
}

std::optional<std::string> action_image(const fs::path& data_dir, std::string_view pet_id,
                                        const std::optional<std::string>& draft_id, std::string_view action,
                                        fs::path& out) {
  std::map<std::string, CustomAction> actions;
  fs::path base;
  if (draft_id) {
    Teaching teaching;
    std::uint64_t received_at = 0;
    if (auto error = load_draft(data_dir, *draft_id, teaching, received_at)) return error;
    if (teaching.petId != pet_id) return host_message("host.draftOtherPet");
    actions = std::move(teaching.actions);
    base = drafts_dir(data_dir) / fs::path(*draft_id);
  } else {
    CurrentLayer current;
    if (auto error = load_action_library(data_dir, pet_id, current)) return error;
    actions = std::move(current.layer.actions);
    base = custom_dir(data_dir, pet_id);
  }
  const auto found = actions.find(std::string(action));
  if (found == actions.end()) return host_message("host.noSuchAction");
  if (auto error = check_relative_path(found->second.image)) return error;
  out = base / found->second.image;
  return std::nullopt;
}

}  // namespace tovel
