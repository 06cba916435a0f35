#include "core/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                        out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// A table shaped like the generated one: sorted paths, compressed bodies.
struct TinyTable {
  std::string page = "<!doctype html><div id=\"app\"></div>";
  std::string script = std::string("console.log('\xe5\xae\xa0\xe7\x89\xa9');\0\xff", 24);
  std::string big = std::string(300000, 'x') + "end";
  std::vector<unsigned char> page_z = compress(page), script_z = compress(script), big_z = compress(big);
  std::vector<tovel::Asset> assets = {
      {"/assets/big-1.txt", "text/plain", big_z.data(), big_z.size()},
      {"/assets/main-Ab12.js", "text/javascript", script_z.data(), script_z.size()},
      {"/index.html", "text/html", page_z.data(), page_z.size()},
  };
  std::vector<std::string_view> hashes = {"q1w2e3+/=", "Zz09"};
  tovel::AssetTable table{assets.data(), assets.size(), hashes.data(), hashes.size()};
};

TEST(AssetTable, FindsExactPathsOnly) {
  TinyTable t;
  for (const tovel::Asset& asset : t.assets) {
    EXPECT_EQ(tovel::find_asset(t.table, asset.path), &asset) << asset.path;
  }
  for (std::string_view missing : {"", "/", "/assets", "/assets/", "/index.htm", "/index.html/", "/INDEX.HTML",
                                   "index.html", "/assets/main-Ab12.js?x", "/a", "/zzz"}) {
    EXPECT_EQ(tovel::find_asset(t.table, missing), nullptr) << missing;
  }
  const tovel::AssetTable empty{nullptr, 0, nullptr, 0};
  EXPECT_EQ(tovel::find_asset(empty, "/index.html"), nullptr);
}

TEST(AssetTable, DecompressesToTheOriginalBytes) {
  TinyTable t;
  EXPECT_EQ(tovel::decompress_asset(t.assets[2]), t.page);
  EXPECT_EQ(tovel::decompress_asset(t.assets[1]), t.script);  // UTF-8, a NUL and a 0xff byte
  EXPECT_EQ(tovel::decompress_asset(t.assets[0]), t.big);     // larger than one output chunk
}

TEST(AssetTable, BrokenDataGivesNothing) {
  TinyTable t;
  const std::vector<unsigned char> garbage = {0x1b, 0xff, 0xff, 0xff, 0x00, 0x42, 0x13};
  std::vector<unsigned char> trailing = t.page_z;
  trailing.push_back(0x00);
  const tovel::Asset broken[] = {
      {"/empty", "text/plain", nullptr, 0},
      {"/garbage", "text/plain", garbage.data(), garbage.size()},
      {"/truncated", "text/plain", t.big_z.data(), t.big_z.size() / 2},
      {"/trailing", "text/plain", trailing.data(), trailing.size()},
  };
  for (const tovel::Asset& asset : broken) {
    EXPECT_EQ(tovel::decompress_asset(asset), std::nullopt) << asset.path;
  }
}

TEST(AssetPolicy, ListsEveryScriptHash) {
  TinyTable t;
  EXPECT_EQ(tovel::content_policy(t.table),
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-q1w2e3+/=' 'sha256-Zz09'; connect-src 'self' ipc: http://ipc.localhost");
  t.table.hash_count = 0;
  EXPECT_EQ(tovel::content_policy(t.table),
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
}

}  // namespace
