#include "platform/main_queue_gtk.hpp"

#include <glib.h>

#include <utility>

namespace tovel::gtk_shell {
namespace {

gboolean run_queued(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

void forget_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Not g_main_context_invoke: that runs the work on the calling thread
// whenever it can take the default context, as it can before the main loop
// runs and between the loop's turns, and GTK is then driven from two threads
// at once (a shortcut grabbed from the start-up thread corrupted GDK's list
// of X error traps). An idle source is only ever dispatched by the loop.
void queue_on_main_loop(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(work)), forget_queued);
}

}  // namespace tovel::gtk_shell
