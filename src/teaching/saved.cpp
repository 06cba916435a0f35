#include "teaching/saved.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "pets/files.hpp"
#include "pets/sprite_sheet.hpp"
#include "platform/shell_open.hpp"
#include "teaching/contract.hpp"
#include "teaching/migration.hpp"
#include "teaching/record.hpp"

#include <algorithm>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

SavedAction* find_item(Collection& library, std::string_view id) {
  const auto found =
      std::find_if(library.items.begin(), library.items.end(), [&](const SavedAction& item) { return item.id == id; });
  return found == library.items.end() ? nullptr : &*found;
}

// The folders of this pet's waiting drafts that carry the action of `item`
// with the very same image; their other actions are kept in `library`.
std::optional<std::string> drafts_holding(const fs::path& data_dir, std::string_view pet_id, Collection& library,
                                          const SavedAction& item, std::vector<fs::path>& out) {
  const std::uint64_t limit = teaching_contract().maxImageBytes;
  std::error_code error;
  for (fs::directory_iterator entry(drafts_dir(data_dir), error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    Teaching teaching;
    std::uint64_t received_at = 0;
    if (load_draft(data_dir, name, teaching, received_at) || teaching.petId != pet_id) continue;
    const auto action = teaching.actions.find(item.name);
    if (action == teaching.actions.end()) continue;
    if (auto refused = check_relative_path(action->second.image)) return refused;
    std::string bytes;
    if (auto failure = read_limited(entry->path() / action->second.image, limit, bytes, OpenMode::RegularOnly))
      return failure;
    std::string ext;
    if (auto failure = check_action_image(bytes, static_cast<std::uint32_t>(action->second.durations.size()), ext))
      return failure;
    CustomAction stored = action->second;
    stored.image = asset_path(bytes, ext);
    if (saved_action_id(item.name, stored) != item.id) continue;
    if (auto failure = archive_draft_actions(data_dir, library, name)) return failure;
    out.push_back(entry->path());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> load_action_library(const fs::path& data_dir, std::string_view pet_id, CurrentLayer& out) {
  std::lock_guard hold(action_library_lock());
  Collection library;
  if (auto error = read_action_library(data_dir, pet_id, library)) return error;
  out = {library.revision, std::move(library.layer)};
  return std::nullopt;
}

std::optional<std::string> sync_action_library(const fs::path& data_dir, std::string_view pet_id, const Layer& layer,
                                               std::string_view summary, Version& out) {
  std::lock_guard hold(action_library_lock());
  Collection library;
  if (auto error = migrate_action_library(data_dir, pet_id, library)) return error;
  const fs::path custom = custom_dir(data_dir, pet_id);
  const std::uint64_t now = now_unix_seconds();
  for (const auto& [name, action] : layer.actions)
    if (auto error = archive_action_file(data_dir, pet_id, library, name, action, custom, summary, true, now))
      return error;
  if (library.layer != layer) {
    ++library.revision;
    library.layer = layer;
  }
  if (auto error = write_action_library(data_dir, pet_id, library)) return error;
  out = {library.revision, std::string(summary), now};
  return std::nullopt;
}

std::optional<std::string> keep_draft_actions(const fs::path& data_dir, std::string_view draft_id) {
  std::lock_guard hold(action_library_lock());
  Teaching teaching;
  std::uint64_t received_at = 0;
  if (auto error = load_draft(data_dir, draft_id, teaching, received_at)) return error;
  Collection library;
  if (auto error = migrate_action_library(data_dir, teaching.petId, library)) return error;
  if (auto error = archive_draft_actions(data_dir, library, draft_id)) return error;
  return write_action_library(data_dir, teaching.petId, library);
}

std::optional<std::string> list_saved_actions(const fs::path& data_dir, std::string_view pet_id,
                                              std::vector<SavedAction>& out) {
  std::lock_guard hold(action_library_lock());
  Collection library;
  if (auto error = migrate_action_library(data_dir, pet_id, library)) return error;
  std::vector<SavedAction> items = library.items;
  for (SavedAction& item : items) item.current = saved_action_is_current(library.layer.actions, item);
  std::stable_sort(items.begin(), items.end(), [](const SavedAction& a, const SavedAction& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.name < b.name;
  });
  out = std::move(items);
  return std::nullopt;
}

std::optional<std::string> saved_action_image(const fs::path& data_dir, std::string_view pet_id, std::string_view id,
                                              fs::path& out) {
  std::lock_guard hold(action_library_lock());
  Collection library;
  if (auto error = migrate_action_library(data_dir, pet_id, library)) return error;
  const SavedAction* item = find_item(library, id);
  if (!item) return host_message("archive.missing");
  if (auto error = check_relative_path(item->action.image)) return error;
  out = custom_dir(data_dir, pet_id) / item->action.image;
  return std::nullopt;
}

std::optional<std::string> use_saved_action_item(const fs::path& data_dir, std::string_view pet_id,
                                                 std::string_view id) {
  std::lock_guard hold(action_library_lock());
  Collection library;
  if (auto error = migrate_action_library(data_dir, pet_id, library)) return error;
  SavedAction* item = find_item(library, id);
  if (!item) return host_message("archive.missing");
  if (saved_action_is_current(library.layer.actions, *item)) return std::nullopt;

  Layer layer = library.layer;
  // An original is the pet's own drawing: taking away the override plays it.
  if (item->original)
    layer.actions.erase(item->name);
  else
    layer.actions.insert_or_assign(item->name, item->action);
  if (auto error = validate_rules(layer, teaching_contract())) return error;
  library.layer = std::move(layer);
  ++library.revision;
  item->used = true;
  return write_action_library(data_dir, pet_id, library);
}

std::optional<std::string> delete_saved_action_item(const fs::path& data_dir, std::string_view pet_id,
                                                    std::string_view id) {
  std::lock_guard hold(action_library_lock());
  Collection library;
  if (auto error = migrate_action_library(data_dir, pet_id, library)) return error;
  const SavedAction* found = find_item(library, id);
  if (!found) return host_message("archive.missing");
  const SavedAction item = *found;
  if (saved_action_is_current(library.layer.actions, item)) return host_message("archive.switchFirst");
  if (auto error = check_relative_path(item.action.image)) return error;

  std::vector<fs::path> drafts;
  if (auto error = drafts_holding(data_dir, pet_id, library, item, drafts)) return error;
  std::erase_if(library.items, [&](const SavedAction& other) { return other.id == item.id; });
  if (auto error = write_action_library(data_dir, pet_id, library)) return error;

  for (const fs::path& draft : drafts) {
    std::error_code error;
    fs::remove_all(draft, error);
    if (error) return os_error_text(error.value());
  }

  const auto shares_image = [&](const CustomAction& action) { return action.image == item.action.image; };
  const bool shared = std::any_of(library.items.begin(), library.items.end(),
                                  [&](const SavedAction& other) { return shares_image(other.action); }) ||
                      std::any_of(library.layer.actions.begin(), library.layer.actions.end(),
                                  [&](const auto& entry) { return shares_image(entry.second); });
  const fs::path image = custom_dir(data_dir, pet_id) / item.action.image;
  std::error_code missing;
  if (shared || !fs::exists(fs::symlink_status(image, missing))) return std::nullopt;
  if (auto failure = recycle_path(image)) {
    library.items.push_back(item);
    if (auto error = write_action_library(data_dir, pet_id, library)) return error;
    return failure;
  }
  return std::nullopt;
}

std::optional<std::string> current_history(const fs::path& data_dir, std::string_view pet_id, History& out) {
  CurrentLayer current;
  if (auto error = load_action_library(data_dir, pet_id, current)) return error;
  out = History{current.revision, {}};
  return std::nullopt;
}

}  // namespace tovel
