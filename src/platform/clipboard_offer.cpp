#include "platform/clipboard_offer.hpp"

#include <algorithm>
#include <cctype>

namespace tovel {
namespace {

// Types whose data is UTF-8 text, best first. Plain "text/plain" is
// UTF-8 in practice on Wayland, where no program sends another encoding;
// the history makes any stray byte valid before keeping it.
constexpr std::string_view kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
// Types that name text without saying how it is encoded: a copy that offers
// only these is still text, but none of them is read.
constexpr std::string_view kOtherTextTypes[] = {"TEXT", "STRING"};
constexpr std::string_view kImageTypes[] = {"image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp"};
constexpr std::string_view kFileTypes[] = {"text/uri-list", "x-special/gnome-copied-files",
                                           "x-special/mate-copied-files"};

template <std::size_t N>
bool offers_any(const std::vector<std::string>& types, const std::string_view (&wanted)[N]) {
  return std::any_of(std::begin(wanted), std::end(wanted), [&](std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  });
}

template <std::size_t N>
std::vector<std::string> offered_in_order(const std::vector<std::string>& types, const std::string_view (&order)[N]) {
  std::vector<std::string> out;
  for (std::string_view type : order)
    if (std::find(types.begin(), types.end(), type) != types.end()) out.emplace_back(type);
  return out;
}

}  // namespace

OfferPlan plan_clipboard_offer(const std::vector<std::string>& types, bool include_images) {
  OfferPlan plan;
  plan.text = offered_in_order(types, kTextTypes);
  if (include_images) plan.images = offered_in_order(types, kImageTypes);
  const bool text = !plan.text.empty() || offers_any(types, kOtherTextTypes);
  plan.recordable = (text || !plan.images.empty()) && !offers_any(types, kFileTypes);
  plan.hinted = std::find(types.begin(), types.end(), kPasswordHintType) != types.end();
  return plan;
}

bool clipboard_hint_is_secret(std::string_view value) {
  value = value.substr(0, value.find('\0'));
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  return value == "secret";
}

}  // namespace tovel
