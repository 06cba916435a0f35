// Translation requests of the pages and what becomes of their answers: the
// side-car's "translate" (also explain, polish and summarise), the pair kept
// in the history, and the result pasted back over the selection or copied.
#pragma once

#include "brain/client.hpp"
#include "core/command.hpp"

#include <optional>
#include <string>

namespace tovel {

// One "translate" request; blocks until the side-car answers or the page
// cancels it.
BrainResult translation_request(const BrainClient& client, const std::string& text, const std::string& target,
                                const std::string& token, const std::string& action,
                                const std::optional<std::string>& tone);

CommandResult cmd_translate_selection(CommandCall& call);
CommandResult cmd_copy_translation(CommandCall& call);
CommandResult cmd_replace_with_translation(CommandCall& call);

}  // namespace tovel
