#include "phone/address.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace tovel {
namespace {

std::uint32_t ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

struct Choice {
  const char* what;
  std::vector<std::pair<const char*, const char*>> adapters;
  const char* routed;  // or nullptr
  const char* expected;  // or nullptr for none
};

TEST(PhoneAddress, PicksTheLikeliestAddressOfARealInterface) {
  const std::vector<Choice> table = {
      {"the routed adapter wins", {{"Wi-Fi", "192.168.1.5"}, {"Ethernet", "10.0.0.7"}}, "10.0.0.7", "10.0.0.7"},
      {"without a route the range decides", {{"Wi-Fi", "192.168.1.5"}, {"Ethernet", "10.0.0.7"}}, nullptr, "192.168.1.5"},
      {"equal scores: the later one", {{"wlan0", "192.168.1.5"}, {"wlan1", "192.168.2.9"}}, nullptr, "192.168.2.9"},
      {"virtual and public only", {{"vEthernet (WSL)", "172.20.1.1"}, {"Tailscale", "100.64.0.1"}}, nullptr, nullptr},
      {"Windows' hosted network counts as virtual", {{"Local Area Connection* 2", "192.168.137.1"}}, nullptr, nullptr},
      {"a public address only", {{"eth0", "8.8.4.4"}}, "8.8.4.4", nullptr},
      {"a route no adapter holds", {}, "192.168.1.5", nullptr},
      {"Linux names", {{"docker0", "172.17.0.1"}, {"br-1a2b", "172.18.0.1"}, {"virbr0", "192.168.122.1"},
                       {"veth12ab", "10.1.0.1"}, {"tailscale0", "100.100.1.1"}, {"wg0", "10.8.0.2"},
                       {"lo", "127.0.0.1"}, {"wlp2s0", "192.168.0.23"}, {"enp3s0", "10.0.0.4"}},
       "10.0.0.4", "10.0.0.4"},
      {"a one-character name is only tested for words", {{"x", "172.16.0.9"}}, nullptr, "172.16.0.9"},
  };
  for (const Choice& choice : table) {
    std::vector<AdapterEntry> entries;
    for (const auto& [name, address] : choice.adapters) entries.push_back({name, ip(address)});
    const auto routed = choice.routed ? std::optional(ip(choice.routed)) : std::nullopt;
    const auto picked = phone_pick_lan_address(entries, routed);
    if (choice.expected)
      EXPECT_EQ(picked ? phone_dotted(*picked) : "none", choice.expected) << choice.what;
    else
      EXPECT_FALSE(picked) << choice.what;
  }
}

TEST(PhoneAddress, ScoresNameRouteAndRange) {
  EXPECT_EQ(phone_score_adapter({"Ethernet", ip("10.0.0.7")}, ip("10.0.0.7")), 125);
  EXPECT_EQ(phone_score_adapter({"Wi-Fi", ip("192.168.1.5")}, ip("10.0.0.7")), 35);
  EXPECT_EQ(phone_score_adapter({"以太网 2", ip("172.16.4.4")}, std::nullopt), 15);
  EXPECT_EQ(phone_score_adapter({"e", ip("172.16.4.4")}, std::nullopt), 10);
}

}  // namespace
}  // namespace tovel
