/* A small X11 client for the end-to-end tests: lists the top-level windows
 * and asks one of them to close the way a window manager does, so the
 * program sees a real close request; and stands in for a desktop's top bar.
 *
 *   xwindow list            one line per named top-level window:
 *                           <id> <viewable|unmapped> <width>x<height> <name>
 *   xwindow close <id>      sends WM_DELETE_WINDOW to the window
 *   xwindow panel <height>  shows a dock of that height across the top of the
 *                           screen, which reserves its strip, until killed
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The window's title: _NET_WM_NAME (UTF-8), else WM_NAME; null when it
 * has neither. Free with XFree. */
static char* title_of(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* value = NULL;
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &left, &value) ==
          Success && value && count > 0)
    return (char*)value;
  if (value) XFree(value);
  XTextProperty name;
  if (XGetWMName(display, window, &name) && name.value) return (char*)name.value;
  return NULL;
}

static int list(Display* display) {
  Window root = DefaultRootWindow(display), parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 1;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    char* title = title_of(display, children[i]);
    if (title && XGetWindowAttributes(display, children[i], &attributes))
      printf("%lu %s %dx%d %s\n", children[i], attributes.map_state == IsViewable ? "viewable" : "unmapped",
             attributes.width, attributes.height, title);
    if (title) XFree(title);
  }
  if (children) XFree(children);
  return 0;
}

static int request_close(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(display, window, False, NoEventMask, &event)) return 1;
  XSync(display, False);
  return 0;
}

/* A dock window across the top, with the struts a desktop's top bar sets: a
 * window manager keeps the windows it manages out of that strip. */
static int panel(Display* display, long height) {
  if (height <= 0) return 2;
  const int screen = DefaultScreen(display);
  const long width = DisplayWidth(display, screen);
  XSetWindowAttributes attributes;
  attributes.background_pixel = 0x303030;
  Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, (unsigned)width, (unsigned)height, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
  XStoreName(display, window, "top panel");
  Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, (unsigned char*)&dock, 1);
  /* left, right, top, bottom, then the start and end of each edge's strip */
  long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, (unsigned char*)strut, 12);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                  PropModeReplace, (unsigned char*)strut, 4);
  XSizeHints hints;
  memset(&hints, 0, sizeof hints);
  hints.flags = USPosition;
  XSetWMNormalHints(display, window, &hints);
  XMapWindow(display, window);
  XSync(display, False);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xwindow: cannot open the display\n");
    return 2;
  }
  int status = 2;
  if (argc == 2 && strcmp(argv[1], "list") == 0) status = list(display);
  else if (argc == 3 && strcmp(argv[1], "close") == 0) status = request_close(display, strtoul(argv[2], NULL, 10));
  else if (argc == 3 && strcmp(argv[1], "panel") == 0) status = panel(display, strtol(argv[2], NULL, 10));
  else fprintf(stderr, "usage: xwindow list | xwindow close <id> | xwindow panel <height>\n");
  XCloseDisplay(display);
  return status;
}
