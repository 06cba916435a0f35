/*
 * Wraps GLib's checksum and HMAC objects to turn byte strings into raw 32-byte digests, and
 * compares secrets without stopping at the first difference.
 */
#include "core/digest.hpp"

namespace tovel {

Sha256::Sha256() : checksum_(g_checksum_new(G_CHECKSUM_SHA256)) {}

Sha256::~Sha256() { g_checksum_free(checksum_); }

void Sha256::add(std::string_view bytes) {
  g_checksum_update(checksum_, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
}

std::string Sha256::finish() {
  std::string out(kSha256Bytes, '\0');
  // GLib reads this as the room in the buffer and overwrites it with the bytes written.
  gsize length = out.size();
  g_checksum_get_digest(checksum_, reinterpret_cast<guint8*>(out.data()), &length);
  return out;
}

std::string sha256(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.finish();
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(message.data()), static_cast<gssize>(message.size()));
  std::string out(kSha256Bytes, '\0');
  gsize length = out.size();
  g_hmac_get_digest(hmac, reinterpret_cast<guint8*>(out.data()), &length);
  g_hmac_unref(hmac);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Collects differing bits from each pair: 0x41 against 0x43 sets 0x02, and no later pair can
  // clear it.
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return differ == 0;
}

}  // namespace tovel
