/* A small X11 client for the end-to-end tests that plays a text editor with
 * a selection: it takes the input focus, holds PRIMARY with its selected
 * text (as X programs do once the user selects), copies it to CLIPBOARD on
 * Ctrl+C and pastes CLIPBOARD on Ctrl+V, as editors do.
 *
 *   xeditor X Y TEXT [BUSY_MS]
 *                      maps a window at X Y whose selection is TEXT, prints
 *                      "ready", then "copied" after each Ctrl+C,
 *                      "pasted <text>" after each Ctrl+V and "typed <keysym>"
 *                      after each other key typed without Ctrl; with BUSY_MS,
 *                      it asks for the clipboard that long after a Ctrl+V,
 *                      as a busy program does
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: xeditor X Y TEXT [BUSY_MS]\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) return 1;
  const char* selected = argv[3];
  const long busy_ms = argc == 5 ? atol(argv[4]) : 0;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), atoi(argv[1]), atoi(argv[2]), 300, 120,
                                      0, 0, 0xffffff);
  XStoreName(display, window, "xeditor");
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
  XMapWindow(display, window);
  for (XEvent event; XWindowEvent(display, window, StructureNotifyMask, &event), event.type != MapNotify;) {
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  const Atom pasted = XInternAtom(display, "XEDITOR_PASTE", False);
  const KeyCode c = XKeysymToKeycode(display, XK_c);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress && (event.xkey.state & ControlMask) && event.xkey.keycode == c) {
      XSetSelectionOwner(display, clipboard, window, event.xkey.time);
      XFlush(display);
      printf("copied\n");
      fflush(stdout);
    } else if (event.type == KeyPress && (event.xkey.state & ControlMask) && event.xkey.keycode == v) {
      const struct timespec busy = {busy_ms / 1000, busy_ms % 1000 * 1000000L};
      nanosleep(&busy, NULL);
      XConvertSelection(display, clipboard, utf8, pasted, window, event.xkey.time);
      XFlush(display);
    } else if (event.type == KeyPress && !(event.xkey.state & ControlMask)) {
      const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
      printf("typed %s\n", name ? name : "?");
      fflush(stdout);
    } else if (event.type == SelectionNotify && event.xselection.property != None) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = NULL;
      XGetWindowProperty(display, window, pasted, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                         &data);
      printf("pasted %.*s\n", (int)count, data ? (char*)data : "");
      fflush(stdout);
      if (data) XFree(data);
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent* request = &event.xselectionrequest;
      XSelectionEvent reply;
      memset(&reply, 0, sizeof reply);
      reply.type = SelectionNotify;
      reply.requestor = request->requestor;
      reply.selection = request->selection;
      reply.target = request->target;
      reply.time = request->time;
      reply.property = request->property;
      if (request->target == targets) {
        long list[2] = {(long)targets, (long)utf8};
        XChangeProperty(display, request->requestor, request->property, XA_ATOM, 32, PropModeReplace,
                        (unsigned char*)list, 2);
      } else if (request->target == utf8 || request->target == XA_STRING) {
        XChangeProperty(display, request->requestor, request->property, request->target, 8, PropModeReplace,
                        (const unsigned char*)selected, (int)strlen(selected));
      } else {
        reply.property = None;
      }
      XSendEvent(display, request->requestor, False, NoEventMask, (XEvent*)&reply);
      XFlush(display);
    }
  }
}
