// The application runtime: the portable face of the desktop shell.
//
// Everything above this header is platform-neutral. The runtime keeps the
// managed states, the three hooks (setup, window events, commands) and the
// window configuration; the actual windows, event loop and bridge live in a
// shell backend (platform/shell_gtk.cpp or platform/shell_headless.cpp) that
// is chosen at link time.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tovel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// One configured window. The shell creates windows from these entries.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // page path with its query, relative to the origin
  std::string title = "Tovel";
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0 and 0: no minimum size
  int min_height = 0;
  bool resizable = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool in_taskbar = true;
  bool visible = true;
  bool focused = true;
  // Whether the window manager may give it the keyboard, on a click or
  // when it is shown (set_window_focusable changes it later).
  bool focusable = true;
  // Placed and dragged by the program alone. A Wayland compositor's X
  // window manager may place every window it manages itself (sway centres
  // each one and refuses every move), so on a Wayland session such a
  // window is one it does not manage: shown where it asks, above the
  // managed ones.
  bool placed_by_program = false;
  bool accepts_drops = false;
  bool create_at_start = false;
  // Drawn through the engine's compositor. A page with translucent parts
  // needs it: without it every repaint is laid over what the window showed
  // before, so that shadows darken and what moved, shrank or went stays.
  bool composited = false;
  // Runs its page in a web process of its own, which ends with the window,
  // and what the page touched of the engine goes with it. The other windows
  // share one.
  bool own_process = false;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  std::string content_policy;
  bool automation = false;  // let WebKit automation (WebDriver) drive the windows
};

// A command call from a page, as the bridge hands it over. `reply` must be
// called exactly once, from any thread.
struct Invocation {
  std::string name;
  std::optional<json> body;  // absent when the page sent a raw byte payload
  std::string window;        // label of the calling window, taken from the web view
  std::function<void(bool ok, json value)> reply;
};

enum class WindowEventKind {
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  Focused,
  ScaleChanged,
  DragEnter,
  DragOver,
  DragDrop,
  DragLeave,
  ThemeChanged,
  // The window's page crashed too often in a short time and was left empty
  // (see window_page_lost).
  PageLost,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  bool focused = false;        // Focused: gained (true) or lost (false)
  int x = 0, y = 0;            // Moved, drag positions: physical pixels
  int width = 0, height = 0;   // Resized: physical pixels
  double scale = 1.0;          // ScaleChanged
  std::vector<std::string> paths;  // DragEnter, DragDrop
};

class App;

using SetupHook = std::function<std::optional<std::string>(App&)>;  // error text stops start-up
using WindowEventHook = std::function<void(App&, const std::string& label, const WindowEvent&)>;
using CommandHook = std::function<bool(App&, Invocation&)>;          // false: unknown name
// What one text through the bridge asks for: a command call, or an event to
// every window with its payload as compact JSON text.
struct PageCommandMessage {
  std::string name;
  std::optional<json> body;  // absent when the page sent a raw byte payload
};
struct PageEventMessage {
  std::string event;
  std::string payload_text;
};

// Reads the envelope a page sends, {"cmd": name, "args": {...}} or
// {"emit": event, "payload": ...}, with the strict JSON reader: nesting
// beyond its depth limit and a key repeated in any object are refused, so
// that no text can crash the host or pass one name to a check and another to
// the dispatch. Gives the reply text when the envelope cannot be read.
std::variant<PageCommandMessage, PageEventMessage, std::string> read_page_message(std::string_view text);

// A host listener of an event that a page sent to every window; it gets the
// payload as the JSON text the page sent.
using PageEventListener = std::function<void(App&, const std::string& payload_text)>;

// Stops the process with a fixed text: for broken internal invariants only.
[[noreturn]] void fatal(std::string_view text);

// The application handle. One per process in the program; tests make their own.
class App {
 public:
  explicit App(AppConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }
  AppConfig& mutable_config() { return config_; }  // only before the loop runs

