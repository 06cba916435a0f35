// The phone's own ZIP writer: stored entries streamed into a sink as they are
// read, sizes and checksums in data descriptors after each file's data, the
// central directory at the end, UTF-8 names, and no 64-bit extension, so it
// refuses what 32-bit sizes and offsets cannot hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct ZipEntry {
  std::string name;  // the file's own name
  std::filesystem::path path;
};

// Takes all of the bytes or fails with a text.
using ZipSink = std::function<std::optional<std::string>(std::string_view bytes)>;

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);  // start and end with crc32_update(0, ...)

// The names the entries get in the archive: repeated names become
// "stem (2).ext", "stem (3).ext" and so on.
std::vector<std::string> zip_unique_names(const std::vector<ZipEntry>& entries);

// Writes the whole archive; files that cannot be opened are left out. Gives
// the first failure: the sink's, a read failure, or "too big".
std::optional<std::string> phone_write_zip(const ZipSink& sink, const std::vector<ZipEntry>& entries);

}  // namespace tovel
