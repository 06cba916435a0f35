// What the GTK shell does to a window that the window manager must leave
// alone. A Wayland compositor draws such an X window above every other, but
// the X server gives a press to the topmost X window at that point in its
// own stacking, which for a window no manager raises is wherever it was
// mapped: the program keeps it on top there itself. Main thread only.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace tovel::gtk_shell {

// Makes `window` override-redirect (shown where the program puts it, moved
// by the program alone) and keeps it above every managed top-level window in
// the X stacking: again whenever such a window is mapped or raised, when the
// window itself is shown again, and when the pointer enters it. It is typed a
// utility window, which a compositor's X window manager does not hand the
// keyboard on a press or when it maps (as it does an untyped unmanaged one).
void make_unmanaged_window(GtkWidget* window);

}  // namespace tovel::gtk_shell
