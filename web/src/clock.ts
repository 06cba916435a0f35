// The form of every time of day the program shows. Its own module so that
// the phone's page, which is built on its own, shows its times as the
// computer's pages do without taking their language module.

// The hour and minute options: "3:05 PM" on the 12-hour clock, "15:05" on
// the 24-hour one.
export function clockOptions(twelve: boolean): Intl.DateTimeFormatOptions {
  return twelve ? { hour: "numeric", minute: "2-digit", hourCycle: "h12" } : { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
}
