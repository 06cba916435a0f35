#include "phone/zip.hpp"

#include "core/file_name.hpp"

#include <isa-l/crc.h>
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
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Copies a record into the sink, through as many commits as its room asks.
std::optional<std::string> put(const ZipSink& sink, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::span<char> room = sink.room();
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    if (auto error = sink.commit(n)) return error;
    bytes.remove_prefix(n);
  }
  return std::nullopt;
}

// Closes the file when the entry is done, whichever way.
}  // namespace

ZipSink zip_sink_to(std::function<std::optional<std::string>(std::string_view bytes)> take, std::size_t piece) {
  auto buffer = std::make_shared<std::vector<char>>(piece);
  ZipSink sink;
  sink.room = [buffer] { return std::span<char>(*buffer); };
  sink.commit = [buffer, take = std::move(take)](std::size_t used) {
    return take(std::string_view(buffer->data(), used));
  };
  return sink;
}

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  // ISA-L's, which folds 64 bytes a step with carry-less multiplies: zlib's
  // took as long as reading the file, and libdeflate's a fifth of sending it.
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<std::string> zip_unique_names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> given;
  given.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    // Cleaned as an upload's name is: a reader that takes "\" for a folder
    // would otherwise write "..\..\x" outside the folder it extracts into,
    // and an override would hide the name's real ending.
    const std::string name = safe_file_name(entry.name);
    std::string candidate = name;
    // The stem ends at the last dot after the first character.
    for (std::uint64_t n = 2; std::find(given.begin(), given.end(), candidate) != given.end(); ++n)
      candidate = numbered_file_name(name, n);
    given.push_back(std::move(candidate));
  }
  return given;
}

std::optional<std::string> phone_write_zip(const ZipSink& sink, const std::vector<ZipEntry>& entries) {
  const std::vector<std::string> names = zip_unique_names(entries);
  std::string central;
  std::uint32_t offset = 0;
  std::uint16_t count = 0;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A file that became a FIFO or a folder since it was held, or that is no
    // longer the file sent, is left out like one that went away (the open
    // does not wait for a FIFO's writer).
    Fd file{-1};
    struct stat info {};
    if (HeldFile{entries[i].path.string(), entries[i].identity}.open(file, info) || !S_ISREG(info.st_mode)) continue;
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
    if (auto error = put(sink, header)) return error;

    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
      const std::span<char> room = sink.room();
      const ssize_t got = ::pread(file.fd, room.data(), room.size(), static_cast<off_t>(size));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno));
      }
      if (got == 0) break;
      const std::string_view piece(room.data(), static_cast<std::size_t>(got));
      crc = crc32_update(crc, piece);
      if (auto error = sink.send_file ? sink.send_file(file.fd, size, piece.size()) : sink.commit(piece.size()))
        return error;
      size += piece.size();
    }
    if (size > 0xffffffffu) return std::string("too big");
    const auto size32 = static_cast<std::uint32_t>(size);

    std::string descriptor;
    put32(descriptor, 0x08074b50);
    put32(descriptor, crc);
    put32(descriptor, size32);
    put32(descriptor, size32);
    if (auto error = put(sink, descriptor)) return error;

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

  if (auto error = put(sink, central)) return error;
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, count);
  put16(end, count);
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, offset);
  put16(end, 0);
  return put(sink, end);
}

}  // namespace tovel
