// Teaching drafts as the pages see them: each waiting draft with the layer
// its pet would have after accepting it, the list of all of them for the
// state snapshot, setting one aside, and clearing the drafts of a removed
// pet; and a pet's taught state in the snapshot.
#pragma once

#include "core/json_io.hpp"
#include "teaching/rules.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct TeachingDraft {
  std::string id;
  std::string petId;
  std::string summary;
  std::uint64_t receivedAt = 0;
  std::vector<std::string> addedActions;  // by name, byte order
  std::vector<std::string> addedRules;    // in the package's order
  std::vector<std::string> removedActions;
  std::vector<std::string> removedRules;
  // The draft applied to the pet's current layer; the draft's own images
  // still point into the draft folder.
  Layer preview;
};

ordered_json teaching_draft_json(const TeachingDraft& draft);

std::optional<std::string> draft_view(const std::filesystem::path& data_dir, std::string_view id, TeachingDraft& out);

// Every draft whose view can be made, oldest first; never fails, skipping
// what cannot be read (staging folders, broken drafts, drafts that no longer
// apply to their pet).
std::vector<TeachingDraft> list_drafts(const std::filesystem::path& data_dir);

// Keeps the draft's actions as saved actions, then removes its folder.
std::optional<std::string> discard_teaching_draft(const std::filesystem::path& data_dir, std::string_view id);
// Every listed draft of the pet, ignoring failures.
void discard_pet_drafts(const std::filesystem::path& data_dir, std::string_view pet_id);

// The pet's entry of the snapshot's `custom`: {history {current, versions},
// layer}, or the action library's failure.
std::optional<std::string> pet_custom_json(const std::filesystem::path& data_dir, std::string_view pet_id,
                                           ordered_json& out);

}  // namespace tovel
