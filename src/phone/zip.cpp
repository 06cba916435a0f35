#include "phone/zip.hpp"

#include "phone/rules.hpp"

#include <fcntl.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovel {
namespace {

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kFlags = 0x0808;  // data descriptor, UTF-8 name
constexpr std::uint16_t kDate = 0x0021;   // 1980-01-01
constexpr std::size_t kBuffer = 65536;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Closes the file when the entry is done, whichever way.
struct ReadFile {
  int fd = -1;
  ~ReadFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  // zlib's, which takes several bytes a step: a byte at a time held the ZIP
  // download far below the disk's speed.
  return static_cast<std::uint32_t>(
      ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

std::vector<std::string> zip_unique_names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> given;
  given.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    std::string candidate = entry.name;
    // The stem ends at the last dot after the first character.
    for (std::uint64_t n = 2; std::find(given.begin(), given.end(), candidate) != given.end(); ++n)
      candidate = phone_numbered_name(entry.name, n);
    given.push_back(std::move(candidate));
  }
  return given;
}

std::optional<std::string> phone_write_zip(const ZipSink& sink, const std::vector<ZipEntry>& entries) {
  const std::vector<std::string> names = zip_unique_names(entries);
  std::string central;
  std::uint32_t offset = 0;
  std::uint16_t count = 0;
  std::string buffer(kBuffer, '\0');

  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A file that became a FIFO or a folder since it was held is left out
    // like one that went away; without O_NONBLOCK a FIFO would hang the open.
    ReadFile file{::open(entries[i].path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) continue;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const std::string& name = names[i];
    if (name.size() > 0xffff || count == 0xffff) return std::string("too big");
    const auto name_length = static_cast<std::uint16_t>(name.size());

    std::string header;
    put32(header, 0x04034b50);
    put16(header, kVersion);
    put16(header, kFlags);
    put16(header, 0);  // stored
    put16(header, 0);  // time
    put16(header, kDate);
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, name_length);
    put16(header, 0);
    header += name;
    if (auto error = sink(header)) return error;

    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
      const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno));
      }
      if (got == 0) break;
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
      crc = crc32_update(crc, piece);
      if (auto error = sink(piece)) return error;
      size += piece.size();
    }
    if (size > 0xffffffffu) return std::string("too big");
    const auto size32 = static_cast<std::uint32_t>(size);

    std::string descriptor;
    put32(descriptor, 0x08074b50);
    put32(descriptor, crc);
    put32(descriptor, size32);
    put32(descriptor, size32);
    if (auto error = sink(descriptor)) return error;

    put32(central, 0x02014b50);
    put16(central, kVersion);
    put16(central, kVersion);
    put16(central, kFlags);
    put16(central, 0);
    put16(central, 0);
    put16(central, kDate);
    put32(central, crc);
    put32(central, size32);
    put32(central, size32);
    put16(central, name_length);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;

    const std::uint64_t next = std::uint64_t{offset} + 30u + name_length + size + 16u;
    if (next > 0xffffffffu) return std::string("too big");
    offset = static_cast<std::uint32_t>(next);
    ++count;
  }

  if (auto error = sink(central)) return error;
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, count);
  put16(end, count);
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, offset);
  put16(end, 0);
  return sink(end);
}

}  // namespace tovel
