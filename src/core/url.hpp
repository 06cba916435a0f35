// Absolute URLs parsed the way browsers parse them (the WHATWG URL rules),
// for the checks that decide whether an address typed by a user or handed in
// by a program is acceptable, and for its normalised text.
//
// Only absolute URLs: there is no base URL to resolve against. Hosts of the
// special schemes are lower-cased, IPv4 hosts in any of their number forms
// become dotted decimal, IPv6 hosts are compressed, and non-ASCII domain
// names become their ASCII form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

enum class UrlHostKind { Domain, IPv4, IPv6, Opaque, Empty };

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: IPv6 within brackets
  UrlHostKind host_kind = UrlHostKind::Empty;
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  bool opaque_path = false;          // "mailto:x": the path is one text
  std::vector<std::string> path;     // segments, percent-encoded
  std::optional<std::string> query;     // without "?"; present even when empty
  std::optional<std::string> fragment;  // without "#"; present even when empty

  bool special() const;
  // The serialised path: "/" joined segments, or the opaque path.
  std::string pathname() const;
  // The whole URL as text.
  std::string href() const;
};

// Parses `input` as an absolute URL; nothing when it is not one. Leading and
// trailing C0 controls and spaces are dropped and tabs and line breaks
// inside removed first, as browsers do.
std::optional<Url> url_parse(std::string_view input);

}  // namespace tovel
