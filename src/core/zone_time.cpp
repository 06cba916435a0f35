#include "core/zone_time.hpp"

#include <glib.h>

namespace tovel {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t zone_offset_at(GTimeZone* zone, std::int64_t utc) {
  if (!zone) return 0;
  const gint interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, utc);
  return interval < 0 ? 0 : g_time_zone_get_offset(zone, interval);
}

// Offsets a day on either side and at the wall second itself cover every
// zone whose changes lie more than two days apart.
std::optional<std::int64_t> zone_wall_to_utc(GTimeZone* zone, std::int64_t wall) {
  std::optional<std::int64_t> best;
  for (const std::int64_t probe : {wall - 86'400, wall, wall + 86'400}) {
    const std::int64_t offset = zone_offset_at(zone, probe);
    const std::int64_t utc = wall - offset;
    if (zone_offset_at(zone, utc) == offset && (!best || utc < *best)) best = utc;
  }
  return best;
}

}  // namespace tovel
