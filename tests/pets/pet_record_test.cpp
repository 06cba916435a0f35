#include "pets/pet.hpp"

#include "json_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

Pet read_pet_ok(std::string_view text) {
  Pet pet;
  const ReadError error = pet_from_json(text, pet);
  EXPECT_EQ(error, std::nullopt) << text;
  return pet;
}

using fixtures::nested_arrays;

constexpr const char* kMinimal = R"({"id": "motu", "displayName": "Mo", "spritesheetPath": "sheet.webp"})";

// ---- Reading and writing back ----

TEST(PetRecord, DefaultsAreWrittenBackInOrder) {
  const Pet pet = read_pet_ok(kMinimal);
  EXPECT_EQ(pet.spriteVersionNumber, 1);
  EXPECT_EQ(pet.description, "");
  EXPECT_FALSE(pet.behavior);
  EXPECT_FALSE(pet.sleepStrip);
  EXPECT_FALSE(pet.activities);
  EXPECT_EQ(pet_manifest_json(pet),
            "{\n"
            "  \"id\": \"motu\",\n"
            "  \"displayName\": \"Mo\",\n"
            "  \"description\": \"\",\n"
            "  \"spriteVersionNumber\": 1,\n"
            "  \"spritesheetPath\": \"sheet.webp\",\n"
            "  \"revision\": \"\",\n"
            "  \"behavior\": null,\n"
            "  \"fingerprint\": \"\"\n"
            "}");
}

// Members given out of order, with an unknown key and non-ASCII text, come
// back in declared order; behaviour keys come back sorted.
TEST(PetRecord, FullRecordRoundTrip) {
  const Pet pet = read_pet_ok(R"({
    "activities": [{"fps": 6, "frameCount": 6, "spritesheetPath": "activities/wave.png", "outfitId": "default",
                    "displayName": "挥手", "id": "wave",
                    "outfitVariants": [["moon", "activities/wave.moon.webp", 8, 4]]}],
    "wardrobe": {"outfits": [["moon", "月牙睡衣", "outfits/moon.png"]]},
    "gazeAnchor": [0.5, 1],
    "fingerprint": "f1",
    "behavior": {"weights": {"b": 1, "a": 2}, "enabled": true},
    "revision": "0.1.5",
    "sleepStrip": "sleep.png",
    "spritesheetPath": "sheet.webp",
    "spriteVersionNumber": 2,
    "description": "小猫 \"橘\"\n",
    "author": {"name": "someone"},
    "displayName": "墨团",
    "id": "motu"
  })");
  const std::string expected = R"({"id":"motu","displayName":"墨团","description":"小猫 \"橘\"\n",)"
                               R"("spriteVersionNumber":2,"spritesheetPath":"sheet.webp","sleepStrip":"sleep.png",)"
                               R"("revision":"0.1.5","behavior":{"enabled":true,"weights":{"a":2,"b":1}},)"
                               R"("fingerprint":"f1","gazeAnchor":{"x":0.5,"y":1.0},)"
                               R"("wardrobe":{"outfits":[{"id":"moon","displayName":"月牙睡衣",)"
                               R"("spritesheetPath":"outfits/moon.png"}],"schedule":[]},)"
                               R"("activities":[{"id":"wave","displayName":"挥手","outfitId":"default",)"
                               R"("spritesheetPath":"activities/wave.png","frameCount":6,"fps":6,)"
                               R"("outfitVariants":[{"outfitId":"moon","spritesheetPath":"activities/wave.moon.webp",)"
                               R"("frameCount":8,"fps":4}]}]})";
  EXPECT_EQ(pet_json(pet).dump(), expected);
  // The stored text reads back as the same record, and its layout is the
  // pretty form of the same members.
  const std::string manifest = pet_manifest_json(pet);
  EXPECT_EQ(read_pet_ok(manifest), pet);
  EXPECT_TRUE(manifest.starts_with("{\n  \"id\": \"motu\",\n  \"displayName\": \"墨团\",\n")) << manifest;
  EXPECT_NE(manifest.find("\n  \"wardrobe\": {\n    \"outfits\": [\n      {\n        \"id\": \"moon\",\n"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.back(), '\n');
  EXPECT_EQ(ordered_json::parse(manifest).dump(), expected);
}

