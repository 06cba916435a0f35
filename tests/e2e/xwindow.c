/* A small X11 client for the end-to-end tests: lists the top-level windows
 * and asks one of them to close the way a window manager does, so the
 * program sees a real close request.
 *
 *   xwindow list         one line per named top-level window:
 *                        <id> <viewable|unmapped> <width>x<height> <name>
 *   xwindow close <id>   sends WM_DELETE_WINDOW to the window
 */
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

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xwindow: cannot open the display\n");
    return 2;
  }
  int status = 2;
  if (argc == 2 && strcmp(argv[1], "list") == 0) status = list(display);
  else if (argc == 3 && strcmp(argv[1], "close") == 0) status = request_close(display, strtoul(argv[2], NULL, 10));
  else fprintf(stderr, "usage: xwindow list | xwindow close <id>\n");
  XCloseDisplay(display);
  return status;
}
