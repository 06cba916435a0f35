// The host's log, brain.log in a logs folder, with one older file
// brain.1.log beside it. Lines are "<ms since the epoch> <text>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tovel {

// Size from which brain.log is moved aside before the next line.
inline constexpr std::uintmax_t kBrainLogRotateBytes = 262144;

// Milliseconds since the Unix epoch, never below 0: the stamp of each line,
// and the time the host gives the side-car when it asks.
long long brain_epoch_ms();

// Appends one line; never fails towards the caller (a lost line leaves no
// other trace). One process-wide lock serialises every folder.
void brain_log(const std::filesystem::path& logs_dir, std::string_view text);

}  // namespace tovel
