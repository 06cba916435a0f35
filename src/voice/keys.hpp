// The speech services' keys and voice lists. A provider's key lives in the
// credential store under a version of the address "voice-<provider>";
// voice.json only names that version. The voice list comes from a throw-away
// side-car, so it can be fetched whatever the assistant's side-car is doing.
#pragma once

#include "core/command.hpp"
#include "voice/voice.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// "voice-" and the provider id: the address the provider's key is bound to.
std::string voice_key_address(std::string_view provider);

// The params of "voice_catalog" for the page's unsaved record and the key as
// typed: {provider, baseUrl, model, resourceId, apiKey}. A typed key wins;
// otherwise the stored key of the provider is sent only with the saved
// provider and address (or the provider's default address). Blocking: may
// read the credential store. Nothing on success, else the failure text.
std::optional<std::string> voice_catalog_params(const std::filesystem::path& folder, const Voice& page,
                                                std::string_view typed_key, json& out);

CommandResult cmd_save_voice_key(CommandCall& call);
CommandResult cmd_list_voice_options(CommandCall& call);

}  // namespace tovel
