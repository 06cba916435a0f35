/* A small X11 client for the end-to-end tests: a plain window that reports
 * the clicks it gets, and a pointer driven through XTest.
 *
 *   xpointer under X Y W H   maps a blue window at that place below every
 *                            other window, prints "ready" and then
 *                            "press X Y" for each button press it gets
 *   xpointer over X Y W H    the same, but a plain window that a window
 *                            manager would manage, named "over", mapped on
 *                            top of the others
 *   xpointer click X Y [B]   clicks button B (default 1) at X Y
 *   xpointer dblclick X Y    two clicks of button 1 at X Y, 100 ms apart
 *   xpointer drag X1 Y1 X2 Y2  presses at X1 Y1, moves in steps, releases
 *   xpointer key NAME...     types the keys named by their keysyms (Up, Return)
 *   xpointer grabbed         exits 0 when another client holds the keyboard
 *                            (an open menu does), 1 when nobody does
 *   xpointer desktopfocus    holds the X focus in a window nobody manages,
 *                            as a Wayland compositor's window manager does
 *                            while a native program has the focus (KWin's
 *                            own window); prints "ready" and stays
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void move_to(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  usleep(30 * 1000);
}

static void press_release(Display* display, unsigned button) {
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XFlush(display);
  usleep(50 * 1000);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

static int reporter(Display* display, int x, int y, int w, int h, Bool below) {
  int screen = DefaultScreen(display);
  XSetWindowAttributes attributes;
  attributes.background_pixel = 0x2040c0;
  attributes.override_redirect = below;
  attributes.event_mask = ButtonPressMask;
  Window window = XCreateWindow(display, RootWindow(display, screen), x, y, (unsigned)w, (unsigned)h, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  if (!below) XStoreName(display, window, "over");
  XMapWindow(display, window);
  if (below) XLowerWindow(display, window);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ButtonPress) {
      printf("press %d %d\n", event.xbutton.x_root, event.xbutton.y_root);
      fflush(stdout);
    }
  }
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xpointer: no display\n");
    return 2;
  }
  if (argc == 6 && (strcmp(argv[1], "under") == 0 || strcmp(argv[1], "over") == 0))
    return reporter(display, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), strcmp(argv[1], "under") == 0);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "click") == 0) {
    unsigned button = argc == 5 ? (unsigned)atoi(argv[4]) : 1;
    move_to(display, atoi(argv[2]), atoi(argv[3]));
    press_release(display, button);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "dblclick") == 0) {
    move_to(display, atoi(argv[2]), atoi(argv[3]));
    press_release(display, 1);
    usleep(50 * 1000);
    press_release(display, 1);
    return 0;
  }
  if (argc == 6 && strcmp(argv[1], "drag") == 0) {
    int x1 = atoi(argv[2]), y1 = atoi(argv[3]), x2 = atoi(argv[4]), y2 = atoi(argv[5]);
    move_to(display, x1, y1);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    usleep(100 * 1000);
    for (int step = 1; step <= 20; ++step) move_to(display, x1 + (x2 - x1) * step / 20, y1 + (y2 - y1) * step / 20);
    usleep(100 * 1000);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    usleep(100 * 1000);
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "key") == 0) {
    for (int i = 2; i < argc; ++i) {
      KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[i]));
      if (!code) {
        fprintf(stderr, "xpointer: no key %s\n", argv[i]);
        return 2;
      }
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XSync(display, False);
      usleep(150 * 1000);
    }
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "grabbed") == 0) {
    /* A grab of our own fails exactly while someone else holds one; when it
     * succeeds it is given back at once. */
    int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return status == AlreadyGrabbed ? 0 : 1;
  }
  if (argc == 2 && strcmp(argv[1], "desktopfocus") == 0) {
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XSync(display, False);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
  }
  fprintf(stderr, "usage: xpointer under|over X Y W H | click X Y [B] | drag X1 Y1 X2 Y2 | key NAME... | grabbed | desktopfocus\n");
  return 2;
}
