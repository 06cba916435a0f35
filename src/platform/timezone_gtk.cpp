#include "platform/timezone.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tovel {
namespace {

// The part of a zone file's path after ".../zoneinfo/", or nothing.
std::optional<std::string> name_after_zoneinfo(std::string_view path) {
  constexpr std::string_view marker = "zoneinfo/";
  const auto at = path.rfind(marker);
  if (at == std::string_view::npos || at + marker.size() >= path.size()) return std::nullopt;
  return std::string(path.substr(at + marker.size()));
}

}  // namespace

// TZ first, as every program of the session sees it; then the link that the
// system's settings maintain; then Debian's plain-text name.
std::optional<std::string> system_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view value = tz;
    if (value.front() == ':') value.remove_prefix(1);
    if (!value.empty() && value.front() == '/') return name_after_zoneinfo(value);
    if (!value.empty()) return std::string(value);
  }
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error)
    if (auto name = name_after_zoneinfo(target.string())) return name;
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && !line.empty()) return line;
  return std::nullopt;
}

}  // namespace tovel
