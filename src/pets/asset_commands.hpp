// A pet's images by pet id: the asset functions of pet_assets.hpp applied to
// an installed pet loaded from the data folder, and the four commands that
// answer them to the pages as data URLs.
//
// The operations block on the file system, take no lock and may run on any
// thread; the commands run them on the blocking pool.
#pragma once

#include "core/command.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// The resolved path of `relative`, one of the paths pet `id` declares,
// inside its folder.
std::optional<std::string> read_pet_asset_file(const std::filesystem::path& data_dir, std::string_view id,
                                               std::string_view relative, std::filesystem::path& out);
// The sheet of the base look or of the named outfit.
std::optional<std::string> read_sprite_sheet(const std::filesystem::path& data_dir, std::string_view id,
                                             const std::optional<std::string>& outfit, std::filesystem::path& out);
// The named outfit's sleep strip, falling back to the pet's own.
std::optional<std::string> read_sleep_strip(const std::filesystem::path& data_dir, std::string_view id,
                                            const std::optional<std::string>& outfit, std::filesystem::path& out);
// The thumbnail of the base look, or of the named outfit, made when missing.
std::optional<std::string> pet_thumbnail(const std::filesystem::path& data_dir, std::string_view id,
                                         std::filesystem::path& out);
std::optional<std::string> outfit_thumbnail(const std::filesystem::path& data_dir, std::string_view id,
                                            const std::optional<std::string>& outfit, std::filesystem::path& out);

CommandResult cmd_read_pet_thumbnail(CommandCall& call);
CommandResult cmd_read_outfit_thumbnail(CommandCall& call);
CommandResult cmd_read_pet_asset(CommandCall& call);
CommandResult cmd_read_sprite(CommandCall& call);

}  // namespace tovel
