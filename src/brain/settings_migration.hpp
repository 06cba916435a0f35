// The companion settings of the older layout brought over, as the settings'
// step of the shell's migration to the shared layout.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

// The copied work/settings.json, if there is one, loses its personality,
// which every pet installed in `pets` (a real folder there) gets in
// work/personas.json, and must still read as the companion settings; other
// keys stay as they are. Nothing on success, else the failure's text.
std::optional<std::string> convert_old_settings(const std::filesystem::path& work, const std::filesystem::path& pets);

}  // namespace tovel
