// A headless application for the topic and bubble history commands: the
// pet "motu" active (and "kiki" installed), the companion folder with its
// chat history, handlers called directly, and a few shortcuts for filling
// and inspecting the history.
#pragma once

#include "app/app_setup.hpp"
#include "chat/history.hpp"
#include "chat/state.hpp"
#include "core/command.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "core/database.hpp"
#include "core/locale.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/shell_headless.hpp"
#include "core/settings.hpp"
#include "app/states.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tovel::topic_test {

// When the tests' turns are written, unless they say otherwise.
inline constexpr std::int64_t kAt = 1797280200000;

class TopicApp : public companion_test::CompanionApp {
 protected:
  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("en");
    fixtures::install_test_pet(data_dir(), "motu");
    fixtures::install_test_pet(data_dir(), "kiki");
    Settings settings;
    settings.activeId = "motu";
    app_.manage<State>(data_dir(), settings);
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    companion_ = &app_.manage<Companion>(std::move(loaded));
    headless::clear_events();
  }

  CommandResult run(CommandHandler handler, const json& args = json::object()) {
    CommandCall call{app_, "test", "chat", args};
    return handler(call);
  }

  // A new turn of `pet`, answered with `answer` unless that is empty.
  std::int64_t turn(const std::string& pet, const std::string& question, const std::string& answer,
                    std::int64_t at, TopicChoice choice = {}) {
    BegunTurn begun;
    const auto failure = begin_chat_turn(brain_dir(), pet, question, at, choice, nullptr, begun);
    EXPECT_FALSE(failure) << failure->text;
    if (!answer.empty()) {
      const auto saved = save_turn_answer(brain_dir(), begun.turn_id, answer, nullptr, nullptr);
      EXPECT_FALSE(saved) << saved->text;
    }
    return begun.turn_id;
  }

  std::int64_t topic_of(std::int64_t turn_id) {
    return number("SELECT session FROM turns WHERE id=" + std::to_string(turn_id));
  }

  void exec(const std::string& sql) {
    Database db;
    ASSERT_EQ(open_history(brain_dir(), db), std::nullopt);
    ASSERT_EQ(db.exec(sql.c_str()), std::nullopt) << sql;
  }

  // The first column of the first row, as a number (-1 when no row).
  std::int64_t number(const std::string& sql) {
    Database db;
    EXPECT_EQ(open_history(brain_dir(), db), std::nullopt);
    Statement query;
    EXPECT_EQ(db.prepare(sql, query), std::nullopt) << sql;
    bool has_row = false;
    EXPECT_EQ(query.step(has_row), std::nullopt) << sql;
    return has_row ? query.column_int(0) : -1;
  }

  void set_busy(bool busy) {
    Chat& chat = app_.state<Chat>();
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    if (busy)
      chat.running = RunningTurn{"token", "", json::array()};
    else
      chat.running.reset();
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "*") names.push_back(event.event);
    return names;
  }
};

}  // namespace tovel::topic_test
