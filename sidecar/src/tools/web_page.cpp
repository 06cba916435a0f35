/*
 * Fetches one web page and turns it into plain text for the model. read_web_page follows redirects
 * within the site the user allowed, collects the body up to a size limit and picks the charset
 * from the header or the document. The bytes become UTF-8 before the HTML is read, because the
 * scanner looks for ASCII marks such as "<" and "&". html_text then walks the page once, without
 * building a tree, and tidy() cleans up the blanks and line breaks it leaves.
 */
#include "tools/web_page.hpp"

#include "core/http.hpp"
#include "core/limits.hpp"
#include "core/text.hpp"
#include "tools/local_address.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace sidecar::tools {

namespace {

// `word` must be in lower case, as only the text is lowered. The character after it must not be a
// letter or digit, so "titles" does not match "title".
bool starts_with_word(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() < at + word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  const std::size_t after = at + word.size();
  return after == text.size() || !std::isalnum(static_cast<unsigned char>(text[after]));
}

// Where the case-insensitive `needle` starts at or after `from`.
std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  // As above, only the text is lowered, so `needle` has to be lower case already.
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < needle.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(text[at + i])) == needle[i];
    if (same) return at;
  }
  return std::string_view::npos;
}

void append_code_point(std::string& out, std::uint32_t code) {
  // Zero, surrogates and values past the Unicode range cannot stand in the text and become the
  // replacement character U+FFFD.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x2014 becomes E2 80 94.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Names match in their exact case. "nbsp" maps to a plain blank so that tidy() can merge it with
// its neighbours.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 16> kEntities{{
    {"amp", '&'},        {"lt", '<'},         {"gt", '>'},         {"quot", '"'},
    {"apos", '\''},      {"nbsp", ' '},       {"mdash", 0x2014},   {"ndash", 0x2013},
    {"hellip", 0x2026},  {"copy", 0x00A9},    {"reg", 0x00AE},     {"rsquo", 0x2019},
    {"lsquo", 0x2018},   {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"middot", 0x00B7},
}};

// Text with its character references decoded.
std::string decode_entities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t end = text.find(';', i);
    // A ";" more than 12 bytes away belongs to later text, so this "&" is an ordinary character,
    // as in "this & that".
    if (end == std::string_view::npos || end - i > 12) {
      out += text[i++];
      continue;
    }
    std::string_view name = text.substr(i + 1, end - i - 1);
    bool decoded = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      // For "&#x2014;" the name is "#x2014" and the digits are "2014", read in base 16 as 8212.
      // "&#;" has no digits and stays as written.
      std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      bool valid = !digits.empty();
      for (char c : digits) {
        const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : hex && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        // The range is checked before each multiplication, so the value cannot overflow 32 bits
        // however many digits follow.
        if (value < 0 || code > 0x10FFFF) valid = false;
        if (!valid) break;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
      }
      if (valid) {
        append_code_point(out, code);
        decoded = true;
      }
    } else {
      for (const auto& [entity, code] : kEntities) {
        if (entity != name) continue;
        append_code_point(out, code);
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      // Only the "&" is copied; the characters after it are then read as normal text.
      out += text[i++];
      continue;
    }
    // Decoded text is not looked at again, so "&amp;lt;" gives "&lt;" and not "<".
    i = end + 1;
  }
  return out;
}

// Runs of blanks become one blank, blank lines at most one in a row.
std::string tidy(std::string_view text) {
  std::string out;
  std::string line;
  int blank_lines = 0;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) {
      // Blank lines before the first text are dropped, and of several in a row one is kept: "a",
      // three line breaks and "b" come out with a single blank line between them.
      if (!out.empty() && ++blank_lines == 1) out += '\n';
    } else {
      blank_lines = 0;
      out += line + '\n';
    }
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      flush();
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      // A blank is added only after other text, which also removes the indentation of each line.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  // The last line may have no line break after it and would be lost without this.
  flush();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Expects the name in lower case. Opening and closing tags both add a line break; tidy() reduces
