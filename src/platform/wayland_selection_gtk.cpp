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

// One selection of the seat: its offer, the types the offer listed, and the
// number of the newest selection.
struct Slot {
  zwlr_data_control_offer_v1* current = nullptr;
  std::vector<std::string> types;
  std::uint64_t number = 0;
};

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
  // Offers announced and the types they listed so far; the selection or
  // primary selection event that follows names one of them, or none.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> announced;
  Slot clipboard;
  Slot primary;
  bool primary_offered = false;  // the compositor speaks version 2, which hands the primary over
};

Watch& watch() {
  static Watch* instance = new Watch;
  return *instance;
}

Slot& slot_of(Watch& w, Which which) { return which == Which::Primary ? w.primary : w.clipboard; }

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

// `offer` becomes the slot's selection; the compositor announces each offer
// just before the event that names it, so any other offer announced is of
// no use any more. Answers the new selection's number, 0 for none. Lock held.
std::uint64_t take_offer(Watch& w, Slot& slot, zwlr_data_control_offer_v1* offer) {
  if (slot.current && slot.current != offer) zwlr_data_control_offer_v1_destroy(slot.current);
  slot.current = offer;
  slot.types.clear();
  for (auto& [announced, types] : w.announced) {
    if (announced == offer) slot.types = std::move(types);
    else zwlr_data_control_offer_v1_destroy(announced);
  }
  w.announced.clear();
  ++slot.number;
  return offer ? slot.number : 0;
}

void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  Watch& w = watch();
  std::uint64_t number = 0;
  {
    std::lock_guard hold(w.mutex);
    number = take_offer(w, w.clipboard, offer);
  }
  w.changed(number);
}

void on_finished(void*, zwlr_data_control_device_v1*) { watch().finished = true; }

void on_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  Watch& w = watch();
  std::lock_guard hold(w.mutex);
  take_offer(w, w.primary, offer);
}

const zwlr_data_control_device_v1_listener kDeviceListener = {
    .data_offer = on_data_offer,
    .selection = on_selection,
    .finished = on_finished,
    .primary_selection = on_primary_selection,
};

void on_global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  Watch& w = watch();
  const std::string_view offered(interface);
  if (offered == zwlr_data_control_manager_v1_interface.name && !w.manager) {
    const std::uint32_t bound = std::min<std::uint32_t>(version, 2);
    w.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, bound));
    std::lock_guard hold(w.mutex);
    w.primary_offered = bound >= 2;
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
    for (Slot* slot : {&w.clipboard, &w.primary}) {
      slot->current = nullptr;
      slot->types.clear();
      ++slot->number;
    }
    w.primary_offered = false;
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

std::uint64_t current(Which which) {
  Watch& w = watch();
  std::lock_guard hold(w.mutex);
  if (which == Which::Primary && !w.primary_offered) return 0;
  const Slot& slot = slot_of(w, which);
  return slot.current ? slot.number : 0;
}

bool hands_over_primary() {
  Watch& w = watch();
  std::lock_guard hold(w.mutex);
  return w.primary_offered;
}

std::vector<std::string> types(std::uint64_t selection, Which which) {
  Watch& w = watch();
  std::lock_guard hold(w.mutex);
  const Slot& slot = slot_of(w, which);
  if (selection == 0 || selection != slot.number || !slot.current) return {};
  return slot.types;
}

Read read(std::uint64_t selection, const std::string& type, std::size_t limit, milliseconds silence,
          milliseconds budget, std::string& out, Which which) {
  Watch& w = watch();
  int pipe_ends[2];
  {
    std::lock_guard hold(w.mutex);
    const Slot& slot = slot_of(w, which);
    if (selection == 0 || selection != slot.number || !slot.current) return Read::Refused;
    if (std::find(slot.types.begin(), slot.types.end(), type) == slot.types.end()) return Read::Refused;
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return Read::Lost;
    zwlr_data_control_offer_v1_receive(slot.current, type.c_str(), pipe_ends[1]);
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
