#include "core/digest.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovel {
namespace {

// Stored digests (clips, pet sheets, sealed paths) were written by earlier
// builds: the published test vectors pin the bytes, not only the length.
TEST(Digest, MatchesThePublishedVectors) {
  EXPECT_EQ(hex_of(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first.
  EXPECT_EQ(hex_of(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Digest, PiecesDigestAsTheirWhole) {
  const std::string bytes("img:\0\x89PNG", 9);
  Sha256 pieces;
  pieces.add("img:");
  pieces.add("");
  pieces.add(std::string_view(bytes).substr(4));
  EXPECT_EQ(pieces.finish(), sha256(bytes));
}

TEST(Digest, SameSecretComparesEveryByteAndTheLength) {
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_TRUE(same_secret("a1b2c3", "a1b2c3"));
  EXPECT_FALSE(same_secret("a1b2c3", "a1b2c4"));
  EXPECT_FALSE(same_secret("x1b2c3", "a1b2c3"));
  EXPECT_FALSE(same_secret("a1b2c3", "a1b2c"));
  EXPECT_FALSE(same_secret(std::string("ab\0d", 4), std::string("ab\0c", 4)));
}

}  // namespace
}  // namespace tovel
