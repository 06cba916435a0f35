#include "model/client.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using sidecar::model::endpoints_from;

json config() {
  return {{"service", "openai"}, {"baseUrl", "https://api.example.com/v1/"}, {"model", "chat-m"},
          {"visionModel", "eye-m"}, {"protocol", ""}, {"canSee", false}, {"apiKey", "k0"},
          {"fallbacks",
           {{{"service", "anthropic"}, {"baseUrl", "https://b.example.com"}, {"model", "b-m"}, {"canSee", true},
             {"apiKey", "k1"}},
            {{"service", "ollama"}, {"baseUrl", "http://localhost:11434/v1"}, {"model", ""}, {"apiKey", ""}},
            {{"service", "google"}, {"baseUrl", "https://g.example.com/v1beta"}, {"model", "g-m"}, {"apiKey", "k3"}}}}};
}

TEST(ModelClient, EndpointsFollowTheConfigurationAndTheServiceTable) {
  auto endpoints = endpoints_from(config(), false);
  // The backup without a model is left out.
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(endpoints[0].protocol, "openai-responses");  // empty protocol: the table's
  EXPECT_EQ(endpoints[0].base_url, "https://api.example.com/v1");
  EXPECT_EQ(endpoints[0].model, "chat-m");
  EXPECT_EQ(endpoints[0].api_key, "k0");
  EXPECT_FALSE(endpoints[0].can_see);
  EXPECT_EQ(endpoints[1].protocol, "anthropic-messages");
  EXPECT_EQ(endpoints[1].api_key, "k1");
  EXPECT_TRUE(endpoints[1].can_see);
  EXPECT_EQ(endpoints[2].protocol, "google-generative-ai");

  // A picture goes to the vision model, which sees; a set protocol wins.
  json custom = config();
  custom["protocol"] = "openai-completions";
  auto for_picture = endpoints_from(custom, true);
  EXPECT_EQ(for_picture[0].model, "eye-m");
  EXPECT_TRUE(for_picture[0].can_see);
  EXPECT_EQ(for_picture[0].protocol, "openai-completions");

  // No main model: backups do not stand in for it.
  json empty = config();
  empty["model"] = "";
  EXPECT_TRUE(endpoints_from(empty, false).empty());
}

}  // namespace
