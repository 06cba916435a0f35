// Hidden windows give their memory back in two steps: after 30 s hidden a
// window's web view is asked to use little memory, and after 60 s the hub
// (and the chat window) is offered to be destroyed. Its page answers only
// when it holds nothing unsaved, and the window goes only if nobody opened it
// in the meantime.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovel {

// The hub's close request: keeps where the hub stands (see Nesto::place),
// hides it, and starts its memory timer and release check.
void close_nesto_window(App& app);

// Bumps `generation` and, 60 s later, sends `event` (payload null) to the
// window if it still exists, is hidden, no opening came in between and
// `keep` (when given) does not hold it. The ticket records the generation
// the event was sent for.
void start_release_check(App& app, std::string label, std::string event, std::atomic<std::uint64_t>& generation,
                         std::atomic<std::uint64_t>& release_ticket, std::function<bool()> keep = nullptr);

// A window drawn through the compositor holds some 20 MB of the web process
// for as long as it lives (compiled shaders, where GL runs in software). One
// left hidden for 30 s is destroyed, and `released` runs right after; while
// `keep` holds it then, it is looked at again 30 s later. Whoever shows the
// window makes it again when it is gone. Main thread.
void release_when_left_hidden(std::string_view label, std::function<bool()> keep = nullptr,
                              std::function<void()> released = nullptr);
// Stops that for a window that is shown again. Main thread.
void cancel_hidden_release(std::string_view label);

// Lowers the web view's memory if the window is still hidden 30 s from now.
void start_webview_memory_timer(std::string_view label);
// Back to normal memory use, for a window that is shown again.
void set_webview_memory_normal(std::string_view label);

// nesto_release: the hub page agreed; destroys the hidden hub unless it was
// opened since the check.
CommandResult cmd_nesto_release(CommandCall& call);

}  // namespace tovel
