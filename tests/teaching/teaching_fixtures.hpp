// A data folder with installed pets whose sheets really decode, teaching
// packages written as an agent would hand them over, and a clock that tests
// move by hand, for the tests of action teaching.
#pragma once

#include "pets/sprite_fixtures.hpp"
#include "teaching/package.hpp"
#include "teaching/record.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

namespace tovel::fixtures {

// A strip of `frames` drawn cells; `shade` makes strips of equal size differ.
inline std::string strip_png(std::uint32_t frames, std::uint8_t shade = 1) {
  RgbaImage strip = drawn_strip(frames);
  paint(strip, 5, 5, shade, 0, 0, 255);
  return png_of(strip);
}

// One action of a package, its strip under actions/<name>.png.
inline json package_action(const std::string& name, const std::string& label, std::size_t frames,
                           std::uint32_t ms = 120) {
  return {
      {"label", label}, {"image", "actions/" + name + ".png"}, {"durations", std::vector<std::uint32_t>(frames, ms)}};
}

// The plan rule that plays `action` on a double-click.
inline json double_click_rule(const std::string& id, const std::string& action) {
  return {{"id", id},
          {"label", id},
          {"when", {{"type", "event"}, {"event", "double-click"}}},
          {"do", {{{"play", action}}}}};
}

class TeachingTest : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    data_ = dir_.path() / "data";
    packages_ = dir_.path() / "packages";
    std::filesystem::create_directories(data_ / "pets");
    add_pet("kit");
    set_teaching_clock([this] { return now_.load(); });
  }
  void TearDown() override {
    set_teaching_clock({});
    EnglishTest::TearDown();
  }

  // A version-1 pet with a drawn sheet and, when given, a sleep strip.
  void add_pet(const std::string& id, bool sleep_strip = false) {
    json pet = {{"id", id}, {"displayName", id}, {"spritesheetPath", "sheet.png"}};
    if (sleep_strip) pet["sleepStrip"] = "sleep.png";
    write(data_ / "pets" / id / "pet.json", pet.dump());
    write(data_ / "pets" / id / "sheet.png", sheet_png());
    if (sleep_strip) write(data_ / "pets" / id / "sleep.png", sleep_strip_png());
  }

  // teaching.json for pet `pet` with `members` merged in.
  static json teaching(const std::string& pet, const json& members = json::object()) {
    json out = {{"kind", "pet-teaching"}, {"schemaVersion", 1}, {"petId", pet}, {"summary", "学会了新动作"}};
    out.update(members);
    return out;
  }

  // A package folder: its teaching.json and the strip of each named action
  // (frames from its durations, shade from the map).
  std::filesystem::path package(const std::string& name, const json& teaching,
                                const std::map<std::string, std::uint8_t>& shades = {}) {
    const std::filesystem::path folder = packages_ / name;
    write(folder / "teaching.json", teaching.dump(2));
    if (teaching.contains("actions"))
      for (const auto& [action, record] : teaching["actions"].items()) {
        const auto shade = shades.find(action);
        write(folder / record["image"].get<std::string>(),
              strip_png(static_cast<std::uint32_t>(record["durations"].size()),
                        shade == shades.end() ? 1 : shade->second));
      }
    return folder;
  }

  // Imports the package and answers the new draft's id.
  std::string import(const std::filesystem::path& folder) {
    TeachingDraft draft;
    auto error = import_teaching(data_, folder, draft);
    EXPECT_EQ(error, std::nullopt) << *error;
    return draft.id;
  }

  TempDir dir_{"tovel-teach"};
  std::filesystem::path data_, packages_;
  std::atomic<std::uint64_t> now_{1'700'000'000};
};

}  // namespace tovel::fixtures
