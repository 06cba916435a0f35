// The side-car self-check run by `tovel --brain-probe`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

// Starts the side-car at `sidecar`, checks that it answers, stops it.
// Returns the failure text, or nothing when the side-car is healthy.
std::optional<std::string> brain_probe(const std::filesystem::path& sidecar);

}  // namespace tovel
