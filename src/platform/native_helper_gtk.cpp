// The clipboard and keyboard helper on X11.
//
// Three connections of our own, none of them GTK's:
// - the event connection, owned by the helper thread: it owns the CLIPBOARD
//   selection for our writes (and PRIMARY for a paste into a terminal that
//   pastes from there) and serves other programs' requests for them,
//   counts clipboard changes from XFixes selection events, follows
//   _NET_ACTIVE_WINDOW and, while the keyboard hook is on, receives XInput2
//   raw key events;
// - the reader connection, used under its own lock by whichever thread reads
//   the clipboard; every conversion with the owner is bounded in time;
// - the query connection, under its own lock, for requests that only the X
//   server answers: the window in front, window properties, the keyboard
//   state and XTest keystrokes.
// Reads of our own content never go through the server, so a write and a
// read of it cannot wait for each other.
//
// On a Wayland compositor that offers its data-control protocol, the seat's
// Wayland selection is watched beside the X one (wayland_selection.hpp), and
// both make one clipboard: a copy in a native Wayland program counts as a
// change of its own and is read from there. The compositor's bridge copies
// each selection to the other side, and neither copy counts again: the X
// selection taken by the compositor (or left with no owner) is the Wayland
// one, and the Wayland selection that follows an X program's (or this
// one's) copy within moments is the compositor's copy of it, which the X
// side counted. Any other Wayland selection is a native copy, also while an
// X program still owns the X selection: KWin hands a native copy to the X
// side only once an X window is active.
#include "platform/native_helper.h"

#include "core/image.hpp"
#include "core/text.hpp"
#include "platform/clipboard_offer.hpp"
#include "platform/desktop_session.hpp"
#include "platform/native_helper_keys.hpp"
#include "platform/wayland_selection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An owner that says nothing for this long has failed the read; one that
// keeps sending is still cut off after the whole budget.
constexpr milliseconds kOwnerSilence{1000};
constexpr milliseconds kReadBudget{4000};
// Ceilings that only guard memory against an owner that never stops sending.
constexpr std::size_t kAnyTextCeiling = 64u << 20;
constexpr std::size_t kSnapshotCeiling = 64u << 20;
// Largest property we write in one piece; bigger data goes by INCR.
constexpr std::size_t kChunk = 256u << 10;
// An incremental transfer whose requestor stops taking chunks is dropped.
constexpr milliseconds kTransferTimeout{10000};
// The compositor hands an X program's copy to its Wayland side within
// milliseconds (it asks the owner for the targets first), if at all: KWin
// does only while an X window is active. A Wayland selection made later is
// not that copy.
constexpr milliseconds kHandOverWindow{1000};
constexpr int kPropertyRing = 8;

void pause_ms(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

std::uint64_t tick_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

struct Atoms {
  Atom clipboard, targets, timestamp, multiple, incr, utf8, text, text_plain_utf8, text_plain, png, bmp, x_bmp,
      ms_bmp, uri_list, gnome_files, mate_files, kde_hint, save_targets, del, insert_selection, insert_property,
      active_window, wm_pid, time_probe, wm_check;
  Atom ring[kPropertyRing];
};

void intern(Display* display, Atoms& atoms) {
  const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "UTF8_STRING", "TEXT",
                         "text/plain;charset=utf-8", "text/plain", "image/png", "image/bmp", "image/x-bmp",
                         "image/x-MS-bmp", "text/uri-list", "x-special/gnome-copied-files",
                         "x-special/mate-copied-files", "x-kde-passwordManagerHint", "SAVE_TARGETS", "DELETE",
                         "INSERT_SELECTION", "INSERT_PROPERTY", "_NET_ACTIVE_WINDOW", "_NET_WM_PID",
                         "TOVEL_TIME_PROBE", "_NET_SUPPORTING_WM_CHECK", "TOVEL_CLIP_0", "TOVEL_CLIP_1", "TOVEL_CLIP_2", "TOVEL_CLIP_3",
                         "TOVEL_CLIP_4", "TOVEL_CLIP_5", "TOVEL_CLIP_6", "TOVEL_CLIP_7"};
  constexpr int count = sizeof(names) / sizeof(names[0]);
  Atom values[count];
  XInternAtoms(display, const_cast<char**>(names), count, False, values);
  Atom* fields[] = {&atoms.clipboard, &atoms.targets, &atoms.timestamp, &atoms.multiple, &atoms.incr,
                    &atoms.utf8, &atoms.text, &atoms.text_plain_utf8, &atoms.text_plain, &atoms.png,
                    &atoms.bmp, &atoms.x_bmp, &atoms.ms_bmp, &atoms.uri_list, &atoms.gnome_files,
                    &atoms.mate_files, &atoms.kde_hint, &atoms.save_targets, &atoms.del,
                    &atoms.insert_selection, &atoms.insert_property, &atoms.active_window, &atoms.wm_pid,
                    &atoms.time_probe, &atoms.wm_check};
  constexpr int named = sizeof(fields) / sizeof(fields[0]);
  for (int i = 0; i < named; ++i) *fields[i] = values[i];
  for (int i = 0; i < kPropertyRing; ++i) atoms.ring[i] = values[named + i];
}

// One target's data as a property holds it: 8-bit items as bytes, 16-bit
// items as shorts and 32-bit items as longs, which is how Xlib hands them
// out and takes them in.
struct Item {
  Atom type = None;
  int format = 8;
  std::shared_ptr<const std::string> bytes;
};

std::size_t item_size(int format) {
  return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

// What we serve while we own the selection, by target.
using Content = std::map<Atom, Item>;

// ---- Errors ----
// Xlib's default handler ends the process on any error; a window that dies
// under a request is normal here, so errors on our connections are dropped
// and every other connection keeps the handler it had.

std::atomic<Display*> our_displays[3];
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  for (auto& ours : our_displays)
    if (ours.load() == display) return 0;
  return previous_handler ? previous_handler(display, error) : 0;
}

// ---- Reading properties (any connection; the server answers) ----

bool read_property(Display* display, Window window, Atom property, Atom type, std::string& out, Atom* got_type,
                   int* got_format, bool remove) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 0x1fffffff, remove ? True : False, type, &actual, &format,
                         &count, &after, &data) != Success) {
    return false;
  }
  const bool found = actual != None;
  if (found && data) out.assign(reinterpret_cast<const char*>(data), count * item_size(format));
  else out.clear();
  if (data) XFree(data);
  if (got_type) *got_type = actual;
  if (got_format) *got_format = format;
  return found;
}

long read_cardinal(Display* display, Window window, Atom property, Atom type, bool* present = nullptr) {
  std::string bytes;
  int format = 0;
  const bool found = read_property(display, window, property, type, bytes, nullptr, &format, false);
  if (present) *present = found;
  if (!found || format != 32 || bytes.size() < sizeof(long)) return 0;
  long value = 0;
  std::memcpy(&value, bytes.data(), sizeof(long));
  return value;
}

std::vector<Atom> atom_list(const std::string& bytes) {
  std::vector<Atom> atoms(bytes.size() / sizeof(long));
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    long value = 0;
    std::memcpy(&value, bytes.data() + i * sizeof(long), sizeof(long));
    atoms[i] = static_cast<Atom>(value);
  }
  return atoms;
}