TEST(PetRecord, NullsAndEmptyLists) {
  const Pet pet = read_pet_ok(
      R"({"id": "a", "displayName": "A", "spritesheetPath": "s.png", "sleepStrip": null, "behavior": null,)"
      R"( "gazeAnchor": null, "wardrobe": null, "activities": null})");
  EXPECT_EQ(pet, read_pet_ok(R"({"id": "a", "displayName": "A", "spritesheetPath": "s.png"})"));
  EXPECT_EQ(pet_json(pet).dump(),
            R"({"id":"a","displayName":"A","description":"","spriteVersionNumber":1,"spritesheetPath":"s.png",)"
            R"("revision":"","behavior":null,"fingerprint":""})");

  const Pet empty = read_pet_ok(R"({"id": "a", "displayName": "A", "spritesheetPath": "s.png", "activities": []})");
  ASSERT_TRUE(empty.activities);
  EXPECT_TRUE(empty.activities->empty());
  EXPECT_EQ(pet_json(empty)["activities"], ordered_json::array());

  // A behaviour of any kind is kept as it came.
  EXPECT_EQ(
      read_pet_ok(R"({"id": "a", "displayName": "A", "spritesheetPath": "s.png", "behavior": [1, "x"]})").behavior,
      json::parse(R"([1, "x"])"));
}

TEST(PetRecord, SpriteVersionIsAnyByte) {
  for (int version : {0, 3, 255}) {
    const Pet pet = read_pet_ok(R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "spriteVersionNumber": )" +
                            std::to_string(version) + "}");
    EXPECT_EQ(pet.spriteVersionNumber, version);
    EXPECT_EQ(pet_json(pet)["spriteVersionNumber"], version);
  }
}

TEST(PetRecord, ArrayForm) {
  const Pet full = read_pet_ok(R"(["a", "A", "d", 2, "s.png", null, "r", {"k": 1}, "f", [0, 0], null, []])");
  EXPECT_EQ(full.description, "d");
  EXPECT_EQ(full.spriteVersionNumber, 2);
  EXPECT_EQ(full.behavior, (json{{"k", 1}}));
  EXPECT_EQ(full.gazeAnchor, (GazeAnchor{0, 0}));
  EXPECT_TRUE(full.activities && full.activities->empty());
  // Missing trailing members take their defaults; written in object form.
  EXPECT_EQ(pet_json(read_pet_ok(R"(["a", "A", "d", 1, "s.png"])")), pet_json(read_pet_ok(
      R"({"id": "a", "displayName": "A", "description": "d", "spritesheetPath": "s.png"})")));

  Pet out;
  // A value read from a page or a package, not from text.
  EXPECT_EQ(read_value(json::parse(R"(["a", "A", "d", 1, "s", null, "r", null, "f", null, null, null, 0])"), out),
            "invalid length 13, expected fewer elements in array");
}

// Hostile pet.json texts: each fails with its reason and leaves `out` alone.
TEST(PetRecord, HostileTexts) {
  const std::string deep = std::string(R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "behavior": )") +
                           nested_arrays(127) + "}";
  const std::string deep_unknown = std::string(R"({"id": "a", "x": )") + nested_arrays(200) + "}";
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"5", "invalid type: integer `5`, expected struct Pet"},
      {"null", "invalid type: null, expected struct Pet"},
      {R"("pet")", "invalid type: string \"pet\", expected struct Pet"},
      {"{}", "missing field `id`"},
      {R"({"id": "a"})", "missing field `displayName`"},
      {R"({"id": "a", "displayName": "A"})", "missing field `spritesheetPath`"},
      {R"({"id": "a", "displayName": "A", "ID": "b", "SpritesheetPath": "s"})", "missing field `spritesheetPath`"},
      {"[]", "invalid length 0, expected struct Pet with 12 elements"},
      {R"(["a"])", "invalid length 1, expected struct Pet with 12 elements"},
      {R"(["a", "A", "d"])", "invalid length 4, expected struct Pet with 12 elements"},
      {R"(["a", "A", "d", 1, "s", null, "r", null, "f", null, null, null, 0])", "trailing characters"},
      {R"({"id": "a", "id": "b", "displayName": "A", "spritesheetPath": "s"})", "duplicate field `id`"},
      {R"({"id": 5, "displayName": "A", "spritesheetPath": "s"})", "invalid type: integer `5`, expected a string"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "description": null})",
       "invalid type: null, expected a string"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "fingerprint": ["f"]})",
       "invalid type: sequence, expected a string"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "spriteVersionNumber": 2.0})",
       "invalid type: floating point `2.0`, expected u8"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "spriteVersionNumber": 256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "spriteVersionNumber": -1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "spriteVersionNumber": "2"})",
       "invalid type: string \"2\", expected u8"},
      // Records nested in the pet keep their own rules.
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "gazeAnchor": [0.25]})",
       "invalid length 1, expected struct GazeAnchor with 2 elements"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "gazeAnchor": [0.1, 0.2, 0.3]})",
       "trailing characters"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "wardrobe": {"outfits": [["m", "M"]]}})",
       "invalid length 2, expected struct PetOutfit with 4 elements"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "wardrobe": {"outfits": [["m", "M", "p", null, 1]]}})",
       "trailing characters"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "wardrobe": {"outfits": [], "schedule": [)"
       R"({"outfit": "m", "outfit": "n", "when": {}}]}})",
       "duplicate field `outfit`"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "wardrobe": {"outfits": [], "schedule": [)"
       R"({"outfit": "m", "when": {"time": {"from": "1", "from": "2", "to": "3"}}}]}})",
       "duplicate field `from`"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "activities": [{"id": "w", "id": "v"}]})",
       "duplicate field `id`"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "activities": "wave"})",
       "invalid type: string \"wave\", expected a sequence"},
      {R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "activities": [["w", "W", "default", "p", 8.0, 4]]})",
       "invalid type: floating point `8.0`, expected u32"},
      // Broken texts fail in the parser.
      {"", ""},
      {R"({"id": "a")", ""},
      {std::string(kMinimal) + " x", ""},
      {"\xEF\xBB\xBF" + std::string(kMinimal), "byte-order mark before the value at line 1, column 1"},
      {"{\"id\": \"a\xff\", \"displayName\": \"A\", \"spritesheetPath\": \"s\"}", ""},
      {deep, "recursion limit exceeded"},
      {deep_unknown, "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    Pet out;
    out.id = "untouched";
    const ReadError error = pet_from_json(c.text, out);
    ASSERT_NE(error, std::nullopt) << c.text;
    if (!c.reason.empty()) {
      EXPECT_EQ(*error, c.reason) << c.text;
    }
    EXPECT_FALSE(error->empty()) << c.text;
    EXPECT_EQ(out.id, "untouched") << c.text;
  }
}

