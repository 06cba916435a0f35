#include "shell/window_release.hpp"

#include "core/heap.hpp"
#include "shell/nesto_window.hpp"
#include "platform/webview_memory.hpp"
#include "platform/display.hpp"

#include <chrono>
#include <map>
#include <string>

namespace tovel {
namespace {

constexpr std::chrono::seconds kLowerMemoryAfter{30};
constexpr std::chrono::seconds kReleaseCheckAfter{60};
constexpr std::chrono::seconds kReleaseHiddenAfter{30};

// The pending release of each window, by label. Main thread.
std::map<std::string, std::uint64_t, std::less<>> hidden_releases;

// True only for a window that exists and is known to be hidden.
bool hidden(std::string_view label) { return window_exists(label) && !window_visible(label); }

// True while the hub may still be released for the check it answered.
bool release_allowed(const Nesto& nesto) { return nesto.generation.load() == nesto.release_ticket.load(); }

}  // namespace

void close_nesto_window(App& app) {
  Nesto& nesto = app.state<Nesto>();
  // Read while the window is still mapped: a hidden one answers the place GTK
  // last asked for, not where the window manager (or the user) put it since.
  DisplayRect outer, inner;
  bool maximized = false;
  if (!display_window_rect(kNestoLabel, outer) && !display_window_inner_rect(kNestoLabel, inner) &&
      !display_window_maximized(kNestoLabel, maximized)) {
    std::lock_guard lock(nesto.place_lock);
    nesto.place = DisplayRect{outer.x, outer.y, inner.width, inner.height};
    nesto.maximized = maximized;
  }
  hide_window(kNestoLabel);
  if (window_exists(kNestoLabel)) start_webview_memory_timer(kNestoLabel);
  start_release_check(app, kNestoLabel, "nesto-release-check", nesto.generation, nesto.release_ticket);
}

void start_release_check(App&, std::string label, std::string event, std::atomic<std::uint64_t>& generation,
                         std::atomic<std::uint64_t>& release_ticket, std::function<bool()> keep) {
  const std::uint64_t started = generation.fetch_add(1) + 1;
  timer_after(kReleaseCheckAfter, [label = std::move(label), event = std::move(event), &generation, &release_ticket,
                                   keep = std::move(keep), started] {
    if (keep && keep()) return;
    if (!hidden(label) || generation.load() != started) return;
    release_ticket.store(started);
    emit_to(label, event, nullptr);
  });
}

void release_when_left_hidden(std::string_view label, std::function<bool()> keep, std::function<void()> released) {
  cancel_hidden_release(label);
  std::string name(label);
  const std::uint64_t timer = timer_after(kReleaseHiddenAfter, [name, keep = std::move(keep),
                                                                released = std::move(released)]() mutable {
    hidden_releases.erase(name);
    if (!hidden(name)) return;
    if (keep && keep()) return release_when_left_hidden(name, std::move(keep), std::move(released));
    destroy_window(name);
    if (released) released();
    // The view's host side goes over the next moments.
    give_back_free_heap_after(std::chrono::seconds(5));
  });
  hidden_releases.insert_or_assign(std::move(name), timer);
}

void cancel_hidden_release(std::string_view label) {
  const auto pending = hidden_releases.find(label);
  if (pending == hidden_releases.end()) return;
  cancel_timer(pending->second);
  hidden_releases.erase(pending);
}

void start_webview_memory_timer(std::string_view label) {
  timer_after(kLowerMemoryAfter, [label = std::string(label)] {
    if (hidden(label)) set_webview_memory_target(label, WebViewMemory::Low);
  });
}

void set_webview_memory_normal(std::string_view label) { set_webview_memory_target(label, WebViewMemory::Normal); }

CommandResult cmd_nesto_release(CommandCall& call) {
  App& app = call.app;
  Nesto& nesto = app.state<Nesto>();
  if (!hidden(kNestoLabel) || !release_allowed(nesto)) return CommandResult::success();

  // An opening may still arrive before the destruction runs; it bumps the
  // generation, so look again on the main thread right before destroying.
  post_main([&app] {
    if (!release_allowed(app.state<Nesto>()) || !hidden(kNestoLabel)) return;
    destroy_window(kNestoLabel);
    // The view's host side goes over the next moments.
    give_back_free_heap_after(std::chrono::seconds(5));
  });
  return CommandResult::success();
}

}  // namespace tovel
