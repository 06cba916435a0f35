// The watch of the Wayland selection: libwayland-client over the generated
// data-control code. The thread that owns the connection dispatches its
// events; reads send their request from the reading thread (libwayland lets
// any thread send) under the watch's lock, so that the offer they name
// cannot be destroyed under them, and then wait on their pipe outside it.
#include "platform/wayland_selection.hpp"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace tovel::wayland_selection {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Watch {
  std::function<void(bool)> watching;
  std::function<void(std::uint64_t)> changed;

  // The dispatching thread's own.
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  bool finished = false;

  std::mutex mutex;  // over the fields below
  // Offers announced and the types they listed so far; the selection event
  // that follows names one of them, or none.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> announced;
  zwlr_data_control_offer_v1* current = nullptr;
  std::vector<std::string> current_types;
  std::uint64_t number = 0;
};

Watch& watch() {
  static Watch* instance = new Watch;
  return *instance;
}

void on_offer_type(void*, zwlr_data_control_offer_v1* offer, const char* type) {
  Watch& w = watch();
  std::lock_guard hold(w.mutex);
  if (auto found = w.announced.find(offer); found != w.announced.end() && type) found->second.emplace_back(type);
}

const zwlr_data_control_offer_v1_listener kOfferListener = {.offer = on_offer_type};

void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  Watch& w = watch();
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, nullptr);
  std::lock_guard hold(w.mutex);
  w.announced[offer];
}

void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  Watch& w = watch();
  std::uint64_t number = 0;
  {
    std::lock_guard hold(w.mutex);
    if (w.current && w.current != offer) zwlr_data_control_offer_v1_destroy(w.current);
    w.current = offer;
    w.current_types.clear();
    // Offers that the selection did not name are of no use any more.
    for (auto& [announced, types] : w.announced) {
      if (announced == offer) w.current_types = std::move(types);
      else zwlr_data_control_offer_v1_destroy(announced);
    }
    w.announced.clear();
    ++w.number;
    if (offer) number = w.number;
  }
  w.changed(number);
}

void on_finished(void*, zwlr_data_control_device_v1*) { watch().finished = true; }

void on_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

const zwlr_data_control_device_v1_listener kDeviceListener = {
    .data_offer = on_data_offer,
    .selection = on_selection,
    .finished = on_finished,
    .primary_selection = on_primary_selection,
};

void on_global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  Watch& w = watch();
  const std::string_view offered(interface);
  if (offered == zwlr_data_control_manager_v1_interface.name && !w.manager) {
    w.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  } else if (offered == wl_seat_interface.name && !w.seat) {
    w.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {.global = on_global, .global_remove = on_global_remove};

// Dispatches until the compositor goes or ends the device.
void dispatch(Watch& w) {
  const int fd = wl_display_get_fd(w.display);
  while (!w.finished) {
    while (wl_display_prepare_read(w.display) != 0)
      if (wl_display_dispatch_pending(w.display) < 0) return;
    if (wl_display_flush(w.display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(w.display);
      return;
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(w.display);
      return;
    }
    if (ready.revents & POLLIN) {
      if (wl_display_read_events(w.display) < 0) return;
    } else {
      wl_display_cancel_read(w.display);
      if (ready.revents & (POLLERR | POLLHUP)) return;
    }
    if (wl_display_dispatch_pending(w.display) < 0) return;
  }
}

void run(Watch& w) {
  w.display = wl_display_connect(nullptr);
  if (!w.display) return;
  wl_registry* registry = wl_display_get_registry(w.display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  if (wl_display_roundtrip(w.display) < 0 || !w.manager || !w.seat) return;
  w.device = zwlr_data_control_manager_v1_get_data_device(w.manager, w.seat);
  zwlr_data_control_device_v1_add_listener(w.device, &kDeviceListener, nullptr);
  // The first selection event, for what is on the clipboard already,
  // arrives before the watch counts as holding.
  if (wl_display_roundtrip(w.display) < 0) return;
  w.watching(true);
  dispatch(w);
  {
    // Nothing further is seen; a read of what was current fails from now on.
    std::lock_guard hold(w.mutex);
    w.current = nullptr;
    w.current_types.clear();
    ++w.number;
  }
  w.watching(false);
}

}  // namespace

void start(std::function<void(bool)> watching, std::function<void(std::uint64_t)> changed) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Watch& w = watch();
    w.watching = std::move(watching);
    w.changed = std::move(changed);
    std::thread([&w] { run(w); }).detach();
  });
}

std::vector<std::string> types(std::uint64_t selection) {
  Watch& w = watch();
  std::lock_guard hold(w.mutex);
  if (selection == 0 || selection != w.number || !w.current) return {};
  return w.current_types;
}

Read read(std::uint64_t selection, const std::string& type, std::size_t limit, milliseconds silence,
          milliseconds budget, std::string& out) {
  Watch& w = watch();
  int pipe_ends[2];
  {
    std::lock_guard hold(w.mutex);
    if (selection == 0 || selection != w.number || !w.current) return Read::Refused;
    if (std::find(w.current_types.begin(), w.current_types.end(), type) == w.current_types.end())
      return Read::Refused;
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return Read::Lost;
    zwlr_data_control_offer_v1_receive(w.current, type.c_str(), pipe_ends[1]);
    wl_display_flush(w.display);
  }
  close(pipe_ends[1]);
  const int fd = pipe_ends[0];
  const Clock::time_point end = Clock::now() + budget;
  std::string bytes;
  Read result = Read::Lost;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    const int polled = poll(&readable, 1, static_cast<int>(std::min(left, silence).count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      result = Read::Data;
      break;
    }
    if (bytes.size() + static_cast<std::size_t>(got) > limit) {
      result = Read::Refused;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  if (result == Read::Data) out = std::move(bytes);
  return result;
}

}  // namespace tovel::wayland_selection
