// What a Wayland clipboard offer may become in the history, judged by the
// types it offers, with the rules the X11 CLIPBOARD selection is held to:
// text, or an image where images are kept, may be recorded; a file list
// never, and a password manager's secret never (its hint, a type of its own,
// is read to tell).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovel {

inline constexpr std::string_view kPasswordHintType = "x-kde-passwordManagerHint";

struct OfferPlan {
  bool recordable = false;          // text or a kept image, and no file list
  bool hinted = false;              // carries the password manager's hint
  std::vector<std::string> text;    // the types to read the text from, best first
  std::vector<std::string> images;  // a PNG first, then the bitmaps
};

OfferPlan plan_clipboard_offer(const std::vector<std::string>& types, bool include_images);

// Whether the value of a password manager's hint marks the copy a secret.
bool clipboard_hint_is_secret(std::string_view value);

}  // namespace tovel
