// The pets' personalities: personas.json in the companion folder maps pet ids
// to the texts the user wrote; a pet without a member talks with its
// built-in default in the interface language.
#pragma once

#include "core/command.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Characters (Unicode scalar values) a stored personality may hold.
inline constexpr std::size_t kPersonaLimit = 1500;

std::filesystem::path personas_path(const std::filesystem::path& brain_dir);

// The whole personas.json; empty when there is none yet, host.personaBad
// when it is not an object of strings. Only with the personality lock held,
// which load_persona and save_persona take.
std::optional<std::string> read_personas(const std::filesystem::path& brain_dir,
                                         std::map<std::string, std::string>& out);

// The pet's description (the sample pet's stock text in the interface
// language), a line feed and the built-in text of the interface language;
// never over kPersonaLimit characters.
std::string default_persona(std::string_view description);

// The stored personality of the pet, even when empty, else its default.
std::optional<std::string> load_persona(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                        std::string_view description, std::string& out);

// get_persona: {petId, text, defaultText} of the current pet.
CommandResult cmd_get_persona(CommandCall& call);
// save_persona {petId, text or null}: null goes back to the default.
CommandResult cmd_save_persona(CommandCall& call);
// greet_user: the current pet's first hello, waved and shown in the bubble;
// null also when the side-car had nothing to say. Async: it waits for the
// side-car.
CommandResult cmd_greet_user(CommandCall& call);

}  // namespace tovel
