// The two guards of every reader of pet folders, packages and skill files:
// reading a whole file under a byte limit, and checking that a stored path
// stays inside its folder. Both may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Follow: links are followed as any program would. RegularOnly: a link as
// the last part of the path is refused, for readers that have already
// confined the path to its folder.
enum class OpenMode { Follow, RegularOnly };

// The whole content of the file, at most `limit` bytes, into `out`. Only a
// regular file is read, in either mode: the open does not wait, so a FIFO or
// a device is refused instead of blocking or never ending, and the size is
// checked before anything is read. Fails with the system's text when the
// file cannot be opened, sized or read (EINVAL for a special file, EISDIR
// for a folder), and with host.pkgFileSize when it is, or grows while read,
// over the limit.
std::optional<std::string> read_limited(const std::filesystem::path& path, std::uint64_t limit, std::string& out,
                                        OpenMode mode = OpenMode::Follow);

// Nothing when `text` is a relative path of plain names ("/" separated;
// empty parts and "." parts after the first are allowed), else
// host.pkgAssetPath: empty, a backslash, a root, a drive prefix, a leading
// "." or any "..".
std::optional<std::string> check_relative_path(std::string_view text);

}  // namespace tovel