  // Managed states, one per type, constructed in place. A second
  // registration of the same type is fatal.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *value;
    manage_erased(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)), typeid(T).name());
    return ref;
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_erased(std::type_index(typeid(T))));
  }
  template <class T>
  T& state() const {
    T* found = try_state<T>();
    if (!found) fatal(std::string("managed state not registered: ") + typeid(T).name());
    return *found;
  }

  void set_setup_hook(SetupHook hook);
  void set_window_event_hook(WindowEventHook hook);
  void set_command_hook(CommandHook hook);
  // Listeners run on the main thread, in the order they were added.
  void listen_page_event(std::string event, PageEventListener listener);

  // Called by the shell backend.
  std::optional<std::string> run_setup();
  void deliver_window_event(const std::string& label, const WindowEvent& event);
  void deliver_command(Invocation call);  // answers "Command {} not found" itself
  // A page's event to every window: relayed to every page, then handed to the
  // host's listeners of that event.
  void deliver_page_event(const std::string& event, const std::string& payload_text);

 private:
  void manage_erased(std::type_index type, std::shared_ptr<void> value, const char* name);
  void* find_erased(std::type_index type) const;

  AppConfig config_;
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  SetupHook setup_;
  WindowEventHook window_event_;
  CommandHook command_;
  std::mutex listeners_mutex_;
  std::vector<std::pair<std::string, PageEventListener>> page_listeners_;
  bool setup_done_ = false;
};

// ---- Shell services, usable from any thread unless noted ----

// Runs the event loop until an exit is requested; returns the exit status.
// Before the loop runs the shell creates the windows marked create_at_start,
// then calls the setup hook on the main thread.
int run_app(App& app);

bool on_main_thread();
// Queues work for the main thread.
void post_main(std::function<void()> work);
// Runs work on the main thread and waits for it; runs it at once when
// already there. Never call it while holding a lock the main thread may take.
void run_on_main(std::function<void()> work);

// Asks the event loop to end with `status`.
void request_exit(int status);

// Joins `thread`. On the main thread it goes on running the work that other
// threads queue for the main thread until `thread` has ended, so that a
// thread waiting on the main thread can finish: how the long-lived threads
// are joined at quit, after the event loop has stopped.
void join_serving_main(std::thread& thread);

// Events to every window, or to the window with `label` (nothing when absent).
void emit_all(std::string_view event, const json& payload);
void emit_to(std::string_view label, std::string_view event, const json& payload);

// Windows. Creation returns an error text on failure. Called on the main
// thread the changes are done on return; from elsewhere they are queued.
std::optional<std::string> create_window(const WindowConfig& config);
bool window_exists(std::string_view label);
std::vector<std::string> window_labels();
void show_window(std::string_view label);
void hide_window(std::string_view label);
void focus_window(std::string_view label);
void destroy_window(std::string_view label);
void set_window_title(std::string_view label, std::string_view title);
bool window_visible(std::string_view label);

// A page whose web process dies is loaded again in a new one, every time,
// unless its crashes came close together: it is then left empty, and its
// window says PageLost, until it is loaded again by the call below (called
// on the main thread it is done on return; from elsewhere it is queued).
bool window_page_lost(std::string_view label);
bool any_page_lost();
// Loads every page that was left empty again, with its crashes forgotten.
void load_lost_pages_again();

// Runs `work` on the main thread after `delay`. Returns an id for cancel_timer.
// In the headless shell, time moves only when a test advances it.
std::uint64_t timer_after(std::chrono::milliseconds delay, std::function<void()> work);
void cancel_timer(std::uint64_t id);

// The user's roaming application-data folder ($XDG_DATA_HOME, else
// ~/.local/share); absent when neither can be found.
std::optional<std::filesystem::path> roaming_data_dir();
// The data folder: roaming_data_dir() joined with the identifier.
std::optional<std::filesystem::path> app_data_dir(const App& app);

}  // namespace tovel
