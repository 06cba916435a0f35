/* The clipboard and keyboard helper: everything the host needs from the
 * desktop's clipboard, keyboard and foreground window, behind a plain C
 * interface.
 *
 * On X11 the clipboard is the CLIPBOARD selection. Its owner is another
 * program, so every read is a conversation with that program; each one is
 * bounded by a time-out, so an owner that never answers costs at most that.
 * Reads never run on the main thread (they return nothing there at once):
 * the owner may be one of our own GTK windows, which only the main thread
 * can serve.
 *
 * Conventions: booleans are int 1 (success) or 0; strings are NUL-terminated
 * UTF-8; every buffer the helper returns is malloc'd and must be released
 * with native_free; a null result means nothing. A window is an X window id,
 * 0 for none.
 *
 * The sequence number counts clipboard changes (XFixes selection events) from
 * 0 at start; writes that the host marks as its own record the number they
 * produced, so the history can recognise them.
 */
#ifndef TOVEL_PLATFORM_NATIVE_HELPER_H
#define TOVEL_PLATFORM_NATIVE_HELPER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t native_window;

/* Bounds of one clipboard read: the history's text, a PNG, a bitmap. */
#define NATIVE_TEXT_LIMIT 65536u
#define NATIVE_PNG_LIMIT 15728640u
#define NATIVE_DIB_LIMIT 33554432u

/* What native_read_image hands back. */
#define NATIVE_IMAGE_PNG 1u
#define NATIVE_IMAGE_DIB 2u

/* ---- Writes ---- */

/* Puts `text` on the clipboard; the _own form records the write as ours. */
int native_set_text(const char* text);
int native_set_text_own(const char* text);
/* Puts an image on the clipboard as PNG and as a bitmap, recorded as ours.
 * `rgba` holds width * height 8-bit RGBA pixels, rows top to bottom. */
int native_set_image_own(const uint8_t* png, size_t png_len, const uint8_t* rgba, uint32_t width,
                         uint32_t height);
/* An opaque image (alpha forced to 255), offered as a bitmap and as PNG,
 * never recorded as ours. */
int native_write_dib(const uint8_t* rgba, uint32_t width, uint32_t height);

/* ---- Reads ---- */

/* The clipboard text, 1 to NATIVE_TEXT_LIMIT bytes; null when longer. */
char* native_read_text(void);
/* The clipboard text without that bound. */
char* native_read_text_any(void);
/* The clipboard image: PNG bytes (kind 1, at most NATIVE_PNG_LIMIT) when a
 * PNG is offered, else a device-independent bitmap (kind 2, at most
 * NATIVE_DIB_LIMIT), the BMP file header taken off. */
uint8_t* native_read_image(size_t* out_size, uint32_t* out_kind);
/* The executable file name of the program that owns the clipboard; an
 * empty string when the content may enter the history but its owner cannot
 * be named (a tool that forked and whose first process is gone); null when
 * the content may not enter the history: no text (and no image unless
 * `include_images`), a file list, a password manager's secret, or content
 * that cannot be looked at. */
char* native_clipboard_source_app(int include_images);
uint64_t native_clipboard_sequence(void);
uint64_t native_own_write_sequence(void);
void native_free(void* pointer);

/* ---- Paste and copy in another program ---- */

/* Brings `window` to the front, puts `text` on the clipboard and types the
 * keys its program pastes with: Ctrl+V, or a terminal's own (Ctrl+Shift+V;
 * Shift+Insert in xterm and its kin, which paste PRIMARY, so PRIMARY then
 * holds the text too). The _restore form saves the clipboard (and PRIMARY,
 * where it was taken) first and puts them back 350 ms after the keystroke
 * unless another program wrote meanwhile. */
int native_paste_text_plain(native_window window, const char* text);
int native_paste_text_restore(native_window window, const char* text);
/* Fails for a terminal, which takes no picture. */
int native_paste_image(native_window window, const uint8_t* png, size_t png_len, const uint8_t* rgba,
                       uint32_t width, uint32_t height);
/* The text the user selected in `window`, the window they came from (0: a
 * native Wayland program's, or none): the PRIMARY selection while that
 * window's program holds it, or the compositor's primary selection, read
 * without a keystroke. Only a program whose selection cannot be read so
 * (one run by Wine) is sent Ctrl+C, when in front, and the clipboard is put
 * back after; never a terminal. `status`: 3 text read, 2 text copied by the
 * keystroke, 0 nothing selected, -2 failure. */
char* native_copy_selection(native_window window, int32_t* status);

/* ---- Foreground window ---- */

/* Starts the helper; called once on the main thread before anything else. */
void native_install_foreground_hook(void);
native_window native_foreground_window(void);
/* Where a paste should go: the window in front, or when one of ours is in
 * front (and `own_focused` is 0) the last window of another program. */
native_window native_target_window(int own_focused);
/* The window of another program the user was in last: the one in front, or
 * when one of ours is in front the last window of another program, provided
 * the front went to no window the X server does not know (as a native
 * Wayland program's) in between; else 0. */
native_window native_came_from(void);
/* How many times the front moved to a window of another program. */
int64_t native_foreground_changes(void);
/* Gives the front back to the last window of another program. */
native_window native_restore_foreground(void);

/* ---- Listeners (main thread) ---- */

/* Calls clipboard_changed on every change while on. X11 has one listener
 * for the whole process, so `window` only names the window that asks. */
int native_clipboard_listener(native_window window, int on);
/* Calls copy_key_pressed for every physical Ctrl+C while on. */
void native_keyboard_hook(int on);

/* ---- Callbacks, defined by the host ----
 * Called on the helper's own thread; both must return at once. */
void clipboard_changed(void);
void copy_key_pressed(uint64_t tick_ms, native_window window, uint64_t sequence);

#ifdef __cplusplus
}  /* extern "C" */

#include <optional>
#include <string>
#include <vector>

namespace tovel::headless {

/* The in-memory clipboard of the test backend. */
struct FakeClip {
  std::optional<std::string> text;
  std::optional<std::string> png;
  std::optional<std::string> dib;
  std::string source = "editor";  /* the owner's executable name; empty: unreadable */
  bool unnamed = false;           /* an owner that cannot be named */
  bool files = false;             /* a file list */
  bool secret = false;            /* the password manager's hint */
};

/* Empties the clipboard, the foreground record and every switch. */
void native_reset();
/* Another program puts `clip` on the clipboard: the sequence moves on and a
 * listener is told. */
void native_set_clipboard(const FakeClip& clip);
FakeClip native_clipboard();
bool native_listener_on();
bool native_hook_on();
/* The window in front and whether it is one of ours; 0 (not ours) is a
 * window the X server does not know, as a native Wayland program's. */
void native_set_foreground(native_window window, bool own);
/* A window manager that ignores requests to bring a window to the front. */
void native_ignore_activation(bool ignore);
/* What the program the user came from holds selected. */
void native_set_selection(std::optional<std::string> text);
/* How many times the host read the selection. */
int native_selection_reads();
/* A physical Ctrl+C: the hook (when on) reports it with the window in front
 * and the current sequence. `copies` puts `clip` on the clipboard after the
 * report, as the program in front would. */
void native_press_copy(uint64_t tick_ms, const std::optional<FakeClip>& copies);
/* The window keystrokes went to, and the keys ("ctrl+v"), in order. */
struct SentKeys {
  native_window window;
  std::string keys;
};
std::vector<SentKeys> native_sent_keys();

}  // namespace tovel::headless
#endif

#endif  /* TOVEL_PLATFORM_NATIVE_HELPER_H */
