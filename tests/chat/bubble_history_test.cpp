// The bubble's history pages: page sizes and cursors, what counts as a
// complete exchange, and which topics a page may come from.
#include "chat/bubble_history.hpp"

#include "chat/topic_fixture.hpp"
#include "chat/topics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

using topic_test::kAt;

// Each test stores its turns through the inherited turn() helper and reads them back through
// cmd_bubble_history_page, so the stored rows and the paging over them are checked together.
class BubbleHistoryTest : public topic_test::TopicApp {
 protected:
  // A refused command fails the expectation here but its value is still returned, so tests that
  // expect a refusal call run() directly instead.
  json page(json topic, json before) {
    CommandResult result = run(cmd_bubble_history_page, {{"topic", topic}, {"before", before}});
    EXPECT_TRUE(result.ok) << result.value;
    return result.value;
  }

  // Keeps the page's own order, so comparing with a list also checks that the turns run from
  // oldest to newest.
  static std::vector<std::string> questions(const json& page) {
    std::vector<std::string> out;
    for (const json& turn : page["turns"]) out.push_back(turn["question"]);
    return out;
  }

  // Turns q1..qn of one topic of motu, all answered; their ids.
  std::vector<std::int64_t> topic_with(int count, std::int64_t at = kAt) {
    // Only the first turn asks for a new topic; the others pass the default choice and rely on
    // joining it. Times rise by one per turn, so q1 is the oldest.
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= count; ++i)
      ids.push_back(turn("motu", "q" + std::to_string(i), "a" + std::to_string(i), at + i,
                         i == 1 ? TopicChoice{TopicChoice::Kind::New} : TopicChoice{}));
    return ids;
  }
};

TEST_F(BubbleHistoryTest, PagesWalkBackFromTheNewestTwoInStepsOfEight) {
  const std::vector<std::int64_t> ids = topic_with(5);
  const std::int64_t topic = topic_of(ids[0]);

  const json first = page(topic, nullptr);
  EXPECT_EQ(first["topic"], topic);
  // The cursor is the id of the oldest turn on the page and excludes that turn: q4 has index 3,
  // and the next page ends with q3.
  EXPECT_EQ(first["before"], ids[3]);
  EXPECT_EQ(first["turns"], json::parse(R"([{"question": "q4", "answer": "a4"}, {"question": "q5", "answer": "a5"}])"));

  const json older = page(topic, first["before"]);
  EXPECT_EQ(questions(older), (std::vector<std::string>{"q1", "q2", "q3"}));
  EXPECT_EQ(older["before"], nullptr);

  // A cursor at the first turn, or below every turn, ends the walk.
  const json end = page(topic, ids[0]);
  EXPECT_EQ(end["turns"], json::array());
  EXPECT_EQ(end["before"], nullptr);
}

TEST_F(BubbleHistoryTest, TheCursorAppearsOnlyWhileOlderCompleteTurnsRemain) {
  // Exactly two turns fill the first page, which shows that a full page alone doesn't produce a
  // cursor.
  const std::int64_t topic = topic_of(topic_with(2)[0]);
  const json first = page(topic, nullptr);
  EXPECT_EQ(questions(first), (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(first["before"], nullptr);

  // Ten complete turns: 2 on the first page, 8 on the next, then none left.
  const std::vector<std::int64_t> ten = topic_with(10, kAt + 100);
  const std::int64_t big = topic_of(ten[0]);
  const json top = page(big, nullptr);
  // Index 8 is q9. The first page holds q9 and q10, leaving q1 to q8, exactly one step of eight,
  // so the next cursor is null.
  EXPECT_EQ(top["before"], ten[8]);
  const json rest = page(big, top["before"]);
  EXPECT_EQ(rest["turns"].size(), 8u);
  EXPECT_EQ(rest["before"], nullptr);
}

TEST_F(BubbleHistoryTest, IncompleteExchangesNeitherShowNorTakeRoom) {
  const std::int64_t first = turn("motu", "q1", "a1", kAt);
  const std::int64_t topic = topic_of(first);
  turn("motu", "q2", "a2", kAt + 1);
  // The three newest turns each lack a usable question or answer. If they took up room, they would
  // push q1 and q2 off the first page.
  turn("motu", "stopped", "", kAt + 2);
  turn("motu", "blank", "\u3000\n ", kAt + 3);  // ideographic space counts as blank
  turn("motu", " \t", "no question", kAt + 4);

  const json top = page(topic, nullptr);
  EXPECT_EQ(questions(top), (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(top["before"], nullptr);
}

TEST_F(BubbleHistoryTest, WithoutATopicThePagesComeFromThePetsOpenTopic) {
  EXPECT_EQ(page(nullptr, nullptr), json::parse(R"({"topic": null, "before": null, "turns": []})"));
  // Absent arguments are the same as null ones.
  CommandResult bare = run(cmd_bubble_history_page);
  ASSERT_TRUE(bare.ok) << bare.value;
  EXPECT_EQ(bare.value["topic"], nullptr);

  const std::int64_t now = chat_now_ms();
  const std::int64_t id = turn("motu", "now", "here", now);
  const json open = page(nullptr, nullptr);
  EXPECT_EQ(open["topic"], topic_of(id));
  EXPECT_EQ(questions(open), std::vector<std::string>{"now"});

  // Another pet's open topic is not motu's.
  exec("UPDATE sessions SET pet='kiki'");
  // The update moves the only stored session to kiki, so motu is left with no open topic.
  EXPECT_EQ(page(nullptr, nullptr)["topic"], nullptr);
}

TEST_F(BubbleHistoryTest, AnotherPetsOrADeletedTopicGivesAnEmptyPage) {
  const std::int64_t kiki = topic_of(turn("kiki", "hers", "yes", kAt));
  const json theirs = page(kiki, nullptr);
  // The requested topic id is echoed even though its turns are withheld, and the command still
  // succeeds.
  EXPECT_EQ(theirs["topic"], kiki);
  EXPECT_EQ(theirs["turns"], json::array());

  // This topic holds a complete exchange, so the empty page below can only come from the deletion.
  const std::int64_t mine = topic_of(turn("motu", "mine", "yes", kAt + 1, {TopicChoice::Kind::New}));
  ASSERT_TRUE(run(cmd_delete_chat_topic, {{"id", mine}, {"removeTasks", false}, {"expected", json::array()}}).ok);
  EXPECT_EQ(page(mine, nullptr)["turns"], json::array());
}

TEST_F(BubbleHistoryTest, NoCurrentPetIsRefused) {
  {
    // The inner block releases the settings lock before the command runs.
    SettingsLock settings(app_.state<State>());
    Settings changed = settings.current();
    changed.activeId.reset();
    ASSERT_EQ(settings.store(changed), std::nullopt);
  }
  // Naming a topic doesn't help: without an active pet the command refuses instead of giving an
  // empty page.
  CommandResult refused = run(cmd_bubble_history_page, {{"topic", 1}, {"before", nullptr}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Choose a pet first");
}

}  // namespace
}  // namespace tovel
