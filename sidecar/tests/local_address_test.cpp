// Which addresses the web reader takes for this machine or its local
// network, and when the user's message counts as naming one. Nothing here
// touches the network: numbers are read without a name service.
#include "tools/local_address.hpp"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

using sidecar::tools::is_local_network_address;
using sidecar::tools::literal_local_address;
using sidecar::tools::message_names_address;

// The address a numeric host stands for, read as the system's resolver
// reads it for a connection (octal, hexadecimal and short IPv4 forms
// included); false when `host` is not a number.
bool local_as_resolved(const std::string& host, bool& local) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  local = is_local_network_address(found->ai_addr);
  freeaddrinfo(found);
  return true;
}

TEST(LocalAddress, TellsLocalAddressesFromPublicOnes) {
  struct Case {
    const char* host;
    bool local;
  };
  const std::vector<Case> cases = {
      // IPv4, at the edges of each range.
      {"127.0.0.1", true}, {"127.255.255.254", true}, {"10.0.0.1", true}, {"10.255.255.255", true},
      {"172.16.0.1", true}, {"172.31.255.255", true}, {"172.15.255.255", false}, {"172.32.0.1", false},
      {"192.168.1.1", true}, {"192.169.0.1", false}, {"169.254.169.254", true}, {"169.255.0.1", false},
      {"0.0.0.0", true}, {"8.8.8.8", false}, {"11.0.0.1", false}, {"126.255.255.255", false},
      {"128.0.0.1", false},
      // The ranges set aside for special purposes, which the internet does not reach.
      {"0.1.2.3", true}, {"100.64.0.1", true}, {"100.127.255.255", true}, {"100.63.255.255", false},
      {"100.128.0.1", false}, {"192.0.0.8", true}, {"192.0.1.1", false}, {"192.0.2.1", true},
      {"198.18.0.1", true}, {"198.19.255.255", true}, {"198.17.255.255", false}, {"198.20.0.1", false},
      {"198.51.100.1", true}, {"203.0.113.9", true}, {"224.0.0.1", true}, {"239.255.255.255", true},
      {"223.255.255.255", false}, {"240.0.0.1", true}, {"255.255.255.255", true},
      // The same addresses written as a resolver reads them.
      {"2130706433", true}, {"0x7f000001", true}, {"0177.0.0.1", true}, {"127.1", true}, {"0x7f.1", true},
      {"3232235777", true}, {"0xa.0.0.1", true}, {"134744072", false}, {"0x08.0x08.0x08.0x08", false},
      // IPv6.
      {"::1", true}, {"::", true}, {"fe80::1", true}, {"febf:ffff::1", true}, {"fec0::1", true},
      {"feff:ffff::1", true}, {"fc00::1", true}, {"fdff:ffff::1", true}, {"fe00::1", false}, {"fe7f::1", false},
      {"ff02::1", true}, {"ff0e::1", true},
      {"2001:db8::1", true}, {"2001:db9::1", false}, {"3fff::1", true}, {"100::1", true}, {"100:0:0:1::1", false},
      {"64:ff9b:1::1", true}, {"2606:4700:4700::1111", false},
      // IPv4-mapped forms reach the IPv4 address.
      {"::ffff:127.0.0.1", true}, {"::ffff:7f00:1", true}, {"::ffff:10.0.0.1", true},
      {"::ffff:192.168.0.1", true}, {"::ffff:169.254.0.1", true}, {"::ffff:0.0.0.0", true},
      {"::ffff:8.8.8.8", false},
      // So do the compatible, NAT64 and 6to4 forms.
      {"::127.0.0.1", true}, {"::2", true}, {"::8.8.8.8", false}, {"64:ff9b::a00:1", true},
      {"64:ff9b::100.64.0.1", true}, {"64:ff9b::808:808", false}, {"2002:c0a8:101::1", true},
      {"2002:6440:1::", true}, {"2002:808:808::1", false},
  };
  for (const Case& entry : cases) {
    bool local = !entry.local;
    ASSERT_TRUE(local_as_resolved(entry.host, local)) << entry.host;
    EXPECT_EQ(local, entry.local) << entry.host;
  }
  EXPECT_TRUE(is_local_network_address(nullptr));
}

// An address written as a number is known to be local before anything is
// resolved, in whatever form the address gives it.
TEST(LocalAddress, KnowsNumericHostsOfAnAddress) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"http://127.0.0.1:8080/x", true},     {"http://2130706433/", true},
      {"http://0x7f.1/", true},              {"https://0177.0.0.1/", true},
      {"http://[::1]:631/", true},           {"http://[::ffff:127.0.0.1]/", true},
      {"http://[fd00::5]/", true},           {"http://192.168.1.1/admin", true},
      {"http://8.8.8.8/", false},            {"https://[2606:4700:4700::1111]/", false},
      {"https://tea.example/green", false},  {"http://localhost:8080/", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(literal_local_address(url), local) << url;
}

TEST(LocalAddress, TheUsersMessageNamesAnAddressAsAWhole) {
  struct Case {
    const char* message;
    const char* url;
    bool named;
  };
  const std::vector<Case> cases = {
      {"read http://127.0.0.1:8080/status please", "http://127.0.0.1:8080/other", true},
      {"what does 127.0.0.1:8080 say?", "http://127.0.0.1:8081/", false},
      {"what does 127.0.0.1:80801 say?", "http://127.0.0.1:8080/", false},
      {"my router is 192.168.1.1.", "http://192.168.1.1/", true},
      {"my router is 192.168.1.12", "http://192.168.1.1/", false},
      {"my router is 192.168.1.1", "http://192.168.1.1:8443/", false},
      {"http://10.0.0.1.tea.example/", "http://10.0.0.1/", false},
      {"\xE6\x89\x93\xE5\xBC\x80" "192.168.1.1" "\xE7\x9A\x84\xE9\xA1\xB5\xE9\x9D\xA2", "http://192.168.1.1/", true},
      {"look at NAS.local:5000 for me", "http://nas.local:5000/", true},
      {"look at mynas.local", "http://nas.local/", false},
      {"the app on localhost:3000", "http://localhost/", true},
      {"is ::1 up?", "http://[::1]/", true},
      {"try [::1]:8080", "http://[::1]:8080/", true},
      {"is fe80::1 up?", "http://[::1]/", false},
      {"read tea.example", "http://127.0.0.1/", false},
      {"", "http://127.0.0.1/", false},
  };
  for (const Case& entry : cases)
    EXPECT_EQ(message_names_address(entry.message, entry.url), entry.named) << entry.message << " / " << entry.url;
}

}  // namespace
