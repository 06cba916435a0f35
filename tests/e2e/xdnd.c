/* A small XDND drag source for the end-to-end tests: plays a file manager
 * that drags files onto whatever window lies at a point of the screen.
 *
 *   xdnd drop X Y URI...   drags the URIs as text/uri-list to the topmost
 *                          XDND-aware window at root point X Y, drops them
 *                          there, serves the data when asked and prints
 *                          "status A" (the target accepted: 1 or 0) and
 *                          "finished A" (the target took the drop: 1 or 0)
 *   xdnd take X Y W H PX PY
 *                          plays the program that files are dragged into: maps
 *                          an XDND-aware window at X Y W H, presses the left
 *                          button at PX PY (on something of another program
 *                          that starts a drag), moves a little, carries the
 *                          pointer over its window, keeps it moving there
 *                          until the drag arrives and lets go; accepts a copy,
 *                          reads the drop as text/uri-list and prints one line
 *                          "uri URI" per URI, then "finished"
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

static long now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec * 1000L + tv.tv_usec / 1000;
}

static int aware(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = NULL;
  int found = XGetWindowProperty(d, w, atom(d, "XdndAware"), 0, 1, False, AnyPropertyType, &type, &format, &count,
                                 &left, &data) == Success && type != None;
  if (data) XFree(data);
  return found;
}

/* The topmost mapped child of `parent` holding the point, searched down to
 * the first window that speaks XDND. */
static Window target_at(Display* d, Window parent, int x, int y) {
  Window root, up, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &count)) return None;
  Window found = None;
  for (int i = (int)count - 1; i >= 0 && found == None; --i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    int cx, cy;
    Window child;
    XTranslateCoordinates(d, DefaultRootWindow(d), children[i], x, y, &cx, &cy, &child);
    if (cx < 0 || cy < 0 || cx >= a.width || cy >= a.height) continue;
    found = aware(d, children[i]) ? children[i] : target_at(d, children[i], x, y);
  }
  if (children) XFree(children);
  return found;
}

static void send(Display* d, Window target, Window source, const char* type, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = atom(d, type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)source;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

/* A server time stamp, from a property change of our own window. */
static Time server_time(Display* d, Window w) {
  XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, (const unsigned char*)"", 0);
  XEvent e;
  XWindowEvent(d, w, PropertyChangeMask, &e);
  return e.xproperty.time;
}

static void pointer_to(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
  usleep(25 * 1000);
}

/* Prints each URI of a text/uri-list, skipping comments. */
static void print_uris(const char* list, unsigned long length) {
  const char* p = list;
  const char* end = list + length;
  while (p < end) {
    const char* eol = p;
    while (eol < end && *eol != '\r' && *eol != '\n') ++eol;
    if (eol > p && *p != '#') printf("uri %.*s\n", (int)(eol - p), p);
    p = eol;
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
  }
}