// Texts that look odd but are records the reader must take.
TEST(PetRecord, TolerantTexts) {
  // Repeated keys inside the free behaviour value and inside a skipped
  // member keep their last value; nesting up to 127 levels is fine.
  const Pet pet = read_pet_ok(std::string(R"({"id": "a", "displayName": "A", "spritesheetPath": "s",)") +
                          R"( "behavior": {"gaze": 1, "gaze": 2}, "extra": {"k": 1, "k": 2, "deep": )" +
                          nested_arrays(124) + "}}");
  EXPECT_EQ(pet.behavior, (json{{"gaze", 2}}));

  // The record reader takes any id; only the folder rule refuses this one.
  const Pet odd = read_pet_ok(R"({"id": "../../etc/passwd", "displayName": "", "spritesheetPath": ""})");
  EXPECT_EQ(odd.id, "../../etc/passwd");
  EXPECT_FALSE(is_valid_pet_id(odd.id));

  // A large but well-formed file: the size limit is the loader's business.
  std::string big(1 << 20, 'x');
  EXPECT_EQ(read_pet_ok(R"({"id": "a", "displayName": "A", "spritesheetPath": "s", "description": ")" + big + "\"}")
                .description.size(),
            big.size());
}

TEST(PetRecord, FolderIdRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(80, 'a'), true}, {"Motu-2_x", true},  {"0", true},
      {std::string(81, 'a'), false}, {"", false},        {"a.b", false},
      {"../x", false},               {"a/b", false},     {"\xc3\xa4", false},
      {"my pet", false},             {"a\\b", false},    {std::string("a\0b", 3), false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(is_valid_pet_id(id), ok) << id;
}

TEST(PetRecord, LooksForTheAssetFunctions) {
  const Pet pet = read_pet_ok(R"({"id": "a", "displayName": "A", "spritesheetPath": "s.webp", "sleepStrip": "z.png",
    "spriteVersionNumber": 2,
    "wardrobe": {"outfits": [{"id": "moon", "displayName": "M", "spritesheetPath": "outfits/moon.png",
                              "sleepStrip": "outfits/moon-sleep.png"}]},
    "activities": [["wave", "W", "default", "activities/wave.png", 6, 6,
                    [["moon", "activities/wave.moon.webp", 8, 4]]],
                   ["nap", "N", "default", "activities/nap.png", 4, 4]]})");
  const PetLooks looks = pet_looks(pet);
  EXPECT_EQ(looks.spriteVersionNumber, 2u);
  EXPECT_EQ(looks.spritesheetPath, "s.webp");
  EXPECT_EQ(looks.sleepStrip, "z.png");
  ASSERT_EQ(looks.outfits.size(), 1u);
  EXPECT_EQ(looks.outfits[0].id, "moon");
  EXPECT_EQ(looks.outfits[0].sleepStrip, "outfits/moon-sleep.png");
  EXPECT_EQ(looks.activitySheets,
            (std::vector<std::string>{"activities/wave.png", "activities/wave.moon.webp", "activities/nap.png"}));
}

}  // namespace
}  // namespace tovel
