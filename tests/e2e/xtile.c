/* A small X11 window manager for the end-to-end tests, acting as a tiling
 * one does: each resizable window that states a minimum size is laid out in
 * one tile whatever its size hints say, and its own requests to be resized
 * get no answer at all (no ConfigureNotify, as sway 1.7 leaves them). Other
 * windows (those of a fixed size among them) are mapped and configured as
 * they ask.
 *
 *   xtile W H X Y    manages the display; the tile is W x H at X, Y. Prints
 *                    "ready" once it manages the display and "tiled <id>" for
 *                    each window it lays out. A line "tile W H" on its
 *                    input lays the tile and every window in it out again.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int tile_x, tile_y, tile_w, tile_h;
static Window tiled[64];
static int tiled_count;

static int other_manager(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  fprintf(stderr, "xtile: another window manager runs\n");
  exit(1);
}

static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static int is_tiled(Window window) {
  for (int i = 0; i < tiled_count; ++i)
    if (tiled[i] == window) return 1;
  return 0;
}

static int resizable_with_minimum(Display* display, Window window) {
  XSizeHints hints;
  long supplied = 0;
  if (!XGetWMNormalHints(display, window, &hints, &supplied) || !(hints.flags & PMinSize)) return 0;
  return !(hints.flags & PMaxSize) || hints.max_width != hints.min_width || hints.max_height != hints.min_height;
}

static void map_request(Display* display, Window window) {
  if (!is_tiled(window) && tiled_count < 64 && resizable_with_minimum(display, window)) {
    tiled[tiled_count++] = window;
    printf("tiled %lu\n", window);
    fflush(stdout);
  }
  if (is_tiled(window)) XMoveResizeWindow(display, window, tile_x, tile_y, (unsigned)tile_w, (unsigned)tile_h);
  XMapWindow(display, window);
}

static void configure_request(Display* display, const XConfigureRequestEvent* request) {
  if (is_tiled(request->window)) return; /* refused, and not a word said */
  XWindowChanges changes = {request->x, request->y, request->width, request->height, request->border_width,
                            request->above, request->detail};
  XConfigureWindow(display, request->window, (unsigned)request->value_mask, &changes);
}

static void read_command(Display* display) {
  char line[128];
  if (!fgets(line, sizeof line, stdin)) exit(0); /* the test has gone */
  if (sscanf(line, "tile %d %d", &tile_w, &tile_h) != 2) return;
  for (int i = 0; i < tiled_count; ++i) XResizeWindow(display, tiled[i], (unsigned)tile_w, (unsigned)tile_h);
  XSync(display, False);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: xtile W H X Y\n");
    return 2;
  }
  tile_w = atoi(argv[1]);
  tile_h = atoi(argv[2]);
  tile_x = atoi(argv[3]);
  tile_y = atoi(argv[4]);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xtile: no display\n");
    return 2;
  }
  XSetErrorHandler(other_manager);
  XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  XSetErrorHandler(ignore_errors); /* windows may go at any time */
  printf("ready\n");
  fflush(stdout);
  struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapRequest) map_request(display, event.xmaprequest.window);
      else if (event.type == ConfigureRequest) configure_request(display, &event.xconfigurerequest);
    }
    XFlush(display);
    if (poll(fds, 2, -1) < 0) return 1;
    if (fds[1].revents) read_command(display);
  }
}
