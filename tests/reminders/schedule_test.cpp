/*
 * Checks how rule text becomes a Schedule, how its next time is computed and how it is written
 * back. The work is split in two: the reader judges shape and types, while ranges, zones and dates
 * are judged when a time is computed, so a rule may read well and still have no next time. Times
 * are milliseconds since the Unix epoch, and the machine's zone is passed in as an argument.
 * Tables of cases carry most of the checks.
 */
#include "reminders/schedule.hpp"

#include "core/locale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace tovel {
namespace {

// For rules whose text must be readable. That includes hour 24 or an empty weekday list, which
// fail later in schedule_next_from.
Schedule read_schedule_ok(std::string_view text) {
  Schedule schedule;
  const ReadError error = read_schedule(text, schedule);
  EXPECT_FALSE(error) << text << ": " << error.value_or("");
  return schedule;
}

// Either the instant or the key of the expected message.
struct NextCase {
  const char* rule;
  std::int64_t now;
  // The zone taken when the rule names none or says "local"; a rule with a zone of its own ignores
  // it.
  const char* machine;
  std::int64_t expected = 0;
  // When set, the case expects this refusal and the value of expected is not looked at.
  const char* message = nullptr;
};

TEST(ReminderSchedule, FirstOccurrence) {
  constexpr std::int64_t jan1 = 1704067200000;  // 2024-01-01T00:00:00Z, a Monday
  // Interval limits: 9223372036854776 seconds overflow int64 once turned into milliseconds, so the
  // interval is bad. One second less fits, but adding it to jan1 does not, so the time is out of
  // range. Fractions are cut to whole milliseconds: .0009 s adds nothing. In New York the 02:30
  // that the clocks skip becomes 03:00 EDT, 07:00Z. Weekdays run from 1 for Monday to 7, and
  // repeats are harmless: [1,1] at 10:00 on Monday gives 09:00 a week later.
  const NextCase cases[] = {
      {R"({"kind":"once","after_seconds":600})", 1000, "UTC", 601000},
      {R"({"kind":"once","after_seconds":0})", 1000, "UTC", 0, "host.intervalBad"},
      {R"({"kind":"once"})", 0, "UTC", 0, "host.onceEither"},
      {R"({"kind":"once","at":"2024-01-01T00:00:01Z","after_seconds":5})", 0, "UTC", 0, "host.onceEither"},
      {R"({"kind":"once","at":"2024-01-01T00:00:01Z","after_seconds":null})", 0, "UTC", jan1 + 1000},
      {R"({"kind":"once","at":"2024-01-01T00:00:00Z"})", jan1, "UTC", 0, "host.mustBeFuture"},
      {R"({"kind":"once","at":"2024-01-01T00:00:00"})", 0, "UTC", 0, "host.onceNeeds"},
      {R"({"kind":"once","at":"2024-02-30T00:00:00Z"})", 0, "UTC", 0, "host.onceNeeds"},
      {R"({"kind":"once","at":"2024-01-01t00:00:01.0009z"})", jan1, "UTC", jan1 + 1000},
      {R"({"kind":"once","at":"2024-01-01 08:00:00.25+08:00"})", 0, "UTC", jan1 + 250},
      {R"({"kind":"once","at":"2023-12-31T19:00:00-05:00"})", 0, "UTC", jan1},
      {R"({"kind":"interval","seconds":3600})", jan1, "UTC", jan1 + 3'600'000},
      {R"({"kind":"interval","seconds":9223372036854776})", 0, "UTC", 0, "host.intervalBad"},
      {R"({"kind":"interval","seconds":9223372036854775})", jan1, "UTC", 0, "host.timeRange"},
      {R"({"kind":"interval","seconds":0})", 0, "UTC", 0, "host.intervalBad"},
      // 08:00 in Shanghai is midnight UTC: a rule for exactly now waits a day.
      {R"({"kind":"daily","hour":8,"minute":30,"zone":"Asia/Shanghai"})", jan1, "UTC", jan1 + 1'800'000},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"Asia/Shanghai"})", jan1, "UTC", jan1 + 86'400'000},
      {R"({"kind":"daily","hour":8,"minute":0})", jan1, "Asia/Shanghai", jan1 + 86'400'000},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"local"})", jan1, "Asia/Shanghai", jan1 + 86'400'000},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"UTC"})", jan1, "Asia/Shanghai", jan1 + 8 * 3'600'000},
      // New York, 2024-03-10: the clocks jump from 02:00 to 03:00 EDT (07:00Z).
      {R"({"kind":"daily","hour":2,"minute":30,"zone":"America/New_York"})", 1710046800000, "UTC", 1710054000000},
      // New York, 2024-11-03: 01:30 happens twice; the first is 05:30Z.
      {R"({"kind":"daily","hour":1,"minute":30,"zone":"America/New_York"})", 1730606400000, "UTC", 1730611800000},
      {R"({"kind":"daily","hour":24,"minute":0,"zone":"UTC"})", 0, "UTC", 0, "host.clockBad"},
      {R"({"kind":"daily","hour":0,"minute":60,"zone":"UTC"})", 0, "UTC", 0, "host.clockBad"},
      {R"({"kind":"daily","hour":99,"minute":0,"zone":"UTC"})", 0, "UTC", 0, "host.clockBad"},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"Local"})", 0, "UTC", 0, "host.zoneBad"},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":""})", 0, "UTC", 0, "host.zoneBad"},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"../zoneinfo/UTC"})", 0, "UTC", 0, "host.zoneBad"},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"UTC+3"})", 0, "UTC", 0, "host.zoneBad"},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"zone.tab"})", 0, "UTC", 0, "host.zoneBad"},
      {R"({"kind":"daily","hour":8,"minute":0})", 0, "Nowhere/City", 0, "host.zoneBad"},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"UTC"})", std::numeric_limits<std::int64_t>::max(), "UTC", 0,
       "host.timeBad"},
      // Saturday 2024-01-06 00:00Z: the next of Mon/Wed/Fri 21:00 in Shanghai is Monday 13:00Z.
      {R"({"kind":"weekly","weekdays":[1,3,5],"hour":21,"minute":0,"zone":"Asia/Shanghai"})", 1704499200000, "UTC",
       1704718800000},
      {R"({"kind":"weekly","weekdays":[1,1],"hour":9,"minute":0,"zone":"UTC"})", jan1 + 36'000'000, "UTC",
       jan1 + 7 * 86'400'000 + 32'400'000},
      {R"({"kind":"weekly","weekdays":[],"hour":9,"minute":0,"zone":"UTC"})", 0, "UTC", 0, "host.weekdayRange"},
      {R"({"kind":"weekly","weekdays":[0],"hour":9,"minute":0,"zone":"UTC"})", 0, "UTC", 0, "host.weekdayRange"},
      {R"({"kind":"weekly","weekdays":[8],"hour":9,"minute":0,"zone":"UTC"})", 0, "UTC", 0, "host.weekdayRange"},
  };
  for (const NextCase& c : cases) {
    std::int64_t next = 0;
    const auto error = schedule_next_from(read_schedule_ok(c.rule), c.now, c.machine, next);
    if (c.message) {
      // The fallback text makes a case that wrongly succeeds fail with a readable difference
      // instead of reading an empty optional.
      EXPECT_EQ(error.value_or("(none)"), host_message(c.message)) << c.rule;
    } else {
      EXPECT_FALSE(error) << c.rule << ": " << error.value_or("");
      EXPECT_EQ(next, c.expected) << c.rule;
    }
  }
}

