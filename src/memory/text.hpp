// The notebooks as the plain text that assistant requests carry.
#pragma once

#include "memory/notebooks.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tovel {

std::string render_user_book(const Books& books);
std::string render_notes_book(const Books& books);
// The lines of an older snapshot's user text that survive once the profile
// carries what the user wrote; slices of `user_text`.
std::vector<std::string_view> format_snapshot_user_lines(std::string_view user_text);

}  // namespace tovel
