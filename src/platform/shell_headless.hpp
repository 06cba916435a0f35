// The headless shell: the runtime's services without a display, for tests.
// Windows are records, events are collected, main-thread work waits in a
// queue until the test drains it, and time moves only when the test says so.
#pragma once

#include "core/app_runtime.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tovel::headless {

struct EmittedEvent {
  std::string target;  // window label, or "*" for every window
  std::string event;
  json payload;
};

struct WindowRecord {
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  std::string title;
  bool page_lost = false;
};

struct Reply {
  bool ok = false;
  json value;
};

// Forgets every window, event, timer and queued task, and makes the calling
// thread the main thread.
void reset();

// What the shell does when the loop is ready: create the windows marked
// create_at_start, then run the setup hook. Returns the setup error, if any.
std::optional<std::string> start(App& app);

// Calls a command as the page of window `label` would, and waits for the
// reply (draining main-thread work meanwhile, so async commands may post).
Reply invoke(App& app, const std::string& label, const std::string& name, const json& body,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same with a raw byte payload instead of a JSON body.
Reply invoke_bytes(App& app, const std::string& label, const std::string& name,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs queued main-thread work until the queue is empty.
void drain();
// Moves the fake clock forward and runs the timers that fall due, in order.
void advance(std::chrono::milliseconds by);
// How many timers wait to run: what would wake an idle program.
std::size_t pending_timers();
// How many pieces of work wait for the main thread: a thread blocked on the
// main thread shows here until the test drains them.
std::size_t queued_main_work();

// The window's page crashes too often: it is left empty, and `app` hears
// PageLost from the window, as from the program's shell.
void lose_page(App& app, const std::string& label);

std::vector<EmittedEvent> events();
void clear_events();
std::optional<WindowRecord> window(const std::string& label);
std::optional<int> exit_status();

}  // namespace tovel::headless
