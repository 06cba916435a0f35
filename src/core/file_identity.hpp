// The one rule by which a file the user handed over is trusted later. A held
// file is known by what it is, not only by its name: its device, its inode
// and when it came to be, taken at the hand-over. Device and inode alone
// cannot tell it from a file written anew at its name after it was deleted,
// since the file system may give the new file the freed inode; the birth
// time can. Where the file system keeps no birth time, the time of the
// inode's last change stands in: it too is new for a new file, but it also
// moves with every write, so there a file edited after its hand-over reads
// as another one and must be handed over again.
//
// A reader opens the held path without following a link in its last part
// and checks that what opened is still that file, so neither a link nor
// another file put at its name (by a rename, a hard link, a deletion and a
// new file) is read or sent instead. A link handed over is resolved once, at
// the hand-over: its target is the file held.
#pragma once

#include "core/fd.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

struct FileIdentity {
  // What the time is: the file's birth, the last change of its inode, or
  // nothing known (a record of an older build, which kept device and inode
  // only; see settle_recorded).
  enum class Stamp : std::uint8_t { None, Birth, Change };
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  Stamp stamp = Stamp::None;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what `info` describes: by its birth time where `info`
// holds one, else by its change time; with `stamp`, by that time (a birth
// time `info` lacks gives none).
std::optional<FileIdentity> identity_of(const struct statx& info,
                                        std::optional<FileIdentity::Stamp> stamp = std::nullopt);
// Whether what `info` describes is the file `expected` was taken from; never
// for an identity without its time.
bool is_same_file(const FileIdentity& expected, const struct statx& info);

// What `path` names itself, a link in its last part not followed: false when
// nothing is there or it cannot be read.
bool stat_path(const std::filesystem::path& path, struct statx& out);
// The identity of what `path` names itself; none when nothing is there or it
// is a symlink (a link is never a held file).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// "device:inode:b<seconds>.<nanoseconds>" for a birth time, ":c" for a
// change time, "device:inode" without a time; and back, none for any other
// text.
std::string identity_text(const FileIdentity& identity);
std::optional<FileIdentity> identity_from_text(const std::string& text);

// A path handed over, with the file it named then; none: nothing was there,
// and nothing put there later is that file.
struct HeldFile {
  std::string path;
  std::optional<FileIdentity> identity = std::nullopt;

  // The file `path` names now, handed over. A link in its last part is
  // followed here, once: the file held is its target, by the target's path.
  static HeldFile hand_over(const std::string& path);

  // Whether `path` still names the file handed over; `info` then describes
  // it.
  bool present(struct statx* info = nullptr) const;
  // Opens `path` read-only, a link in its last part not followed and without
  // waiting (a FIFO cannot hold the open), and fills `info` from the open
  // descriptor. Nothing when it is the file handed over; else the descriptor
  // is closed and the text says why: files.moved for a link or another file
  // at that name (or none handed over), the system's text when nothing can
  // be opened there.
  std::optional<std::string> open(Fd& out, struct stat& info) const;
};

// The path by which a file handed over at `path` is held: the target of a
// link in its last part, resolved now, else `path` itself.
std::string held_path(const std::string& path);

// A record written at `written` by an older build, which knew the file at
// `path` by its device and inode only (`recorded`, with no time) or by its
// path alone (none). The file there now is taken as the one recorded only
// where it has to be: with that device and inode, born (where the file
// system tells; else last changed) by `written`, so it was that inode's file
// when the record was written; by the path alone, with its inode unchanged
// since `written`, since a rename or a new link to it would have changed
// it. The identity then held to, else none.
std::optional<FileIdentity> settle_recorded(const std::filesystem::path& path,
                                            const std::optional<FileIdentity>& recorded,
                                            const struct timespec& written);
// When the file at `path` was last written, for settle_recorded; none when
// nothing is there.
std::optional<struct timespec> last_written(const std::filesystem::path& path);

// The whole content of the regular file open on `fd`, which `info`
// describes, at most `limit` bytes, into `out`. EINVAL or EISDIR for
// anything but a regular file, host.pkgFileSize when it is, or grows while
// read, over the limit.
std::optional<std::string> read_limited_from(int fd, const struct stat& info, std::uint64_t limit, std::string& out);

}  // namespace tovel
