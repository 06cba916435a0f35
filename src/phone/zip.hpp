// The phone's own ZIP writer: stored entries streamed into a sink as they are
// read, sizes and checksums in data descriptors after each file's data, the
// central directory at the end, UTF-8 names, and no 64-bit extension, so it
// refuses what 32-bit sizes and offsets cannot hold.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct ZipEntry {
  std::string name;  // the file's own name
  std::filesystem::path path;
};

// Where the archive goes. The writer fills the room the sink lends, a file's
// data read straight into it, so the bytes are copied once between the disk
// and whoever takes them from the sink.
struct ZipSink {
  // Room for more of the archive, never empty; valid until the next commit.
  std::function<std::span<char>()> room;
  // The first `used` bytes of the room now belong to the archive; a text when
  // they cannot be taken.
  std::function<std::optional<std::string>(std::size_t used)> commit;
};

// A sink that hands each commit at once to `take`, from a buffer of its own
// of `piece` bytes: for a taker that copies what it gets.
ZipSink zip_sink_to(std::function<std::optional<std::string>(std::string_view bytes)> take,
                    std::size_t piece = 65536);

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);  // start and end with crc32_update(0, ...)

// The names the entries get in the archive: repeated names become
// "stem (2).ext", "stem (3).ext" and so on.
std::vector<std::string> zip_unique_names(const std::vector<ZipEntry>& entries);

// Writes the whole archive; files that cannot be opened are left out. Gives
// the first failure: the sink's, a read failure, or "too big".
std::optional<std::string> phone_write_zip(const ZipSink& sink, const std::vector<ZipEntry>& entries);

// The archive written on a thread of its own for one reader on another, in
// a few buffers that go round between the two: memory stays flat whatever
// the archive's size, reading the files overlaps sending them, and the bytes
// read from a file are the bytes handed out, copied nowhere between.
class ZipStream {
 public:
  // Starts the writer's thread, which holds the stream until it is done.
  static std::shared_ptr<ZipStream> start(std::vector<ZipEntry> entries);

  // The next piece of the archive, waited for; empty once the archive has
  // ended (short of its end when the writer failed). Valid until the next call.
  std::string_view next();
  // The reader goes away: the writer stops at the next piece it would hand over.
  void abandon();

 private:
  ZipStream(std::size_t pieces, std::size_t piece_size) : pieces_(pieces), piece_size_(piece_size) {}

  struct Piece {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };

  ZipSink sink();
  // The writer's: a piece to fill, made or waited for; none once abandoned.
  std::optional<std::string> take_free();
  std::optional<std::string> hand_over();
  void finish();

  const std::size_t pieces_, piece_size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t made_ = 0;
  std::vector<Piece> free_;
  std::deque<Piece> full_;  // handed over, in the archive's order
  bool finished_ = false, abandoned_ = false;
  Piece filling_;  // the writer's alone
  Piece reading_;  // the reader's alone
};

}  // namespace tovel
