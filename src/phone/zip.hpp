// The phone's own ZIP writer: stored entries streamed into a sink as they are
// read, sizes and checksums in data descriptors after each file's data, the
// central directory at the end, UTF-8 names, and no 64-bit extension, so it
// refuses what 32-bit sizes and offsets cannot hold.
#pragma once

#include "core/file_identity.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct ZipEntry {
  std::string name;  // the file's own name
  std::filesystem::path path;
  // The file sent: only this one is read at `path` (core/file_identity.hpp).
  FileIdentity identity;
};

// Where the archive goes. The writer fills the room the sink lends, a file's
// data read straight into it, so the bytes are copied at most once between
// the disk and whoever takes them from the sink.
struct ZipSink {
  // Room for more of the archive, never empty; valid until the next commit.
  std::function<std::span<char>()> room;
  // The first `used` bytes of the room now belong to the archive; a text when
  // they cannot be taken.
  std::function<std::optional<std::string>(std::size_t used)> commit;
  // When set, a file's data goes out through this instead of commit, a
  // roomful at a time: the `length` bytes at `offset` of file `fd`, which the
  // writer read into the room only for their checksum.
  std::function<std::optional<std::string>(int fd, std::uint64_t offset, std::size_t length)> send_file;
};

// A sink that hands each commit at once to `take`, from a buffer of its own
// of `piece` bytes: for a taker that copies what it gets.
ZipSink zip_sink_to(std::function<std::optional<std::string>(std::string_view bytes)> take,
                    std::size_t piece = 65536);

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);  // start and end with crc32_update(0, ...)

// The names the entries get in the archive: each name made safe as an
// upload's is (core/file_name.hpp), then repeated names become
// "stem (2).ext", "stem (3).ext" and so on.
std::vector<std::string> zip_unique_names(const std::vector<ZipEntry>& entries);

// Writes the whole archive; files that cannot be opened are left out. Gives
// the first failure: the sink's, a read failure, or "too big".
std::optional<std::string> phone_write_zip(const ZipSink& sink, const std::vector<ZipEntry>& entries);

}  // namespace tovel
