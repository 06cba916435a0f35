// Work handed to the thread that runs GLib's default main loop.
#pragma once

#include <functional>

namespace tovel::gtk_shell {

// Queues `work` on the default main context. It runs only when the loop (or
// a g_main_context_iteration of that context) dispatches it, on the thread
// that iterates; never on the calling thread, even before the loop runs.
void queue_on_main_loop(std::function<void()> work);

}  // namespace tovel::gtk_shell
