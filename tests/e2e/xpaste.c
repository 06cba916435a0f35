/* A small X11 client for the end-to-end tests: a mapped window that takes
 * the input focus, as the program the user was typing in, and on Ctrl+V
 * reads the clipboard's text as a pasting program does.
 *
 *   xpaste    prints "ready <window id>" once it has the focus (under a
 *             window manager: once it is mapped), then one line
 *             "pasted <text>" for every paste and "typed <keysym>" for
 *             every other key it receives, until it is killed
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <stdio.h>
#include <unistd.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xpaste: no display\n");
    return 1;
  }
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 240, 120, 0, 0, 0xffffff);
  XStoreName(display, window, "xpaste");
  /* The program finds a window's process by its _NET_WM_PID. */
  long pid = (long)getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&pid, 1);
  XSelectInput(display, window, KeyPressMask | ButtonPressMask | StructureNotifyMask | PropertyChangeMask);
  XMapWindow(display, window);
  XEvent event;
  do XWindowEvent(display, window, StructureNotifyMask, &event);
  while (event.type != MapNotify);
  /* Under a window manager, the focus and the front window are its to give;
   * on a bare test display the window takes the focus, announces itself as
   * the new front window as a window manager would, and leaves, so that the
   * focus alone tells again. */
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* check = NULL;
  XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0,
                     1, False, XA_WINDOW, &type, &format, &count, &after, &check);
  const int managed = check != NULL && count == 1;
  if (check) XFree(check);
  if (!managed) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    (unsigned char*)&window, 1);
    XSync(display, False);
    usleep(200 * 1000);
    XDeleteProperty(display, DefaultRootWindow(display), active);
    XSync(display, False);
  }
  printf("ready %lu\n", (unsigned long)window);
  fflush(stdout);

  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "PASTED", False);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  const Atom user_time = XInternAtom(display, "_NET_WM_USER_TIME", False);
  for (;;) {
    XNextEvent(display, &event);
    /* As toolkits do, the window tells the window manager when the user
     * last acted in it, which it weighs against others asking for the focus. */
    if (event.type == KeyPress || event.type == ButtonPress) {
      long time = (long)(event.type == KeyPress ? event.xkey.time : event.xbutton.time);
      XChangeProperty(display, window, user_time, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&time, 1);
    }
    if (event.type == KeyPress && event.xkey.keycode == v && (event.xkey.state & ControlMask)) {
      XConvertSelection(display, clipboard, utf8, property, window, event.xkey.time);
    } else if (event.type == KeyPress) {
      const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
      printf("typed %s\n", name ? name : "?");
      fflush(stdout);
    } else if (event.type == SelectionNotify && event.xselection.property != None) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = NULL;
      XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                         &data);
      printf("pasted %.*s\n", (int)count, data ? (char*)data : "");
      fflush(stdout);
      if (data) XFree(data);
    }
  }
}
