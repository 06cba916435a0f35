// The pet record: what pet.json in a pet's folder holds, how it is read from
// text or from a parsed value, and the one form in which it is written.
//
// The reader checks the JSON shape only. The content rules of the wardrobe,
// activities and gaze anchor are the wardrobe module's, applied by the
// readers of packages; the path rules are the loader's.
#pragma once

#include "core/json_io.hpp"
#include "pets/assets.hpp"
#include "pets/wardrobe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One installed pet. Absent members are absent, not empty.
struct Pet {
  std::string id;
  std::string displayName;
  std::string description;
  std::uint8_t spriteVersionNumber = 1;  // 2: the 11-row sheet; anything else: 9 rows
  std::string spritesheetPath;
  std::optional<std::string> sleepStrip;
  std::string revision;
  std::optional<json> behavior;  // kept as parsed, never looked into
  std::string fingerprint;
  std::optional<GazeAnchor> gazeAnchor;
  std::optional<PetWardrobe> wardrobe;
  std::optional<std::vector<PetActivity>> activities;  // an empty list is present

  bool operator==(const Pet&) const = default;
};

// The largest pet.json the loader reads.
inline constexpr std::uint64_t kMaxPetManifestBytes = 131'072;

// The rule for ids that name a pet's folder: 1 to 80 characters, each an
// ASCII letter, digit, "-" or "_".
bool is_valid_pet_id(std::string_view id);

// Reads an already parsed value (object or array form). `out` is set only
// on success.
ReadError read_value(const json& value, Pet& out);
// Reads the text of a pet.json: one value with white space around it, no
// key twice in any record, at most 127 levels deep. `out` is set only on
// success.
ReadError pet_from_json(std::string_view text, Pet& out);

// The record in its written form: members in order, absent optional members
// left out, `behavior` as null when absent. Compact replies and events dump
// this value as it is.
ordered_json pet_json(const Pet& pet);
// The pretty text that pet.json, pet.prev.json and packages hold.
std::string pet_manifest_json(const Pet& pet);

// The parts of the record the asset functions need.
PetLooks pet_looks(const Pet& pet);

}  // namespace tovel
