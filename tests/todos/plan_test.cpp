/*
 * Checks the two text ends of planning without a store or an assistant: the prompt made from a
 * text and a day, and the drafts read out of an answer. Drafts are compared as JSON, where a
 * dropped field is an absent key.
 */
#include "todos/plan.hpp"
#include "todos/todo_store_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovel {
namespace {

using todo_test::day;

json drafts(std::string_view answer) {
  json list = json::array();
  for (const TodoDraft& draft : parse_todo_drafts(answer)) list.push_back(todo_draft_json(draft));
  return list;
}

TEST(TodoPlan, ThePromptNamesTodayAndCarriesAtMost4000Characters) {
  // The text is trimmed at both ends; an empty one still leaves the date line and its line break.
  EXPECT_EQ(todo_plan_prompt("  Buy milk\n ", day(2025, 3, 7)), "今天：2025-03-07 周五\nBuy milk");
  EXPECT_EQ(todo_plan_prompt("", day(2025, 3, 9)), "今天：2025-03-09 周日\n");
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "字";
  const std::string prompt = todo_plan_prompt(long_text, day(2025, 3, 10));
  // The limit counts characters, not bytes: each of these takes three bytes in UTF-8, so 4000 of
  // them are 12000 bytes.
  EXPECT_EQ(prompt.substr(prompt.find('\n') + 1), long_text.substr(0, 4000 * 3));
}

TEST(TodoPlan, DraftsAreCleanedAndCut) {
  EXPECT_EQ(drafts("Sure! Here:\n[{\"title\":\"  Send   the report \",\"day\":\" 2025-03-07 \",\"time\":\"9:05\","
                   "\"note\":\"  \",\"extra\":1}]\nGood luck."),
            json::parse(R"([{"title":"Send the report","day":"2025-03-07","time":"09:05"}])"));
  // Days and times that do not read are dropped, the draft stays; a one-digit day stays as written.
  EXPECT_EQ(drafts(R"([{"title":"a","day":"tomorrow","time":"25:00"},{"title":"b","day":"2025-02-30","time":"9am"},
                      {"title":"c","day":"2025-3-7","time":null,"note":" n "}])"),
            json::parse(R"([{"title":"a"},{"title":"b"},{"title":"c","day":"2025-3-7","note":"n"}])"));

  std::string many = "[";
  many += R"({"title":""},{"title":")" + std::string(201, 'x') + R"("},)";
  for (int i = 1; i <= 11; ++i) many += (i > 1 ? "," : "") + std::string(R"({"title":"t)") + std::to_string(i) + "\"}";
  many += "]";
  // The empty title and the one of 201 characters are skipped without using up a place, so the
  // eight kept from the rest are t1 to t8.
  const json eight = drafts(many);
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight.front()["title"], "t1");
  EXPECT_EQ(eight.back()["title"], "t8");
}

// A title of the wrong type or a repeated key costs the whole answer, not just one draft.
TEST(TodoPlan, AnythingButOneArrayGivesNoDrafts) {
  for (const char* answer : {"", "No to-dos here.", R"([{"title":"cut short"})", "[1] Buy milk [2] Call Lin",
                             R"([{"title":"a"}] and [{"title":"b"}])", R"([{"title":5}])",
                             R"([{"title":"a","title":"b"}])", R"(] [{"title":"a"})"}) {
    EXPECT_EQ(drafts(answer), json::array()) << answer;
  }
}

}  // namespace
}  // namespace tovel
