/*
 * Keeps an application's windows, events, main-thread work and timers in memory, with no native
 * window behind them. One shared state, guarded by one mutex, holds it all; a condition variable
 * wakes whoever waits for new work, a reply or an exit. Work posted from other threads queues up
 * until the main thread drains it, in run_app, in a waiting command call or in a thread join.
 * Timers follow a virtual clock that moves only through advance, so drain alone fires none of
 * them.
 */
#include "platform/shell_headless.hpp"

#include "core/timer_clock.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tovel {
namespace {

struct Timer {
  std::int64_t due = 0;
  std::uint64_t id = 0;
  std::function<void()> work;
};

// The mutex is not recursive, so code that holds it must not call back into a function here that
// locks it.
struct Headless {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id main_thread = std::this_thread::get_id();
  std::deque<std::function<void()>> queue;
  // The transparent comparator lets a string_view label be looked up without building a
  // std::string.
  std::map<std::string, headless::WindowRecord, std::less<>> windows;
  std::vector<headless::EmittedEvent> events;
  std::vector<Timer> timers;
  std::int64_t now = 0;
  std::uint64_t next_timer = 1;
  std::optional<int> exit_status;
};

Headless& shell() {
  // Allocated once and not deleted, so threads still running while static objects are destroyed
  // can reach it. The thread that makes the first call becomes the main thread until reset names
  // another.
  static Headless* state = new Headless;
  return *state;
}

// Runs one queued task; false when the queue was empty.
bool run_one() {
  auto& s = shell();
  std::function<void()> work;
  {
    std::lock_guard lock(s.mutex);
    if (s.queue.empty()) return false;
    // The task is moved out under the lock but run after it is released, because tasks may post
    // more work or call other shell functions that lock.
    work = std::move(s.queue.front());
    s.queue.pop_front();
  }
  work();
  return true;
}

// Delivers a command and serves the main queue on the calling thread until the reply is there,
// since the handler may need that queue to finish.
headless::Reply call(App& app, Invocation call, std::chrono::milliseconds timeout) {
  auto& s = shell();
  // Shared with the reply closure, so an answer that comes after the time-out still writes to live
  // storage.
  auto done = std::make_shared<std::optional<headless::Reply>>();
  call.reply = [done](bool ok, json value) {
    auto& sh = shell();
    std::lock_guard lock(sh.mutex);
    if (*done) fatal("a command was answered twice");
    *done = headless::Reply{ok, std::move(value)};
    sh.changed.notify_all();
  };
  app.deliver_command(std::move(call));
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (run_one()) {
    }
    std::unique_lock lock(s.mutex);
    if (*done) return **done;
    // Work can arrive between the last empty run_one and this lock; without this check the wait
    // could sleep through a notification already sent.
    if (!s.queue.empty()) continue;
    // A time-out counts only if there is neither a reply nor queued work at that moment, so a task
    // that came in just before the deadline still gets its run.
    if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout && !*done && s.queue.empty())
      return headless::Reply{false, json("headless: no reply within the time-out")};
  }
}

}  // namespace

namespace headless {

// Makes the calling thread the main thread. The timer counter is left alone, so an id kept from
// before the reset cannot match a later timer.
void reset() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  s.main_thread = std::this_thread::get_id();
  s.queue.clear();
  s.windows.clear();
  s.events.clear();
  s.timers.clear();
  s.now = 0;
  s.exit_status.reset();
}

// Creates the start windows before the setup runs, and stops at the first error without running
// it. An empty result means success.
std::optional<std::string> start(App& app) {
  for (const auto& config : app.config().windows)
    if (config.create_at_start) {
      WindowConfig hidden = config;
      if (auto error = create_window(hidden)) return error;
    }
  return app.run_setup();
}

Reply invoke(App& app, const std::string& label, const std::string& name, const json& body,
             std::chrono::milliseconds timeout) {
  // The reply slot stays null here because call fills it in.
  return call(app, Invocation{name, body, label, nullptr}, timeout);
}

