// Clock arithmetic over GLib time zones in whole seconds, shared by the
// reminder schedules and the to-do days.
#pragma once

#include <cstdint>
#include <optional>

struct _GTimeZone;

namespace tovel {

// Division that rounds towards minus infinity (days before 1970 stay whole).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// The zone's offset from UTC, in seconds, at the UTC second `utc`; 0 for no
// zone.
std::int64_t zone_offset_at(_GTimeZone* zone, std::int64_t utc);

// The earliest UTC second at which the zone's clocks show the wall second
// `wall`, or none when the clocks skip it.
std::optional<std::int64_t> zone_wall_to_utc(_GTimeZone* zone, std::int64_t wall);

}  // namespace tovel
