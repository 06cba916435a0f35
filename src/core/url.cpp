/*
 * Splits the text of an absolute URL into normalized parts and writes such parts back as text.
 * url_parse cleans the input, reads the scheme and then takes one of four routes: a file URL, an
 * authority, a path without a host, or an opaque path. The scheme has to be stored first, because
 * Url::special reads it and so decides how slashes, hosts and the query are treated. The routes
 * fill one Url in the order of the text, and a failure on the way drops it and gives nullopt.
 */
#include "core/url.hpp"

#include "core/text.hpp"

#include <glib.h>

#include <array>
#include <cstdio>
#include <memory>

namespace tovel {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts. Setting bit 0x20 folds upper case to lower, so 'B'
// gives 1 + 10 = 11.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// The scheme's default port, or -1; "file" is special but has no port.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// "file" has to be named here, since default_port answers -1 for it just as for an unknown scheme.
bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme) != -1; }

// ---- Percent-encoding ----

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets build on each other: SpecialQuery and Path extend Query, and Userinfo extends Path. '%'
// is in none of them, so escapes already present in the text are not encoded a second time.
bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return must_encode(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return must_encode(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return must_encode(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Works on bytes, so a character of several bytes becomes several escapes: U+00E9, which is C3 A9
// in UTF-8, turns into "%C3%A9".
std::string encode(std::string_view text, EncodeSet set) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!must_encode(c, set)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits behind it stays as it is: "%41" becomes 'A', while "%4" and
    // "%zz" pass unchanged.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// ---- Hosts ----

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Asked about names that are already percent-decoded, so a '%' still found there is refused and
// not read as an escape.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f; }

// Gives at least one part, so callers may use back() unchecked. Empty parts are kept: "a.b." gives
// "a", "b" and "", which is how a trailing dot is noticed.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t dot = text.find('.', begin);
    parts.push_back(text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (dot == std::string_view::npos) return parts;
    begin = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex
// with 0x. Values are capped well above 2^32 so that they cannot overflow.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // "0x10" is 16, "010" is 8, and a lone "0" stays decimal. "0x" leaves no digits and counts as 0,
  // while "08" fails because 8 is no octal digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    // The cap of 2^40 lies above the largest limit in parse_ipv4, 2^32, so a capped number is
    // still refused there. One more hex digit reaches at most 2^44 + 15, which fits 64 bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// A host whose last label is a number is an IPv4 address or nothing.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number would refuse them: a last label of "08" must
  // send the host to parse_ipv4 and fail there, not pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t n = numbers.size();
  // The last part fills all the bytes the earlier parts leave, so with n parts it must stay below
  // 256^(5 - n). For "127.1" n is 2 and the limit 2^24; 127 << 24 plus 1 is then written as
  // 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24) & 0xff, unsigned(address >> 16) & 0xff,
                unsigned(address >> 8) & 0xff, unsigned(address) & 0xff);
  return std::string(text);
}

// The text between the brackets of an IPv6 host, in its compressed form.
std::optional<std::string> parse_ipv6(std::string_view in) {
  // `address` starts as zeros and `piece` is the index of the next one to fill. `compress` is the
  // index just after a "::", which itself takes up one piece while reading; it stays unset until
  // one is met, and a second one fails.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Past the end this gives NUL, which is no digit, colon or dot, so looking ahead needs no bounds
  // check.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // A dot means that the digits just read open an IPv4 tail, so they are read again as
      // decimal. The tail fills two pieces, hence the limit of 6.
      if (length == 0 || piece > 6) return std::nullopt;
      p -= length;
      int seen = 0;
      while (p < in.size()) {
        if (seen > 0) {
          if (in[p] != '.' || seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        int part = -1;
        while (is_ascii_digit(at(p))) {
          const int digit = in[p] - '0';
          if (part == 0) return std::nullopt;  // no leading zeros
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        if (++seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      // Something must follow a colon: "1:" fails here, while the second colon of "1::" is taken
      // at the top of the loop.
      if (++p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, and leaves zeros in between.
    // For "1::2" `compress` is 2 and `piece` is 3, so a single swap takes the 2 from index 2 to
    // index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one colon, so the run adds just one more,
      // except at the very start, where it writes both.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char text[6];
    std::snprintf(text, sizeof text, "%x", unsigned(address[i]));
    out += text;
    if (i != 7) out += ':';
  }
  return out;
}

// A domain name in its ASCII form, lower case; non-ASCII names and
// "xn--" labels go through IDNA.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // With an explicit length g_utf8_validate also refuses NUL bytes, so a decoded "%00" cannot cut
  // the name short at c_str().
  if (!g_utf8_validate(domain.data(), static_cast<gssize>(domain.size()), nullptr)) return std::nullopt;
  std::unique_ptr<char, decltype(&g_free)> ascii(g_hostname_to_ascii(domain.c_str()), g_free);
  if (!ascii) return std::nullopt;
  std::string out = lower_ascii(ascii.get());
  for (std::string_view label : split_dots(out)) {
    if (label.substr(0, 4) != "xn--") continue;
    // Only tests that the name can be decoded; the Unicode text is dropped. The call covers the
    // whole name, so the loop ends after the first such label.
    std::unique_ptr<char, decltype(&g_free)> unicode(g_hostname_to_unicode(out.c_str()), g_free);
    if (!unicode) return std::nullopt;
    break;
  }
  return out;
}

struct Host {
  std::string text;
  UrlHostKind kind;
};

std::optional<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here, so at least two characters are left when both brackets are cut off.
    if (input.back() != ']') return std::nullopt;
    std::optional<std::string> v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return Host{"[" + *v6 + "]", UrlHostKind::IPv6};
  }
  if (!special) {
    // An opaque host is checked as written and never decoded, so its escapes stay in place.
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
    if (input.empty()) return Host{"", UrlHostKind::Empty};
    return Host{encode(input, EncodeSet::C0Control), UrlHostKind::Opaque};
  }
  // Decoding comes before the checks so that an escaped delimiter is caught: "a%2Fb" becomes "a/b"
  // and is refused.
  std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) {
    std::optional<std::string> v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return Host{*v4, UrlHostKind::IPv4};
  }
  return Host{*ascii, UrlHostKind::Domain};
}

// ---- Paths ----

bool single_dot(std::string_view s) { return s == "." || lower_ascii(s) == "%2e"; }
// The segments still hold their escapes when compared, so "%2e" in either case has to count as a
// dot.
bool double_dot(std::string_view s) {
  const std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Reads "?query#fragment", either part optional.
void parse_query_fragment(std::string_view in, Url& url) {
  if (!in.empty() && in.front() == '?') {
    // A bare "?" sets an empty query, which href writes back as "?"; an absent query stays unset.
    const std::size_t hash = in.find('#');
    url.query = encode(in.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                       url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    in.remove_prefix(hash == std::string_view::npos ? in.size() : hash);
  }
  if (!in.empty() && in.front() == '#') url.fragment = encode(in.substr(1), EncodeSet::Fragment);
}

// Reads the rest of the URL from the path on: segments, then the query and
// the fragment.
void parse_path_query_fragment(std::string_view in, Url& url) {
  const bool special = url.special();
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::size_t p = 0;
  std::string segment;
  for (;; ++p) {
    const bool end = p >= in.size();
    const char c = end ? '\0' : in[p];
    if (end || slash(c) || c == '?' || c == '#') {
      const bool more = !end && slash(c);
      // ".." removes the segment before it, or nothing at the root. As the last segment it leaves
      // an empty one, which keeps the closing slash: "a/b/.." ends as "a" and "", written "/a/".
      if (double_dot(segment)) {
        if (!url.path.empty()) url.path.pop_back();
        if (!more) url.path.emplace_back();
      } else if (single_dot(segment)) {
        if (!more) url.path.emplace_back();
      } else {
        url.path.push_back(segment);
      }
      segment.clear();
      if (end || c == '?' || c == '#') break;
      continue;
    }
    segment += c;
  }
  for (std::string& s : url.path) s = encode(s, EncodeSet::Path);
  parse_query_fragment(in.substr(p), url);
}

// Where the path of a URL with an authority begins: special URLs always
// have a path ("/" at least); others have one only when something follows.
void parse_after_authority(std::string_view rest, Url& url) {
  if (url.special()) {
    // The slash that opens the path must go, or it would add an empty first segment. An empty rest
    // still yields one empty segment, which is written as "/".
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    parse_path_query_fragment(rest, url);
    return;
  }
  if (rest.empty()) return;
  if (rest.front() == '/') rest.remove_prefix(1);
  else if (rest.front() == '?' || rest.front() == '#') return parse_query_fragment(rest, url);
  parse_path_query_fragment(rest, url);
}

// Reads "userinfo@host:port" and what follows it.
bool parse_authority(std::string_view in, Url& url) {
  const bool special = url.special();
  std::size_t end = 0;
  while (end < in.size() && in[end] != '/' && in[end] != '?' && in[end] != '#' && !(special && in[end] == '\\'))
    ++end;
  std::string_view authority = in.substr(0, end);
  // Splitting at the last '@' leaves earlier ones to the user name or password, where they are
  // encoded: "a@b@host" has the user name "a%40b".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
    const std::size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
  }

  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 host, so "[::1]:8080" is split at the colon after the
  // ']'.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return false;
  std::optional<Host> host = parse_host(host_text, special);
  if (!host) return false;
  url.host = host->text;
  url.host_kind = host->kind;

  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + (c - '0');
      // Tested after each digit, so a long row of digits cannot overflow `value`.
      if (value > 65535) return false;
    }
    if (!port.empty() && static_cast<int>(value) != default_port(url.scheme))
      url.port = static_cast<std::uint16_t>(value);
  }
  parse_after_authority(in.substr(end), url);
  return true;
}

// "file:" URLs always have a host, the empty one when none is named;
// "localhost" counts as none.
bool parse_file(std::string_view in, Url& url) {
  url.host = "";
  url.host_kind = UrlHostKind::Empty;
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (in.size() >= 2 && slash(in[0]) && slash(in[1])) {
    in.remove_prefix(2);
    std::size_t end = 0;
    while (end < in.size() && !slash(in[end]) && in[end] != '?' && in[end] != '#') ++end;
    if (end > 0) {
      // No port or user name is split off for file URLs, so "h:80" fails as a host because of its
      // ':'.
      std::optional<Host> host = parse_host(in.substr(0, end), true);
      if (!host) return false;
      if (host->text != "localhost") {
        url.host = host->text;
        url.host_kind = host->kind;
      }
    }
    in.remove_prefix(end);
  }
  if (!in.empty() && slash(in.front())) in.remove_prefix(1);
  parse_path_query_fragment(in, url);
  return true;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  // Each segment brings its own slash, so "a" and "" give "/a/", and an empty list gives no text.
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Without a host, a path such as "//p" would be read back as an authority. The "/." in front
    // prevents that, and the path reader drops the dot again.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> url_parse(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // Tabs and line breaks go wherever they stand, even inside the scheme. `rest` below is a view
  // into this copy.
  std::string in;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  // Text without a scheme is refused, since there is no base URL to resolve it against.
  if (in.empty() || !is_alpha(in.front())) return std::nullopt;
  std::size_t p = 0;
  while (p < in.size() && (is_alpha(in[p]) || is_ascii_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.'))
    ++p;
  if (p == in.size() || in[p] != ':') return std::nullopt;

  Url url;
  url.scheme = lower_ascii(std::string_view(in).substr(0, p));
  std::string_view rest = std::string_view(in).substr(p + 1);

  if (url.scheme == "file") {
    if (!parse_file(rest, url)) return std::nullopt;
    return url;
  }
  if (url.special()) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    if (!parse_authority(rest, url)) return std::nullopt;
    return url;
  }
  if (rest.substr(0, 2) == "//") {
    if (!parse_authority(rest.substr(2), url)) return std::nullopt;
    return url;
  }
  if (!rest.empty() && rest.front() == '/') {
    parse_path_query_fragment(rest.substr(1), url);
    return url;
  }
  // An opaque path ("mailto:a@b", "localhost:11434/v1") runs to "?" or "#".
  url.opaque_path = true;
  const std::size_t stop = rest.find_first_of("?#");
  // The opaque path is stored as one piece: slashes do not split it and dot segments are not
  // resolved.
  url.path.push_back(encode(rest.substr(0, stop), EncodeSet::C0Control));
  if (stop != std::string_view::npos) parse_query_fragment(rest.substr(stop), url);
  return url;
}

}  // namespace tovel
