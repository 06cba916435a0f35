#include "chat/search.hpp"

#include "chat/history.hpp"
#include "test_files.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1797280200000;

class ChatSearchTest : public ::testing::Test {
 protected:
  fixtures::TempDir dir_{"tovel-search"};

  const fs::path& brain() const { return dir_.path(); }

  // Stores an answered turn; turns a minute apart continue one topic.
  std::int64_t turn(const std::string& question, const std::string& answer, const std::string& pet = "cat") {
    BegunTurn begun;
    const auto failure =
        begin_chat_turn(brain(), pet, question, kStart + 60'000 * next_++, TopicChoice{}, nullptr, begun);
    EXPECT_FALSE(failure) << failure->text;
    EXPECT_FALSE(save_turn_answer(brain(), begun.turn_id, answer, nullptr, nullptr));
    return begun.turn_id;
  }

  json search(const std::string& query) {
    json results;
    const auto failure = search_history(brain(), query, results);
    EXPECT_EQ(failure, std::nullopt) << query;
    return results;
  }

  // The questions of the results, in order.
  std::vector<std::string> questions(const std::string& query) {
    std::vector<std::string> out;
    for (const json& result : search(query)) out.push_back(result["question"]);
    return out;
  }

  std::vector<std::string> urls(std::int64_t turn_id) {
    std::vector<std::string> out;
    EXPECT_EQ(topic_search_urls(brain(), turn_id, out), std::nullopt);
    return out;
  }

  int next_ = 0;
};

using Texts = std::vector<std::string>;

TEST_F(ChatSearchTest, ShortWordsAreFoundByKeywordAndRankedByHowManyMatch) {
  turn("明天天气怎么样", "晴");
  turn("天气预报说有雨", "带伞", "dog");
  turn("随便聊聊", "好");
  turn("没什么", "你看预报了吗");

  // Any white space separates words; newer turns first among equals.
  EXPECT_EQ(questions("天气 预报"), (Texts{"天气预报说有雨", "没什么", "明天天气怎么样"}));
  EXPECT_EQ(questions("天气\u3000\t预报\n"), (Texts{"天气预报说有雨", "没什么", "明天天气怎么样"}));
  // One short word sends every word, the long ones too, through the scan.
  EXPECT_EQ(questions("晴 怎么样怎么样"), (Texts{"明天天气怎么样"}));
  EXPECT_EQ(search(" \u3000\n"), json::array());

  const json results = search("预报说");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (json{{"dateMs", kStart + 60'000}, {"pet", "dog"}, {"question", "天气预报说有雨"}, {"answer", "带伞"}}));
}

TEST_F(ChatSearchTest, LongWordsUseTheFullTextIndexAsLiteralPhrases) {
  turn("the weather forecast for tomorrow", "sunny");
  turn("what is the weather", "cloudy");
  turn("nothing here", "at all");
  turn("she said \"hello\" OR NOT", "a quote");
  std::string long_answer;
  for (int i = 0; i < 60; ++i) long_answer += "word" + std::to_string(i) + " ";
  turn("long one", long_answer + "forecast " + long_answer);

  const Texts found = questions("weather forecast");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], "the weather forecast for tomorrow");  // both words rank first

  // Quotes and search operators inside a word are plain text.
  EXPECT_EQ(questions("\"hello\""), (Texts{"she said \"hello\" OR NOT"}));
  EXPECT_TRUE(questions("NOT* NEAR(x)").empty());

  // Texts come back as snippets around the match, cut where they were long.
  for (const json& result : search("forecast")) {
    if (result["question"] != "long one") continue;
    const std::string answer = result["answer"];
    EXPECT_NE(answer.find("forecast"), std::string::npos);
    EXPECT_NE(answer.find("…"), std::string::npos);
    EXPECT_LT(answer.size(), long_answer.size());
  }
}

TEST_F(ChatSearchTest, OnlyEightWordsAreUsedAndTextsAreCutTo320Characters) {
  std::string question;
  for (int i = 0; i < 1000; ++i) question += "问";
  turn(question, "答");
  turn("find xyz", "here");

  EXPECT_EQ(questions("aa1 aa2 aa3 aa4 aa5 aa6 aa7 xyz"), (Texts{"find xyz"}));
  EXPECT_TRUE(questions("aa1 aa2 aa3 aa4 aa5 aa6 aa7 aa8 xyz").empty());

  const json results = search("问");
  ASSERT_EQ(results.size(), 1u);
  const std::string cut = results[0]["question"];
  EXPECT_EQ(scalar_count(cut), 320u);
  EXPECT_EQ(cut, question.substr(0, cut.size()));
}

TEST_F(ChatSearchTest, WebResultsAreCheckedAndRecordedOncePerTopic) {
  const std::int64_t first = turn("q1", "a1");
  const std::int64_t second = turn("q2", "a2");
  const std::int64_t other = turn("q3", "a3", "dog");
  HostContext context(brain(), brain() / "library");
  const auto record = [&](const json& list, std::optional<std::int64_t> turn_id) {
    const BrainResult result = host_web_results(context, {{"urls", list}}, turn_id);
    return result.ok ? "ok: " + result.value.dump() : result.error;
  };

  const std::string too_long = "https://a.example/" + std::string(8192, 'x');
  const std::vector<json> refused = {
      json::array({"https://1.example/", "https://2.example/", "https://3.example/", "https://4.example/",
                   "https://5.example/", "https://6.example/"}),
      json::array({"https://ok.example/", "ftp://a.example/"}),
      json::array({"https://user@a.example/"}),
      json::array({"https://:secret@a.example/"}),
      json::array({"a.example/page"}),
      json::array({too_long}),
      json::array({5}),
      json("https://a.example/"),
      json(),
  };
  for (const json& list : refused) EXPECT_EQ(record(list, first), "无效搜索结果") << list.dump().substr(0, 80);
  EXPECT_TRUE(urls(first).empty());

  EXPECT_EQ(record(json::array({"https://a.example/", "http://b.example/x", "https://a.example/"}), first), "ok: null");
  EXPECT_EQ(record(json::array({"https://c.example/", "https://a.example/"}), second), "ok: null");
  EXPECT_EQ(record(json::array({"https://d.example/"}), 99), "ok: null");  // the turn is gone: nothing recorded
  EXPECT_EQ(record(json::array({"https://d.example/"}), std::nullopt), "没有当前话题");

  // Newest first, a repeated address in its first place; per topic.
  const Texts expected = {"https://c.example/", "http://b.example/x", "https://a.example/"};
  EXPECT_EQ(urls(first), expected);
  EXPECT_EQ(urls(second), expected);
  EXPECT_TRUE(urls(other).empty());
}

TEST_F(ChatSearchTest, DailyQuotaGrantsUpToTheCapPerDay) {
  const auto use = [&](const std::string& day, std::uint64_t cap) {
    bool granted = false;
    EXPECT_EQ(use_daily_search(brain(), day, cap, granted), std::nullopt);
    return granted;
  };

  // A cap of 0 refuses without touching the database.
  EXPECT_FALSE(use("2026-12-15", 0));
  EXPECT_FALSE(fs::exists(history_path(brain())));

  for (int n = 1; n <= 20; ++n) EXPECT_TRUE(use("2026-12-15", 20)) << n;
  EXPECT_FALSE(use("2026-12-15", 20));
  EXPECT_TRUE(use("2026-12-16", 20));
  // A raised cap grants more the same day; a lowered one refuses.
  EXPECT_TRUE(use("2026-12-15", 21));
  EXPECT_FALSE(use("2026-12-15", 5));
}

}  // namespace
}  // namespace tovel
