// A Wayland clipboard offer judged by the types it lists, as native programs
// list them.
#include "platform/clipboard_offer.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

using Types = std::vector<std::string>;

TEST(ClipboardOffer, TypesDecideWhatMayBeRecordedAndWhatIsRead) {
  struct Case {
    const char* what;
    Types types;
    bool images;
    bool recordable;
    Types text;
    Types read_images;
    bool hinted;
  };
  const Types gtk_text = {"text/plain;charset=utf-8", "UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/plain"};
  const std::vector<Case> cases = {
      {"a GTK program's text, read as UTF-8 in the usual order", gtk_text, true, true,
       {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}, {}, false},
      {"a terminal's plain text", {"text/plain"}, false, true, {"text/plain"}, {}, false},
      {"files copied in a file manager", {"text/uri-list", "x-special/gnome-copied-files", "text/plain;charset=utf-8"},
       true, false, {"text/plain;charset=utf-8"}, {}, false},
      {"a KDE file copy", {"application/x-kde-cutselection", "text/uri-list", "text/plain"}, true, false,
       {"text/plain"}, {}, false},
      {"an image while images are kept, the PNG first", {"image/bmp", "image/png"}, true, true, {},
       {"image/png", "image/bmp"}, false},
      {"an image while images are not kept", {"image/png"}, false, false, {}, {}, false},
      {"a password manager's copy", {"text/plain;charset=utf-8", "x-kde-passwordManagerHint"}, false, true,
       {"text/plain;charset=utf-8"}, {}, true},
      {"nothing the history knows", {"application/x-foo", "chromium/x-web-custom-data"}, true, false, {}, {}, false},
      {"an empty offer", {}, true, false, {}, {}, false},
  };
  for (const Case& c : cases) {
    const OfferPlan plan = plan_clipboard_offer(c.types, c.images);
    EXPECT_EQ(plan.recordable, c.recordable) << c.what;
    EXPECT_EQ(plan.text, c.text) << c.what;
    EXPECT_EQ(plan.images, c.read_images) << c.what;
    EXPECT_EQ(plan.hinted, c.hinted) << c.what;
  }
}

TEST(ClipboardOffer, OnlyTheHintSecretMarksASecret) {
  for (const char* secret : {"secret", "secret\n", "secret \r\n"})
    EXPECT_TRUE(clipboard_hint_is_secret(secret)) << secret;
  EXPECT_TRUE(clipboard_hint_is_secret(std::string_view("secret\0tail", 11)));
  for (const char* other : {"", "public", "Secret", " secret", "secrets"})
    EXPECT_FALSE(clipboard_hint_is_secret(other)) << other;
}

}  // namespace
}  // namespace tovel
