// The helper for tests: one clipboard in memory that tests fill as another
// program would, a foreground window they set, and a log of the keystrokes
// the host typed. Keystrokes reach nobody; a paste only leaves its text on
// the clipboard, as the real one does until it restores.
#include "platform/native_helper.h"

#include "core/image.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using tovel::headless::FakeClip;
using tovel::headless::SentKeys;

// All state of the fake lives here, and the functions that read or change it lock `mutex` first.
// That mutex is not recursive, so put, log_keys and bring_to_front, which lock it themselves, must
// be called with it released.
struct FakeNative {
  std::mutex mutex;
  FakeClip clip;
  // Kept apart from `clip` because a clip with neither text nor image still counts as put there:
  // native_set_clipboard clears this flag whatever the clip holds.
  bool empty = true;
  std::uint64_t sequence = 0;
  // The value `sequence` had right after the last write made with `own` set, or 0 if there was
  // none since the reset.
  std::uint64_t own_sequence = 0;
  bool listener = false;
  bool hook = false;
  native_window foreground = 0;
  bool foreground_own = false;
  // The last window set by native_set_foreground that was neither zero nor the host's own.
  // bring_to_front leaves it alone.
  native_window recorded = 0;
  bool left_recorded = false;  // the front went to a window the X server does not know since
  bool ignore_activation = false;
  std::int64_t changes = 0;
  std::optional<std::string> selection;
  int selection_reads = 0;
  std::vector<SentKeys> sent;
};

// Created on first use and never deleted, so the reference stays valid even for calls made while
// the program shuts down.
FakeNative& native_fake() {
  static FakeNative* instance = new FakeNative;
  return *instance;
}

// Uses malloc because native_free hands the pointer to free. The extra byte carries the
// terminating zero; the result is null when the allocation fails.
char* duplicate(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Puts `clip` on the clipboard and tells the listener, outside the lock.
void put(const FakeClip& clip, bool empty, bool own) {
  bool notify = false;
  {
    FakeNative& f = native_fake();
    // The inner block ends the lock before clipboard_changed runs; a listener that read the
    // clipboard from there would otherwise wait on a mutex its own thread holds.
    std::lock_guard hold(f.mutex);
    f.clip = clip;
    f.empty = empty;
    ++f.sequence;
    // Runs after the increment, so an own write that takes the sequence from 4 to 5 records 5. A
    // foreign write then makes it 6 and leaves 5 here, which is how the two are told apart.
    if (own) f.own_sequence = f.sequence;
    notify = f.listener;
  }
  if (notify) clipboard_changed();
}

FakeClip ours() {
  FakeClip clip;
  clip.source = "tovel";
  return clip;
}

// `own` only decides whether own_sequence moves; the source is the same either way. An empty
// string is still written and counted, although the text readers return null for it.
int write_text(const char* text, bool own) {
  if (!text) return 0;
  FakeClip clip = ours();
  clip.text = std::string(text);
  put(clip, false, own);
  return 1;
}

// Brings `window` to the front as the real helper does, when it exists.
bool bring_to_front(native_window window) {
  if (window == 0) return false;
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  // With activation ignored the front stays as it is, so this succeeds only if `window` is already
  // there and is not marked as own.
  if (f.ignore_activation) return f.foreground == window && !f.foreground_own;
  f.foreground = window;
  f.foreground_own = false;
  return true;
}

void log_keys(native_window window, const char* keys) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  f.sent.push_back({window, keys});
}

}  // namespace

