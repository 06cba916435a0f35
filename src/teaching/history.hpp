// Versions of a pet's taught state: the record of one change, the older
// layout of a pet's custom folder (history.json listing the versions, one
// versions/<n>.json layer each), which is read where it exists and never
// written, and the readers of the files of both layouts.
#pragma once

#include "core/json_io.hpp"
#include "teaching/library.hpp"
#include "teaching/rules.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One change of the taught state.
struct Version {
  std::uint32_t version = 0;
  std::string summary;
  std::uint64_t acceptedAt = 0;  // seconds since the Unix epoch
};

struct History {
  std::uint32_t current = 0;
  std::vector<Version> versions;
};

ReadError read_value(const json& value, Version& out);
ReadError read_value(const json& value, History& out);
ordered_json version_json(const Version& version);
ordered_json history_json(const History& history);

// The whole file as a record. Fixed texts: the path, "：" and the system's
// text when it cannot be read; the path, " 格式有误：" and the reader's text
// when it is not the record.
std::optional<std::string> read_library_file(const std::filesystem::path& path, Collection& out);
std::optional<std::string> read_layer_file(const std::filesystem::path& path, Layer& out);

// The older layout's history.json; without it and without version files,
// the empty history. A history that is missing while version files remain,
// or that cannot be read, stops every write of the library.
std::optional<std::string> load_history(const std::filesystem::path& data_dir, std::string_view pet_id, History& out);

// The layer of version `version`: the empty layer for 0, otherwise one that
// the older history lists (host.noSuchVersion for any other).
std::optional<std::string> load_version_layer(const std::filesystem::path& data_dir, std::string_view pet_id,
                                              std::uint32_t version, Layer& out);

}  // namespace tovel