// The top-level window that holds `window`: the child of the root above it.
Window top_level(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  for (int depth = 0; window != None && window != root && depth < 64; ++depth) {
    Window found_root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &found_root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return None;
}

// The window in front: _NET_ACTIVE_WINDOW when a window manager keeps it,
// else the top-level window that holds the input focus.
Window active_window(Display* display, const Atoms& atoms) {
  bool present = false;
  const long value = read_cardinal(display, DefaultRootWindow(display), atoms.active_window, XA_WINDOW, &present);
  if (present) return static_cast<Window>(value);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return None;
  return top_level(display, focus);
}

pid_t window_pid(Display* display, const Atoms& atoms, Window window) {
  if (window == None) return 0;
  return static_cast<pid_t>(read_cardinal(display, window, atoms.wm_pid, XA_CARDINAL));
}

// The client that created `resource`, as the X server names it: the first
// identifier of its range, and its process; 0 where the server does not say.
struct ClientId {
  XID base = 0;
  pid_t pid = 0;
};

ClientId client_of(Display* display, XID resource) {
  XResClientIdSpec spec{resource, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  ClientId out;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return out;
  for (long i = 0; i < count; ++i) {
    if (values[i].spec.mask == XRES_CLIENT_ID_XID_MASK) out.base = values[i].spec.client;
    if (values[i].spec.mask == XRES_CLIENT_ID_PID_MASK) out.pid = std::max<pid_t>(XResGetClientPid(&values[i]), 0);
  }
  XResClientIdsDestroy(count, values);
  return out;
}

pid_t client_pid(Display* display, Window window) { return client_of(display, window).pid; }

// Whether `window` belongs to the window manager's own client, the one that
// made its check window. On a Wayland session that is the compositor, whose
// bridge holds the copies of native Wayland programs for the X server.
bool made_by_window_manager(Display* display, const Atoms& atoms, Window window) {
  bool present = false;
  const auto check = static_cast<Window>(read_cardinal(display, DefaultRootWindow(display), atoms.wm_check, XA_WINDOW,
                                                       &present));
  if (!present || check == None) return false;
  const pid_t manager = client_pid(display, check);
  return manager > 0 && client_pid(display, window) == manager;
}

// The executable's file name of a process: the last part of /proc/PID/exe,
// else its command name.
std::string process_name(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  char target[4096];
  const ssize_t length = readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty()) return name;
  }
  std::string comm;
  if (FILE* file = std::fopen((base + "/comm").c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof(buffer), file)) comm = buffer;
    std::fclose(file);
  }
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

std::string class_name(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return {};
  std::string name = hint.res_name ? hint.res_name : "";
  if (name.empty() && hint.res_class) name = hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

bool window_exists(Display* display, Window window) {
  XWindowAttributes attributes{};
  return window != None && XGetWindowAttributes(display, window, &attributes) != 0;
}

// ---- Content we serve ----

std::shared_ptr<const std::string> share(std::string bytes) {
  return std::make_shared<const std::string>(std::move(bytes));
}

// Latin-1 for the old STRING target; characters beyond it become "?".
std::string latin1_of(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    unsigned value = lead;
    std::size_t length = 1;
    if (lead >= 0xC0 && lead < 0xE0 && i + 1 < utf8.size()) {
      value = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      length = 2;
    } else if (lead >= 0xE0) {
      value = 0x100;
      length = lead < 0xF0 ? 3 : 4;
    } else if (lead >= 0x80) {
      value = 0x100;
    }
    out += value < 0x100 ? static_cast<char>(value) : '?';
    i += length;
  }
  return out;
}

std::string utf8_of_latin1(const std::string& latin1) {
  std::string out;
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

void put_u16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}
void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A BMP file of the pixels: 32-bit, top row first, blue-green-red-alpha.
std::string bmp_of(const uint8_t* rgba, uint32_t width, uint32_t height, bool opaque) {
  const std::size_t pixels = std::size_t{width} * height * 4;
  std::string out(14 + 40 + pixels, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put_u32(out, 2, static_cast<std::uint32_t>(out.size()));
  put_u32(out, 10, 54);
  put_u32(out, 14, 40);
  put_u32(out, 18, width);
  put_u32(out, 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)));
  put_u16(out, 26, 1);
  put_u16(out, 28, 32);
  put_u32(out, 34, static_cast<std::uint32_t>(pixels));
  for (std::size_t i = 0; i < pixels; i += 4) {
    out[54 + i] = static_cast<char>(rgba[i + 2]);
    out[54 + i + 1] = static_cast<char>(rgba[i + 1]);
    out[54 + i + 2] = static_cast<char>(rgba[i]);
    out[54 + i + 3] = static_cast<char>(opaque ? 0xFF : rgba[i + 3]);
  }
  return out;
}

// ---- The helper ----

struct Transfer {
  Window requestor = None;
  Atom property = None;
  Item item;
  std::size_t offset = 0;
  Clock::time_point deadline;
};

// How a conversion ended: with the data, with a refusal of that target (the
// owner said no, or offered more than the bound), or with the owner lost
// (silent past the time-out, or gone), after which no other target is tried.
enum class Got { Data, Refused, Lost };

struct Snapshot {
  bool empty = true;
  std::shared_ptr<const Content> content;
};

class Helper {
 public:
  bool start();
  bool running() const { return running_; }
  bool on_main_thread() const { return main_thread_ == std::this_thread::get_id(); }
  void set_main_thread() { main_thread_ = std::this_thread::get_id(); }

