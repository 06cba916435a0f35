// An installed pet for tests that need the active pet to load: the three
// required members of pet.json in pets/<id>.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace tovel::fixtures {

inline void install_test_pet(const std::filesystem::path& data_dir, const std::string& id) {
  const std::filesystem::path folder = data_dir / "pets" / id;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "pet.json", std::ios::binary)
      << nlohmann::json{{"id", id}, {"displayName", id}, {"spritesheetPath", "sheet.png"}}.dump();
}

}  // namespace tovel::fixtures
