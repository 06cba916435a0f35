// The parameters of the side-car's "chat" request for one turn, and the
// clean-up of attached files that every turn applies before it is built.
#pragma once

#include "core/app_runtime.hpp"
#include "chat/history.hpp"
#include "chat/state.hpp"
#include "brain/companion_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// Drops blank files, cuts names to 120 characters, shortens long texts to
// their head and tail and keeps the total of attached text within 24000
// characters (a file that does not fit keeps its name with an empty text).
std::vector<AttachedFile> normalise_attached_files(const std::vector<AttachedFile>& files);

// Builds the request for a stored turn; `topic_id` is the turn's topic.
// The first failure is returned and nothing is built.
std::optional<std::string> build_chat_params(App& app, const CompanionSettings& settings, std::int64_t turn_id,
                                             const std::vector<ChatTurn>& earlier, const ChatJob& job, json& params,
                                             std::int64_t& topic_id);

}  // namespace tovel
