// Dragging files out of one of our windows into another program, offered
// as text/uri-list with the copy action only. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// Whether the left mouse button is held now.
bool pointer_left_button_down(std::string_view label);

// Starts the drag from window `label` with `icon` (a PNG file) under the
// pointer. `done` runs once on the main thread when the drag ends, with
// whether the target took the files. A drag that cannot start answers why
// and never calls `done`.
std::optional<std::string> start_file_drag(std::string_view label, const std::vector<std::string>& paths,
                                           const std::filesystem::path& icon, std::function<void(bool dropped)> done);

namespace headless {

void set_left_button(bool down);
// The paths of the drag that runs; none when none does.
std::optional<std::vector<std::string>> running_file_drag();
// Ends the running drag as the target would.
void finish_file_drag(bool dropped);
void fail_file_drag(std::optional<std::string> text);
void reset_file_drag();

}  // namespace headless

}  // namespace tovel
