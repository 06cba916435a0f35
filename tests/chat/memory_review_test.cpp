#include "chat/memory_review.hpp"

#include "app/host_methods.hpp"
#include "app/app_setup.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "core/database.hpp"
#include "brain/fake_model_service.hpp"
#include "brain/host_requests.hpp"
#include "memory/ops.hpp"
#include "memory/text.hpp"
#include "test_files.hpp"
#include "brain/usage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class MemoryReview : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(new_host_context(dir_.path() / "brain" / "shared-v1", dir_.path() / "library", context_), std::nullopt);
    context_->memory_enabled = true;
    job_.context = context_;
    job_.pet_id = "cat";
    job_.brain_dir = context_->brain_dir;
    job_.turn_id = 42;
    for (int i = 1; i <= 6; ++i) {
      ChatTurn turn;
      turn.id = i;
      turn.question = "q" + std::to_string(i);
      turn.answer = "a" + std::to_string(i);
      turn.pet = "cat";
      job_.turns.push_back(turn);
    }
    Books books;
    books.user = {"likes tea"};
    books.notes = {"asked about Graz"};
    books.profile = "I am me";
    NotebookLock lock;
    ASSERT_EQ(lock_notebooks(context_->brain_dir, "cat", lock), std::nullopt);
    ASSERT_EQ(write_notebooks(lock.memory_dir(), books), std::nullopt);
  }
  void TearDown() override {
    std::lock_guard<std::mutex> hold(memory_receipts().mutex);
    memory_receipts().pending.reset();
  }
  bool registered(const std::string& token) { return host_token_lookup(*context_, token); }

  fixtures::TempDir dir_{"tovel-review"};
  std::shared_ptr<HostContext> context_;
  MemoryReviewJob job_;
};

TEST_F(MemoryReview, TheRequestCarriesTheTurnsAndTheNotebooksAsTheyAreNow) {
  Books now;
  ASSERT_EQ(load_notebooks(context_->brain_dir, "cat", now), std::nullopt);
  std::optional<TokenRegistration> registration;
  const std::optional<json> params = memory_review_begin(job_, registration);
  ASSERT_TRUE(params);
  ASSERT_TRUE(registration);
  EXPECT_EQ(params->at("text"), "回顾这六轮对话。");
  EXPECT_EQ(params->at("token"), "review-42");
  EXPECT_EQ(params->at("memoryEnabled"), true);
  EXPECT_EQ(params->at("sections"),
            (json{{"profile", "I am me"}, {"user", render_user_book(now)}, {"notes", render_notes_book(now)}}));
  const json& history = params->at("history");
  ASSERT_EQ(history.size(), 6u);
  EXPECT_EQ(history.front(), json(chat_turn_json(job_.turns.front())));
  EXPECT_EQ(history.back().at("question"), "q6");

  // While the review runs, its edits change the notebooks but leave nothing
  // to undo, and end a receipt still pending from a chat turn.
  EXPECT_TRUE(registered("review-42"));
  {
    std::lock_guard<std::mutex> hold(memory_receipts().mutex);
    memory_receipts().pending = MemoryReceipt{"turn", "cat", now, now, ReceiptClock::now() + std::chrono::seconds(5), 9};
  }
  const BrainResult edit = host_dispatch(
      *context_, "host.memory",
      {{"token", "review-42"}, {"operations", json::array({json::array({"notes", "add", nullptr, "tidied"})})}});
  ASSERT_TRUE(edit.ok) << edit.error;
  {
    std::lock_guard<std::mutex> hold(memory_receipts().mutex);
    EXPECT_FALSE(memory_receipts().pending);
  }
  registration.reset();
  EXPECT_FALSE(registered("review-42"));
}

TEST_F(MemoryReview, ReviewsThatMustNotRunRegisterNothing) {
  std::optional<TokenRegistration> registration;
  context_->memory_enabled = false;
  EXPECT_FALSE(memory_review_begin(job_, registration));
  EXPECT_FALSE(registered("review-42"));
  context_->memory_enabled = true;

  // A token already in use stays with its owner.
  std::optional<TokenRegistration> other;
  ASSERT_EQ(host_token_register(context_, "review-42", "cat", other), std::nullopt);
  EXPECT_FALSE(memory_review_begin(job_, registration));
  EXPECT_TRUE(registered("review-42"));
  other.reset();

  fixtures::write(context_->brain_dir / "memory" / "notebooks.json", "broken");
  EXPECT_FALSE(memory_review_begin(job_, registration));
  EXPECT_FALSE(registration);
  EXPECT_FALSE(registered("review-42"));
}

