#include "phone/rules.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <set>

namespace tovel {
namespace {

// The socket form, as the server sees the peer.
bool socket_peer_is_local(const std::string& text) {
  sockaddr_in in{};
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    return phone_peer_is_local(reinterpret_cast<sockaddr*>(&in), sizeof in);
  }
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr), 1) << text;
  in6.sin6_family = AF_INET6;
  return phone_peer_is_local(reinterpret_cast<sockaddr*>(&in6), sizeof in6);
}

TEST(PhoneRules, TheGateAdmitsOnlyLocalPeers) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"10.0.0.1", true},          {"10.255.255.255", true},    {"172.16.0.1", true},
      {"172.31.255.254", true},    {"172.15.0.1", false},       {"172.32.0.1", false},
      {"192.168.1.20", true},      {"192.169.0.1", false},      {"127.0.0.1", true},
      {"127.8.9.10", true},        {"169.254.3.4", true},       {"169.253.0.1", false},
      {"8.8.8.8", false},          {"100.64.0.1", false},       {"0.0.0.0", false},
      {"::1", true},               {"::", false},               {"fc00::1", true},
      {"fdab:1234::9", true},      {"fe80::1", true},           {"febf::1", true},
      {"fec0::1", false},          {"2001:db8::1", false},      {"::ffff:192.168.1.20", true},
      {"::ffff:10.1.2.3", true},   {"::ffff:8.8.8.8", false},   {"::192.168.1.20", false},
  };
  for (const auto& [address, local] : table) {
    EXPECT_EQ(phone_peer_is_local(address), local) << address;
    EXPECT_EQ(socket_peer_is_local(address), local) << address;
  }
  EXPECT_FALSE(phone_peer_is_local(nullptr, 0));
  EXPECT_FALSE(phone_peer_is_local(""));
}

TEST(PhoneRules, DownloadNamesArePercentEncodedInTheExtendedForm) {
  EXPECT_EQ(phone_content_disposition("照片.jpg"), "attachment; filename*=UTF-8''%E7%85%A7%E7%89%87.jpg");
  EXPECT_EQ(phone_content_disposition("a b(c).txt"), "attachment; filename*=UTF-8''a%20b%28c%29.txt");
  EXPECT_EQ(phone_content_disposition("x\r\n\"y\";z~_-.w"), "attachment; filename*=UTF-8''x%0D%0A%22y%22%3Bz~_-.w");
}

TEST(PhoneRules, ContentTypesGoByTheLastExtension) {
  EXPECT_EQ(phone_mime_type("IMG.JPG"), "image/jpeg");
  EXPECT_EQ(phone_mime_type("Makefile"), "application/octet-stream");
  EXPECT_EQ(phone_mime_type("archive.tar.gz"), "application/octet-stream");
  EXPECT_EQ(phone_mime_type("js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(phone_mime_type("clip.MOV"), "video/quicktime");
  EXPECT_EQ(phone_mime_type(""), "application/octet-stream");
}

TEST(PhoneRules, FreePathsNumberTheNameAtItsLastDot) {
  fixtures::TempDir dir;
  EXPECT_EQ(phone_unique_path(dir.path(), "photo.jpg"), dir.path() / "photo.jpg");
  fixtures::write(dir.path() / "photo (2).jpg", "");
  EXPECT_EQ(phone_unique_path(dir.path(), "photo.jpg"), dir.path() / "photo.jpg");
  fixtures::write(dir.path() / "photo.jpg", "");
  EXPECT_EQ(phone_unique_path(dir.path(), "photo.jpg"), dir.path() / "photo (3).jpg");
  fixtures::write(dir.path() / "notes.thisisaverylongext", "");
  EXPECT_EQ(phone_unique_path(dir.path(), "notes.thisisaverylongext"), dir.path() / "notes (2).thisisaverylongext");
  fixtures::write(dir.path() / ".profile", "");
  EXPECT_EQ(phone_unique_path(dir.path(), ".profile"), dir.path() / ".profile (2)");
}

TEST(PhoneRules, ALinkIsOneWebAddressAndNothingElse) {
  EXPECT_EQ(phone_text_link("  https://example.com/a?b=1 \n"), "https://example.com/a?b=1");
  EXPECT_EQ(phone_text_link("http://x.y"), "http://x.y");
  for (const char* text : {"", "   ", "https://a.b https://c.d", "see https://a.b", "HTTPS://a.b", "ftp://a.b",
                           "javascript:alert(1)", "file:///etc/passwd"})
    EXPECT_EQ(phone_text_link(text), std::nullopt) << text;
}

TEST(PhoneRules, InsideAFolderMeansStrictlyBelowItResolved) {
  fixtures::TempDir dir;
  fixtures::write(dir.path() / "in" / "a.txt", "a");
  fixtures::write(dir.path() / "out.txt", "o");
  std::filesystem::create_symlink(dir.path() / "out.txt", dir.path() / "in" / "link.txt");
  EXPECT_TRUE(phone_inside_folder(dir.path() / "in" / "a.txt", dir.path() / "in"));
  EXPECT_TRUE(phone_inside_folder(dir.path() / "in" / ".." / "in" / "a.txt", dir.path() / "in"));
  EXPECT_FALSE(phone_inside_folder(dir.path() / "in", dir.path() / "in"));
  EXPECT_FALSE(phone_inside_folder(dir.path() / "in" / "link.txt", dir.path() / "in"));
  EXPECT_FALSE(phone_inside_folder(dir.path() / "in" / "gone.txt", dir.path() / "in"));
  EXPECT_FALSE(phone_inside_folder(dir.path() / "out.txt", dir.path() / "in"));
}

TEST(PhoneRules, TokensAre24HexCharactersAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string token = phone_random_token();
    ASSERT_EQ(token.size(), 24u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tovel
