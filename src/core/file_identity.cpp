/*
 * Identifies files by device, inode and one timestamp, and uses that to tell whether a path still
 * leads to the file once handed over. Both statx on a path and statx on an open descriptor feed
 * identity_of, and is_same_file compares the result with a stored identity. HeldFile::hand_over
 * takes the identity first; present and open check against it later. Identities also travel as
 * text, and settle_recorded gives records without a time a full identity when the times allow it.
 * Functions that return an optional string return nothing on success and the message on failure.
 */
#include "core/file_identity.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

namespace tovel {
namespace {

// The birth time is a request, not a promise: a file system without one leaves STATX_BTIME out of
// stx_mask, which identity_of tests before it trusts stx_btime.
constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;

// Seconds and nanoseconds in the order of time.
std::pair<std::int64_t, std::uint32_t> time_of(const struct statx_timestamp& at) {
  return {at.tv_sec, at.tv_nsec};
}
// The cast gives both overloads the same pair type, so a statx time and a timespec compare
// directly, seconds first and nanoseconds on a tie.
std::pair<std::int64_t, std::uint32_t> time_of(const struct timespec& at) {
  return {at.tv_sec, static_cast<std::uint32_t>(at.tv_nsec)};
}

// Accepts the text only when the whole of it is one decimal number that fits Number. from_chars
// stops quietly at the first foreign character, so "12x" would pass as 12 without the test of end.
// A minus sign is taken for signed types only.
template <class Number>
bool read_number(std::string_view text, Number& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string moved() { return host_message("files.moved"); }

}  // namespace

std::optional<FileIdentity> identity_of(const struct statx& info, std::optional<FileIdentity::Stamp> stamp) {
  using Stamp = FileIdentity::Stamp;
  FileIdentity out;
  out.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  out.inode = info.stx_ino;
  const bool born = (info.stx_mask & STATX_BTIME) != 0;
  // Without a requested stamp the birth time is preferred. A requested stamp is kept to: asking
  // for Birth where there is none gives no identity instead of falling back to the change time.
  const Stamp wanted = stamp.value_or(born ? Stamp::Birth : Stamp::Change);
  if (wanted == Stamp::None || (wanted == Stamp::Birth && !born)) return std::nullopt;
  const struct statx_timestamp& at = wanted == Stamp::Birth ? info.stx_btime : info.stx_ctime;
  out.stamp = wanted;
  out.seconds = at.tv_sec;
  out.nanoseconds = at.tv_nsec;
  return out;
}

bool is_same_file(const FileIdentity& expected, const struct statx& info) {
  if (expected.stamp == FileIdentity::Stamp::None) return false;
  // The stamp of the stored identity picks the time to read. A file recorded by its change time is
  // compared by change time even if a birth time is now reported; otherwise the stamps would
  // differ and the comparison fail.
  const std::optional<FileIdentity> now = identity_of(info, expected.stamp);
  return now && *now == expected;
}

bool stat_path(const std::filesystem::path& path, struct statx& out) {
  return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &out) == 0;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct statx info {};
  if (!stat_path(path, info) || S_ISLNK(info.stx_mode)) return std::nullopt;
  return identity_of(info);
}

// Nanoseconds are written as a plain count without leading zeros, not as a decimal fraction:
// device 2049, inode 77, born at 12 s and 5 ns gives "2049:77:b12.5". identity_from_text reads
// that 5 back as 5 ns, so the two must change together.
std::string identity_text(const FileIdentity& identity) {
  std::string out = std::to_string(identity.device) + ":" + std::to_string(identity.inode);
  if (identity.stamp == FileIdentity::Stamp::None) return out;
  out += identity.stamp == FileIdentity::Stamp::Birth ? ":b" : ":c";
  return out + std::to_string(identity.seconds) + "." + std::to_string(identity.nanoseconds);
}

std::optional<FileIdentity> identity_from_text(const std::string& text) {
  const std::string_view all = text;
  const std::size_t first = all.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = all.find(':', first + 1);
  FileIdentity out;
  // For "2049:77:b12.5" the colons are at 4 and 7, so the inode is the 7 - 4 - 1 = 2 characters
  // after the first. Without a second colon the inode takes the rest of the text.
  if (!read_number(all.substr(0, first), out.device) ||
      !read_number(all.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1),
                   out.inode))
    return std::nullopt;
  // Device and inode alone are a valid record; its stamp stays None, so is_same_file refuses it
  // until settle_recorded supplies a time.
  if (second == std::string_view::npos) return out;
  const std::string_view time = all.substr(second + 1);
  const std::size_t dot = time.find('.');
  // The emptiness test must come before time[0]. As the first character is then b or c, a dot
  // found lies at 1 or later and dot - 1 below cannot wrap.
  if (time.empty() || (time[0] != 'b' && time[0] != 'c') || dot == std::string_view::npos) return std::nullopt;
  if (!read_number(time.substr(1, dot - 1), out.seconds) || !read_number(time.substr(dot + 1), out.nanoseconds) ||
      out.nanoseconds >= 1000000000)
    return std::nullopt;
  out.stamp = time[0] == 'b' ? FileIdentity::Stamp::Birth : FileIdentity::Stamp::Change;
  return out;
}

