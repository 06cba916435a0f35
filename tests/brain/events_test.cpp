#include "brain/events.hpp"

#include "app/app_setup.hpp"
#include "brain/test_support.hpp"
#include "brain/companion.hpp"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// An application with the three windows the pump addresses and the
// companion whose context holds the pending memory review.
class BrainEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    for (const char* label : {"pet", "nesto", "bubble"}) {
      WindowConfig window;
      window.label = label;
      ASSERT_EQ(create_window(window), std::nullopt);
    }
    CompanionLoaded loaded;
    loaded.brain_dir = dir_.path() / "brain" / "shared-v1";
    companion_ = &app_.manage<Companion>(std::move(loaded));
    install_brain_hooks(app_);
    speech_streaming.store(false);
  }

  // What one call sent, as "target event payload" lines.
  std::vector<std::string> dispatch(const std::string& method, const json& params) {
    headless::clear_events();
    brain_event_dispatch(app_, method, params);
    std::vector<std::string> lines;
    for (const headless::EmittedEvent& event : headless::events())
      lines.push_back(event.target + " " + event.event + " " + event.payload.dump());
    return lines;
  }

  void set_pending(std::string token, std::chrono::system_clock::duration expires_in) {
    PendingMemoryReceipt pending;
    pending.token = std::move(token);
    pending.pet_id = "cat";
    pending.id = 9;
    pending.expires_at = std::chrono::system_clock::now() + expires_in;
    pending.user_before = {"likes tea"};
    pending.user_after = {"likes tea", "lives in Graz"};
    pending.notes_before = {"old", "dup", "dup"};
    pending.notes_after = {};
    std::lock_guard<std::mutex> hold(companion_->host_context->pending_review_mutex);
    companion_->host_context->pending_review = std::move(pending);
  }

  // The receipt the bubble got with a chat.remembered carrying `token`.
  json bubble_receipt(const json& params) {
    for (const std::string& line : dispatch("chat.remembered", params))
      if (line.starts_with("bubble brain-event ")) {
        json payload = json::parse(line.substr(std::string("bubble brain-event ").size()));
        return payload["params"]["receipt"];
      }
    ADD_FAILURE() << "the bubble got nothing";
    return nullptr;
  }

  brain_test::TempDir dir_;
  App app_{AppConfig{}};
  Companion* companion_ = nullptr;
};

TEST_F(BrainEventsTest, EachKindOfCallReachesItsWindows) {
  struct Row {
    std::string method;
    json params;
    std::vector<std::string> sent;
    bool streaming_after;
  };
  const std::vector<Row> rows = {
      {"speech.audio", {{"seq", 1}, {"data", "AAA"}},
       {R"(pet speech {"method":"speech.audio","params":{"data":"AAA","seq":1}})"}, true},
      // Not a speech notification: no full stop after "speech".
      {"speechless", nullptr, {R"(* brain-event {"method":"speechless","params":null})"}, true},
      {"speech.stop", nullptr, {R"(pet speech {"method":"speech.stop","params":null})"}, false},
      {"Speech.audio", nullptr, {R"(* brain-event {"method":"Speech.audio","params":null})"}, false},
      {"chat.remembered", {{"token", "t"}, {"text", "x"}},
       {"nesto memory-changed null",
        R"(bubble brain-event {"method":"chat.remembered","params":{"receipt":null,"text":"x","token":"t"}})",
        R"(pet brain-event {"method":"chat.remembered","params":{"text":"x","token":"t"}})"},
       false},
      {"chat.remembered", nullptr,
       {"nesto memory-changed null",
        R"(bubble brain-event {"method":"chat.remembered","params":{"receipt":null}})",
        R"(pet brain-event {"method":"chat.remembered","params":null})"},
       false},
      {"chat.reminderChanged", {{"id", 3}},
       {"nesto reminders-changed null", R"(* brain-event {"method":"chat.reminderChanged","params":{"id":3}})"},
       false},
      {"chat.delta", {{"token", "t"}, {"text", "Hi"}},
       {R"(* brain-event {"method":"chat.delta","params":{"text":"Hi","token":"t"}})"}, false},
      {"ready", {{"pid", 42}}, {R"(* brain-event {"method":"ready","params":{"pid":42}})"}, false},
      {"crash", {{"retrySeconds", 1}, {"attempt", 1}},
       {R"(* brain-event {"method":"crash","params":{"attempt":1,"retrySeconds":1}})"}, false},
      {"approval.ask", {{"token", "t"}, {"id", "a1"}},
       {R"(* brain-event {"method":"approval.ask","params":{"id":"a1","token":"t"}})"}, false},
      {"approval.closed", {{"token", "t"}, {"id", "a1"}},
       {R"(* brain-event {"method":"approval.closed","params":{"id":"a1","token":"t"}})"}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dispatch(row.method, row.params), row.sent) << row.method;
    EXPECT_EQ(speech_streaming.load(), row.streaming_after) << row.method;
  }
}

TEST_F(BrainEventsTest, TheBubbleGetsTheReceiptOfItsOwnConversationUntilItExpires) {
  set_pending("turn-1", 3s);
  json receipt = bubble_receipt({{"token", "turn-1"}});
  ASSERT_TRUE(receipt.is_object());
  EXPECT_GT(receipt["expiresInMs"].get<std::int64_t>(), 2000);
  EXPECT_LE(receipt["expiresInMs"].get<std::int64_t>(), 3000);
  EXPECT_EQ(receipt["id"], 9);
  EXPECT_EQ(receipt["petId"], "cat");
  // Additions of "user" first, then removals of "notes", one per occurrence.
  EXPECT_EQ(receipt["entries"].dump(),
            R"([{"added":"lives in Graz","book":"user"},{"book":"notes","removed":"old"},)"
            R"({"book":"notes","removed":"dup"},{"book":"notes","removed":"dup"}])");

  // The pet's copy is the side-car's params, without a receipt.
  bool pet_saw = false;
  for (const std::string& line : dispatch("chat.remembered", {{"token", "turn-1"}}))
    if (line.starts_with("pet ")) {
      pet_saw = true;
      EXPECT_EQ(line, R"(pet brain-event {"method":"chat.remembered","params":{"token":"turn-1"}})");
    }
  EXPECT_TRUE(pet_saw);

  EXPECT_EQ(bubble_receipt({{"token", "turn-2"}}), nullptr);
  EXPECT_EQ(bubble_receipt({{"token", 1}}), nullptr);
  EXPECT_EQ(bubble_receipt({{"text", "no token"}}), nullptr);

  set_pending("turn-1", -1ms);
  EXPECT_EQ(bubble_receipt({{"token", "turn-1"}}), nullptr);
}

TEST_F(BrainEventsTest, ASideCarReceiptMemberIsReplacedForTheBubble) {
  set_pending("t", 5s);
  json receipt = bubble_receipt({{"token", "t"}, {"receipt", "forged"}});
  ASSERT_TRUE(receipt.is_object());
  EXPECT_EQ(receipt["id"], 9);
}

}  // namespace
}  // namespace tovel
