// The text forms that services wrap sound in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sidecar::speech {

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Nothing when `text` is not standard base64.
std::optional<std::string> base64_decode(std::string_view text);
// Nothing when `text` is not an even run of hex digits.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace sidecar::speech
