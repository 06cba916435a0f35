// Reading one web page for the assistant: fetched over http or https with a
// size limit, and turned into plain text the model can read.
#pragma once

#include "core/cancel.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace sidecar::tools {

struct WebPage {
  std::string title;
  std::string text;
  std::string error;  // a failure word ("network", "notFound", ...) or a short text
  bool ok() const { return error.empty(); }
};

// Reads `url`, following moves within its site. An address on this machine
// or its local network is read only when `user_message` (the user's own
// message of the turn) names it; each move is checked again.
WebPage read_web_page(const std::string& url, CancelToken* cancel, std::string_view user_message);

// The readable text of an HTML document: scripts, styles and markup left
// out, entities decoded, blocks on lines of their own. `title` gets the
// document's title.
std::string html_text(std::string_view html, std::string& title);

// `body` as UTF-8, converted from `charset` (from the answer's headers or
// the document itself) when that names another encoding.
std::string page_as_utf8(const std::string& body, std::string charset);

}  // namespace sidecar::tools
