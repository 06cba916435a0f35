// The actions an installed pet offers the assistant, its taught layer
// included: the list handed to the side-car with every turn, and the motion
// a chat reply or a reminder asks of it.
#pragma once

#include "pets/action.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tovel {

// Each loads pet `pet_id` from the pets folder; a pet that does not load
// offers no actions at all.
std::vector<PetActionOption> pet_action_list(const std::filesystem::path& pets_folder, std::string_view pet_id);
std::optional<nlohmann::json> resolve_reply_action(const std::filesystem::path& pets_folder, std::string_view pet_id,
                                                   const nlohmann::json& value, std::int64_t now_ms);
std::optional<nlohmann::json> reminder_action(const std::filesystem::path& pets_folder, std::string_view pet_id,
                                              std::string_view action);

}  // namespace tovel