extern "C" {

int native_set_text(const char* text) { return write_text(text, false); }
int native_set_text_own(const char* text) { return write_text(text, true); }

int native_set_image_own(const uint8_t* png, size_t png_len, const uint8_t* rgba, uint32_t width,
                         uint32_t height) {
  // `rgba` must be present but is not stored: only the PNG goes on the clipboard.
  if (!png || !rgba || png_len == 0 || width == 0 || height == 0) return 0;
  FakeClip clip = ours();
  clip.png = std::string(reinterpret_cast<const char*>(png), png_len);
  put(clip, false, true);
  return 1;
}

int native_write_dib(const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (!rgba || width == 0 || height == 0) return 0;
  FakeClip clip = ours();
  // Widening `width` first keeps the product out of 32-bit arithmetic, where 40000 x 40000 x 4
  // would wrap. The caller must supply that many bytes.
  clip.dib = std::string(reinterpret_cast<const char*>(rgba), std::size_t{width} * height * 4);
  // The PNG beside it, as the X11 helper offers one.
  tovel::RgbaImage opaque{width, height, std::vector<std::uint8_t>(clip.dib->begin(), clip.dib->end())};
  // Alpha is every fourth byte from index 3, so two pixels change bytes 3 and 7. Only the copy for
  // the PNG turns opaque; `clip.dib` keeps its alpha.
  for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  std::string png;
  // A false result means the encoding worked. Otherwise the clip goes out with the DIB alone and
  // the call still returns 1.
  if (!tovel::encode_png(opaque, png)) clip.png = std::move(png);
  put(clip, false, false);
  return 1;
}

char* native_read_text(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  if (f.empty || !f.clip.text) return nullptr;
  // Text ends at the first zero byte, so "ab\0cd" reads as "ab". Without one, find gives npos and
  // substr keeps the whole text. The limit below applies to what is left.
  const std::string text = f.clip.text->substr(0, f.clip.text->find('\0'));
  if (text.empty() || text.size() > NATIVE_TEXT_LIMIT) return nullptr;
  return duplicate(text);
}

// Reads like native_read_text but without the size limit, so text refused there for its length
// comes back here.
char* native_read_text_any(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  if (f.empty || !f.clip.text) return nullptr;
  const std::string text = f.clip.text->substr(0, f.clip.text->find('\0'));
  return text.empty() ? nullptr : duplicate(text);
}

uint8_t* native_read_image(size_t* out_size, uint32_t* out_kind) {
  if (!out_size || !out_kind) return nullptr;
  *out_size = 0;
  *out_kind = 0;
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  if (f.empty) return nullptr;
  const std::string* bytes = nullptr;
  std::uint32_t kind = 0;
  // The PNG wins when both forms are present. One over its limit ends the read with null instead
  // of falling back to the DIB.
  if (f.clip.png) {
    if (f.clip.png->size() > NATIVE_PNG_LIMIT) return nullptr;
    bytes = &*f.clip.png;
    kind = NATIVE_IMAGE_PNG;
  } else if (f.clip.dib) {
    if (f.clip.dib->size() > NATIVE_DIB_LIMIT) return nullptr;
    bytes = &*f.clip.dib;
    kind = NATIVE_IMAGE_DIB;
  }
  if (!bytes || bytes->empty()) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(bytes->size()));
  if (!out) return nullptr;
  // `bytes` points into the shared clip, so the copy has to happen while the lock is held.
  std::memcpy(out, bytes->data(), bytes->size());
  *out_size = bytes->size();
  *out_kind = kind;
  return out;
}

char* native_clipboard_source_app(int include_images) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  if (f.empty || f.clip.files || f.clip.secret || f.clip.source.empty()) return nullptr;
  const bool has_text = f.clip.text.has_value();
  const bool has_image = include_images != 0 && (f.clip.png || f.clip.dib);
  if (!has_text && !has_image) return nullptr;
  // An unnamed source gives an empty string, not null: null means there is nothing to take,
  // including an image-only clip when `include_images` is 0.
  return duplicate(f.clip.unnamed ? std::string() : f.clip.source);
}

uint64_t native_clipboard_sequence(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.sequence;
}

uint64_t native_own_write_sequence(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.own_sequence;
}

void native_free(void* pointer) { std::free(pointer); }

// Saves the clip before overwriting it. With `restore`, a sequence of 7 becomes 8 for the text and
// 9 for the old clip, and both count as own writes, so own_sequence ends at 9. A listener is told
// twice.
static int paste_text(native_window window, const char* text, bool restore) {
  if (!text || !bring_to_front(window)) return 0;
  FakeNative& f = native_fake();
  FakeClip saved;
  bool saved_empty = true;
  {
    std::lock_guard hold(f.mutex);
    saved = f.clip;
    saved_empty = f.empty;
  }
  write_text(text, true);
  log_keys(window, "ctrl+v");
  // Passing `saved_empty` back makes a clipboard that was empty read as empty again.
  if (restore) put(saved, saved_empty, true);
  return 1;
}

int native_paste_text_plain(native_window window, const char* text) { return paste_text(window, text, false); }
int native_paste_text_restore(native_window window, const char* text) { return paste_text(window, text, true); }

