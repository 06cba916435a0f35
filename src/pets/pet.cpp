#include "pets/pet.hpp"

#include <utility>

namespace tovel {
namespace {

// The records that a pet.json nests, for telling which objects of the text
// are records (a repeated key fails) and which are free values such as
// `behavior` or a skipped member (the last occurrence wins).
enum class Nested { Pet, Wardrobe, Outfit, Rule, When, Range, Anchor, Activity, Animation, Free };

Nested member_of(Nested record, std::string_view key) {
  switch (record) {
    case Nested::Pet:
      if (key == "gazeAnchor") return Nested::Anchor;
      if (key == "wardrobe") return Nested::Wardrobe;
      if (key == "activities") return Nested::Activity;
      return Nested::Free;
    case Nested::Wardrobe:
      if (key == "outfits") return Nested::Outfit;
      if (key == "schedule") return Nested::Rule;
      return Nested::Free;
    case Nested::Rule:
      return key == "when" ? Nested::When : Nested::Free;
    case Nested::When:
      return key == "time" || key == "dates" ? Nested::Range : Nested::Free;
    case Nested::Activity:
      return key == "outfitVariants" ? Nested::Animation : Nested::Free;
    default:
      return Nested::Free;
  }
}

// `path` holds the member keys that lead to an object; array levels leave
// no trace, which fits because every list of the record holds records.
bool refuse_duplicates_in_pet(const std::vector<std::string>& path) {
  Nested at = Nested::Pet;
  for (const std::string& key : path) {
    at = member_of(at, key);
    if (at == Nested::Free) return false;
  }
  return true;
}

// A reader of text stops at the first element too many and finds text left
// over, so an over-long array form reads as trailing characters there.
ReadError as_text_reader(ReadError error) {
  if (error && error->starts_with("invalid length ") && error->ends_with(", expected fewer elements in array"))
    return std::string("trailing characters");
  return error;
}

}  // namespace

bool is_valid_pet_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

ReadError read_value(const json& value, Pet& out) {
  Pet read;
  auto error = RecordReader(value, "Pet")
                   .required("id", read.id)
                   .required("displayName", read.displayName)
                   .field("description", read.description)
                   .field("spriteVersionNumber", read.spriteVersionNumber)
                   .required("spritesheetPath", read.spritesheetPath)
                   .field("sleepStrip", read.sleepStrip)
                   .field("revision", read.revision)
                   .field("behavior", read.behavior)
                   .field("fingerprint", read.fingerprint)
                   .field("gazeAnchor", read.gazeAnchor)
                   .field("wardrobe", read.wardrobe)
                   .field("activities", read.activities)
                   .finish();
  if (error) return error;
  out = std::move(read);
  return std::nullopt;
}

ReadError pet_from_json(std::string_view text, Pet& out) {
  ParseOptions options;
  options.max_depth = 127;
  options.refuse_duplicates_in = refuse_duplicates_in_pet;
  json value;
  if (auto error = parse_json(text, value, options)) return error;
  return as_text_reader(read_value(value, out));
}

ordered_json pet_json(const Pet& pet) {
  ordered_json out = ordered_json::object();
  out["id"] = pet.id;
  out["displayName"] = pet.displayName;
  out["description"] = pet.description;
  out["spriteVersionNumber"] = pet.spriteVersionNumber;
  out["spritesheetPath"] = pet.spritesheetPath;
  if (pet.sleepStrip) out["sleepStrip"] = *pet.sleepStrip;
  out["revision"] = pet.revision;
  // `json` keeps object keys sorted by their bytes, and the copy keeps that order.
  out["behavior"] = pet.behavior ? ordered_json(*pet.behavior) : ordered_json(nullptr);
  out["fingerprint"] = pet.fingerprint;
  if (pet.gazeAnchor) out["gazeAnchor"] = gaze_anchor_json(*pet.gazeAnchor);
  if (pet.wardrobe) out["wardrobe"] = wardrobe_json(*pet.wardrobe);
  if (pet.activities) {
    ordered_json activities = ordered_json::array();
    for (const PetActivity& activity : *pet.activities) activities.push_back(activity_json(activity));
    out["activities"] = std::move(activities);
  }
  return out;
}

std::string pet_manifest_json(const Pet& pet) { return to_stored_text(pet_json(pet)); }

PetLooks pet_looks(const Pet& pet) {
  PetLooks looks;
  looks.spriteVersionNumber = pet.spriteVersionNumber;
  looks.spritesheetPath = pet.spritesheetPath;
  looks.sleepStrip = pet.sleepStrip;
  if (pet.wardrobe)
    for (const PetOutfit& outfit : pet.wardrobe->outfits)
      looks.outfits.push_back({outfit.id, outfit.spritesheetPath, outfit.sleepStrip});
  if (pet.activities)
    for (const PetActivity& activity : *pet.activities)
      for (const ActivityStrip& strip : activity_animations(activity)) looks.activitySheets.push_back(strip.spritesheetPath);
  return looks;
}

}  // namespace tovel
