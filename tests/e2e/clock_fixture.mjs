// A program clock that reaches a whole minute seconds after the program is
// up: the program runs in a zone a few seconds off UTC that puts its wall
// clock at second 35 of its minute as the test starts, so that a to-do due
// at its next minute falls due in seconds rather than in up to a minute.

const two = (n) => String(n).padStart(2, '0');

export function soonMinuteClock() {
  const offsetSeconds = (((35 - new Date().getUTCSeconds()) % 60) + 60) % 60;
  // The program's wall clock as the parts of a date in UTC.
  const wall = (ms = Date.now()) => new Date(ms + offsetSeconds * 1000);
  return {
    // The TZ value to start the program with.
    zone: `XST-00:00:${two(offsetSeconds)}`,
    // The next minute of the wall clock, at least three seconds ahead, as a
    // to-do's day and time, and as the English interface's 12-hour clock
    // shows it.
    nextMinute() {
      let at = wall();
      at = new Date(Date.UTC(at.getUTCFullYear(), at.getUTCMonth(), at.getUTCDate(), at.getUTCHours(), at.getUTCMinutes() + 1));
      if (at.getTime() - wall().getTime() < 3000) at = new Date(at.getTime() + 60_000);
      return {
        day: `${at.getUTCFullYear()}-${two(at.getUTCMonth() + 1)}-${two(at.getUTCDate())}`,
        time: `${two(at.getUTCHours())}:${two(at.getUTCMinutes())}`,
        shown: `${at.getUTCHours() % 12 || 12}:${two(at.getUTCMinutes())} ${at.getUTCHours() < 12 ? 'AM' : 'PM'}`,
      };
    },
  };
}
