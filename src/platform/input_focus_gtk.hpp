// Where the X server has the keyboard focus, for the GTK layers that must
// know it while GTK cannot tell: GTK takes a window's focus as gone while
// any grab holds the keyboard (a global shortcut being pressed, an open
// menu), though the X input focus stays where it was. Main thread.
#pragma once

typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;

namespace tovel::gtk_shell {

// The X input focus is on the toplevel `window` or inside it, where GDK
// keeps a toplevel's focus.
bool has_input_focus(GtkWidget* window);

// The X input focus is in a window of an X program, one its window manager
// manages (WM_STATE), asked on the connection of `surface`. A native
// program's focus shows there as none, or as a window of the desktop's own
// without it (KWin's).
bool x_program_focused(GdkWindow* surface);

}  // namespace tovel::gtk_shell
