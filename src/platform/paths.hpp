// The user's known folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

// The user's Downloads folder (XDG user dirs, else ~/Downloads), or the
// reason it cannot be named. It need not exist yet.
std::optional<std::string> user_downloads_folder(std::filesystem::path& out);

// The folder of the running executable, where the program's own modules and
// helpers lie; nothing when it cannot be found.
std::optional<std::filesystem::path> install_folder();

namespace headless {
// The folder the headless layer names; unset, it fails.
void set_downloads_folder(std::optional<std::filesystem::path> folder);
}  // namespace headless

}  // namespace tovel