// the surplus.
bool is_block(std::string_view name) {
  static constexpr std::array<std::string_view, 27> kBlocks{
      "p",       "div",   "br",    "li",     "ul",      "ol",    "h1",      "h2",   "h3",
      "h4",      "h5",    "h6",    "tr",     "table",   "section", "article", "header", "footer",
      "nav",     "aside", "main",  "blockquote", "pre", "hr",    "dd",      "dt",   "figcaption"};
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// The end of a tag that starts at `at` ('<'), quotes in attributes minded.
std::size_t tag_end(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    // Inside quotes only the same quote character ends the value, so the ">" in title="a > b" does
    // not end the tag.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return html.size();
}

// The charset a document names in a meta element, "" when none.
std::string meta_charset(std::string_view html) {
  // Only the first 4096 bytes are searched, and for the bare text "charset=", wherever it stands
  // there. For <meta charset="GBK"> the result is "gbk".
  const std::string head = ascii_lower(html.substr(0, 4096));
  std::size_t at = head.find("charset=");
  if (at == std::string::npos) return {};
  at += 8;
  while (at < head.size() && (head[at] == '"' || head[at] == '\'')) ++at;
  std::size_t end = at;
  // Stops at the first character that is not a letter, digit, "-" or "_", such as the closing
  // quote.
  while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' || head[end] == '_'))
    ++end;
  return head.substr(at, end - at);
}

}  // namespace

