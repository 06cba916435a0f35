// What the rest of the program does with a pet's action library: read its
// current layer, store a new one as the next revision, keep a draft's
// actions, and list, show, reuse and delete saved actions. Every operation
// holds action_library_lock() for its whole run and reads the file afresh.
#pragma once

#include "teaching/history.hpp"
#include "teaching/library.hpp"
#include "teaching/rules.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The layer a pet plays now and the revision it has.
struct CurrentLayer {
  std::uint32_t revision = 0;
  Layer layer;
};

std::optional<std::string> load_action_library(const std::filesystem::path& data_dir, std::string_view pet_id,
                                               CurrentLayer& out);

// Stores `layer` as the pet's current layer. The revision rises by one only
// when the layer differs from the stored one; the layer's actions are marked
// used and the file is written either way. Answers the revision after it.
std::optional<std::string> sync_action_library(const std::filesystem::path& data_dir, std::string_view pet_id,
                                               const Layer& layer, std::string_view summary, Version& out);

// Keeps the actions of draft `draft_id` as saved actions of its pet, not used.
std::optional<std::string> keep_draft_actions(const std::filesystem::path& data_dir, std::string_view draft_id);

// Newest first, equal times by name; each with `current` set.
std::optional<std::string> list_saved_actions(const std::filesystem::path& data_dir, std::string_view pet_id,
                                              std::vector<SavedAction>& out);
// The image file of saved action `id` (archive.missing when there is none).
std::optional<std::string> saved_action_image(const std::filesystem::path& data_dir, std::string_view pet_id,
                                              std::string_view id, std::filesystem::path& out);
// Makes the saved action the pet's action of its name; the rules stay.
std::optional<std::string> use_saved_action_item(const std::filesystem::path& data_dir, std::string_view pet_id,
                                                 std::string_view id);
// Removes a saved action that is not in use, the waiting drafts that carry
// that very action, and its image when nothing else shows it (to the trash).
std::optional<std::string> delete_saved_action_item(const std::filesystem::path& data_dir, std::string_view pet_id,
                                                    std::string_view id);

// The pet's version as the library counts it: no versions listed, `current`
// the revision.
std::optional<std::string> current_history(const std::filesystem::path& data_dir, std::string_view pet_id,
                                           History& out);

}  // namespace tovel
