/*
 * Answers the time zone query from a value that tests set, guarded by a mutex; setting nullopt
 * plays a system without a zone name.
 */
#include "platform/timezone.hpp"

#include <mutex>

namespace tovel {
namespace {
std::mutex zone_mutex;
std::optional<std::string> zone_name = std::string("UTC");
}  // namespace

std::optional<std::string> system_zone_name() {
  std::lock_guard<std::mutex> hold(zone_mutex);
  return zone_name;
}

void headless::set_system_zone(std::optional<std::string> name) {
  std::lock_guard<std::mutex> hold(zone_mutex);
  zone_name = std::move(name);
}

}  // namespace tovel