TEST_F(MemoryReview, TheRunReleasesItsTokenWhateverTheSideCarAnswers) {
  // A client without a side-car fails every request at once.
  memory_review_run(job_);
  EXPECT_FALSE(registered("review-42"));
  std::optional<TokenRegistration> again;
  EXPECT_EQ(host_token_register(context_, "review-42", "cat", again), std::nullopt);
}

// The starter after an answered chat turn, on the companion's chat history.
class MemoryReviewStart : public companion_test::CompanionApp {
 protected:
  void SetUp() override {
    CompanionApp::SetUp();
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    companion_ = &app_.manage<Companion>(std::move(loaded));
  }
  std::int64_t answered_turn(int n) {
    BegunTurn begun;
    EXPECT_FALSE(begin_chat_turn(brain_dir(), "cat", "q" + std::to_string(n), 1000 + n, {}, nullptr, begun));
    EXPECT_FALSE(save_turn_answer(brain_dir(), begun.turn_id, "a" + std::to_string(n), nullptr, nullptr));
    return begun.turn_id;
  }
  std::vector<std::int64_t> reviewed_counts() {
    Database db;
    EXPECT_EQ(open_history(brain_dir(), db), std::nullopt);
    Statement rows;
    EXPECT_EQ(db.prepare("SELECT total FROM memory_reviews ORDER BY total", rows), std::nullopt);
    std::vector<std::int64_t> counts;
    bool has_row = false;
    while (!rows.step(has_row) && has_row) counts.push_back(rows.column_int(0));
    return counts;
  }
};

TEST_F(MemoryReviewStart, EverySixthAnsweredTurnIsReviewedOnce) {
  for (int n = 1; n <= 5; ++n) start_memory_review(app_, "cat", answered_turn(n));
  EXPECT_TRUE(reviewed_counts().empty());
  const std::int64_t sixth = answered_turn(6);
  start_memory_review(app_, "cat", sixth);
  EXPECT_EQ(reviewed_counts(), std::vector<std::int64_t>{6});
  start_memory_review(app_, "cat", sixth);
  start_memory_review(app_, "cat", answered_turn(7));
  EXPECT_EQ(reviewed_counts(), std::vector<std::int64_t>{6});
}

TEST_F(MemoryReviewStart, ACountReachedOverTheDailyLimitIsNeverReviewed) {
  {
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    companion_->settings.dailyLimit = 10;
  }
  json answer;
  ASSERT_EQ(usage_record(brain_dir(), "host.usage", {{"purpose", "chat"}, {"tokens", 20}}, 10, answer), std::nullopt);
  for (int n = 1; n <= 6; ++n) start_memory_review(app_, "cat", answered_turn(n));
  EXPECT_TRUE(reviewed_counts().empty());
  {
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    companion_->settings.dailyLimit = 0;
  }
  for (int n = 7; n <= 12; ++n) start_memory_review(app_, "cat", answered_turn(n));
  EXPECT_EQ(reviewed_counts(), std::vector<std::int64_t>{12});
}

// The whole road: the sixth answered turn starts the review, the real
// side-car asks the model service, and the batch it proposes lands in the
// shared notebooks without leaving an undo receipt. The model has no tools,
// so it proposes the batch as text.
TEST_F(MemoryReviewStart, TheSideCarsReviewReachesTheNotebooks) {
  brain_test::FakeModelService service([](const std::string&) {
    return brain_test::streamed_reply(
        {"{\"operations\": [{\"book\": \"user\", \"action\": \"add\", \"content\": \"Plays the cello\"}]}"});
  });
  start_brain(service.url(), tools_checked(service.url(), "no"));
  for (int n = 1; n <= 6; ++n) start_memory_review(app_, "cat", answered_turn(n));

  Books books;
  for (int i = 0; i < 100 && books.user.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(load_notebooks(brain_dir(), "cat", books), std::nullopt);
  }
  EXPECT_EQ(books.user, std::vector<std::string>{"Plays the cello"});
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_NE(service.requests()[0].find("q6"), std::string::npos);
  std::lock_guard<std::mutex> hold(memory_receipts().mutex);
  EXPECT_FALSE(memory_receipts().pending);
}

TEST_F(MemoryReviewStart, AnUnreadableHistoryIsLogged) {
  fs::create_directories(history_path(brain_dir()));
  start_memory_review(app_, "cat", 1);
  EXPECT_NE(fixtures::read(brain_dir() / "logs" / "brain.log").find(" memory review unavailable"), std::string::npos);
}

}  // namespace
}  // namespace tovel