TEST(ReminderSchedule, LastCalendarDateHasNoTomorrow) {
  using namespace std::chrono;
  // 32767 is the largest year that std::chrono::year can hold, so the day after this date cannot
  // be expressed.
  const std::int64_t last_day = sys_days(year(32767) / 12 / 31).time_since_epoch().count();
  // 23:00 on that day: 08:00 has passed, so the rule needs the next day and has to report that
  // there is none.
  const std::int64_t now = (last_day * 86'400 + 23 * 3600) * 1000;
  std::int64_t next = 0;
  EXPECT_EQ(
      schedule_next_from(read_schedule_ok(R"({"kind":"daily","hour":8,"minute":0,"zone":"UTC"})"), now, "UTC", next),
      host_message("host.dateRange"));
}

// After firing, an interval stays on the grid set by its anchor, however late the call comes; a
// once rule has no further time.
TEST(ReminderSchedule, NextAfterFiring) {
  const Schedule minute = read_schedule_ok(R"({"kind":"interval","seconds":60})");
  // Pairs of now and expected time for anchor 0. At 150'000 the next multiple of 60'000 is
  // 180'000. Being exactly on 120'000 also gives 180'000, as the result must lie after now. Before
  // the anchor the answer is 60'000, not the anchor itself.
  const std::pair<std::int64_t, std::int64_t> grid[] = {{150'000, 180'000}, {120'000, 180'000}, {-5'000, 60'000}};
  for (const auto& [now, expected] : grid) {
    std::optional<std::int64_t> next;
    ASSERT_FALSE(schedule_next_after(minute, 0, now, "UTC", next));
    EXPECT_EQ(next, expected) << now;
  }

  // Starts with a value so that the check proves it was cleared, not merely left empty.
  std::optional<std::int64_t> next = 5;
  ASSERT_FALSE(schedule_next_after(read_schedule_ok(R"({"kind":"once","after_seconds":5})"), 0, 10, "UTC", next));
  EXPECT_EQ(next, std::nullopt);

  // Far past the anchor the grid's next point leaves the range.
  const Schedule huge = read_schedule_ok(R"({"kind":"interval","seconds":9223372036854775})");
  // From this anchor to now is 2^63 + 1 ms, more than an int64 holds. The answer has to be the
  // range message, not a wrapped number.
  EXPECT_EQ(schedule_next_after(huge, std::numeric_limits<std::int64_t>::min(), 1, "UTC", next),
            host_message("host.timeRange"));

  // Daily rules ignore the anchor.
  ASSERT_FALSE(schedule_next_after(read_schedule_ok(R"({"kind":"daily","hour":1,"minute":0,"zone":"UTC"})"), 999, 0,
                                   "UTC", next));
  // 01:00 UTC on the first day. The anchor of 999 leaves no trace in the result.
  EXPECT_EQ(next, 3'600'000);
}

// The reader is strict about shape: a field that belongs to another kind, a repeated key, text
// after the object and a number with a fraction or exponent, even 8.0, are all refused. Numbers
// must also fit their field: 4294967296 is 2^32 and 18446744073709551616 is 2^64.
TEST(ReminderSchedule, ReaderRefusals) {
  const char* refused[] = {
      R"("once")",
      "5",
      "null",
      R"({})",
      R"({"kind":"Weekly","weekdays":[1],"hour":8,"minute":0})",
      R"({"kind":5})",
      R"({"kind":"once","after_seconds":5,"zone":"UTC"})",
      R"({"kind":"daily","hour":8,"minute":0,"weekdays":[1]})",
      R"({"kind":"daily","hour":8.0,"minute":0})",
      R"({"kind":"daily","hour":8e0,"minute":0})",
      R"({"kind":"daily","hour":"8","minute":0})",
      R"({"kind":"daily","hour":-1,"minute":0})",
      R"({"kind":"daily","hour":4294967296,"minute":0})",
      R"({"kind":"daily","hour":null,"minute":0})",
      R"({"kind":"daily","minute":0})",
      R"({"kind":"daily","hour":8,"minute":0,"zone":3})",
      R"({"kind":"interval"})",
      R"({"kind":"interval","seconds":null})",
      R"({"kind":"interval","seconds":18446744073709551616})",
      R"({"kind":"weekly","hour":8,"minute":0})",
      R"({"kind":"weekly","weekdays":[1.5],"hour":8,"minute":0})",
      R"({"kind":"once","at":5})",
      R"({"kind":"interval","seconds":5} x)",
      R"({"kind":"interval","seconds":5,"seconds":6})",
  };
  for (const char* text : refused) {
    Schedule schedule;
    EXPECT_TRUE(read_schedule(std::string_view(text), schedule)) << text;
  }

  Schedule read;
  // Key order and surrounding blanks do not matter. Hour 99 is read as it stands, and
  // schedule_next_from answers it with host.clockBad.
  EXPECT_FALSE(read_schedule(std::string_view("  {\"minute\":5,\"hour\":99,\"kind\":\"daily\"}\n"), read));
  EXPECT_EQ(read, (Schedule{Schedule::Daily{99, 5, std::nullopt}}));
}

// These texts are already in the written form, so reading and writing must return them byte for
// byte. A once rule leaves out the field it lacks, while daily keeps "zone":null.
TEST(ReminderSchedule, RuleTextRoundTrip) {
  const char* texts[] = {
      R"({"kind":"once","after_seconds":600})",
      R"({"kind":"once","at":"2024-01-01T00:00:00Z"})",
      R"({"kind":"interval","seconds":3600})",
      R"({"kind":"daily","hour":8,"minute":30,"zone":null})",
      R"({"kind":"daily","hour":8,"minute":30,"zone":"local"})",
      R"({"kind":"weekly","weekdays":[1,3,5],"hour":21,"minute":0,"zone":"Asia/Shanghai"})",
  };
  for (const char* text : texts) {
    std::string written;
    ASSERT_FALSE(write_schedule(read_schedule_ok(text), written));
    EXPECT_EQ(written, text);
  }
  // Keys in another order come out in the fixed order: kind, hour, minute, zone.
  std::string written;
  ASSERT_FALSE(write_schedule(read_schedule_ok(R"({"zone":null,"minute":0,"kind":"daily","hour":7})"), written));
  EXPECT_EQ(written, R"({"kind":"daily","hour":7,"minute":0,"zone":null})");
  // The byte 0xff cannot occur in UTF-8, so the text cannot be written as JSON and an error comes
  // back.
  EXPECT_TRUE(write_schedule(Schedule{Schedule::Once{std::string("\xff"), std::nullopt}}, written));
}

// Daily and weekly rules follow the machine's zone when the zone is missing or is exactly "local";
// "Local" counts as a zone name. Interval and once rules do not depend on it.
TEST(ReminderSchedule, LocalZoneRules) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"kind":"daily","hour":8,"minute":0})", true},
      {R"({"kind":"weekly","weekdays":[1],"hour":8,"minute":0,"zone":"local"})", true},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"Local"})", false},
      {R"({"kind":"daily","hour":8,"minute":0,"zone":"UTC"})", false},
      {R"({"kind":"interval","seconds":5})", false},
      {R"({"kind":"once","after_seconds":5})", false},
  };
  for (const auto& [text, local] : cases) EXPECT_EQ(schedule_uses_local_zone(read_schedule_ok(text)), local) << text;
}

}  // namespace
}  // namespace tovel