Reply invoke_bytes(App& app, const std::string& label, const std::string& name,
                   std::chrono::milliseconds timeout) {
  return call(app, Invocation{name, std::nullopt, label, nullptr}, timeout);
}

// Also runs work that the tasks themselves post, so it returns only once the queue is found empty.
void drain() {
  while (run_one()) {
  }
}

// Steps the virtual clock from timer to timer instead of jumping to the end. With the clock at 0
// and timers due at 10 and 30, advancing by 25 runs the first at 10; if it sets a timer of 10
// more, that one is due at 20 and runs too. The clock then ends at 25 and the timer due at 30
// stays.
void advance(std::chrono::milliseconds by) {
  auto& s = shell();
  std::int64_t target;
  {
    std::lock_guard lock(s.mutex);
    target = s.now + by.count();
  }
  for (;;) {
    // Queued work goes first on each round, as it may set or cancel timers that decide which one
    // is next.
    drain();
    Timer next;
    {
      std::lock_guard lock(s.mutex);
      auto due = std::min_element(s.timers.begin(), s.timers.end(), [](const Timer& a, const Timer& b) {
        // Equal due times fall back to the id, so timers run in the order they were set.
        return a.due != b.due ? a.due < b.due : a.id < b.id;
      });
      if (due == s.timers.end() || due->due > target) {
        s.now = target;
        break;
      }
      next = std::move(*due);
      s.timers.erase(due);
      // Set before the work runs, so a delay the work asks for counts from this timer's due time,
      // not from the target.
      s.now = next.due;
    }
    next.work();
  }
  drain();
}

std::size_t pending_timers() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  return s.timers.size();
}

std::size_t queued_main_work() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  return s.queue.size();
}

// The lock ends before the event is delivered, so the handler can call shell functions. An unknown
// label delivers nothing.
void lose_page(App& app, const std::string& label) {
  {
    auto& s = shell();
    std::lock_guard lock(s.mutex);
    auto found = s.windows.find(label);
    if (found == s.windows.end()) return;
    found->second.page_lost = true;
  }
  WindowEvent event;
  event.kind = WindowEventKind::PageLost;
  app.deliver_window_event(label, event);
}

std::vector<EmittedEvent> events() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  return s.events;
}

void clear_events() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  s.events.clear();
}

std::optional<WindowRecord> window(const std::string& label) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  auto found = s.windows.find(label);
  if (found == s.windows.end()) return std::nullopt;
  return found->second;
}

std::optional<int> exit_status() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  return s.exit_status;
}

}  // namespace headless

// ---- the runtime's shell services ----

int run_app(App& app) {
  // A failed start ends the run with status 101 and its error text is not passed on.
  if (auto error = headless::start(app)) return 101;
  auto& s = shell();
  for (;;) {
    headless::drain();
    std::unique_lock lock(s.mutex);
    // Checked after draining, so work already queued when an exit is requested still runs first.
    if (s.exit_status) return *s.exit_status;
    s.changed.wait(lock, [&] { return s.exit_status || !s.queue.empty(); });
  }
}

bool on_main_thread() { return std::this_thread::get_id() == shell().main_thread; }

void post_main(std::function<void()> work) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  s.queue.push_back(std::move(work));
  s.changed.notify_all();
}

// Blocks until the work has run. On the main thread it runs at once, since waiting there for its
// own queue would never end; from another thread, the main thread has to be serving the queue.
void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // std::function needs a copyable closure and a promise can only be moved, so it is held through
  // a shared pointer.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  post_main([work = std::move(work), finished] {
    work();
    finished->set_value();
  });
  done.wait();
}

