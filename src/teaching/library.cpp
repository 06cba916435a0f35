#include "teaching/library.hpp"

#include "core/json_atomic.hpp"
#include "pets/assets.hpp"
#include "pets/files.hpp"
#include "pets/sprite_sheet.hpp"
#include "teaching/contract.hpp"
#include "teaching/record.hpp"

#include <algorithm>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

}  // namespace

ReadError read_value(const json& value, SavedAction& out) {
  return RecordReader(value, "SavedAction")
      .required("id", out.id)
      .required("name", out.name)
      .required("action", out.action)
      .required("createdAt", out.createdAt)
      .required("summary", out.summary)
      .required("used", out.used)
      .field("original", out.original)
      .finish();
}

ReadError read_value(const json& value, Collection& out) {
  return RecordReader(value, "Collection")
      .required("revision", out.revision)
      .required("layer", out.layer)
      .required("items", out.items)
      .finish();
}

ordered_json saved_action_json(const SavedAction& item) {
  ordered_json out = ordered_json::object();
  out["id"] = item.id;
  out["name"] = item.name;
  out["action"] = custom_action_json(item.action);
  out["createdAt"] = item.createdAt;
  out["summary"] = item.summary;
  out["used"] = item.used;
  out["original"] = item.original;
  out["current"] = item.current;
  return out;
}

ordered_json collection_json(const Collection& library) {
  ordered_json items = ordered_json::array();
  for (const SavedAction& item : library.items) {
    SavedAction stored = item;
    stored.current = false;
    items.push_back(saved_action_json(stored));
  }
  ordered_json out = ordered_json::object();
  out["revision"] = library.revision;
  out["layer"] = layer_json(library.layer);
  out["items"] = std::move(items);
  return out;
}

std::mutex& action_library_lock() {
  static std::mutex lock;
  return lock;
}

std::string asset_path(std::string_view bytes, std::string_view ext) {
  return "assets/" + sha256_hex(bytes).substr(0, 16) + "." + std::string(ext);
}

std::string saved_action_id(std::string_view name, const CustomAction& action) {
  const std::string text = "[" + json(std::string(name)).dump() + "," + custom_action_compact(action) + "]";
  return sha256_hex(text).substr(0, 24);
}

bool saved_action_is_current(const std::map<std::string, CustomAction>& layer_actions, const SavedAction& item) {
  const auto found = layer_actions.find(item.name);
  if (found != layer_actions.end()) return found->second == item.action;
  return item.original && is_base_or_sleep(item.name);
}

fs::path action_library_file(const fs::path& data_dir, std::string_view pet_id) {
  return custom_dir(data_dir, pet_id) / "action-library.json";
}

std::optional<std::string> write_action_library(const fs::path& data_dir, std::string_view pet_id,
                                                const Collection& library) {
  std::error_code error;
  fs::create_directories(custom_dir(data_dir, pet_id), error);
  if (error) return os_error_text(error.value());
  return write_json_atomic(action_library_file(data_dir, pet_id), collection_json(library));
}

std::optional<std::string> archive_action(const fs::path& data_dir, std::string_view pet_id, Collection& library,
                                          std::string_view name, const CustomAction& action,
                                          std::string_view image_bytes, std::string_view summary, bool used,
                                          std::uint64_t created_at, bool original) {
  std::string ext;
  if (auto error = check_action_image(image_bytes, static_cast<std::uint32_t>(action.durations.size()), ext))
    return error;
  CustomAction stored = action;
  stored.image = asset_path(image_bytes, ext);

  const fs::path custom = custom_dir(data_dir, pet_id);
  std::error_code error;
  fs::create_directories(custom / "assets", error);
  if (error) return os_error_text(error.value());
  // Named by content: a file of that name already holds these bytes.
  const fs::path file = custom / stored.image;
  if (!fs::exists(fs::symlink_status(file, error)))
    if (auto failure = write_file_replacing(file, image_bytes)) return failure;

  const std::string id = saved_action_id(name, stored);
  const auto found =
      std::find_if(library.items.begin(), library.items.end(), [&](const SavedAction& item) { return item.id == id; });
  if (found != library.items.end()) {
    found->used = found->used || used;
    found->original = found->original || original;
    return std::nullopt;
  }
  library.items.push_back(
      SavedAction{id, std::string(name), std::move(stored), created_at, std::string(summary), used, original, false});
  return std::nullopt;
}

std::optional<std::string> archive_action_file(const fs::path& data_dir, std::string_view pet_id, Collection& library,
                                               std::string_view name, const CustomAction& action,
                                               const fs::path& folder, std::string_view summary, bool used,
                                               std::uint64_t created_at) {
  if (auto error = check_relative_path(action.image)) return error;
  std::string bytes;
  if (auto error = read_limited(folder / action.image, teaching_contract().maxImageBytes, bytes, OpenMode::RegularOnly))
    return error;
  return archive_action(data_dir, pet_id, library, name, action, bytes, summary, used, created_at, false);
}

std::optional<std::string> archive_draft_actions(const fs::path& data_dir, Collection& library,
                                                 std::string_view draft_id) {
  Teaching teaching;
  std::uint64_t received_at = 0;
  if (auto error = load_draft(data_dir, draft_id, teaching, received_at)) return error;
  const fs::path folder = drafts_dir(data_dir) / fs::path(draft_id);
  for (const auto& [name, action] : teaching.actions)
    if (auto error = archive_action_file(data_dir, teaching.petId, library, name, action, folder, teaching.summary,
                                         false, received_at))
      return error;
  return std::nullopt;
}

}  // namespace tovel