std::string html_text(std::string_view html, std::string& title) {
  std::string text;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      const std::size_t next = html.find('<', i);
      const std::size_t end = next == std::string_view::npos ? html.size() : next;
      // Character references are decoded after the text has been split from the tags, so
      // "&lt;b&gt;" stays visible text and is not taken for a tag.
      text += decode_entities(html.substr(i, end - i));
      i = end;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      // A comment without an end hides the rest of the page.
      const std::size_t close = html.find("-->", i + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    const std::size_t end = tag_end(html, i);
    std::size_t name_at = i + 1;
    const bool closing = name_at < html.size() && html[name_at] == '/';
    if (closing) ++name_at;
    std::size_t name_end = name_at;
    while (name_end < end && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    const std::string name = ascii_lower(html.substr(name_at, name_end - name_at));
    i = end + 1;
    if (name.empty()) continue;  // <!DOCTYPE>, <?xml ?> and stray brackets
    // The content of these elements is not running text and, in scripts, may contain "<", so
    // everything up to the matching closing tag is passed over. The title is kept apart.
    if (!closing && (name == "script" || name == "style" || name == "noscript" || name == "template" ||
                     name == "svg" || name == "title")) {
      // A closing tag counts only if its name ends there: "</titles>" does not close a title, and
      // the search goes on behind it.
      std::size_t close = find_nocase(html, "</" + name, i);
      while (close != std::string_view::npos && !starts_with_word(html, close + 2, name))
        close = find_nocase(html, "</" + name, close + 2);
      const std::size_t inner_end = close == std::string_view::npos ? html.size() : close;
      if (name == "title" && title.empty()) title = tidy(decode_entities(html.substr(i, inner_end - i)));
      i = close == std::string_view::npos ? html.size() : tag_end(html, close) + 1;
      continue;
    }
    // Each list item starts on a line of its own with a dash. Items are handled before is_block(),
    // which would give them a plain line break.
    if (name == "li") text += closing ? "" : "\n- ";  // the next item's line ends this one
    else if (is_block(name)) text += '\n';
    else if (name == "td" || name == "th") text += ' ';
  }
  // tidy() can leave line breaks in a title, but it has to fit on one line.
  std::replace(title.begin(), title.end(), '\n', ' ');
  return tidy(text);
}

std::string page_as_utf8(const std::string& body, std::string charset) {
  charset = ascii_lower(charset);
  // For these names no conversion is needed; bytes that are not valid UTF-8 are left to
  // valid_utf8().
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii")
    return valid_utf8(body);
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  // A charset that iconv does not know is read as if the page were UTF-8, so a wrong name does not
  // lose the page.
  if (converter == reinterpret_cast<iconv_t>(-1)) return valid_utf8(body);
  // Leaves four output bytes for each input byte. If the room still ran out, the loop would end
  // and keep what was converted.
  std::string out(body.size() * 4 + 16, '\0');
  char* in_at = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    // iconv moves the pointers and counts itself and stops at the byte it cannot read, so the next
    // round continues from there.
    if (iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // A byte the encoding does not know is skipped, as a browser would.
    ++in_at;
    --in_left;
  }
  iconv_close(converter);
  // What was not written is still zero bytes and is cut off.
  out.resize(out.size() - out_left);
  return valid_utf8(out);
}

namespace {

// Whether two addresses are on one site: the same host, give or take a
// leading "www.".
bool same_site(const std::string& a, const std::string& b) {
  auto site = [](std::string host) { return host.rfind("www.", 0) == 0 ? host.substr(4) : host; };
  const std::string host = http::address_host(a);
  // An address without a host matches nothing, not even another one without a host.
  return !host.empty() && site(host) == site(http::address_host(b));
}

}  // namespace

WebPage read_web_page(const std::string& url, CancelToken* cancel, std::string_view user_message) {
  WebPage page;
  std::string body;
  bool cut = false;
  std::string address = url;
  http::Response response;
  // Redirects are followed by hand: the user allowed one site, so a move
  // to another is not followed without asking again.
  for (int hop = 0;; ++hop) {
    // A redirect can carry a body too, which must not end up in front of the real page.
    body.clear();
    cut = false;
    // Built anew for each hop, because perform() takes it over and the peer check depends on the
    // current address.
    http::Request request;
    request.method = "GET";
    request.url = address;
    request.web_page = true;
    request.headers = {{"Accept", "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5"},
                       {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Tovel"}};
    request.total_timeout = std::chrono::seconds(30);
    request.idle_timeout = std::chrono::seconds(20);
    request.cancel = cancel;
    // Checked on the address connected to, not on the name: a name can
    // answer differently the next time it is asked.
    if (!message_names_address(user_message, address))
      request.allow_peer = [](const sockaddr* peer) { return !is_local_network_address(peer); };
    request.on_body = [&](std::string_view chunk) {
      // The body never grows past the limit, so this cannot wrap below zero. With 10 bytes of
      // room, a chunk of 25 adds 10 and ends the transfer; one of exactly 10 counts as cut as
      // well.
      const std::size_t room = limits::kPageBytes - body.size();
      body.append(chunk.substr(0, room));
      cut = chunk.size() >= room;
      return !cut;
    };
    response = http::perform(std::move(request));
    if (response.error == "refusedAddress") {
      page.error = local_address_refusal(address);
      return page;
    }
    // Any answer that is not a redirect leaves the loop; whether it succeeded is decided below.
    if (response.status < 300 || response.status >= 400) break;
    const std::string next = http::resolve_address(address, http::header_value(response.headers, "location"));
    // Hops 0 to 4 may be followed, which allows five redirects and six requests in all.
    if (next.empty() || !http::web_address(next) || hop == 5) {
      page.error = "redirect";
      return page;
    }
    // Compared with the address first asked for, not with the previous hop, so a chain of moves
    // cannot drift away from the allowed site.
    if (!same_site(url, next)) {
      page.error = "the page moved to another site, " + next + "; read that address to follow it";
      return page;
    }
    address = next;
  }
  // A page cut at the size limit is read as far as it came.
  if (!response.ok() && !(cut && response.error == "stopped" && !(cancel && cancel->cancelled()))) {
    page.error = response.error;
    return page;
  }
  const std::string type = ascii_lower(http::header_value(response.headers, "content-type"));
  std::string charset;
  if (auto at = type.find("charset="); at != std::string::npos) {
    // Eight is the length of "charset=". From "text/html; charset=gbk; x=1" this takes "gbk".
    charset = type.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; \""));
  }
  const std::string media = type.substr(0, type.find(';'));
  // A missing content type is made up for by the content: a body whose first character after
  // blanks is "<" is read as HTML.
  const bool html = media.find("html") != std::string::npos ||
                    (media.empty() && body.find_first_not_of(" \t\r\n") != std::string::npos &&
                     body[body.find_first_not_of(" \t\r\n")] == '<');
  if (html) {
    // The charset in the header goes before the one in the document.
    if (charset.empty()) charset = meta_charset(body);
    page.text = html_text(page_as_utf8(body, charset), page.title);
  } else if (media.empty() || media.rfind("text/", 0) == 0 || media.find("json") != std::string::npos ||
             media.find("xml") != std::string::npos) {
    // Plain text, JSON and XML keep their own line breaks and indentation, as tidy() is only used
    // on HTML.
    page.text = page_as_utf8(body, charset);
  } else {
    page.error = "not a text page (" + media + ")";
    return page;
  }
  // Tells the model that the text is incomplete. It is added last, after the HTML has been read,
  // so it stays as written.
  if (cut) page.text += "\n[… the page goes on]";
  return page;
}

}  // namespace sidecar::tools
