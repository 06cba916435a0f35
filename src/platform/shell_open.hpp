// Handing a web link to the desktop's own handler, which opens it in the
// user's browser, and a file or folder to its file manager. Any thread
// unless noted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// Starts the handler for `url` without waiting for it. False when the
// handler could not be started. The caller has checked the link.
bool shell_open_url(std::string_view url);

// Shows a folder in the desktop's file manager, without waiting. False when
// the handler could not be started.
bool shell_open_folder(const std::filesystem::path& folder);

// Shows the file selected in the desktop's file manager (its FileManager1
// service), else opens the folder that holds it with the desktop's handler
// for folders. Waits to learn whether either did, so never on the main
// thread. Nothing on success, else why nothing could show it, in English.
std::optional<std::string> shell_show_item(const std::filesystem::path& path);
// Moves a file or folder to the desktop's trash, without a dialog; nothing on
// success, else the failure's code.
std::optional<int> shell_move_to_trash(const std::filesystem::path& path);
// The same, with a failure told as text.
inline std::optional<std::string> recycle_path(const std::filesystem::path& path) {
  if (const auto code = shell_move_to_trash(path)) return "recycle failed: " + std::to_string(*code);
  return std::nullopt;
}

namespace headless {
// Every link handed over since the last reset, in order.
std::vector<std::string> opened_urls();
// Makes the handler fail to start until the reset.
void fail_shell_open(bool fail);
void reset_shell_open();
// Every folder shown and every path trashed since the last reset.
std::vector<std::string> opened_folders();
// Every file shown selected since the last reset.
std::vector<std::string> shown_items();
std::vector<std::string> trashed_paths();
}  // namespace headless

}  // namespace tovel
