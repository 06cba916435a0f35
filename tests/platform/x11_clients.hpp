// Small X clients that play the other program in the clipboard tests: a
// selection owner that offers what a test gives it (or falls silent, answers
// late, or dies in the middle of a transfer), a window that pastes with the
// keys of the program it plays, and one with a selection.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovel::x11_test {

inline Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Runs `command` through the shell and hands back what it printed.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The answer to `request`, with its property: clear the property to refuse.
inline XSelectionEvent reply_to(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = request.property;
  return reply;
}

// A mapped window at (x, y) on its own connection, of class `klass` (its
// instance name too), given the input focus as a window that the user
// clicked would have it.
inline Window focused_window(Display* display, int x, int y, long events, const std::string& klass = "") {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 200, 100, 0, 0, 0);
  if (!klass.empty()) {
    XClassHint hint{const_cast<char*>(klass.c_str()), const_cast<char*>(klass.c_str())};
    XSetClassHint(display, window, &hint);
  }
  XSelectInput(display, window, events | StructureNotifyMask);
  XMapWindow(display, window);
  for (XEvent event; XWindowEvent(display, window, StructureNotifyMask, &event), event.type != MapNotify;) {
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  return window;
}

// Owns CLIPBOARD with one target per entry of `offers` (each served as one
// property, 8-bit), until destroyed. LateOnce answers its first request
// after 1.2 s, past the helper's time-out for a silent owner, as a program
// on a busy machine may, and every later one after 50 ms.
class Owner {
 public:
  enum class Mode { Answer, Silent, DieInTransfer, LateOnce };

  explicit Owner(std::map<std::string, std::string> offers, Mode mode = Mode::Answer) : mode_(mode) {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    for (auto& [name, bytes] : offers) offers_[atom(display_, name.c_str())] = bytes;
    XSetSelectionOwner(display_, atom(display_, "CLIPBOARD"), window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~Owner() {
    stop_ = true;
    thread_.join();
    if (display_) XCloseDisplay(display_);
  }

 private:
  void serve() {
    const Atom targets = atom(display_, "TARGETS");
    const Atom incr = atom(display_, "INCR");
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest || mode_ == Mode::Silent) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        if (mode_ == Mode::LateOnce)
          std::this_thread::sleep_for(std::chrono::milliseconds(answered_++ == 0 ? 1200 : 50));
        XSelectionEvent reply = reply_to(request);
        if (request.target == targets) {
          std::vector<long> list = {static_cast<long>(targets)};
          for (const auto& [target, bytes] : offers_) list.push_back(static_cast<long>(target));
          XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (auto found = offers_.find(request.target); found == offers_.end()) {
          reply.property = None;
        } else if (mode_ == Mode::DieInTransfer) {
          long size = static_cast<long>(found->second.size());
          XChangeProperty(display_, request.requestor, request.property, incr, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
          XCloseDisplay(display_);  // gone before the first piece
          display_ = nullptr;
          return;
        } else {
          XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(found->second.data()),
                          static_cast<int>(found->second.size()));
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  Display* display_ = nullptr;
  Window window_ = None;
  Mode mode_;
  int answered_ = 0;
  std::map<Atom, std::string> offers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A mapped window with the input focus that, on its paste keys, reads the
// text of the selection those keys paste, as the program it plays does:
// Ctrl+V for CLIPBOARD by default; a terminal of class `klass` takes only
// the keys `keys` names ("ctrl+shift+v" for CLIPBOARD, "shift+Insert" for
// PRIMARY, as xterm).
class PasteTarget {
 public:
  explicit PasteTarget(std::string klass = "", std::string keys = "ctrl+v") : keys_(std::move(keys)) {
    display_ = XOpenDisplay(nullptr);
    window_ = focused_window(display_, 10, 10, KeyPressMask | PropertyChangeMask, klass);
    thread_ = std::thread([this] { loop(); });
  }
  ~PasteTarget() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  Window window() const { return window_; }
  std::string pasted() {
    std::lock_guard hold(mutex_);
    return pasted_;
  }

 private:
  // The selection the keys of `event` paste here, or None.
  Atom pasted_by(const XKeyEvent& key) {
    const unsigned mods = key.state & (ControlMask | ShiftMask | Mod1Mask);
    const KeySym sym = XLookupKeysym(const_cast<XKeyEvent*>(&key), 0);
    if (keys_ == "shift+Insert") return sym == XK_Insert && mods == ShiftMask ? XA_PRIMARY : None;
    const unsigned wanted = keys_ == "ctrl+shift+v" ? ControlMask | ShiftMask : ControlMask;
    return sym == XK_v && mods == wanted ? atom(display_, "CLIPBOARD") : None;
  }

  void loop() {
    const Atom utf8 = atom(display_, "UTF8_STRING");
    const Atom property = atom(display_, "PASTED");
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress) {
          if (const Atom selection = pasted_by(event.xkey); selection != None)
            XConvertSelection(display_, selection, utf8, property, window_, event.xkey.time);
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
          Atom type;
          int format;
          unsigned long count, after;
          unsigned char* data = nullptr;
          XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                             &after, &data);
          std::lock_guard hold(mutex_);
          if (data) pasted_.assign(reinterpret_cast<char*>(data), count);
          if (data) XFree(data);
        }
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  std::string keys_;
  Display* display_ = nullptr;
  Window window_ = None;
  std::mutex mutex_;
  std::string pasted_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A mapped window of class `klass` with the input focus and a selected
// text: with `primary` it holds PRIMARY with that text from the start, as
// X programs do once the user selects; on Ctrl+C it takes the clipboard
// with it as a copying program does, and counts the copies.
class CopyTarget {
 public:
  CopyTarget(std::string selected, std::string klass, bool primary) : selected_(std::move(selected)) {
    display_ = XOpenDisplay(nullptr);
    window_ = focused_window(display_, 20, 20, KeyPressMask, klass);
    if (primary) {
      XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
      XSync(display_, False);
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~CopyTarget() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  Window window() const { return window_; }
  int copies() const { return copies_.load(); }

 private:
  void loop() {
    const Atom clipboard = atom(display_, "CLIPBOARD");
    const Atom targets = atom(display_, "TARGETS");
    const Atom utf8 = atom(display_, "UTF8_STRING");
    const KeyCode c = XKeysymToKeycode(display_, XK_c);
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress && event.xkey.keycode == c && (event.xkey.state & ControlMask)) {
          XSetSelectionOwner(display_, clipboard, window_, event.xkey.time);
          ++copies_;
        } else if (event.type == SelectionRequest) {
          const XSelectionRequestEvent& request = event.xselectionrequest;
          XSelectionEvent reply = reply_to(request);
          if (request.target == targets) {
            long list[] = {static_cast<long>(targets), static_cast<long>(utf8)};
            XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
          } else if (request.target == utf8) {
            XChangeProperty(display_, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(selected_.data()),
                            static_cast<int>(selected_.size()));
          } else {
            reply.property = None;
          }
          XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        }
        XFlush(display_);
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  std::string selected_;
  Display* display_ = nullptr;
  Window window_ = None;
  std::atomic<int> copies_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tovel::x11_test
