// The clipboard and keyboard helper against a real X server (run under
// Xvfb): xclip and the test's own small clients play the other programs.
// GoogleTest goes first: the X headers define None, Bool and Status as macros.
#include <gtest/gtest.h>

#include "core/image.hpp"
#include "platform/native_helper.h"
#include "platform/x11_clients.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

std::atomic<int> changes{0};
std::atomic<int> copy_presses{0};

}  // namespace

extern "C" void clipboard_changed(void) { ++changes; }
extern "C" void copy_key_pressed(uint64_t, native_window, uint64_t) { ++copy_presses; }

namespace tovel::x11_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads run off the main thread, as the program's do.
template <class F>
auto off_main(F work) {
  return std::async(std::launch::async, work).get();
}

std::optional<std::string> take(char* text) {
  if (!text) return std::nullopt;
  std::string out = text;
  native_free(text);
  return out;
}

// Waits until the helper has counted `count` changes more than `before`. The
// ceiling is far above what a loaded machine takes: xclip copying a large
// image beside a dozen other tests took over 3 s.
bool changed_since(std::uint64_t before, std::uint64_t count = 1) {
  for (int i = 0; i < 2000; ++i) {
    if (native_clipboard_sequence() >= before + count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// xclip in the foreground (put in the background here): by default it forks
// after it connected, and the process that the X server names is then gone,
// so the clip would have no source program.
void xclip_in(const std::string& bytes, const std::string& target = "UTF8_STRING") {
  const std::uint64_t before = native_clipboard_sequence();
  const std::string file = "/tmp/tovel-xclip-" + std::to_string(::getpid());
  std::ofstream(file, std::ios::binary) << bytes;
  run("xclip -quiet -selection clipboard -t " + target + " -i " + file + " >/dev/null 2>&1 &");
  // xclip has read the whole file once it owns the clipboard.
  const bool owned = changed_since(before);
  std::remove(file.c_str());
  ASSERT_TRUE(owned);
}

class Helper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { native_install_foreground_hook(); }
};

TEST_F(Helper, TextFromAnotherProgramIsCountedReadAndNamed) {
  ASSERT_EQ(native_clipboard_listener(0, 1), 1);
  const int seen = changes.load();
  xclip_in("from xclip");
  EXPECT_GT(changes.load(), seen) << "the listener is told";
  EXPECT_EQ(off_main([] { return take(native_read_text()); }), "from xclip");
  EXPECT_EQ(off_main([] { return take(native_clipboard_source_app(0)); }), "xclip");
  EXPECT_EQ(take(native_read_text()), std::nullopt) << "never on the main thread";

  xclip_in(std::string(NATIVE_TEXT_LIMIT + 1, 'a'));
  EXPECT_EQ(off_main([] { return take(native_read_text()); }), std::nullopt) << "over the history's bound";
  EXPECT_EQ(off_main([] { return take(native_read_text_any()); })->size(), NATIVE_TEXT_LIMIT + 1);
  native_clipboard_listener(0, 0);
}

// xclip and xsel in their usual mode fork once they hold the clipboard, and
// the process the X server names for the owner has exited when `run`
// returns: the copy may enter the history, with no name to give it.
TEST_F(Helper, ACopyFromAToolThatForkedIsEligibleWithoutAName) {
  const std::string file = "/tmp/tovel-forked-" + std::to_string(::getpid());
  for (const std::string tool : {"xclip -selection clipboard -i", "xsel --clipboard --input <"}) {
    SCOPED_TRACE(tool);
    std::ofstream(file, std::ios::binary) << "copied by " << tool;
    const std::uint64_t before = native_clipboard_sequence();
    run(tool + " " + file + " >/dev/null 2>&1");
    ASSERT_TRUE(changed_since(before));
    EXPECT_EQ(off_main([] { return take(native_read_text()); }), "copied by " + tool);
    EXPECT_EQ(off_main([] { return take(native_clipboard_source_app(0)); }), "");
  }
  std::remove(file.c_str());
}

TEST_F(Helper, SecretsAndFileListsHaveNoSource) {
  {
    const std::uint64_t before = native_clipboard_sequence();
    Owner manager({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    ASSERT_TRUE(changed_since(before));
    EXPECT_EQ(off_main([] { return take(native_clipboard_source_app(1)); }), std::nullopt);
    EXPECT_EQ(off_main([] { return take(native_read_text()); }), "hunter2");
  }
  {
    const std::uint64_t before = native_clipboard_sequence();
    Owner files({{"UTF8_STRING", "/home/me/a.txt"}, {"text/uri-list", "file:///home/me/a.txt"}});
    ASSERT_TRUE(changed_since(before));
    EXPECT_EQ(off_main([] { return take(native_clipboard_source_app(1)); }), std::nullopt);
  }
  {
    const std::uint64_t before = native_clipboard_sequence();
    Owner image({{"image/bmp", "BM" + std::string(12, '\0') + "DIB"}});
    ASSERT_TRUE(changed_since(before));
    EXPECT_EQ(off_main([] { return take(native_clipboard_source_app(0)); }), std::nullopt) << "images are off";
    EXPECT_TRUE(off_main([] { return take(native_clipboard_source_app(1)); }));
    const auto [bytes, kind] = off_main([] {
      std::size_t size = 0;
      std::uint32_t kind = 0;
      std::uint8_t* data = native_read_image(&size, &kind);
      std::string out = data ? std::string(reinterpret_cast<char*>(data), size) : "";
      native_free(data);
      return std::make_pair(out, kind);
    });
    EXPECT_EQ(bytes, "DIB") << "the BMP file header is taken off";
    EXPECT_EQ(kind, NATIVE_IMAGE_DIB);
  }
}

// On a Wayland session the compositor, which is also the X server's window
// manager, holds the copies of native Wayland programs for X programs: its
// name would stand for every one of them, so they come without a source.
TEST_F(Helper, ACopyTheWindowManagerHoldsOnAWaylandSessionHasNoSource) {
  Display* wm = XOpenDisplay(nullptr);
  ASSERT_NE(wm, nullptr);
  const Window root = DefaultRootWindow(wm);
  Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom supporting = atom(wm, "_NET_SUPPORTING_WM_CHECK");
  XChangeProperty(wm, root, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  XSync(wm, False);
  const auto source_of_owner = [] {
    // Made in this process, as the window manager's check window is.
    const std::uint64_t before = native_clipboard_sequence();
    Owner bridge(std::map<std::string, std::string>{{"UTF8_STRING", "copied in a native program"}});
    EXPECT_TRUE(changed_since(before));
    return off_main([] { return take(native_clipboard_source_app(0)); });
  };
  setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  xclip_in("copied in an X program");
  EXPECT_EQ(off_main([] { return take(native_clipboard_source_app(0)); }), "xclip") << "another client keeps its name";
  EXPECT_EQ(source_of_owner(), "");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(source_of_owner(), "tovel_native_x11_tests") << "an X11 session names the window manager";
  XDeleteProperty(wm, root, supporting);
  XDestroyWindow(wm, check);
  XCloseDisplay(wm);
}

TEST_F(Helper, AnOwnerThatFallsSilentOrDiesCostsAtMostTheTimeOut) {
  for (const Owner::Mode mode : {Owner::Mode::Silent, Owner::Mode::DieInTransfer}) {
    const std::uint64_t before = native_clipboard_sequence();
    auto owner = std::make_unique<Owner>(std::map<std::string, std::string>{{"UTF8_STRING", "never"}}, mode);
    ASSERT_TRUE(changed_since(before));
    const auto start = Clock::now();
    EXPECT_EQ(off_main([] { return take(native_read_text_any()); }), std::nullopt);
    EXPECT_LT(Clock::now() - start, 3500ms);
    owner.reset();
  }
  xclip_in("afterwards");
  EXPECT_EQ(off_main([] { return take(native_read_text()); }), "afterwards") << "the next read works";
}

// The history tries a copy again when a read failed; the owner's late
// answer to the request given up on must not pass for the answer to the
// next one, whose property the owner has not written yet. (The first read
// gives up at the time-out, unless this process itself was kept waiting
// past the late answer; either way the next read has the text.)
TEST_F(Helper, AnOwnerThatAnsweredLateOnceIsReadOnTheNextTry) {
  const std::uint64_t before = native_clipboard_sequence();
  auto owner = std::make_unique<Owner>(std::map<std::string, std::string>{{"UTF8_STRING", "answered late"}},
                                       Owner::Mode::LateOnce);
  ASSERT_TRUE(changed_since(before));
  off_main([] { return take(native_read_text()); });
  EXPECT_EQ(off_main([] { return take(native_read_text()); }), "answered late");
  // The owner's going is a change too; it is counted before the next test.
  const std::uint64_t owned = native_clipboard_sequence();
  owner.reset();
  EXPECT_TRUE(changed_since(owned));
}

TEST_F(Helper, OurWritesAreRecognisedAndServedToOtherPrograms) {
  ASSERT_EQ(native_set_text_own("ours"), 1);
  EXPECT_EQ(native_own_write_sequence(), native_clipboard_sequence());
  EXPECT_EQ(run("xclip -selection clipboard -o"), "ours");
  EXPECT_EQ(off_main([] { return take(native_read_text()); }), "ours");
  EXPECT_EQ(run("xclip -selection clipboard -o -t TARGETS | grep -c UTF8_STRING"), "1\n");

  const std::string big(300000, 'z');
  ASSERT_EQ(native_set_text(big.c_str()), 1);
  EXPECT_NE(native_own_write_sequence(), native_clipboard_sequence()) << "not marked as ours";
  EXPECT_EQ(run("xclip -selection clipboard -o"), big) << "in pieces, past one property's size";
  EXPECT_EQ(native_set_text("\xff broken"), 0);

  const std::uint8_t rgba[] = {255, 0, 0, 255};
  const std::uint8_t png[] = {1, 2, 3};
  ASSERT_EQ(native_set_image_own(png, sizeof(png), rgba, 1, 1), 1);
  EXPECT_EQ(run("xclip -selection clipboard -o -t image/png | od -An -tu1 | tr -s ' '"), " 1 2 3\n");
}

TEST_F(Helper, AnOpaqueImageIsOfferedAsPngAndAsABitmapToOtherPrograms) {
  // Red, half-transparent green, blue, fully transparent white.
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 0};
  ASSERT_EQ(native_write_dib(rgba, 2, 2), 1);
  EXPECT_NE(native_own_write_sequence(), native_clipboard_sequence()) << "not marked as ours";

  const std::string targets = run("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.find("image/png\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp\n"), std::string::npos) << targets;

  RgbaImage pasted;
  ASSERT_EQ(decode_image(run("xclip -selection clipboard -t image/png -o"), pasted), std::nullopt);
  ASSERT_EQ(pasted.width, 2u);
  ASSERT_EQ(pasted.height, 2u);
  const std::vector<std::uint8_t> opaque = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(pasted.pixels, opaque);
  const std::string bmp = run("xclip -selection clipboard -t image/bmp -o");
  ASSERT_EQ(bmp.size(), 14u + 40u + 16u);
  EXPECT_EQ(bmp.substr(54, 4), std::string("\0\0\xff\xff", 4)) << "blue-green-red-alpha, top row first";

  EXPECT_EQ(native_write_dib(rgba, 0, 2), 0);
}

std::string wait_pasted(PasteTarget& target) {
  for (int i = 0; i < 200 && target.pasted().empty(); ++i) std::this_thread::sleep_for(10ms);
  return target.pasted();
}

// Each target takes only its program's keys: Ctrl+V elsewhere is a
// terminal's literal ^V, and xterm pastes nothing but PRIMARY.
TEST_F(Helper, APasteArrivesWithTheKeysOfTheTargetsProgram) {
  for (const auto& [klass, keys] : {std::pair{"", "ctrl+v"}, {"Gnome-terminal", "ctrl+shift+v"}, {"XTerm", "shift+Insert"}}) {
    SCOPED_TRACE(klass);
    PasteTarget target(klass, keys);
    ASSERT_EQ(native_foreground_window(), target.window());
    EXPECT_EQ(native_target_window(0), target.window());
    ASSERT_EQ(native_paste_text_plain(target.window(), "pasted by the helper"), 1);
    EXPECT_EQ(wait_pasted(target), "pasted by the helper");
  }
  EXPECT_EQ(native_paste_text_plain(0, "nowhere"), 0);
}

// A replacement into xterm takes PRIMARY, which holds what the user
// selected last; it comes back with the clipboard.
TEST_F(Helper, APasteWithRestorePutsBackPrimaryToo) {
  run("printf 'the user selected this' | xclip -selection primary -i >/dev/null 2>&1");
  xclip_in("the user's clipboard");
  PasteTarget target("XTerm", "shift+Insert");
  ASSERT_EQ(off_main([&] { return native_paste_text_restore(target.window(), "the translation"); }), 1);
  EXPECT_EQ(wait_pasted(target), "the translation");
  EXPECT_EQ(run("xclip -selection primary -o"), "the user selected this");
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
}

// XWayland names no active window while a native Wayland program has the
// focus: the window the user came from is then none of the X server's,
// though the last X program's window stays the paste target on record.
TEST_F(Helper, TheFrontGoingToAWindowTheXServerDoesNotKnowIsNoticed) {
  PasteTarget target;
  Display* wm = XOpenDisplay(nullptr);
  ASSERT_NE(wm, nullptr);
  const Atom active = atom(wm, "_NET_ACTIVE_WINDOW");
  const auto set_active = [&](Window window) {
    XChangeProperty(wm, DefaultRootWindow(wm), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&window), 1);
    XSync(wm, False);
  };
  const auto came_from_becomes = [](native_window expected) {
    for (int i = 0; i < 200 && native_came_from() != expected; ++i) std::this_thread::sleep_for(10ms);
    return native_came_from() == expected;
  };
  const std::int64_t before = native_foreground_changes();
  set_active(target.window());
  // The helper has seen it once it counted the change.
  for (int i = 0; i < 200 && native_foreground_changes() == before; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(native_foreground_changes(), before);
  EXPECT_EQ(native_came_from(), target.window());
  set_active(None);
  EXPECT_TRUE(came_from_becomes(0));
  EXPECT_EQ(native_target_window(0), target.window());
  set_active(target.window());
  EXPECT_TRUE(came_from_becomes(target.window()));
  XDeleteProperty(wm, DefaultRootWindow(wm), active);
  XCloseDisplay(wm);
}

// Ctrl+C into `window` off the main thread: the copied text and the status.
std::pair<std::optional<std::string>, int32_t> copy_selection_of(native_window window) {
  return off_main([window] {
    int32_t status = 0;
    std::optional<std::string> text = take(native_copy_selection(window, &status));
    return std::make_pair(text, status);
  });
}

TEST_F(Helper, CopyingTheSelectionPutsBackEvenALargeImage) {
  std::string image(30u << 20, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 31) >> 3);
  xclip_in(image, "image/png");
  // A Wine program keeps its selection out of PRIMARY.
  CopyTarget target("the selected words", "notepad.exe", false);
  ASSERT_EQ(native_foreground_window(), target.window());

  const auto [text, status] = copy_selection_of(target.window());
  EXPECT_EQ(status, 2);
  EXPECT_EQ(text, "the selected words");
  EXPECT_EQ(target.copies(), 1);
  const std::string after = run("xclip -selection clipboard -t image/png -o");
  EXPECT_EQ(after.size(), image.size());
  EXPECT_TRUE(after == image) << "the image is back byte for byte";
}

TEST_F(Helper, AClipboardOwnerThatNeverAnswersEndsTheCopyBeforeAnyKeystroke) {
  const std::uint64_t before = native_clipboard_sequence();
  Owner silent({{"UTF8_STRING", "the user's text"}}, Owner::Mode::Silent);
  ASSERT_TRUE(changed_since(before));
  CopyTarget target("never copied", "notepad.exe", false);
  ASSERT_EQ(native_foreground_window(), target.window());

  const auto start = Clock::now();
  const auto [text, status] = copy_selection_of(target.window());
  EXPECT_LT(Clock::now() - start, 3500ms);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(text, std::nullopt);
  EXPECT_EQ(target.copies(), 0);
  EXPECT_EQ(native_clipboard_sequence(), before + 1) << "the user's clipboard stays with its owner";
}

// What the user selected is PRIMARY while the program they came from holds
// it; nothing else is their selection, and no key is typed to find one.
TEST_F(Helper, TheSelectionIsReadFromPrimaryWithoutAKeystroke) {
  Owner clipboard(std::map<std::string, std::string>{{"UTF8_STRING", "the user's clipboard"}});
  {
    CopyTarget terminal("ls -l /tmp", "xterm", true);
    const auto [text, status] = copy_selection_of(terminal.window());
    EXPECT_EQ(status, 3);
    EXPECT_EQ(text, "ls -l /tmp");
    EXPECT_EQ(terminal.copies(), 0);
  }
  run("printf 'selected in another program' | xclip -selection primary -i >/dev/null 2>&1");
  for (const char* klass : {"xterm", "gedit"}) {
    SCOPED_TRACE(klass);
    CopyTarget window("not selected", klass, false);
    const auto [text, status] = copy_selection_of(window.window());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, std::nullopt);
    EXPECT_EQ(window.copies(), 0);
  }
  EXPECT_EQ(copy_selection_of(0).second, 0) << "no window of another program";
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
}

TEST_F(Helper, InjectedCtrlCNeverCountsAsACopy) {
  native_keyboard_hook(1);
  std::this_thread::sleep_for(100ms);
  run("xdotool key ctrl+c");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(copy_presses.load(), 0);
  native_keyboard_hook(0);
}

}  // namespace
}  // namespace tovel::x11_test
