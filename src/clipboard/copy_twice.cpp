#include "clipboard/copy_twice.hpp"

#include "brain/companion.hpp"
#include "brain/companion_view.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "chat/tips.hpp"
#include "clipboard/lock.hpp"
#include "clipboard/watcher.hpp"
#include "core/text.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tovel {
namespace {

struct CopyChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<CopyEvent> events;
  bool closed = false;

  void send(CopyEvent event) {
    {
      std::lock_guard hold(mutex);
      events.push_back(std::move(event));
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard hold(mutex);
      closed = true;
    }
    cv.notify_all();
  }
  // Nothing once the channel is closed; presses still waiting are dropped.
  std::optional<CopyEvent> receive() {
    std::unique_lock hold(mutex);
    cv.wait(hold, [this] { return !events.empty() || closed; });
    if (closed) return std::nullopt;
    CopyEvent event = std::move(events.front());
    events.pop_front();
    return event;
  }
};

// The channel and the thread, process-wide; never destroyed, since the
// keyboard hook may still report a press while the process exits.
struct CopyTwiceSlot {
  std::mutex mutex;
  std::shared_ptr<CopyChannel> channel;
  std::thread thread;
};

CopyTwiceSlot& copy_twice_slot() {
  static CopyTwiceSlot* slot = new CopyTwiceSlot;
  return *slot;
}

std::shared_ptr<CopyChannel> channel() {
  CopyTwiceSlot& slot = copy_twice_slot();
  std::lock_guard hold(slot.mutex);
  return slot.channel;
}

std::string copy_read_text() { return native_string(native_read_text_any()).value_or(std::string()); }

// Waits up to 25 × 10 ms for the copy of press (window, before) to reach the
// clipboard; its text and sequence number, or nothing when the attempt ends.
std::optional<std::pair<std::string, std::uint64_t>> wait_for_copy(App& app, native_window window,
                                                                   std::uint64_t before, bool history) {
  for (int poll = 0; poll < kCopyWaitPolls; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (native_foreground_window() != window || !copy_twice_enabled(app) || clipboard_busy()) return std::nullopt;
    const std::uint64_t now = native_clipboard_sequence();
    if (now == before) continue;
    // The program's own translation or snip copy is not the user's.
    if (now == translation_write_sequence.load()) return std::nullopt;
    std::optional<std::string> text;
    if (history) {
      text = clip_capture_for_copy(app, now);
      if (!text) continue;
    } else {
      text = copy_read_text();
    }
    if (trim_white_space(*text).empty() || native_clipboard_sequence() != now) continue;
    return std::make_pair(std::move(*text), now);
  }
  return std::nullopt;
}

void arm(CopyTwiceState& state, const KeyPress& press) {
  state.armed = true;
  state.previous = press;
}

void copy_twice_thread(App& app, std::shared_ptr<CopyChannel> events) {
  CopyTwiceState state;
  while (std::optional<CopyEvent> event = events->receive()) copy_twice_handle(app, state, *event);
}

}  // namespace

bool copy_twice_enabled(App& app) {
  Companion* companion = app.try_state<Companion>();
  if (!companion) return false;
  const CompanionSettings settings = companion_settings_view(*companion);
  return settings.enabled && settings.translation && settings.copyTwice;
}

void copy_twice_hook_switch(App& app) { native_keyboard_hook(copy_twice_enabled(app) ? 1 : 0); }

void copy_twice_sync(App& app) {
  if (!channel()) return;
  App* bound = &app;
  post_main([bound] { copy_twice_hook_switch(*bound); });
}

void copy_twice_start(App& app) {
  CopyTwiceSlot& slot = copy_twice_slot();
  auto events = std::make_shared<CopyChannel>();
  {
    std::lock_guard hold(slot.mutex);
    if (slot.channel) return;
    slot.channel = events;
  }
  App* bound = &app;
  companion_settings_listen([bound] {
    if (auto live = channel()) live->send(SettingsChanged{});
    copy_twice_sync(*bound);
  });
  copy_twice_sync(app);
  std::lock_guard hold(slot.mutex);
  try {
    slot.thread = std::thread(copy_twice_thread, std::ref(app), events);
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

void copy_twice_stop() {
  CopyTwiceSlot& slot = copy_twice_slot();
  std::thread thread;
  {
    std::lock_guard hold(slot.mutex);
    if (slot.channel) slot.channel->close();
    // Presses and settings changes from now on go nowhere.
    slot.channel.reset();
    thread = std::move(slot.thread);
  }
  join_serving_main(thread);
}

void copy_twice_handle(App& app, CopyTwiceState& state, const CopyEvent& event) {
  if (std::holds_alternative<SettingsChanged>(event)) {
    state.armed = false;
    return;
  }
  const KeyPress& press = std::get<KeyPress>(event);
  if (!copy_twice_enabled(app) || clipboard_busy()) {
    state.armed = false;
    return;
  }

  const KeyPress& before = state.previous;
  const bool twice = state.armed && press.window != 0 && press.window == before.window && press.tick >= before.tick &&
                     press.tick - before.tick <= kCopyTwiceGapMs && press.sequence != before.sequence;
  if (twice) state.armed = false;
  else arm(state, press);

  // A first press is followed only while the history records: its copy is
  // what the second one must repeat.
  const bool history = clip_enabled(app);
  if (!twice && !history) {
    state.remembered.reset();
    return;
  }
  auto copied = wait_for_copy(app, press.window, press.sequence, history);
  if (!copied) {
    state.remembered.reset();
    return;
  }
  if (!twice) {
    state.remembered = std::move(copied);
    return;
  }
  if (history) {
    // Nothing else may have touched the clipboard between the first copy
    // and the second press, and both copies must hold the same text.
    const bool confirmed = state.remembered && state.remembered->second == press.sequence &&
                           state.remembered->first == copied->first;
    if (!confirmed) {
      arm(state, press);
      state.remembered = std::move(copied);
      return;
    }
  }

  clip_forget_copy(app, press.sequence, copied->second);
  const std::int64_t at = chat_now_ms();
  const json payload = {{"mode", "translate"},  {"source", copied->first},
                        {"at", at},             {"generation", at},
                        {"source_kind", "copy"}, {"target", static_cast<std::uint64_t>(press.window)}};
  (void)show_bubble(app, payload, false);
  tips_feature_used(app, "copy-translate");
  state.remembered.reset();
}

}  // namespace tovel

extern "C" void copy_key_pressed(uint64_t tick_ms, native_window window, uint64_t sequence) {
  if (auto live = tovel::channel()) live->send(tovel::KeyPress{tick_ms, window, sequence});
}
