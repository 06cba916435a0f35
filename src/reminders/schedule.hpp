// The time rule of a reminder or scheduled task: its record, its JSON form,
// and the arithmetic of its occurrences. Pure functions over values: they
// keep no state, touch no files and may run on any thread.
//
// Instants are milliseconds since the Unix epoch (UTC). Failures are host
// messages in the interface language, except the reader's refusals, which
// are short English reasons that callers map to their own texts.
#pragma once

#include "core/json_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovel {

struct Schedule {
  // Exactly one of the two is present in a valid rule.
  struct Once {
    std::optional<std::string> at;  // RFC 3339 date-time
    std::optional<std::uint64_t> after_seconds;
    bool operator==(const Once&) const = default;
  };
  struct Interval {
    std::uint64_t seconds = 0;
    bool operator==(const Interval&) const = default;
  };
  // `zone` absent or "local": the computer's zone at each computation.
  struct Daily {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::optional<std::string> zone;
    bool operator==(const Daily&) const = default;
  };
  struct Weekly {
    std::vector<std::uint32_t> weekdays;  // 1 = Monday ... 7 = Sunday
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::optional<std::string> zone;
    bool operator==(const Weekly&) const = default;
  };

  std::variant<Once, Interval, Daily, Weekly> rule;
  bool operator==(const Schedule&) const = default;
};

// Reads a rule from a JSON value, or from a text holding exactly one JSON
// value (a member given twice is refused there). Ranges are left to
// schedule_next_from.
ReadError read_schedule(const json& value, Schedule& out);
ReadError read_schedule(std::string_view text, Schedule& out);

// The compact rule text: `kind` first, then the members in record order.
// Fails (with the JSON library's reason) only for text that is not UTF-8.
std::optional<std::string> write_schedule(const Schedule& schedule, std::string& out);

// The IANA name of the computer's zone, or host.noZone.
std::optional<std::string> machine_zone(std::string& out);

// Daily and weekly rules whose zone is absent or exactly "local".
bool schedule_uses_local_zone(const Schedule& schedule);

// Checks the rule and gives its first occurrence strictly after `now`.
std::optional<std::string> schedule_next_from(const Schedule& schedule, std::int64_t now, std::string_view machine_zone,
                                              std::int64_t& out);

// The occurrence after the one at `anchor` fired: none for a once rule,
// the next whole period after `now` on the anchor's grid for an interval,
// the next wall-clock time after `now` for daily and weekly rules.
std::optional<std::string> schedule_next_after(const Schedule& schedule, std::int64_t anchor, std::int64_t now,
                                               std::string_view machine_zone, std::optional<std::int64_t>& out);

// What a rule text that cannot be written, and a stored rule that cannot be
// read, are reported as, whatever the underlying failure.
std::string rule_text_error();
std::string stored_rule_error();

}  // namespace tovel
