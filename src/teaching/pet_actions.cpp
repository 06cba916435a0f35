#include "teaching/pet_actions.hpp"

#include "pets/library.hpp"
#include "teaching/saved.hpp"

namespace tovel {

using nlohmann::json;

std::vector<PetActionOption> pet_action_list(const std::filesystem::path& pets_folder, std::string_view pet_id) {
  Pet pet;
  if (load_pet_from(pets_folder, pet_id, pet)) return {};
  // A pet whose taught layer cannot be read offers nothing rather than
  // actions that may not be what it plays.
  CurrentLayer library;
  if (load_action_library((pets_folder / "..").lexically_normal(), pet_id, library)) return {};
  PetActionSource source;
  source.pet_id = pet.id;
  source.has_sleep_strip = pet.sleepStrip.has_value();
  for (const auto& [name, action] : library.layer.actions)
    source.taught[name] = {action.label, action.loopFrames.has_value()};
  return pet_action_list(source);
}

std::optional<json> resolve_reply_action(const std::filesystem::path& pets_folder, std::string_view pet_id,
                                         const json& value, std::int64_t now_ms) {
  return resolve_reply_action(pet_action_list(pets_folder, pet_id), value, now_ms);
}

std::optional<json> reminder_action(const std::filesystem::path& pets_folder, std::string_view pet_id,
                                    std::string_view action) {
  return reminder_action(pet_action_list(pets_folder, pet_id), action);
}

}  // namespace tovel