static int take(Display* d, int x, int y, int w, int h, int px, int py) {
  XSetWindowAttributes attributes;
  attributes.background_pixel = 0x40a040;
  attributes.override_redirect = True;
  attributes.event_mask = PropertyChangeMask;
  Window self = XCreateWindow(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  long version = 5;
  XChangeProperty(d, self, atom(d, "XdndAware"), XA_ATOM, 32, PropModeReplace, (unsigned char*)&version, 1);
  XMapRaised(d, self);
  XSync(d, False);
  const Atom selection = atom(d, "XdndSelection"), uri_list = atom(d, "text/uri-list");
  const Atom copy = atom(d, "XdndActionCopy"), data = atom(d, "TOVEL_TEST_DROP");

  /* The press and the first moves, as a hand starting a drag. */
  pointer_to(d, px, py);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  usleep(100 * 1000);
  for (int step = 1; step <= 12; ++step) pointer_to(d, px + step, py);

  for (int step = 1; step <= 20; ++step)
    pointer_to(d, px + 12 + (x + w / 2 - px - 12) * step / 20, py + (y + h / 2 - py) * step / 20);

  Window source = None;
  int positioned = 0, released = 0, finished = 0;
  long deadline = now_ms() + 20000;
  while (!finished && now_ms() < deadline) {
    if (!released && positioned) {
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XFlush(d);
      released = 1;
    } else if (!positioned) {
      /* Keep the pointer moving over us until the other program's drag
       * begins and says where it is. */
      pointer_to(d, x + w / 2 + (int)(now_ms() / 50 % 3), y + h / 2);
    }
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == atom(d, "XdndEnter")) {
        source = (Window)e.xclient.data.l[0];
      } else if (e.type == ClientMessage && e.xclient.message_type == atom(d, "XdndPosition")) {
        source = (Window)e.xclient.data.l[0];
        send(d, source, self, "XdndStatus", 1 | 2, 0, 0, (long)copy);
        positioned = 1;
      } else if (e.type == ClientMessage && e.xclient.message_type == atom(d, "XdndDrop")) {
        source = (Window)e.xclient.data.l[0];
        XConvertSelection(d, selection, uri_list, data, self, (Time)e.xclient.data.l[2]);
        XFlush(d);
      } else if (e.type == SelectionNotify && e.xselection.selection == selection) {
        int accepted = 0;
        if (e.xselection.property != None) {
          Atom type;
          int format;
          unsigned long count, left;
          unsigned char* bytes = NULL;
          if (XGetWindowProperty(d, self, data, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                                 &bytes) == Success && bytes) {
            print_uris((const char*)bytes, count);
            accepted = 1;
          }
          if (bytes) XFree(bytes);
        }
        send(d, source, self, "XdndFinished", accepted, accepted ? (long)copy : 0, 0, 0);
        printf("finished\n");
        fflush(stdout);
        finished = 1;
      }
    }
    usleep(10 * 1000);
  }
  if (!released) {
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }
  if (!finished) fprintf(stderr, "xdnd: no drop arrived (entered %d, positioned %d)\n", source != None, positioned);
  return finished ? 0 : 1;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xdnd: no display\n");
    return 2;
  }
  if (argc == 8 && strcmp(argv[1], "take") == 0)
    return take(d, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
  if (argc < 5 || strcmp(argv[1], "drop") != 0) {
    fprintf(stderr, "usage: xdnd drop X Y URI... | xdnd take X Y W H PX PY\n");
    return 2;
  }
  const int x = atoi(argv[2]), y = atoi(argv[3]);
  size_t length = 0;
  for (int i = 4; i < argc; ++i) length += strlen(argv[i]) + 2;
  char* list = calloc(length + 1, 1);
  for (int i = 4; i < argc; ++i) {
    strcat(list, argv[i]);
    strcat(list, "\r\n");
  }

  XSetWindowAttributes attributes;
  attributes.event_mask = PropertyChangeMask;
  Window source = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWEventMask, &attributes);
  const Time time = server_time(d, source);
  const Atom selection = atom(d, "XdndSelection"), uri_list = atom(d, "text/uri-list");
  XSetSelectionOwner(d, selection, source, time);

  Window target = target_at(d, DefaultRootWindow(d), x, y);
  if (target == None) {
    fprintf(stderr, "xdnd: no XDND window at %d %d\n", x, y);
    return 1;
  }
  send(d, target, source, "XdndEnter", 5L << 24, (long)uri_list, 0, 0);
  int status = -1, finished = -1, dropped = 0;
  long last_position = 0, deadline = now_ms() + 10000;
  while (finished < 0 && now_ms() < deadline) {
    // A few positions as the pointer would move, then the drop.
    if (!dropped && now_ms() - last_position > 100) {
      send(d, target, source, "XdndPosition", 0, ((long)x << 16) | (y & 0xffff), (long)time, (long)atom(d, "XdndActionCopy"));
      last_position = now_ms();
      if (status >= 0) {
        send(d, target, source, "XdndDrop", 0, (long)time, 0, 0);
        dropped = 1;
      }
    }
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == atom(d, "XdndStatus")) {
        if (status < 0) {
          status = (int)(e.xclient.data.l[1] & 1);
          printf("status %d\n", status);
          fflush(stdout);
        }
      } else if (e.type == ClientMessage && e.xclient.message_type == atom(d, "XdndFinished")) {
        finished = (int)(e.xclient.data.l[1] & 1);
      } else if (e.type == SelectionRequest) {
        XSelectionRequestEvent* r = &e.xselectionrequest;
        XEvent reply;
        memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r->requestor;
        reply.xselection.selection = r->selection;
        reply.xselection.target = r->target;
        reply.xselection.time = r->time;
        reply.xselection.property = None;
        if (r->target == uri_list && r->property != None) {
          XChangeProperty(d, r->requestor, r->property, uri_list, 8, PropModeReplace, (unsigned char*)list,
                          (int)strlen(list));
          reply.xselection.property = r->property;
        }
        XSendEvent(d, r->requestor, False, NoEventMask, &reply);
        XFlush(d);
      }
    }
    usleep(10 * 1000);
  }
  printf("finished %d\n", finished);
  fflush(stdout);
  return finished < 0 ? 1 : 0;
}