int native_paste_image(native_window window, const uint8_t* png, size_t png_len, const uint8_t* rgba,
                       uint32_t width, uint32_t height) {
  if (!bring_to_front(window)) return 0;
  if (native_set_image_own(png, png_len, rgba, width, height) != 1) return 0;
  // Logged only once the image is on the clipboard, so a refused image leaves no keystroke in the
  // log.
  log_keys(window, "ctrl+v");
  return 1;
}

// The selection is read as the X server hands it over: no keystroke, and
// the clipboard untouched.
char* native_copy_selection(native_window window, int32_t* status) {
  if (status) *status = 0;
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  // Counted before the checks, so attempts that return null count too.
  ++f.selection_reads;
  if (window == 0 || !f.selection || f.selection->empty()) return nullptr;
  if (status) *status = 3;
  return duplicate(*f.selection);
}

void native_install_foreground_hook(void) {}

native_window native_foreground_window(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.foreground;
}

native_window native_target_window(int own_focused) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  // With `own_focused` set the front window is returned even if it is zero or the host's own.
  if (own_focused != 0 || (f.foreground != 0 && !f.foreground_own)) return f.foreground;
  return f.recorded;
}

int64_t native_foreground_changes(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.changes;
}

native_window native_came_from(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  if (f.foreground != 0 && !f.foreground_own) return f.foreground;
  // Unlike native_target_window, this gives 0 once the front has gone to window 0, until a foreign
  // window is set again.
  return f.left_recorded ? 0 : f.recorded;
}

native_window native_restore_foreground(void) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  if (f.foreground == 0) return 0;
  if (!f.foreground_own) return f.foreground;
  // Reached only when the host's own window is in front; with no recorded window, or activation
  // ignored, the front stays put.
  if (f.recorded == 0 || f.ignore_activation) return 0;
  f.foreground = f.recorded;
  f.foreground_own = false;
  return f.foreground;
}

int native_clipboard_listener(native_window, int on) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  f.listener = on != 0;
  return 1;
}

void native_keyboard_hook(int on) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  f.hook = on != 0;
}

}  // extern "C"

namespace tovel::headless {

void native_reset() {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  f.clip = FakeClip{};
  f.empty = true;
  f.own_sequence = 0;
  f.listener = false;
  f.hook = false;
  f.foreground = 0;
  f.foreground_own = false;
  f.recorded = 0;
  f.left_recorded = false;
  f.ignore_activation = false;
  f.changes = 0;
  f.selection.reset();
  f.selection_reads = 0;
  f.sent.clear();
  // The sequence keeps counting, as the system's does across the tests.
}

void native_set_clipboard(const FakeClip& clip) { put(clip, false, false); }

FakeClip native_clipboard() {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.empty ? FakeClip{} : f.clip;
}

bool native_listener_on() {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.listener;
}

bool native_hook_on() {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.hook;
}

// Setting foreign window 5 and then own window 9 leaves 5 recorded, so native_came_from returns 5.
// Setting 0 next keeps 5 recorded but makes native_came_from return 0. Setting the same foreign
// window twice counts as two changes.
void native_set_foreground(native_window window, bool own) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  f.foreground = window;
  f.foreground_own = own;
  if (window != 0 && !own) {
    ++f.changes;
    f.recorded = window;
    f.left_recorded = false;
  } else if (window == 0) {
    f.left_recorded = true;
  }
}

void native_ignore_activation(bool ignore) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  f.ignore_activation = ignore;
}

void native_set_selection(std::optional<std::string> text) {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  f.selection = std::move(text);
}

// The key press is reported before the copy lands: with the sequence at 4, copy_key_pressed gets 4
// and the put then makes it 5. The copy happens even with the hook off, and both calls run outside
// the lock.
void native_press_copy(uint64_t tick_ms, const std::optional<FakeClip>& copies) {
  bool report = false;
  native_window window = 0;
  std::uint64_t sequence = 0;
  {
    FakeNative& f = native_fake();
    std::lock_guard hold(f.mutex);
    report = f.hook;
    window = f.foreground;
    sequence = f.sequence;
  }
  if (report) copy_key_pressed(tick_ms, window, sequence);
  if (copies) put(*copies, false, false);
}

int native_selection_reads() {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.selection_reads;
}

// Returns a copy; the log itself keeps growing until native_reset clears it.
std::vector<SentKeys> native_sent_keys() {
  FakeNative& f = native_fake();
  std::lock_guard hold(f.mutex);
  return f.sent;
}

}  // namespace tovel::headless