  // Runs `work` on the helper thread and waits for it.
  template <class F>
  auto call(F work) -> decltype(work()) {
    using R = decltype(work());
    if (std::this_thread::get_id() == thread_.get_id()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    std::future<R> result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }
  void post(std::function<void()> work);

  // Writes, on the helper thread: become the owner of `content`, or give
  // the selection up when it is null. Only CLIPBOARD is counted; PRIMARY is
  // taken only for a terminal that pastes from it.
  bool own(std::shared_ptr<const Content> content, bool record_own);
  // With `only_over`, PRIMARY changes only while it still holds that.
  bool own_primary(std::shared_ptr<const Content> content, std::shared_ptr<const Content> only_over = nullptr);

  // Reads of `selection` (CLIPBOARD or PRIMARY), under the reader lock.
  Got read_target(Atom selection, Atom target, std::size_t limit, Item& out);
  bool read_targets(Atom selection, std::vector<Atom>& out);
  bool read_text(Atom selection, std::size_t limit, std::string& out);
  bool take_snapshot(Atom selection, Snapshot& out);
  Window owner_of(Atom selection);
  // The window our selections are held by.
  Window own_window() const { return owner_; }
  // What we serve as the owner of `selection`; null when we do not own it.
  std::shared_ptr<const Content> served(Atom selection);
  std::optional<std::string> source_app(bool include_images);
  // The windows that took data of a selection of ours, counted: a paste
  // gives the user's clipboard back only once its target took the text.
  std::uint64_t taken_mark();
  std::vector<Window> taken_since(std::uint64_t mark);

  // The query connection.
  Window foreground();
  bool exists(Window window);
  bool is_own(Window window);
  pid_t pid_of(Window window);
  void activate(Window window);
  bool keys_held(const std::vector<KeySym>& keys);
  // Presses `modifiers` and `key`, then lets go in reverse; sent when every
  // event went in.
  bool send_chord(const std::vector<KeySym>& modifiers, KeySym key);
  // WM_CLASS: the instance and the class name.
  std::pair<std::string, std::string> class_of(Window window);
  // Whether two resources were made by one program: one X client, or
  // clients of one process.
  bool same_client(Window a, Window b);
  // Whether `owner` is the compositor's, which holds the selections of
  // native Wayland programs for the X server.
  bool held_by_compositor(Window owner);

  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uint64_t> own_sequence{0};
  std::atomic<bool> listener{false};
  // The Wayland selection whose change was counted last, 0 when the last
  // counted change is the X selection's: reads follow it.
  std::atomic<std::uint64_t> wayland_newest{0};

  std::shared_mutex foreground_mutex;
  std::int64_t changes = 0;
  Window recorded = None;
  pid_t recorded_pid = 0;
  bool left_recorded = false;  // the front went to no window of the X server since

  Atoms atoms{};

  // Helper thread only.
  void switch_hook(bool on);

 private:
  void loop();
  void handle_events();
  void handle(XEvent& event);
  void serve(const XSelectionRequestEvent& request);
  void continue_transfer(Window requestor, Atom property);
  void note_foreground();
  void seed_foreground();
  void on_raw_key(const XIRawEvent& raw, bool press);
  void on_wayland_watching(bool on);
  void on_wayland_selection(std::uint64_t selection);
  void count_wayland(std::uint64_t selection);
  void expect_hand_over();
  bool take_hand_over();
  void forget_late_hand_overs();
  void refresh_xtest_devices();
  Time server_time();
  Got convert(Atom selection, Atom target, std::size_t limit, Item& out, Clock::time_point budget);
  bool wait_reader(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline, XEvent& out);

  bool running_ = false;
  std::thread::id main_thread_;
  std::thread thread_;
  int wake_[2] = {-1, -1};
  std::mutex commands_mutex_;
  std::deque<std::function<void()>> commands_;

  // Helper thread only.
  Display* events_ = nullptr;
  Window owner_ = None;
  int fixes_event_base_ = 0;
  int xi_opcode_ = -1;
  bool hook_ = false;
  bool c_held_ = false;
  std::set<int> xtest_devices_;
  Window last_active_ = None;
  Time own_time_ = CurrentTime;
  std::deque<Time> uncounted_;
  std::vector<Transfer> transfers_;
  std::vector<KeyCode> ctrl_keys_, other_modifier_keys_;
  KeyCode c_key_ = 0;
  bool wayland_watching_ = false;
  std::uint64_t wayland_current_ = 0;
  bool wayland_counted_ = true;  // the current Wayland selection needs no counting
  // Until when each X-side change not yet handed over to the Wayland side
  // may still arrive there, oldest first.
  std::deque<Clock::time_point> hand_overs_;

  std::mutex content_mutex_;
  std::shared_ptr<const Content> content_;
  std::shared_ptr<const Content> primary_content_;
  Time primary_time_ = CurrentTime;  // helper thread only

  std::mutex taken_mutex_;
  std::uint64_t taken_count_ = 0;
  std::deque<Window> taken_;  // the last takers, newest last

  std::mutex reader_mutex_;
  Display* reader_ = nullptr;
  Window reader_window_ = None;
  int ring_ = 0;

  std::mutex query_mutex_;
  Display* query_ = nullptr;
};

Helper& helper() {
  static Helper* instance = new Helper;
  return *instance;
}

// Opens the connections and starts the thread, once; false when there is no
// X display or it lacks XFixes.
bool Helper::start() {
  static std::once_flag once;
  std::call_once(once, [this] {
    events_ = XOpenDisplay(nullptr);
    reader_ = XOpenDisplay(nullptr);
    query_ = XOpenDisplay(nullptr);
    if (!events_ || !reader_ || !query_) return;
    our_displays[0] = events_;
    our_displays[1] = reader_;
    our_displays[2] = query_;
    previous_handler = XSetErrorHandler(on_x_error);
    int fixes_error = 0;
    if (!XFixesQueryExtension(events_, &fixes_event_base_, &fixes_error)) return;
    intern(events_, atoms);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;

    const Window root = DefaultRootWindow(events_);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    owner_ = XCreateWindow(events_, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
    XSelectInput(events_, root, PropertyChangeMask);
    XFixesSelectSelectionInput(events_, root, atoms.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    c_key_ = XKeysymToKeycode(events_, XK_c);
    for (KeySym key : {XK_Control_L, XK_Control_R})
      if (KeyCode code = XKeysymToKeycode(events_, key)) ctrl_keys_.push_back(code);
    for (KeySym key : {XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_Super_L, XK_Super_R})
      if (KeyCode code = XKeysymToKeycode(events_, key)) other_modifier_keys_.push_back(code);
    reader_window_ = XCreateWindow(reader_, DefaultRootWindow(reader_), -10, -10, 1, 1, 0, CopyFromParent,
                                   InputOnly, CopyFromParent, CWEventMask, &attributes);
    XSync(events_, False);
    XSync(reader_, False);
    seed_foreground();
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    thread_.detach();
    if (tovel::wayland_session() && std::getenv("WAYLAND_DISPLAY"))
      tovel::wayland_selection::start([this](bool on) { post([this, on] { on_wayland_watching(on); }); },
                                      [this](std::uint64_t selection) {
                                        post([this, selection] { on_wayland_selection(selection); });
                                      });
  });
  return running_;
}

void Helper::post(std::function<void()> work) {
  {
    std::lock_guard hold(commands_mutex_);
    commands_.push_back(std::move(work));
  }
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
}

void Helper::loop() {
  for (;;) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard hold(commands_mutex_);
      work.swap(commands_);
    }
    for (auto& item : work) item();
    handle_events();
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) {
      if (t.deadline > now) return false;
      XSelectInput(events_, t.requestor, NoEventMask);
      return true;
    });
    XFlush(events_);
    pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(fds, 2, transfers_.empty() ? -1 : 500);
    char drain[64];
    while (read(wake_[0], drain, sizeof(drain)) > 0) {
    }
  }
}

void Helper::handle_events() {
  while (XPending(events_) > 0) {
    XEvent event;
    XNextEvent(events_, &event);
    handle(event);
  }
}

void Helper::handle(XEvent& event) {
  if (event.type == fixes_event_base_ + XFixesSelectionNotify) {
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (notify.selection != atoms.clipboard) return;
    if (notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner == owner_) {
      // Our own writes counted themselves when they were made.
      auto found = std::find(uncounted_.begin(), uncounted_.end(), notify.selection_timestamp);
      if (found != uncounted_.end()) {
        uncounted_.erase(found);
        return;
      }
    }
    if (wayland_watching_ && (notify.subtype != XFixesSetSelectionOwnerNotify || notify.owner == None ||
                              held_by_compositor(notify.owner))) {
      // The compositor's copy of the Wayland selection, or no owner left:
      // nothing of the X side's own. A Wayland selection left uncounted (it
      // came as the hand-over of an X program's copy) was a native copy
      // after all once the compositor takes the X selection for it or
      // clears it; an owner that merely went leaves nothing to count.
      if (notify.subtype == XFixesSetSelectionOwnerNotify && wayland_current_ != 0 && !wayland_counted_)
        count_wayland(wayland_current_);
      return;
    }
    ++sequence;
    wayland_newest = 0;
    expect_hand_over();
    if (listener.load()) clipboard_changed();
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      serve(event.xselectionrequest);
      return;
    case SelectionClear:
      if (event.xselectionclear.window == owner_) {
        std::lock_guard hold(content_mutex_);
        if (event.xselectionclear.selection == atoms.clipboard) content_.reset();
        else if (event.xselectionclear.selection == XA_PRIMARY) primary_content_.reset();
      }
      return;
    case PropertyNotify:
      if (event.xproperty.window == DefaultRootWindow(events_)) {
        if (event.xproperty.atom == atoms.active_window) note_foreground();
      } else if (event.xproperty.state == PropertyDelete) {
        continue_transfer(event.xproperty.window, event.xproperty.atom);
      }
      return;
    case GenericEvent: {
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->extension != xi_opcode_ || !XGetEventData(events_, cookie)) return;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)
        on_raw_key(*static_cast<XIRawEvent*>(cookie->data), cookie->evtype == XI_RawKeyPress);
      else if (cookie->evtype == XI_HierarchyChanged)
        refresh_xtest_devices();
      XFreeEventData(events_, cookie);
      return;
    }
    default:
      return;
  }
}

std::shared_ptr<const Content> Helper::served(Atom selection) {
  std::lock_guard hold(content_mutex_);
  if (selection == XA_PRIMARY) return primary_content_;
  return selection == atoms.clipboard ? content_ : nullptr;
}

std::uint64_t Helper::taken_mark() {
  std::lock_guard hold(taken_mutex_);
  return taken_count_;
}

std::vector<Window> Helper::taken_since(std::uint64_t mark) {
  std::lock_guard hold(taken_mutex_);
  const std::size_t newer = static_cast<std::size_t>(std::min<std::uint64_t>(taken_count_ - mark, taken_.size()));
  return {taken_.end() - static_cast<std::ptrdiff_t>(newer), taken_.end()};
}

