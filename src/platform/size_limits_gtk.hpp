// The size range of a GTK window, shared by the shell (a window's configured
// minimum) and the window controls (the range a page asks for). Main thread.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace tovel::gtk_shell {

// Keeps `window` between these sizes in logical pixels (0: no such bound),
// as far as the window manager's layout leaves room: where it gives the
// window a size outside the range, the range widens to that size.
void set_size_limits(GtkWidget* window, int min_width, int min_height, int max_width, int max_height);

}  // namespace tovel::gtk_shell