// The link is resolved before the identity is taken, so path and identity both belong to the
// target. If nothing is there the identity stays empty, and present and open then refuse whatever
// appears later.
HeldFile HeldFile::hand_over(const std::string& path) {
  std::string held = held_path(path);
  std::optional<FileIdentity> identity = file_identity(held);
  return {std::move(held), identity};
}

bool HeldFile::present(struct statx* info) const {
  struct statx now {};
  if (!identity || !stat_path(path, now) || !is_same_file(*identity, now)) return false;
  // The caller's struct is written only on success, so it keeps its old content when the file is
  // gone or another one.
  if (info) *info = now;
  return true;
}

std::optional<std::string> HeldFile::open(Fd& out, struct stat& info) const {
  // Nothing was there at the hand-over, so even a file found now is refused. The lstat only
  // chooses the message: the system's reason if the name is still free, files.moved if something
  // has appeared.
  if (!identity) {
    struct stat there {};
    return ::lstat(path.c_str(), &there) != 0 ? os_error_text(errno) : moved();
  }
  // O_NOFOLLOW makes a link in the last part fail with ELOOP, reported below as a moved file.
  // O_NONBLOCK lets the open of a FIFO return without a writer.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return errno == ELOOP ? moved() : os_error_text(errno);
  struct statx now {};
  // Both calls describe the open descriptor, not the name, so a rename after the open cannot make
  // the check look at one file and the reader read another. The identity needs statx for the birth
  // time, while callers get a plain stat.
  if (::statx(file.fd, "", AT_EMPTY_PATH, kWanted, &now) != 0 || ::fstat(file.fd, &info) != 0)
    return os_error_text(errno);
  if (!is_same_file(*identity, now)) return moved();
  // Reads of what was opened wait as usual; only the open must not.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  // The swap hands the descriptor to the caller, and whatever `out` held before is closed when
  // `file` goes out of scope. On the earlier returns the same destructor closes the new
  // descriptor.
  std::swap(out.fd, file.fd);
  return std::nullopt;
}

std::string held_path(const std::string& path) {
  struct stat info {};
  // Anything but a link keeps the path as given, so links in its directory parts are not resolved
  // here.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  // A link that leads nowhere stays a link, which no reader takes.
  return error ? path : target.string();
}

std::optional<FileIdentity> settle_recorded(const std::filesystem::path& path,
                                            const std::optional<FileIdentity>& recorded,
                                            const struct timespec& written) {
  struct statx info {};
  if (!stat_path(path, info) || S_ISLNK(info.stx_mode)) return std::nullopt;
  const std::optional<FileIdentity> now = identity_of(info);
  if (!now) return std::nullopt;
  // Times that fall in one tick of the clock could be either way round, so
  // only a strictly earlier one counts.
  if (recorded) {
    // Only device and inode of the record are compared; its time is not looked at.
    if (recorded->device != now->device || recorded->inode != now->inode) return std::nullopt;
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    // With a record written at 100 s and 5 ns, a file born at 100 s and 4 ns is accepted and one
    // born at 100 s and 5 ns is refused.
    if (time_of(born ? info.stx_btime : info.stx_ctime) >= time_of(written)) return std::nullopt;
  } else if (time_of(info.stx_ctime) >= time_of(written)) {
    return std::nullopt;
  }
  // The identity returned carries a time, so later checks through is_same_file can succeed.
  return now;
}

std::optional<struct timespec> last_written(const std::filesystem::path& path) {
  struct statx info {};
  // Flags of 0 follow a link in the last part, unlike stat_path: the time is that of the target's
  // content.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info) != 0) return std::nullopt;
  return timespec{info.stx_mtime.tv_sec, static_cast<long>(info.stx_mtime.tv_nsec)};
}

std::optional<std::string> read_limited_from(int fd, const struct stat& info, std::uint64_t limit, std::string& out) {
  if (!S_ISREG(info.st_mode)) return os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // A size of 0 is not taken as proof of an empty file, since files under /proc report 0 and still
  // have content. The loop below enforces the limit on what is really read.
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) return host_message("host.pkgFileSize");

  // One byte more than the limit tells a file that grew while it was read.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Checked after each block, so at most one buffer beyond the limit is ever held in memory.
    if (bytes.size() > limit) return host_message("host.pkgFileSize");
  }
  // Assigned only after the end of the file was reached, so a failed read leaves `out` as it was.
  out = std::move(bytes);
  return std::nullopt;
}

}  // namespace tovel
