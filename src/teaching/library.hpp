// A pet's action library, pets/<id>/custom/action-library.json: the taught
// layer the pet plays now with its revision, and every action the pet ever
// received or played, kept as saved actions with their images stored once
// per content under assets/.
//
// One process-wide lock covers the libraries of all pets. The operations
// here run inside it (their callers in saved.hpp and migration.hpp hold it)
// and take the JSON write lock only inside it, never the other way round.
#pragma once

#include "core/json_io.hpp"
#include "teaching/action.hpp"
#include "teaching/rules.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct SavedAction {
  std::string id;  // saved_action_id of name and action
  std::string name;
  CustomAction action;  // its image always an asset path
  std::uint64_t createdAt = 0;
  std::string summary;
  bool used = false;
  bool original = false;  // cut from the pet's own sheet or sleep strip
  bool current = false;   // never stored as true; set for lists only
};

struct Collection {
  std::uint32_t revision = 0;
  Layer layer;
  std::vector<SavedAction> items;  // in the order they were first stored
};

// Unknown keys are ignored; `current` is never read.
ReadError read_value(const json& value, SavedAction& out);
ReadError read_value(const json& value, Collection& out);
// All eight keys; `current` as held (false in the file).
ordered_json saved_action_json(const SavedAction& item);
ordered_json collection_json(const Collection& library);

std::mutex& action_library_lock();

// "assets/" + the first 16 hex digits of the bytes' SHA-256 + "." + ext.
std::string asset_path(std::string_view bytes, std::string_view ext);

// 24 hex digits of the SHA-256 of ["name",<compact action>].
std::string saved_action_id(std::string_view name, const CustomAction& action);

// Whether the pet plays this item now: the layer's action of its name equals
// it, or the layer has none and the item is the pet's own base action.
bool saved_action_is_current(const std::map<std::string, CustomAction>& layer_actions, const SavedAction& item);

// Where the pet's library file is.
std::filesystem::path action_library_file(const std::filesystem::path& data_dir, std::string_view pet_id);

// Writes the file (creating the custom folder when missing).
std::optional<std::string> write_action_library(const std::filesystem::path& data_dir, std::string_view pet_id,
                                                const Collection& library);

// Stores the image by content and the action as an item of `library`, or
// marks the item that is already there used / original. Only `library` in
// memory changes besides the asset file.
std::optional<std::string> archive_action(const std::filesystem::path& data_dir, std::string_view pet_id,
                                          Collection& library, std::string_view name, const CustomAction& action,
                                          std::string_view image_bytes, std::string_view summary, bool used,
                                          std::uint64_t created_at, bool original);
// The same with the image read from `folder` joined with the action's path.
std::optional<std::string> archive_action_file(const std::filesystem::path& data_dir, std::string_view pet_id,
                                               Collection& library, std::string_view name, const CustomAction& action,
                                               const std::filesystem::path& folder, std::string_view summary, bool used,
                                               std::uint64_t created_at);
// Every action of draft `draft_id`, not used, dated by its receipt.
std::optional<std::string> archive_draft_actions(const std::filesystem::path& data_dir, Collection& library,
                                                 std::string_view draft_id);

}  // namespace tovel