void Helper::serve(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  const Atom property = request.property != None ? request.property : request.target;
  const auto content = served(request.selection);
  if (content && request.owner == owner_) {
    if (request.target == atoms.targets) {
      std::vector<long> list = {static_cast<long>(atoms.targets), static_cast<long>(atoms.timestamp)};
      for (const auto& [target, item] : *content) list.push_back(static_cast<long>(target));
      XChangeProperty(events_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = property;
    } else if (request.target == atoms.timestamp) {
      const long time = static_cast<long>(request.selection == XA_PRIMARY ? primary_time_ : own_time_);
      XChangeProperty(events_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.property = property;
    } else if (auto found = content->find(request.target); found != content->end()) {
      const Item& item = found->second;
      const std::size_t unit = item_size(item.format);
      if (item.bytes->size() <= kChunk) {
        XChangeProperty(events_, request.requestor, property, item.type, item.format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(item.bytes->data()),
                        static_cast<int>(item.bytes->size() / unit));
      } else {
        // Too big for one property: the requestor takes it in pieces, each
        // asked for by deleting the property.
        XSelectInput(events_, request.requestor, PropertyChangeMask);
        const long size = static_cast<long>(item.bytes->size() / unit * (item.format / 8));
        XChangeProperty(events_, request.requestor, property, atoms.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back({request.requestor, property, item, 0, Clock::now() + kTransferTimeout});
      }
      reply.property = property;
      std::lock_guard hold(taken_mutex_);
      ++taken_count_;
      taken_.push_back(request.requestor);
      if (taken_.size() > 16) taken_.pop_front();
    }
  }
  XSendEvent(events_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(events_);
}

void Helper::continue_transfer(Window requestor, Atom property) {
  for (auto t = transfers_.begin(); t != transfers_.end(); ++t) {
    if (t->requestor != requestor || t->property != property) continue;
    const std::size_t unit = item_size(t->item.format);
    const std::size_t left = t->item.bytes->size() - t->offset;
    const std::size_t piece = std::min(left, kChunk / unit * unit);
    XChangeProperty(events_, requestor, property, t->item.type, t->item.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t->item.bytes->data() + t->offset),
                    static_cast<int>(piece / unit));
    t->offset += piece;
    t->deadline = Clock::now() + kTransferTimeout;
    // The empty piece after the last one ends the transfer.
    if (piece == 0) {
      XSelectInput(events_, requestor, NoEventMask);
      transfers_.erase(t);
    }
    XFlush(events_);
    return;
  }
}

// A timestamp from the server: the time of a property change on our window.
Time Helper::server_time() {
  XChangeProperty(events_, owner_, atoms.time_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  struct Probe {
    Window window;
    Atom atom;
  } probe{owner_, atoms.time_probe};
  XIfEvent(
      events_, &event,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        const auto* p = reinterpret_cast<const Probe*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == p->window && e->xproperty.atom == p->atom;
      },
      reinterpret_cast<XPointer>(&probe));
  return event.xproperty.time;
}

bool Helper::own(std::shared_ptr<const Content> content, bool record_own) {
  return call([&]() -> bool {
    const Time time = server_time();
    const Window want = content ? owner_ : None;
    {
      std::lock_guard hold(content_mutex_);
      content_ = content;
    }
    XSetSelectionOwner(events_, atoms.clipboard, want, time);
    if (XGetSelectionOwner(events_, atoms.clipboard) != want) {
      std::lock_guard hold(content_mutex_);
      content_.reset();
      return false;
    }
    if (content) {
      own_time_ = time;
      uncounted_.push_back(time);
      ++sequence;
      wayland_newest = 0;
      expect_hand_over();
    }
    // Giving the selection up is counted when its XFixes event arrives,
    // which the seen sequence then reflects.
    if (record_own) own_sequence = sequence.load();
    return true;
  });
}

bool Helper::own_primary(std::shared_ptr<const Content> content, std::shared_ptr<const Content> only_over) {
  return call([&]() -> bool {
    if (only_over && (served(XA_PRIMARY) != only_over || XGetSelectionOwner(events_, XA_PRIMARY) != owner_))
      return false;
    const Time time = server_time();
    const Window want = content ? owner_ : None;
    {
      std::lock_guard hold(content_mutex_);
      primary_content_ = content;
    }
    XSetSelectionOwner(events_, XA_PRIMARY, want, time);
    if (XGetSelectionOwner(events_, XA_PRIMARY) != want) {
      std::lock_guard hold(content_mutex_);
      primary_content_.reset();
      return false;
    }
    primary_time_ = time;
    return true;
  });
}

// ---- Foreground ----

void Helper::seed_foreground() {
  const Window window = active_window(events_, atoms);
  last_active_ = window;
  const pid_t pid = window_pid(events_, atoms, window);
  if (window == None || pid == 0 || pid == getpid()) return;
  std::unique_lock hold(foreground_mutex);
  ++changes;
  recorded = window;
  recorded_pid = pid;
}

void Helper::note_foreground() {
  const Window window = active_window(events_, atoms);
  if (window == last_active_) return;
  last_active_ = window;
  if (window == None) {
    // On a Wayland session: the user went to a native program, out of the
    // X server's sight.
    std::unique_lock hold(foreground_mutex);
    left_recorded = true;
    return;
  }
  const pid_t pid = window_pid(events_, atoms, window);
  if (pid == getpid()) return;
  std::unique_lock hold(foreground_mutex);
  ++changes;
  recorded = window;
  recorded_pid = pid;
  left_recorded = false;
}

// ---- The Wayland selection (helper thread) ----

void Helper::on_wayland_watching(bool on) {
  wayland_watching_ = on;
  hand_overs_.clear();
  if (!on) wayland_newest = 0;
}

// A new Wayland selection: a native program's copy, unless it is the
// compositor's hand-over of the copy an X program (this one included) made
// just before and still owns.
void Helper::on_wayland_selection(std::uint64_t selection) {
  wayland_current_ = selection;
  wayland_counted_ = true;
  // What was on the clipboard when the watch began is not a change.
  if (selection == 0 || !wayland_watching_) return;
  // The compositor heard of an X program's copy no sooner than we did, so
  // once this round trip is answered our event for it is in hand, and is
  // handled before the hand-over is looked for.
  const Window owner = XGetSelectionOwner(events_, atoms.clipboard);
  handle_events();
  if (owner != None && !held_by_compositor(owner) && take_hand_over()) {
    wayland_counted_ = false;
    return;
  }
  count_wayland(selection);
}

void Helper::count_wayland(std::uint64_t selection) {
  wayland_counted_ = true;
  ++sequence;
  wayland_newest = selection;
  if (listener.load()) clipboard_changed();
}

void Helper::forget_late_hand_overs() {
  const auto now = Clock::now();
  while (!hand_overs_.empty() && hand_overs_.front() <= now) hand_overs_.pop_front();
}

void Helper::expect_hand_over() {
  if (!wayland_watching_) return;
  forget_late_hand_overs();
  hand_overs_.push_back(Clock::now() + kHandOverWindow);
}

// Takes the oldest X-side change whose hand-over may still arrive.
bool Helper::take_hand_over() {
  forget_late_hand_overs();
  if (hand_overs_.empty()) return false;
  hand_overs_.pop_front();
  return true;
}

bool Helper::held_by_compositor(Window owner) {
  if (owner == None) return false;
  std::lock_guard hold(query_mutex_);
  return made_by_window_manager(query_, atoms, owner);
}

// ---- The Ctrl+C listener ----

void Helper::refresh_xtest_devices() {
  xtest_devices_.clear();
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(events_, XIAllDevices, &count);
  for (int i = 0; i < count; ++i)
    if (devices[i].name && std::strstr(devices[i].name, "XTEST")) xtest_devices_.insert(devices[i].deviceid);
  if (devices) XIFreeDeviceInfo(devices);
}

void Helper::switch_hook(bool on) {
  if (on == hook_) return;
  if (xi_opcode_ < 0) {
    int event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(events_, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(events_, &major, &minor) != Success || (major == 2 && minor < 1)) {
      xi_opcode_ = -1;
      return;
    }
  }
  unsigned char masters[XIMaskLen(XI_LASTEVENT)] = {};
  unsigned char all[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(masters, XI_RawKeyPress);
    XISetMask(masters, XI_RawKeyRelease);
    XISetMask(all, XI_HierarchyChanged);
    refresh_xtest_devices();
    char keys[32];
    XQueryKeymap(events_, keys);
    c_held_ = c_key_ != 0 && (keys[c_key_ / 8] & (1 << (c_key_ % 8))) != 0;
  }
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof(masters), masters}, {XIAllDevices, sizeof(all), all}};
  XISelectEvents(events_, DefaultRootWindow(events_), masks, 2);
  XFlush(events_);
  hook_ = on;
}

void Helper::on_raw_key(const XIRawEvent& raw, bool press) {
  if (!hook_ || c_key_ == 0 || raw.detail != c_key_) return;
  // Keystrokes typed through XTest (ours, xdotool's, any program's) never count.
  if (xtest_devices_.contains(raw.sourceid)) return;
  if (!press) {
    c_held_ = false;
    return;
  }
  const bool repeat = c_held_;
  c_held_ = true;
  if (repeat) return;
  char keys[32];
  XQueryKeymap(events_, keys);
  const auto down = [&](KeyCode code) { return (keys[code / 8] & (1 << (code % 8))) != 0; };
  if (!std::any_of(ctrl_keys_.begin(), ctrl_keys_.end(), down)) return;
  if (std::any_of(other_modifier_keys_.begin(), other_modifier_keys_.end(), down)) return;
  const std::uint64_t seen = sequence.load();
  const Window window = active_window(events_, atoms);
  copy_key_pressed(tick_ms(), static_cast<native_window>(window), seen);
}

// ---- Reading the selection ----

bool Helper::wait_reader(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline,
                         XEvent& out) {
  for (;;) {
    while (XPending(reader_) > 0) {
      XNextEvent(reader_, &out);
      if (match(out)) return true;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(reader_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

// One conversion with the owner, reader lock held. Fails when the owner
// refuses, sends more than `limit` bytes, or falls silent.
Got Helper::convert(Atom selection, Atom target, std::size_t limit, Item& out, Clock::time_point budget) {
  while (XPending(reader_) > 0) {
    XEvent stale;
    XNextEvent(reader_, &stale);
  }
  const Atom property = atoms.ring[ring_++ % kPropertyRing];
  XDeleteProperty(reader_, reader_window_, property);
  XConvertSelection(reader_, selection, target, property, reader_window_, CurrentTime);
  XFlush(reader_);
  const auto deadline = [&] { return std::min(Clock::now() + kOwnerSilence, budget); };
  XEvent event;
  const Window window = reader_window_;
  // An owner that fell silent past the time-out may still answer the request
  // given up on, while the next one waits: its answer names the property of
  // that request, and taking it here would read this request's property
  // before the owner wrote it. A refusal names no property and passes.
  if (!wait_reader(
          [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window &&
                   e.xselection.selection == selection && e.xselection.target == target &&
                   (e.xselection.property == property || e.xselection.property == None);
          },
          deadline(), event))
    return Got::Lost;
  if (event.xselection.property == None) return Got::Refused;

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(reader_, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return Got::Lost;
  if (data) XFree(data);
  if (type == None) return Got::Refused;

  std::string bytes;
  if (type != atoms.incr) {
    if (after > limit) {
      XDeleteProperty(reader_, window, property);
      XFlush(reader_);
      return Got::Refused;
    }
    if (!read_property(reader_, window, property, AnyPropertyType, bytes, &type, &format, true)) return Got::Lost;
    out = {type, format, share(std::move(bytes))};
    return Got::Data;
  }

  // Incremental: each deletion asks for the next piece; an empty piece ends.
  XDeleteProperty(reader_, window, property);
  XFlush(reader_);
  Atom piece_type = None;
  int piece_format = 8;
  for (;;) {
    if (!wait_reader(
            [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                     e.xproperty.state == PropertyNewValue;
            },
            deadline(), event))
      return Got::Lost;
    std::string piece;
    if (!read_property(reader_, window, property, AnyPropertyType, piece, &piece_type, &piece_format, true))
      return Got::Lost;
    XFlush(reader_);
    if (piece.empty()) break;
    if (bytes.size() + piece.size() > limit) return Got::Refused;
    bytes += piece;
  }
  out = {piece_type, piece_format, share(std::move(bytes))};
  return Got::Data;
}

Got Helper::read_target(Atom selection, Atom target, std::size_t limit, Item& out) {
  std::lock_guard hold(reader_mutex_);
  const Window owner = XGetSelectionOwner(reader_, selection);
  if (owner == None) return Got::Lost;
  if (owner == owner_) {
    const auto content = served(selection);
    if (!content) return Got::Lost;
    auto found = content->find(target);
    if (found == content->end() || found->second.bytes->size() > limit) return Got::Refused;
    out = found->second;
    return Got::Data;
  }
  return convert(selection, target, limit, out, Clock::now() + kReadBudget);
}

Window Helper::owner_of(Atom selection) {
  std::lock_guard hold(reader_mutex_);
  return XGetSelectionOwner(reader_, selection);
}

bool Helper::read_targets(Atom selection, std::vector<Atom>& out) {
  {
    std::lock_guard hold(reader_mutex_);
    const Window owner = XGetSelectionOwner(reader_, selection);
    if (owner == None) return false;
    if (owner == owner_) {
      const auto content = served(selection);
      if (!content) return false;
      out.clear();
      for (const auto& [target, item] : *content) out.push_back(target);
      return true;
    }
  }
  Item item;
  if (read_target(selection, atoms.targets, 1 << 20, item) != Got::Data || item.format != 32) return false;
  out = atom_list(*item.bytes);
  return true;
}

// ---- Reading the Wayland selection ----
// The same answers as the X selection's reads, for a native program's copy.

using WaylandWhich = tovel::wayland_selection::Which;

tovel::wayland_selection::Read read_wayland(std::uint64_t selection, const std::string& type, std::size_t limit,
                                            std::string& out, WaylandWhich which = WaylandWhich::Clipboard) {
  return tovel::wayland_selection::read(selection, type, limit, kOwnerSilence, kReadBudget, out, which);
}

bool wayland_text(std::uint64_t selection, std::size_t limit, std::string& out,
                  WaylandWhich which = WaylandWhich::Clipboard) {
  using tovel::wayland_selection::Read;
  const tovel::OfferPlan plan = tovel::plan_clipboard_offer(tovel::wayland_selection::types(selection, which), false);
  for (const std::string& type : plan.text) {
    const Read got = read_wayland(selection, type, limit, out, which);
    if (got == Read::Lost) return false;
    if (got != Read::Data) continue;
    out.resize(std::min(out.size(), out.find('\0')));
    return !out.empty();
  }
  return false;
}

// A native program's copy names no owner: the protocol does not say whose
// it is, so it is recorded without a source.
std::optional<std::string> wayland_source_app(std::uint64_t selection, bool include_images) {
  const tovel::OfferPlan plan = tovel::plan_clipboard_offer(tovel::wayland_selection::types(selection), include_images);
  if (!plan.recordable) return std::nullopt;
  if (plan.hinted) {
    std::string hint;
    if (read_wayland(selection, std::string(tovel::kPasswordHintType), 4096, hint) !=
            tovel::wayland_selection::Read::Data ||
        tovel::clipboard_hint_is_secret(hint))
      return std::nullopt;
  }
  return std::string();
}

// The image of a native program's copy: a PNG when offered, else a bitmap
// file; false when there is none or it is over the bound.
bool wayland_image(std::uint64_t selection, std::string& out, std::uint32_t& kind) {
  const tovel::OfferPlan plan = tovel::plan_clipboard_offer(tovel::wayland_selection::types(selection), true);
  if (plan.images.empty()) return false;
  const std::string& type = plan.images.front();
  kind = type == "image/png" ? NATIVE_IMAGE_PNG : NATIVE_IMAGE_DIB;
  const std::size_t limit = kind == NATIVE_IMAGE_PNG ? NATIVE_PNG_LIMIT : NATIVE_DIB_LIMIT + 14;
  return read_wayland(selection, type, limit, out) == tovel::wayland_selection::Read::Data;
}

// The text in the first text target that the owner offers, up to its first
// NUL. Only offered targets are asked for: some owners answer any target
// with whatever they hold.
bool Helper::read_text(Atom selection, std::size_t limit, std::string& out) {
  if (selection == atoms.clipboard)
    if (const std::uint64_t newest = wayland_newest.load()) return wayland_text(newest, limit, out);
  std::vector<Atom> targets;
  if (!read_targets(selection, targets)) return false;
  const auto offered = [&](Atom target) { return std::find(targets.begin(), targets.end(), target) != targets.end(); };
  Item item;
  Got got = Got::Refused;
  for (const Atom target : {atoms.utf8, atoms.text_plain_utf8}) {
    if (got != Got::Refused || !offered(target)) continue;
    got = read_target(selection, target, limit, item);
  }
  if (got == Got::Data) {
    out = *item.bytes;
  } else if (got == Got::Refused && offered(XA_STRING) && read_target(selection, XA_STRING, limit, item) == Got::Data) {
    // Another target is tried only after a refusal; an owner that fell
    // silent is not asked again.
    out = utf8_of_latin1(*item.bytes);
    if (out.size() > limit) return false;
  } else {
    return false;
  }
  out.resize(std::min(out.size(), out.find('\0')));
  return !out.empty();
}

// Every target of the owner, for putting the clipboard back later.
bool Helper::take_snapshot(Atom selection, Snapshot& out) {
  std::lock_guard hold(reader_mutex_);
  const Window owner = XGetSelectionOwner(reader_, selection);
  out = Snapshot{};
  if (owner == None) return true;
  if (owner == owner_) {
    out.content = served(selection);
    out.empty = !out.content;
    return true;
  }
  const auto budget = Clock::now() + kReadBudget;
  Item list;
  if (convert(selection, atoms.targets, 1 << 20, list, budget) != Got::Data || list.format != 32) return false;
  auto content = std::make_shared<Content>();
  std::size_t total = 0;
  const Atom skipped[] = {atoms.targets, atoms.timestamp, atoms.multiple, atoms.save_targets, atoms.del,
                          atoms.insert_selection, atoms.insert_property, atoms.incr};
  for (const Atom target : atom_list(*list.bytes)) {
    if (target == None || std::find(std::begin(skipped), std::end(skipped), target) != std::end(skipped)) continue;
    Item item;
    if (convert(selection, target, kSnapshotCeiling - total, item, budget) != Got::Data) return false;
    total += item.bytes->size();
    (*content)[target] = item;
  }
  out.empty = content->empty();
  out.content = std::move(content);
  return true;
}

// The owner's executable name; an empty name when the content may enter the
// history but its owner cannot be named; nothing when it may not.
std::optional<std::string> Helper::source_app(bool include_images) {
  if (const std::uint64_t selection = wayland_newest.load()) return wayland_source_app(selection, include_images);
  std::vector<Atom> targets;
  if (!read_targets(atoms.clipboard, targets)) return std::nullopt;
  const auto has = [&](std::initializer_list<Atom> any) {
    return std::any_of(targets.begin(), targets.end(),
                       [&](Atom t) { return std::find(any.begin(), any.end(), t) != any.end(); });
  };
  const bool text = has({atoms.utf8, atoms.text_plain_utf8, XA_STRING, atoms.text, atoms.text_plain});
  const bool image = include_images && has({atoms.png, atoms.bmp, atoms.x_bmp, atoms.ms_bmp});
  if (!text && !image) return std::nullopt;
  if (has({atoms.uri_list, atoms.gnome_files, atoms.mate_files})) return std::nullopt;
  // A password manager marks a secret on its way to the clipboard; a hint
  // that cannot be read counts as a secret.
  if (has({atoms.kde_hint})) {
    Item hint;
    if (read_target(atoms.clipboard, atoms.kde_hint, 4096, hint) != Got::Data) return std::nullopt;
    std::string value = *hint.bytes;
    value.resize(std::min(value.size(), value.find('\0')));
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (value == "secret") return std::nullopt;
  }

  Window owner = None;
  {
    std::lock_guard hold(reader_mutex_);
    owner = XGetSelectionOwner(reader_, atoms.clipboard);
  }
  if (owner == None) return std::nullopt;
  if (owner == owner_) return process_name(getpid());
  std::lock_guard hold(query_mutex_);
  // A copy in a native Wayland program: the compositor's name would stand
  // for every such program alike, so it is recorded without a source, as a
  // forked tool's copy is.
  if (tovel::wayland_session() && made_by_window_manager(query_, atoms, owner)) return std::string();
  pid_t pid = window_pid(query_, atoms, owner);
  if (pid == 0) pid = client_pid(query_, owner);
  std::string name = pid > 0 ? process_name(pid) : std::string();
  // A tool that forks after it took the clipboard (xclip, xsel) leaves the
  // selection to a child on the connection its parent opened: the server
  // names the parent, which has exited, and the window carries no name.
  // Such a copy is still the user's; only the name is missing.
  if (name.empty()) name = class_name(query_, owner);
  return name;
}

// ---- The query connection ----

Window Helper::foreground() {
  std::lock_guard hold(query_mutex_);
  return active_window(query_, atoms);
}

bool Helper::exists(Window window) {
  std::lock_guard hold(query_mutex_);
  return window_exists(query_, window);
}

pid_t Helper::pid_of(Window window) {
  std::lock_guard hold(query_mutex_);
  return window_pid(query_, atoms, window);
}

bool Helper::is_own(Window window) { return window != None && pid_of(window) == getpid(); }

// Asks the window manager to activate `window`; without one, gives it the
// input focus directly.
void Helper::activate(Window window) {
  std::lock_guard hold(query_mutex_);
  const Window root = DefaultRootWindow(query_);
  bool managed = false;
  read_cardinal(query_, root, atoms.active_window, XA_WINDOW, &managed);
  if (managed) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms.active_window;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the request of the user
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(query_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(query_, window);
    XSetInputFocus(query_, window, RevertToParent, CurrentTime);
  }
  XSync(query_, False);
}

bool Helper::keys_held(const std::vector<KeySym>& keys) {
  std::lock_guard hold(query_mutex_);
  char map[32];
  XQueryKeymap(query_, map);
  for (const KeySym key : keys) {
    const KeyCode code = XKeysymToKeycode(query_, key);
    if (code != 0 && (map[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

bool Helper::send_chord(const std::vector<KeySym>& modifiers, KeySym key) {
  std::lock_guard hold(query_mutex_);
  std::vector<KeyCode> codes;
  for (const KeySym modifier : modifiers) codes.push_back(XKeysymToKeycode(query_, modifier));
  codes.push_back(XKeysymToKeycode(query_, key));
  if (std::find(codes.begin(), codes.end(), KeyCode{0}) != codes.end()) return false;
  std::size_t sent = 0;
  for (const KeyCode code : codes) sent += XTestFakeKeyEvent(query_, code, True, CurrentTime) ? 1 : 0;
  for (auto code = codes.rbegin(); code != codes.rend(); ++code)
    sent += XTestFakeKeyEvent(query_, *code, False, CurrentTime) ? 1 : 0;
  XSync(query_, False);
  return sent == codes.size() * 2;
}

std::pair<std::string, std::string> Helper::class_of(Window window) {
  std::lock_guard hold(query_mutex_);
  XClassHint hint{};
  if (window == None || !XGetClassHint(query_, window, &hint)) return {};
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

bool Helper::same_client(Window a, Window b) {
  if (a == None || b == None) return false;
  std::lock_guard hold(query_mutex_);
  const ClientId first = client_of(query_, a);
  const ClientId second = client_of(query_, b);
  if (first.base != 0 && first.base == second.base) return true;
  // A program may speak to the server on more than one connection.
  return first.pid > 0 && first.pid == second.pid;
}

// ---- Shared steps of the pastes and the copy ----

bool ready(bool allow_main_thread = false) {
  Helper& h = helper();
  if (!h.start()) return false;
  return allow_main_thread || !h.on_main_thread();
}

char* duplicate(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::shared_ptr<const Content> text_content(const std::string& text) {
  Helper& h = helper();
  auto content = std::make_shared<Content>();
  const auto utf8 = share(text);
  (*content)[h.atoms.utf8] = {h.atoms.utf8, 8, utf8};
  (*content)[h.atoms.text_plain_utf8] = {h.atoms.text_plain_utf8, 8, utf8};
  (*content)[h.atoms.text] = {h.atoms.utf8, 8, utf8};
  (*content)[XA_STRING] = {XA_STRING, 8, share(latin1_of(text))};
  return content;
}

int write_text(const char* text, bool record_own) {
  if (!text || !tovel::valid_utf8(text) || !ready(true)) return 0;
  return helper().own(text_content(text), record_own) ? 1 : 0;
}

int write_image(const uint8_t* png, size_t png_len, const uint8_t* rgba, uint32_t width, uint32_t height,
                bool record_own) {
  if (!png || !rgba || png_len == 0 || width == 0 || height == 0) return 0;
  if (std::uint64_t{width} * height * 4 > 0xFFFFFFD7ull) return 0;
  if (!ready(true)) return 0;
  Helper& h = helper();
  auto content = std::make_shared<Content>();
  (*content)[h.atoms.png] = {h.atoms.png, 8, share(std::string(reinterpret_cast<const char*>(png), png_len))};
  const auto bmp = share(bmp_of(rgba, width, height, false));
  (*content)[h.atoms.bmp] = {h.atoms.bmp, 8, bmp};
  return h.own(content, record_own) ? 1 : 0;
}

// Brings `window` to the front: 50 looks 10 ms apart, then 80 ms for it to
// settle; a window already in front is used at once.
bool bring_to_front(Window window) {
  Helper& h = helper();
  if (h.foreground() == window) return true;
  h.activate(window);
  for (int poll = 0; poll < 50; ++poll) {
    pause_ms(10);
    if (h.foreground() == window) {
      pause_ms(80);
      return true;
    }
  }
  return false;
}

// Up to 150 looks 10 ms apart while one of `keys` is held.
void wait_keys_released(const std::vector<KeySym>& keys) {
  for (int poll = 0; poll < 150 && helper().keys_held(keys); ++poll) pause_ms(10);
}

constexpr int kTakeWaitMs = 5000;

const std::vector<KeySym> kPasteModifiers = {XK_Super_L, XK_Super_R, XK_Alt_L,   XK_Alt_R,
                                             XK_Meta_L,  XK_Meta_R,  XK_Shift_L, XK_Shift_R};
const std::vector<KeySym> kCopyModifiers = {XK_Alt_L,     XK_Alt_R,     XK_Meta_L,  XK_Meta_R,
                                            XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R};

bool restore(const Snapshot& snapshot) {
  Helper& h = helper();
  if (!h.own(snapshot.empty ? nullptr : snapshot.content, false)) return false;
  h.own_sequence = h.sequence.load();
  return true;
}

// Up to `wait_ms`, 10 ms apart, until a window of the program that made
// `window` took data of our selections since `mark`.
bool wait_taken_by(Window window, std::uint64_t mark, int wait_ms) {
  Helper& h = helper();
  std::set<Window> others;
  for (int waited = 0;; waited += 10) {
    for (Window taker : h.taken_since(mark)) {
      if (taker == window || (!others.count(taker) && h.same_client(taker, window))) return true;
      others.insert(taker);
    }
    if (waited >= wait_ms) return false;
    pause_ms(10);
  }
}

// How `window` pastes, by its class.
tovel::PasteWay paste_way_of(Window window) {
  const auto [instance, klass] = helper().class_of(window);
  return tovel::paste_way(instance, klass);
}

bool send_paste_keys(tovel::PasteKeys keys) {
  switch (keys) {
    case tovel::PasteKeys::CtrlShiftV:
      return helper().send_chord({XK_Control_L, XK_Shift_L}, XK_v);
    case tovel::PasteKeys::ShiftInsert:
      return helper().send_chord({XK_Shift_L}, XK_Insert);
    case tovel::PasteKeys::CtrlV:
      break;
  }
  return helper().send_chord({XK_Control_L}, XK_v);
}

// The text goes on the clipboard, and also on PRIMARY for a terminal whose
// paste keys take that; then the window's own paste keys.
int paste_text(native_window target, const char* text, bool with_restore) {
  const Window window = static_cast<Window>(target);
  if (!text || window == None || !ready(!with_restore)) return 0;
  Helper& h = helper();
  if (!h.exists(window)) return 0;
  const tovel::PasteWay way = paste_way_of(window);
  Snapshot saved;
  if (with_restore && !h.take_snapshot(h.atoms.clipboard, saved)) return 0;
  // PRIMARY is what the user selected last, a text: it comes back as that
  // text (its owner's other targets, such as its host name, do not).
  std::optional<std::string> saved_primary;
  if (with_restore && way.from_primary) {
    std::string selected;
    if (h.read_text(XA_PRIMARY, kAnyTextCeiling, selected)) saved_primary = std::move(selected);
  }
  if (!bring_to_front(window)) return 0;
  if (write_text(text, false) != 1) return 0;
  const std::uint64_t written = h.sequence.load();
  h.own_sequence = written;
  std::shared_ptr<const Content> primary;
  if (way.from_primary && !h.own_primary(primary = text_content(text))) return 0;
  wait_keys_released(kPasteModifiers);
  if (h.foreground() != window || h.sequence.load() != written) return 0;
  const std::uint64_t mark = h.taken_mark();
  if (!send_paste_keys(way.keys)) return 0;
  if (with_restore) {
    // The target fetches the text from us once it handles the keystroke,
    // which a busy program may do seconds later: the user's clipboard goes
    // back after it took the text (and had the time to take another of its
    // forms), or after it never did, unless someone wrote meanwhile.
    wait_taken_by(window, mark, kTakeWaitMs);
    pause_ms(350);
    if (h.sequence.load() == written) restore(saved);
    if (primary) h.own_primary(saved_primary ? text_content(*saved_primary) : nullptr, primary);
  }
  return 1;
}

// Ctrl+C into `window`, which must be in front, and what it copied, with
// the clipboard put back after. Only for a program whose selection no other
// way reaches (copies_by_keystroke). `result` as native_copy_selection's.
char* copy_by_keystroke(Window window, int32_t& result) {
  Helper& h = helper();
  wait_keys_released(kCopyModifiers);
  if (h.foreground() != window || h.keys_held(kCopyModifiers)) return nullptr;

  const std::uint64_t before = h.sequence.load();
  Snapshot saved;
  if (!h.take_snapshot(h.atoms.clipboard, saved) || h.sequence.load() != before) {
    result = -2;
    return nullptr;
  }
  const std::uint64_t sent = h.sequence.load();
  if (!h.send_chord({XK_Control_L}, XK_c)) {
    result = -2;
    return nullptr;
  }
  bool changed = false;
  for (int poll = 0; poll < 80 && !changed; ++poll) {
    pause_ms(10);
    changed = h.sequence.load() != sent;
  }
  if (!changed) return nullptr;
  // The copying program may take the selection more than once; wait until
  // the number holds still for ten looks.
  std::uint64_t last = h.sequence.load();
  int run = 0;
  for (int poll = 0; poll < 70 && run < 10; ++poll) {
    pause_ms(10);
    const std::uint64_t now = h.sequence.load();
    run = now == last ? run + 1 : 0;
    last = now;
  }
  if (run < 10 || h.foreground() != window) {
    result = -2;
    return nullptr;
  }
  std::string text;
  const bool read = h.read_text(h.atoms.clipboard, kAnyTextCeiling, text);
  const std::uint64_t copied = h.sequence.load();
  if (copied == sent || !restore(saved)) {
    result = -2;
    return nullptr;
  }
  if (!read || text.empty()) return nullptr;
  char* out = duplicate(text);
  result = out ? 2 : -2;
  return out;
}

// A text read without a keystroke: status 3, or 0 when there is none.
char* selected_text(bool read, const std::string& text, int32_t& result) {
  if (!read || text.empty()) return nullptr;
  char* out = duplicate(text);
  result = out ? 3 : -2;
  return out;
}

// What the user selected in `window`, the program they came from (None: a
// native Wayland program's window, or none at all).
//
// The selection is PRIMARY, which the program took when the user selected:
// any client reads it without a keystroke. It counts as that window's
// selection only while that program holds it; one another program took
// since (or that no one holds) is not what the user means, and nothing is
// selected. A native Wayland program's selection is the compositor's
// primary selection: through its data-control protocol where it hands that
// over, else as its bridge holds it on the X side.
char* copy_selection(Window window, int32_t& result) {
  Helper& h = helper();
  std::string text;
  if (window != None) {
    // PRIMARY that a paste of ours left (this process's) is not theirs.
    const Window owner = h.owner_of(XA_PRIMARY);
    if (owner != h.own_window() && h.same_client(owner, window))
      return selected_text(h.read_text(XA_PRIMARY, kAnyTextCeiling, text), text, result);
    const auto [instance, klass] = h.class_of(window);
    if (tovel::copies_by_keystroke(instance, klass)) return copy_by_keystroke(window, result);
    return nullptr;
  }
  if (!tovel::wayland_session()) return nullptr;
  if (tovel::wayland_selection::hands_over_primary()) {
    const std::uint64_t primary = tovel::wayland_selection::current(WaylandWhich::Primary);
    return selected_text(primary != 0 && wayland_text(primary, kAnyTextCeiling, text, WaylandWhich::Primary), text,
                         result);
  }
  if (h.held_by_compositor(h.owner_of(XA_PRIMARY)))
    return selected_text(h.read_text(XA_PRIMARY, kAnyTextCeiling, text), text, result);
  return nullptr;
}

}  // namespace

extern "C" {

int native_set_text(const char* text) { return write_text(text, false); }
int native_set_text_own(const char* text) { return write_text(text, true); }

int native_set_image_own(const uint8_t* png, size_t png_len, const uint8_t* rgba, uint32_t width,
                         uint32_t height) {
  return write_image(png, png_len, rgba, width, height, true);
}

int native_write_dib(const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (!rgba || width == 0 || height == 0 || std::uint64_t{width} * height * 4 > 0xFFFFFFFFull) return 0;
  if (!ready(true)) return 0;
  Helper& h = helper();
  auto content = std::make_shared<Content>();
  (*content)[h.atoms.bmp] = {h.atoms.bmp, 8, share(bmp_of(rgba, width, height, true))};
  // Browsers and most X11 programs paste only a PNG. It is encoded as the
  // history turns a bitmap into a PNG, so the history records the same file
  // it did from the bitmap alone; one it could not read is left out, and the
  // history then takes the bitmap as before.
  tovel::RgbaImage opaque{width, height, std::vector<std::uint8_t>(rgba, rgba + std::size_t{width} * height * 4)};
  for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  std::string png;
  if (!tovel::encode_png(opaque, png) && png.size() <= NATIVE_PNG_LIMIT)
    (*content)[h.atoms.png] = {h.atoms.png, 8, share(std::move(png))};
  return h.own(content, false) ? 1 : 0;
}

char* native_read_text(void) {
  if (!ready()) return nullptr;
  std::string text;
  if (!helper().read_text(helper().atoms.clipboard, NATIVE_TEXT_LIMIT, text)) return nullptr;
  return duplicate(text);
}

char* native_read_text_any(void) {
  if (!ready()) return nullptr;
  std::string text;
  if (!helper().read_text(helper().atoms.clipboard, kAnyTextCeiling, text)) return nullptr;
  return duplicate(text);
}

uint8_t* native_read_image(size_t* out_size, uint32_t* out_kind) {
  if (!out_size || !out_kind) return nullptr;
  *out_size = 0;
  *out_kind = 0;
  if (!ready()) return nullptr;
  Helper& h = helper();
  std::shared_ptr<const std::string> bytes;
  std::uint32_t kind = 0;
  if (const std::uint64_t selection = h.wayland_newest.load()) {
    std::string image;
    if (!wayland_image(selection, image, kind)) return nullptr;
    bytes = share(std::move(image));
  } else {
    std::vector<Atom> targets;
    if (!h.read_targets(h.atoms.clipboard, targets)) return nullptr;
    const auto offered = [&](Atom target) {
      return std::find(targets.begin(), targets.end(), target) != targets.end();
    };
    Item item;
    if (offered(h.atoms.png)) {
      // The PNG wins the choice even when it then turns out too big.
      if (h.read_target(h.atoms.clipboard, h.atoms.png, NATIVE_PNG_LIMIT, item) != Got::Data) return nullptr;
      kind = NATIVE_IMAGE_PNG;
    } else {
      for (const Atom bmp : {h.atoms.bmp, h.atoms.x_bmp, h.atoms.ms_bmp}) {
        if (!offered(bmp)) continue;
        if (h.read_target(h.atoms.clipboard, bmp, NATIVE_DIB_LIMIT + 14, item) != Got::Data) return nullptr;
        kind = NATIVE_IMAGE_DIB;
        break;
      }
    }
    if (kind == 0) return nullptr;
    bytes = item.bytes;
  }
  // A BMP file is the bitmap behind a 14-byte file header.
  const std::size_t skip = kind == NATIVE_IMAGE_DIB && bytes->size() >= 14 && bytes->compare(0, 2, "BM") == 0 ? 14 : 0;
  const std::size_t size = bytes->size() - skip;
  if (size == 0 || (kind == NATIVE_IMAGE_DIB && size > NATIVE_DIB_LIMIT)) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(size));
  if (!out) return nullptr;
  std::memcpy(out, bytes->data() + skip, size);
  *out_size = size;
  *out_kind = kind;
  return out;
}

char* native_clipboard_source_app(int include_images) {
  if (!ready()) return nullptr;
  const std::optional<std::string> name = helper().source_app(include_images != 0);
  if (!name || name->size() > NATIVE_TEXT_LIMIT) return nullptr;
  return duplicate(*name);
}

uint64_t native_clipboard_sequence(void) { return helper().start() ? helper().sequence.load() : 0; }
uint64_t native_own_write_sequence(void) { return helper().own_sequence.load(); }
void native_free(void* pointer) { std::free(pointer); }

int native_paste_text_plain(native_window window, const char* text) { return paste_text(window, text, false); }
int native_paste_text_restore(native_window window, const char* text) { return paste_text(window, text, true); }

int native_paste_image(native_window target, const uint8_t* png, size_t png_len, const uint8_t* rgba,
                       uint32_t width, uint32_t height) {
  const Window window = static_cast<Window>(target);
  if (window == None || !ready(true)) return 0;
  Helper& h = helper();
  // A terminal takes text alone; the caller copies the picture instead.
  if (!h.exists(window) || paste_way_of(window).terminal || !bring_to_front(window)) return 0;
  if (write_image(png, png_len, rgba, width, height, true) != 1) return 0;
  const std::uint64_t written = h.sequence.load();
  h.own_sequence = written;
  wait_keys_released(kPasteModifiers);
  if (h.foreground() != window || h.sequence.load() != written) return 0;
  return send_paste_keys(tovel::PasteKeys::CtrlV) ? 1 : 0;
}

char* native_copy_selection(native_window target, int32_t* status) {
  int32_t ignored = 0;
  int32_t& result = status ? *status : ignored;
  result = 0;
  if (!ready()) {
    result = -2;
    return nullptr;
  }
  return copy_selection(static_cast<Window>(target), result);
}

void native_install_foreground_hook(void) {
  Helper& h = helper();
  h.set_main_thread();
  h.start();
}

native_window native_foreground_window(void) {
  if (!helper().start()) return 0;
  return static_cast<native_window>(helper().foreground());
}

// The last window of another program while it still belongs to the same
// process; with `stayed`, only when the front went nowhere unknown since.
static native_window recorded_window(Helper& h, bool stayed) {
  Window recorded = None;
  pid_t pid = 0;
  {
    std::shared_lock hold(h.foreground_mutex);
    if (stayed && h.left_recorded) return 0;
    recorded = h.recorded;
    pid = h.recorded_pid;
  }
  if (recorded == None || !h.exists(recorded) || h.pid_of(recorded) != pid) return 0;
  return static_cast<native_window>(recorded);
}

native_window native_target_window(int own_focused) {
  Helper& h = helper();
  if (!h.start()) return 0;
  const Window front = h.foreground();
  if (own_focused != 0) return static_cast<native_window>(front);
  if (front != None && !h.is_own(front)) return static_cast<native_window>(front);
  return recorded_window(h, false);
}

native_window native_came_from(void) {
  Helper& h = helper();
  if (!h.start()) return 0;
  const Window front = h.foreground();
  if (front != None && !h.is_own(front)) return static_cast<native_window>(front);
  return recorded_window(h, true);
}

int64_t native_foreground_changes(void) {
  Helper& h = helper();
  std::shared_lock hold(h.foreground_mutex);
  return h.changes;
}

native_window native_restore_foreground(void) {
  Helper& h = helper();
  if (!h.start()) return 0;
  const Window front = h.foreground();
  if (front == None) return 0;
  if (!h.is_own(front)) return static_cast<native_window>(front);
  const native_window recorded = recorded_window(h, false);
  if (recorded != 0) h.activate(static_cast<Window>(recorded));
  return recorded;
}

int native_clipboard_listener(native_window, int on) {
  Helper& h = helper();
  if (!h.start()) return on ? 0 : 1;
  h.listener = on != 0;
  return 1;
}

void native_keyboard_hook(int on) {
  Helper& h = helper();
  if (!h.start()) return;
  h.post([&h, on] { h.switch_hook(on != 0); });
}

}  // extern "C"
