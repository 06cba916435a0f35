// The geometry of sprite sheets and strips, and the checks every sheet and
// strip passes before it enters a pet folder: format by content, byte limit,
// exact size from the header alone, then a drawing in every used cell.
// Pure functions; any thread.
#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// One cell of every sheet, strip and action image.
inline constexpr std::uint32_t kCellWidth = 192;
inline constexpr std::uint32_t kCellHeight = 208;
// Sheets are 8 cells wide; version 2 has 11 rows, every other version 9.
inline constexpr std::uint32_t kSheetWidth = 8 * kCellWidth;
inline constexpr std::uint64_t kMaxSheetBytes = 33'554'432;
// A sleep strip is one row of 16 cells.
inline constexpr std::uint32_t kSleepFrames = 16;
inline constexpr std::uint64_t kMaxSleepStripBytes = 4'194'304;

// 2288 for version 2, else 1872.
std::uint32_t sheet_height(unsigned sprite_version);

struct CheckedSheet {
  std::string format;   // "png" or "webp"
  RgbaImage thumbnail;  // the top-left cell, 192 x 208
};

// Checks one sheet for a look of a pet of `sprite_version` (an outfit is
// checked against the version of the pet that wears it). Nothing when `out`
// was set, else the failure text.
std::optional<std::string> check_sheet(std::string_view bytes, unsigned sprite_version, CheckedSheet& out);
// The same for a sheet built into the program, whose every cell the tests
// check: only its type and size are read again, and only its first cell is
// decoded, for the thumbnail.
std::optional<std::string> check_built_in_sheet(std::string_view bytes, unsigned sprite_version, CheckedSheet& out);

// Checks a strip of `frames` cells side by side: PNG or WebP, exactly
// frames x 192 by 208, no cell fully transparent. Sets `format` to "png" or
// "webp".
std::optional<std::string> check_action_image(std::string_view bytes, std::uint32_t frames, std::string& format);

// The sleep-strip rule: at most 4 MiB, then check_action_image with 16 frames.
std::optional<std::string> check_sleep_strip(std::string_view bytes, std::string& format);

}  // namespace tovel
