#include "brain/host_context.hpp"
#include "brain/test_support.hpp"

#include "core/app_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovel {
namespace {

using brain_test::make_context;

std::optional<TokenEntry> entry_of(HostContext& context, const std::string& token) {
  std::lock_guard<std::mutex> hold(context.tokens_mutex);
  const auto found = context.tokens.find(token);
  if (found == context.tokens.end()) return std::nullopt;
  return found->second;
}

TEST(HostContextTest, StartsClosedWithTheDefaultLimitsAndKeepsTheFirstApp) {
  const auto context = make_context();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->brain_dir, "/data/brain/shared-v1");
  EXPECT_EQ(context->library_dir, "/data/library");
  EXPECT_EQ(context->search_daily_limit.load(), 20u);
  EXPECT_EQ(context->daily_limit.load(), 0u);
  EXPECT_FALSE(context->memory_enabled.load());
  EXPECT_FALSE(context->reminders_enabled.load());
  EXPECT_FALSE(context->pending_review.has_value());

  EXPECT_EQ(context->app.get(), nullptr);
  App first(AppConfig{}), second(AppConfig{});
  context->app.set(first);
  context->app.set(second);
  EXPECT_EQ(context->app.get(), &first);
}

TEST(HostContextTest, RegistrationHoldsTheEntryUntilItEnds) {
  const auto context = make_context();
  {
    std::optional<TokenRegistration> chat;
    ASSERT_EQ(host_token_register(context, "turn-1", "cat", chat), std::nullopt);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->token(), "turn-1");
    const auto entry = entry_of(*context, "turn-1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->pet_id, "cat");
    EXPECT_EQ(entry->turn_id, std::nullopt);

    // A second conversation with the same token does not start, and the
    // first one is left as it was.
    std::optional<TokenRegistration> again;
    EXPECT_EQ(host_token_register(context, "turn-1", "dog", again), "重复的请求编号");
    EXPECT_FALSE(again);
    EXPECT_EQ(entry_of(*context, "turn-1")->pet_id, "cat");

    EXPECT_EQ(host_token_attach_turn(*context, "turn-1", 7), std::nullopt);
    EXPECT_EQ(entry_of(*context, "turn-1")->turn_id, 7);
    EXPECT_EQ(host_token_attach_turn(*context, "turn-1", 9), std::nullopt);
    EXPECT_EQ(entry_of(*context, "turn-1")->turn_id, 9);
    EXPECT_TRUE(host_token_lookup(*context, "turn-1"));
  }
  EXPECT_FALSE(host_token_lookup(*context, "turn-1"));
  EXPECT_EQ(host_token_attach_turn(*context, "turn-1", 10), "对话已结束");

  // The token is free again for a new conversation.
  std::optional<TokenRegistration> next;
  EXPECT_EQ(host_token_register(context, "turn-1", "dog", next), std::nullopt);
}

TEST(HostContextTest, ReleaseRunsOnceOnEveryWayOut) {
  const auto context = make_context();

  // An early failure of the conversation's work.
  try {
    std::optional<TokenRegistration> held;
    ASSERT_EQ(host_token_register(context, "thrown", "cat", held), std::nullopt);
    throw std::runtime_error("turn failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(host_token_lookup(*context, "thrown"));

  // Handing the registration on moves the entry's lifetime with it.
  std::optional<TokenRegistration> outer;
  {
    std::optional<TokenRegistration> inner;
    ASSERT_EQ(host_token_register(context, "moved", "cat", inner), std::nullopt);
    outer.emplace(std::move(*inner));
  }
  EXPECT_TRUE(host_token_lookup(*context, "moved"));

  // Assigning over a registration ends the one it held.
  std::optional<TokenRegistration> other;
  ASSERT_EQ(host_token_register(context, "other", "dog", other), std::nullopt);
  *outer = std::move(*other);
  EXPECT_FALSE(host_token_lookup(*context, "moved"));
  EXPECT_TRUE(host_token_lookup(*context, "other"));

  // An explicit release, then the destructor: the token registered again
  // in between must survive the second, stale release.
  host_token_release(*outer);
  EXPECT_FALSE(host_token_lookup(*context, "other"));
  std::optional<TokenRegistration> reuse;
  ASSERT_EQ(host_token_register(context, "other", "fox", reuse), std::nullopt);
  outer.reset();
  EXPECT_TRUE(host_token_lookup(*context, "other"));
}

TEST(HostContextTest, OneTokenIsRegisteredOnceAcrossThreads) {
  const auto context = make_context();
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        std::optional<TokenRegistration> held;
        if (!host_token_register(context, "shared", "cat", held)) {
          won.fetch_add(1);
          // While held, nobody else may get it.
          std::optional<TokenRegistration> rival;
          EXPECT_TRUE(host_token_register(context, "shared", "cat", rival).has_value());
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_GT(won.load(), 0);
  EXPECT_FALSE(host_token_lookup(*context, "shared"));
  EXPECT_TRUE(context->tokens.empty());
}

}  // namespace
}  // namespace tovel
