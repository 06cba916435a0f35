// Reading a whole file whose absence is an ordinary case, such as a settings
// file that has not been written yet. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

// Appends the file's whole content to `bytes`. Nothing on success; else the
// system's error text, with `missing` set when the file or its folder does
// not exist. Anything but a regular file is refused without waiting on it.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string& bytes, bool& missing);

}  // namespace tovel
