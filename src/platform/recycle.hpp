// Moving a file to the desktop's trash, where the user can still get it back.
// Blocking; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// Nothing when the file went to the trash; else "recycle failed: " and the
// system's error code in decimal.
std::optional<std::string> recycle_path(const std::filesystem::path& path);

namespace headless {
// Every path moved since the last reset, in order. The headless trash
// deletes the file, so tests see it gone as they would after a real move.
std::vector<std::filesystem::path> recycled_paths();
// Makes every move fail until the reset.
void fail_recycle(bool fail);
void reset_recycle();
}  // namespace headless

}  // namespace tovel
