// Changing a pet's taught layer as a whole: a teaching applied to a layer,
// a draft accepted (its images stored by content, the new layer stored, the
// draft removed), actions and rules forgotten, an older version restored;
// and where the image of a taught or draft action lies.
//
// Each change reads the current layer and later stores the new one, taking
// the action-library lock for each step but not in between, so two changes
// of one pet must not run at once (the synchronous commands see to that).
#pragma once

#include "teaching/history.hpp"
#include "teaching/record.hpp"
#include "teaching/rules.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// `layer` with the teaching applied: removals first, then its actions, then
// its rules (an existing id replaced in place, a new one appended); checked
// against the contract.
std::optional<std::string> apply_teaching(const Layer& layer, const Teaching& teaching, Layer& out);

std::optional<std::string> accept_teaching_draft(const std::filesystem::path& data_dir, std::string_view draft_id,
                                                 Version& out);

// Forgets the named actions, every rule that plays one of them (unless it is
// a base name, which then plays the pet's own drawing again) and the named
// rules.
std::optional<std::string> forget_custom_items(const std::filesystem::path& data_dir, std::string_view pet_id,
                                               const std::vector<std::string>& actions,
                                               const std::vector<std::string>& rules, Version& out);

// Stores the layer of `version` as the current one (a new revision when it
// differs).
std::optional<std::string> revert_custom_version(const std::filesystem::path& data_dir, std::string_view pet_id,
                                                 std::uint32_t version);

// The full path of the image of action `action`: of the pet's current layer,
// or of the draft's own actions when `draft_id` is given.
std::optional<std::string> action_image(const std::filesystem::path& data_dir, std::string_view pet_id,
                                        const std::optional<std::string>& draft_id, std::string_view action,
                                        std::filesystem::path& out);

}  // namespace tovel
