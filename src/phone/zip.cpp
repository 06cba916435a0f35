#include "phone/zip.hpp"

#include "phone/rules.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tovel {
namespace {

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kFlags = 0x0808;  // data descriptor, UTF-8 name
constexpr std::uint16_t kDate = 0x0021;   // 1980-01-01
// A stream's pieces: large enough that a piece costs few system calls, small
// enough that a piece read on one core is still in the cache when another
// sends it (with 1 MiB pieces the ZIP was a third slower), and few enough
// that a download holds 1 MiB.
constexpr std::size_t kStreamPieces = 4;
constexpr std::size_t kStreamPieceSize = 1 << 18;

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
struct ReadFile {
  int fd = -1;
  ~ReadFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ZipSink zip_sink_to(std::function<std::optional<std::string>(std::string_view bytes)> take, std::size_t piece) {
  auto buffer = std::make_shared<std::vector<char>>(piece);
  return {[buffer] { return std::span<char>(*buffer); },
          [buffer, take = std::move(take)](std::size_t used) { return take(std::string_view(buffer->data(), used)); }};
}

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  // libdeflate's, which folds with carry-less multiplies: zlib's reached
  // about the disk's speed alone, so that reading and checking a file took
  // twice as long as sending it.
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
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
    if (auto error = put(sink, header)) return error;

    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
      const std::span<char> room = sink.room();
      const ssize_t got = ::read(file.fd, room.data(), room.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno));
      }
      if (got == 0) break;
      const std::string_view piece(room.data(), static_cast<std::size_t>(got));
      crc = crc32_update(crc, piece);
      if (auto error = sink.commit(piece.size())) return error;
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

std::shared_ptr<ZipStream> ZipStream::start(std::vector<ZipEntry> entries) {
  std::shared_ptr<ZipStream> stream(new ZipStream(kStreamPieces, kStreamPieceSize));
  std::thread([stream, entries = std::move(entries)] {
    // A failure means the reader went away or the files grew too big: the
    // archive just ends there.
    if (!stream->take_free()) phone_write_zip(stream->sink(), entries);
    stream->finish();
  }).detach();
  return stream;
}

ZipSink ZipStream::sink() {
  return {[this] { return std::span<char>(filling_.bytes.get() + filling_.used, piece_size_ - filling_.used); },
          [this](std::size_t used) -> std::optional<std::string> {
            filling_.used += used;
            if (filling_.used < piece_size_) return std::nullopt;
            if (auto error = hand_over()) return error;
            return take_free();
          }};
}

std::optional<std::string> ZipStream::take_free() {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [this] { return abandoned_ || !free_.empty() || made_ < pieces_; });
  if (abandoned_) return std::string("the reader went away");
  if (!free_.empty()) {
    filling_ = std::move(free_.back());
    free_.pop_back();
  } else {
    // Made only when the archive needs it: a small one holds one piece.
    filling_.bytes = std::make_unique_for_overwrite<char[]>(piece_size_);
    ++made_;
  }
  filling_.used = 0;
  return std::nullopt;
}

std::optional<std::string> ZipStream::hand_over() {
  std::lock_guard hold(mutex_);
  if (abandoned_) return std::string("the reader went away");
  full_.push_back(std::move(filling_));
  filling_ = {};
  changed_.notify_all();
  return std::nullopt;
}

void ZipStream::finish() {
  if (filling_.bytes && filling_.used > 0) hand_over();
  std::lock_guard hold(mutex_);
  finished_ = true;
  changed_.notify_all();
}

std::string_view ZipStream::next() {
  std::unique_lock hold(mutex_);
  if (reading_.bytes) {
    free_.push_back(std::move(reading_));
    reading_ = {};
    changed_.notify_all();
  }
  changed_.wait(hold, [this] { return finished_ || !full_.empty(); });
  if (full_.empty()) return {};
  reading_ = std::move(full_.front());
  full_.pop_front();
  return std::string_view(reading_.bytes.get(), reading_.used);
}

void ZipStream::abandon() {
  std::lock_guard hold(mutex_);
  abandoned_ = true;
  changed_.notify_all();
}

}  // namespace tovel
