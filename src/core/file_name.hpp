// File names that come from elsewhere (a phone's upload, a held file's own
// name going into an archive, the files a pet package declares) made safe to
// write down on any system and to show, and numbered when a name is taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tovel {

// The name's last component (after the last "/" or "\"), with control
// characters and <>:"|?* as "_", without zero-width characters, the
// byte-order mark and the bidirectional marks, embeddings, overrides and
// isolates, without dots and blanks at either end, never empty, never a
// reserved device name, at most 120 characters.
std::string safe_file_name(std::string_view offered);

// Splits at the last dot unless it is the first character: stem and
// extension (the dot included).
std::pair<std::string, std::string> split_file_name(std::string_view name);
// "stem (n)ext" for the numbered copies of a name.
std::string numbered_file_name(std::string_view name, std::uint64_t n);

}  // namespace tovel
