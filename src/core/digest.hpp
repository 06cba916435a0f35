// SHA-256 and its HMAC, as raw bytes. GLib's checksums: the libraries that
// the program loads anyway hold them, where a digest from the general
// cryptography library first set up its whole table of algorithms and kept
// some 2 MB of the program for as long as it ran.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace tovel {

inline constexpr std::size_t kSha256Bytes = 32;

// A digest fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  // The 32 bytes of all that was added; the digest takes nothing more.
  std::string finish();

 private:
  GChecksum* checksum_;
};

std::string sha256(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view message);

// Whether the two are the same bytes, in a time that depends on their
// length only: for secrets a peer guesses at.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace tovel
