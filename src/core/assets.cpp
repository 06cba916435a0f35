#include "core/assets.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

// The bounds of the built-in section, which the linker defines when some
// object of the program has put data in it.
extern "C" {
[[gnu::weak]] extern const char __start_tovel_built_in[];
[[gnu::weak]] extern const char __stop_tovel_built_in[];
}

namespace tovel {

// Finds the asset with exactly this path; null when there is none.
const Asset* find_asset(const AssetTable& table, std::string_view path) {
  const Asset* end = table.assets + table.count;
  const Asset* it = std::lower_bound(table.assets, end, path,
                                     [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == end || it->path != path) return nullptr;
  return it;
}

// Decompresses one asset. The stored size is unknown to the decoder, so the
// output grows in chunks; a stream that is broken, truncated or followed by
// stray bytes gives nullopt.
std::optional<std::string> decompress_asset(const Asset& asset) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;

  std::string out;
  const uint8_t* next_in = asset.data;
  size_t avail_in = asset.size;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const size_t used = out.size();
    out.resize(used + std::max<size_t>(used, 64 * 1024));
    size_t avail_out = out.size() - used;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data() + used);
    result = BrotliDecoderDecompressStream(decoder, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  release_built_in();

  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

void release_built_in() {
  const auto begin = reinterpret_cast<std::uintptr_t>(__start_tovel_built_in);
  const auto end = reinterpret_cast<std::uintptr_t>(__stop_tovel_built_in);
  if (begin == 0 || end <= begin) return;
  // Only the pages wholly in the section: it shares its first and last pages
  // with other data.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = end & ~(page - 1);
  // The section is read-only and backed by the program's file, so dropping
  // its pages loses nothing.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The policy every built-in page is served with: only the program's own
// origin, inline styles, the listed scripts, and the command bridge.
std::string content_policy(const AssetTable& table) {
  std::string script_src = "script-src 'self'";
  for (std::size_t i = 0; i < table.hash_count; ++i) {
    script_src += " 'sha256-";
    script_src += table.script_hashes[i];
    script_src += "'";
  }
  const std::string_view parts[] = {
      "default-src 'self'",
      "img-src 'self' data: blob:",
      "style-src 'self' 'unsafe-inline'",
      script_src,
      "connect-src 'self' ipc: http://ipc.localhost",
  };
  std::string policy;
  for (std::string_view part : parts) {
    if (!policy.empty()) policy += "; ";
    policy += part;
  }
  return policy;
}

}  // namespace tovel
