#include "teaching/commands.hpp"

#include "core/settings.hpp"
#include "pets/assets.hpp"
#include "pets/library.hpp"
#include "teaching/drafts.hpp"
#include "teaching/layer_changes.hpp"
#include "teaching/plan.hpp"
#include "teaching/saved.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

const fs::path& data_dir(CommandCall& call) { return call.app.state<State>().data_dir; }

// The change is stored; the reply waits until every page has the new state.
CommandResult refreshed(CommandCall& call, std::optional<std::string> failure, json reply = nullptr) {
  if (failure) return CommandResult::failure(*failure);
  if (auto error = refresh_pet_window(call.app)) return CommandResult::failure(*error);
  return CommandResult::success(std::move(reply));
}

CommandResult image_reply(std::optional<std::string> failure, const fs::path& path) {
  if (failure) return CommandResult::failure(*failure);
  std::string url;
  if (auto error = read_image_file(path, url)) return CommandResult::failure(*error);
  return CommandResult::success(url);
}

}  // namespace

CommandResult cmd_accept_draft(CommandCall& call) {
  Version version;
  auto failure = accept_teaching_draft(data_dir(call), call.str("id"), version);
  return refreshed(call, failure, failure ? json() : json(version_json(version)));
}

CommandResult cmd_discard_draft(CommandCall& call) {
  return refreshed(call, discard_teaching_draft(data_dir(call), call.str("id")));
}

CommandResult cmd_forget_custom(CommandCall& call) {
  Version version;
  auto failure =
      forget_custom_items(data_dir(call), call.str("petId"), call.strings("actions"), call.strings("rules"), version);
  return refreshed(call, failure, failure ? json() : json(version_json(version)));
}

CommandResult cmd_revert_custom(CommandCall& call) {
  return refreshed(call, revert_custom_version(data_dir(call), call.str("petId"), call.u32("version")));
}

CommandResult cmd_version_layer(CommandCall& call) {
  Layer layer;
  if (auto error = load_version_layer(data_dir(call), call.str("petId"), call.u32("version"), layer))
    return CommandResult::failure(*error);
  return CommandResult::success(json(layer_json(layer)));
}

CommandResult cmd_set_action_plan(CommandCall& call) {
  Plan plan;
  if (auto error = parse_plan(call.value("plan"), plan)) return CommandResult::failure(*error);
  return refreshed(call, set_action_plan_rules(data_dir(call), call.str("petId"), call.str("action"), plan));
}

CommandResult cmd_saved_actions(CommandCall& call) {
  std::vector<SavedAction> items;
  if (auto error = list_saved_actions(data_dir(call), call.str("petId"), items)) return CommandResult::failure(*error);
  ordered_json list = ordered_json::array();
  for (const SavedAction& item : items) list.push_back(saved_action_json(item));
  return CommandResult::success(json(list));
}

CommandResult cmd_read_saved_action(CommandCall& call) {
  fs::path path;
  auto failure = saved_action_image(data_dir(call), call.str("petId"), call.str("id"), path);
  return image_reply(failure, path);
}

CommandResult cmd_use_saved_action(CommandCall& call) {
  return refreshed(call, use_saved_action_item(data_dir(call), call.str("petId"), call.str("id")));
}

CommandResult cmd_delete_saved_action(CommandCall& call) {
  return refreshed(call, delete_saved_action_item(data_dir(call), call.str("petId"), call.str("id")));
}

CommandResult cmd_read_action_image(CommandCall& call) {
  fs::path path;
  auto failure = action_image(data_dir(call), call.str("petId"), call.opt_str("draftId"), call.str("action"), path);
  return image_reply(failure, path);
}

}  // namespace tovel
