// The memory page's commands: memory_view reads what the page shows,
// memory_edit carries every change the user makes there (entry operations,
// the undo of a memory receipt, the profile text, and undoing or redoing the
// move of user-written entries into the profile).
#pragma once

#include "core/command.hpp"
#include "memory/notebooks.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// {profile, user, notes} as the page shows them.
json memory_overview(const Books& books);

std::optional<std::string> save_memory_profile(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                               const std::string& text, Books& out);
std::optional<std::string> run_profile_migration(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                                 bool undo, Books& out);

// Change the record in place; nothing, or the refusal.
std::optional<std::string> migrate_profile(Books& books);
std::optional<std::string> undo_profile_migration(Books& books);

CommandResult cmd_memory_view(CommandCall& call);
CommandResult cmd_memory_edit(CommandCall& call);

}  // namespace tovel