// A plain join on the main thread would deadlock if the thread were itself waiting in run_on_main.
// A helper thread does the join while this one keeps serving the queue.
void join_serving_main(std::thread& thread) {
  if (!thread.joinable()) return;
  if (!on_main_thread()) {
    thread.join();
    return;
  }
  auto& s = shell();
  std::atomic<bool> ended{false};
  std::thread joiner([&] {
    thread.join();
    ended = true;
    // The empty task takes the mutex and notifies after `ended` is set, so the waiting loop cannot
    // miss the change.
    post_main([] {});
  });
  for (;;) {
    headless::drain();
    if (ended) break;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return ended || !s.queue.empty(); });
  }
  // The helper refers to locals of this function, so it must be finished before they go.
  joiner.join();
}

void request_exit(int status) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  // The first status wins: after requests for 3 and then 0, the run returns 3.
  if (!s.exit_status) s.exit_status = status;
  s.changed.notify_all();
}

void emit_all(std::string_view event, const json& payload) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  // One entry labelled "*" stands for the broadcast, however many windows exist, even none.
  s.events.push_back({"*", std::string(event), payload});
}

void emit_to(std::string_view label, std::string_view event, const json& payload) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  // An event for a window that does not exist is dropped and leaves no record.
  if (s.windows.find(label) == s.windows.end()) return;
  s.events.push_back({std::string(label), std::string(event), payload});
}

std::optional<std::string> create_window(const WindowConfig& config) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  if (s.windows.count(config.label)) return "a window with the label `" + config.label + "` already exists";
  headless::WindowRecord record;
  record.config = config;
  record.visible = config.visible;
  record.focused = config.focused;
  record.title = config.title;
  s.windows.emplace(config.label, std::move(record));
  return std::nullopt;
}

bool window_exists(std::string_view label) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  return s.windows.find(label) != s.windows.end();
}

std::vector<std::string> window_labels() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> labels;
  for (const auto& [label, record] : s.windows) labels.push_back(label);
  return labels;
}

namespace {
template <class F>
void with_window(std::string_view label, F change) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  auto found = s.windows.find(label);
  if (found != s.windows.end()) change(found->second);
}
}  // namespace

void show_window(std::string_view label) {
  with_window(label, [](headless::WindowRecord& w) { w.visible = true; });
}
void hide_window(std::string_view label) {
  with_window(label, [](headless::WindowRecord& w) {
    w.visible = false;
    w.focused = false;
  });
}
void focus_window(std::string_view label) {
  with_window(label, [](headless::WindowRecord& w) { w.focused = true; });
}
void set_window_title(std::string_view label, std::string_view title) {
  with_window(label, [&](headless::WindowRecord& w) { w.title = std::string(title); });
}
bool window_visible(std::string_view label) {
  bool visible = false;
  with_window(label, [&](headless::WindowRecord& w) { visible = w.visible; });
  return visible;
}
bool window_page_lost(std::string_view label) {
  bool lost = false;
  with_window(label, [&](headless::WindowRecord& w) { lost = w.page_lost; });
  return lost;
}
bool any_page_lost() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  return std::any_of(s.windows.begin(), s.windows.end(), [](const auto& w) { return w.second.page_lost; });
}
void load_lost_pages_again() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  for (auto& [label, record] : s.windows) record.page_lost = false;
}
void destroy_window(std::string_view label) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  auto found = s.windows.find(label);
  if (found != s.windows.end()) s.windows.erase(found);
}

std::uint64_t timer_after(std::chrono::milliseconds delay, std::function<void()> work) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  std::uint64_t id = s.next_timer++;
  // A negative delay counts as zero: with the clock at 100, a delay of -5 is due at 100. Even then
  // the work waits for the next step of advance.
  s.timers.push_back(Timer{s.now + std::max<std::int64_t>(0, delay.count()), id, std::move(work)});
  return id;
}

std::int64_t timer_clock_ms() {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  return s.now;
}

// An id that is unknown or has already fired matches nothing. advance removes a timer before
// running it, so work that cancels its own timer has no effect.
void cancel_timer(std::uint64_t id) {
  auto& s = shell();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.timers, [id](const Timer& t) { return t.id == id; });
}

}  // namespace tovel
