// A file the user handed over is known by what it is, not only by its name:
// its device and inode, taken when it was handed over. A reader opens the
// name without following a link in its last part and checks that what
// opened is still that file, so a link or another file put in its place
// (by a rename, a hard link, a symlink) is never read or sent instead.
#pragma once

#include "core/fd.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A path handed over, with the file it named then; none while not known.
struct HeldFile {
  std::string path;
  std::optional<FileIdentity> identity = std::nullopt;
};

FileIdentity identity_of(const struct stat& info);
// What `path` names itself, a link in its last part not followed; none when
// nothing is there or it is a symlink (a link is never a held file).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// "device:inode", and back; none for any other text.
std::string identity_text(const FileIdentity& identity);
std::optional<FileIdentity> identity_from_text(const std::string& text);

// Opens `path` read-only, a link in its last part not followed and without
// waiting (a FIFO cannot hold the open), and fills `info` from the open
// descriptor. Nothing when it is `expected`; else the descriptor is closed
// and the text says why: files.moved for a link or another file at that
// name, the system's text when nothing can be opened there.
std::optional<std::string> open_held(const std::filesystem::path& path, const FileIdentity& expected, Fd& out,
                                     struct stat& info);

// The whole content of the regular file open on `fd`, which `info`
// describes, at most `limit` bytes, into `out` (the reader of read_limited,
// pets/files.hpp). EINVAL or EISDIR for anything but a regular file,
// host.pkgFileSize when it is, or grows while read, over the limit.
std::optional<std::string> read_limited_from(int fd, const struct stat& info, std::uint64_t limit, std::string& out);

}  // namespace tovel
