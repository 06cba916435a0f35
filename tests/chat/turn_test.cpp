// Chat turns on the real side-car against a fake model service: what a
// turn stores, returns and tells the pet and the pages, how a second turn,
// a stop and a crash end, and how the request for a turn is built.
#include "chat/turn.hpp"

#include "app/app_setup.hpp"
#include "brain/start.hpp"
#include "chat/history.hpp"
#include "chat/params.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "tools/external.hpp"
#include "brain/fake_model_service.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/shell_headless.hpp"
#include "core/settings.hpp"
#include "app/states.hpp"
#include "tools/cards.hpp"
#include "brain/usage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;
using brain_test::FakeModelService;
using brain_test::ServiceReply;
using brain_test::streamed_reply;

// The fixture keeps one managed Companion loaded from the test's data folder, with the pet "motu"
// active. Its helpers look at a turn from three sides: the live text under the turn mutex, the
// recorded window events, and the rows in the history database. SetUp starts no side-car, so a
// test that needs one calls start_brain with the fake service's address, and a send before that is
// answered "disabled".
class ChatTurnTest : public companion_test::CompanionApp {
 protected:
  void SetUp() override {
    CompanionApp::SetUp();
    locale_apply("en");
    // The pet window hears the pet's motions; there is no bubble window yet.
    WindowConfig pet;
    pet.label = "pet";
    pet.visible = false;
    ASSERT_EQ(create_window(pet), std::nullopt);
    fixtures::install_test_pet(data_dir(), "motu");
    // The active pet is put into the settings before State is managed, since a turn is refused
    // when activeId is empty.
    Settings settings;
    settings.activeId = "motu";
    app_.manage<State>(data_dir(), settings);
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    companion_ = &app_.manage<Companion>(std::move(loaded));
    // Commands sent with headless::invoke now go through the real dispatch and its argument
    // checks. The background helper below calls the handler directly and skips them.
    app_.set_command_hook([](App& app, Invocation& call) { return invoke_dispatch(app, call); });
  }

  // Blocks until the command has answered, so a test that must act while the turn runs uses
  // send_in_background instead.
  headless::Reply send(const json& body) { return headless::invoke(app_, "bubble", "send_chat", body, 30s); }

  // The reply of a send_chat made on a thread of its own, the way a page's
  // second request can arrive while the first one runs.
  std::future<CommandResult> send_in_background(json body) {
    // std::launch::async forces a real thread; the default policy could defer the call until get()
    // and the turn would never run beside the test. The body is moved into the lambda so that it
    // outlives the caller. The future's destructor waits for the turn, so a test that leaves early
    // through a failed ASSERT still blocks there until the turn ends.
    return std::async(std::launch::async, [this, body = std::move(body)] {
      CommandCall call{app_, "send_chat", "bubble", body};
      return cmd_send_chat(call);
    });
  }

  // The turn may be writing its text on another thread, hence the lock. An empty string means
  // either that no turn runs or that nothing has streamed yet, so polling loops wait for a known
  // non-empty text.
  std::string running_text() {
    Chat& chat = app_.state<Chat>();
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    return chat.running ? chat.running->text : std::string();
  }

  // Matches the target exactly: a broadcast is recorded under "*" and isn't found by asking for a
  // single window's label. Payloads keep the order in which the events were recorded.
  std::vector<json> events_named(const std::string& target, const std::string& name) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == target && event.event == name) found.push_back(event.payload);
    return found;
  }

  // question, answer, and the stored steps (null when none) of a turn.
  std::tuple<std::string, std::string, json> stored_turn(std::int64_t id) {
    // Reads through a connection of its own, so what it returns has really reached the file.
    // Checks here are EXPECT, because ASSERT can't be used in a function that returns a value.
    Database db;
    EXPECT_EQ(open_history(brain_dir(), db), std::nullopt);
    Statement row;
    // The inner SELECT gives NULL when the turn has no row in turn_steps, which becomes a null
    // json below and so differs from a stored empty array.
    EXPECT_EQ(db.prepare("SELECT question,answer,(SELECT data FROM turn_steps WHERE turn=turns.id) FROM turns "
                         "WHERE id=?",
                         row),
              std::nullopt);
    row.bind_int(1, id);
    bool has_row = false;
    EXPECT_EQ(row.step(has_row), std::nullopt);
    EXPECT_TRUE(has_row);
    // Without a row the columns must not be read; the EXPECT above has already failed the test,
    // and empty values are returned.
    if (!has_row) return {};
    json steps = row.column_null(2) ? json(nullptr) : json::parse(row.column_text(2));
    return {row.column_text(0), row.column_text(1), steps};
  }

  // Ordering by rowid lists the names as they were inserted, so a test can compare the order of
  // the files too.
  std::vector<std::string> stored_file_names(std::int64_t turn) {
    Database db;
    EXPECT_EQ(open_history(brain_dir(), db), std::nullopt);
    Statement rows;
    EXPECT_EQ(db.prepare("SELECT name FROM turn_files WHERE turn=? ORDER BY rowid", rows), std::nullopt);
    rows.bind_int(1, turn);
    std::vector<std::string> names;
    // The loop ends at the last row or at the first step that fails, so a read error shows up as a
    // shorter list rather than as a message of its own.
    for (bool has_row = true; rows.step(has_row) == std::nullopt && has_row;) names.push_back(rows.column_text(0));
    return names;
  }
};

TEST_F(ChatTurnTest, ATurnIsStreamedStoredAndAnsweredAndTheNextOneCarriesItAsHistory) {
  // Two pieces, "Hel" and "lo!", must be joined to "Hello!" both in the reply and in the stored
  // answer.
  FakeModelService service([](const std::string&) { return streamed_reply({"Hel", "lo!"}); });
  start_brain(service.url());
  headless::clear_events();

  // One file is an object, one a [name, text] pair, and both forms must be accepted. The third
  // holds a blank, a line break and an ideographic space (U+3000), which together still count as
  // blank.
  const json files = json::array({{{"name", "a.txt"}, {"text", "alpha"}},
                                  json::array({"b.md", "beta"}),
                                  {{"name", "blank.txt"}, {"text", " \n\u3000"}}});
  headless::Reply first = send({{"token", "t-1"}, {"text", "hi"}, {"at", 1234}, {"files", files}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["text"], "Hello!");
  EXPECT_EQ(first.value["turnId"], 1);
  EXPECT_EQ(first.value["topicId"], 1);

  // Every file is named in the question; the blank one is neither stored
  // nor sent.
  auto [question, answer, steps] = stored_turn(1);
  // The names stand in front of the typed text in the stored question, in the order sent, while
  // the file contents are kept apart in turn_files.
  EXPECT_EQ(question, "［文件：a.txt、b.md、blank.txt］hi");
  EXPECT_EQ(answer, "Hello!");
  EXPECT_EQ(stored_file_names(1), (std::vector<std::string>{"a.txt", "b.md"}));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_NE(service.requests()[0].find("[Attached file: a.txt]"), std::string::npos);
  // The request to the model is checked as raw text: a missing name proves that the blank file was
  // left out entirely, not sent with an empty body.
  EXPECT_EQ(service.requests()[0].find("blank.txt"), std::string::npos);

  const std::vector<json> motions = events_named("pet", "companion-motion");
  // Exactly two motions: "thinking" carries the request's own "at" (1234) and "idle" carries none.
  // More than two would mean that the pet was told twice about one turn.
  ASSERT_EQ(motions.size(), 2u);
  EXPECT_EQ(motions[0], (json{{"kind", "thinking"}, {"at", 1234}}));
  EXPECT_EQ(motions[1], (json{{"kind", "idle"}}));
  EXPECT_EQ(events_named("*", "chat-updated").size(), 1u);
  EXPECT_FALSE(chat_busy(app_));

  // No topic is named here, so the turn must join topic 1 and take the next id, 2.
  headless::Reply second = send({{"token", "t-2"}, {"text", "again"}, {"at", 1235}});
  ASSERT_TRUE(second.ok) << second.value;
  EXPECT_EQ(second.value["turnId"], 2);
  EXPECT_EQ(second.value["topicId"], 1);
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_NE(service.requests()[1].find("Hello!"), std::string::npos) << "the earlier answer travels as history";

  json summary;
  // Read after both turns, so today's figure has to cover two model requests.
  ASSERT_EQ(usage_summary(companion_->brain_dir, summary), std::nullopt);
  EXPECT_EQ(summary["today"]["tokens"], 68);
}

// The model keeps a note in a chat: the hub's memory page is told and shows
// it, the bubble gets the receipt, and the receipt undoes the note.
TEST_F(ChatTurnTest, AMemoryNoteAddedInAChatShowsOnTheMemoryPageAndIsUndone) {
  // The extra braces make "operations" an array with one object in it, the form in which the tool
  // takes several changes in a single call.
  const json note = {{"operations", {{{"book", "user"}, {"action", "add"}, {"content", "Likes green tea"}}}}};
  // The fake tells the two requests of this turn apart by their content: the first gets a tool
  // call, and the one that carries the tool's result gets the final text. Without that check it
  // would answer with the same tool call again each time.
  FakeModelService service([&](const std::string& request) {
    if (brain_test::carries_tool_result(request)) return streamed_reply({"Noted."});
    return brain_test::tool_call_reply("call_m", "memory", note);
  });
  start_brain(service.url(), tools_checked(service.url()));
  for (const char* label : {"bubble", "nesto"}) {
    WindowConfig window;
    window.label = label;
    window.visible = false;
    ASSERT_EQ(create_window(window), std::nullopt);
  }
  headless::clear_events();

  headless::Reply turn = send({{"token", "t-1"}, {"text", "I like green tea"}, {"at", 1234}});
  ASSERT_TRUE(turn.ok) << turn.value;
  EXPECT_EQ(turn.value["text"], "Noted.");
  EXPECT_EQ(events_named("nesto", "memory-changed").size(), 1u);
  json receipt;
  // Several kinds of brain-event reach the bubble, so they are filtered by method. If none
  // matches, the receipt stays null and the next assertion stops the test before its fields are
  // read.
  for (const json& event : events_named("bubble", "brain-event"))
    if (event["method"] == "chat.remembered") receipt = event["params"]["receipt"];
  ASSERT_TRUE(receipt.is_object()) << receipt;
  EXPECT_EQ(receipt["entries"], json::parse(R"([{"book":"user","added":"Likes green tea"}])"));

  // Dumping the "user" book to text lets the test search for the note without depending on how the
  // page's entries are laid out.
  auto view = [&] { return headless::invoke(app_, "nesto", "memory_view", json::object()).value["user"].dump(); };
  EXPECT_NE(view().find("Likes green tea"), std::string::npos);
  // The undo needs nothing but the pet and the receipt's id; the text of the note isn't sent back.
  // The second view must then no longer contain it.
  const headless::Reply undone =
      headless::invoke(app_, "nesto", "memory_edit", {{"petId", "motu"}, {"undoId", receipt["id"]}});
  ASSERT_TRUE(undone.ok) << undone.value;
  EXPECT_EQ(view().find("Likes green tea"), std::string::npos);
}

// The model reads a web page only once the user allowed it in the bubble.
TEST_F(ChatTurnTest, AWebPageIsReadOnlyAfterTheUserAllowsIt) {
  // The fake's handler counts while the test thread reads the number, so the counter is atomic.
  std::atomic<int> page_reads{0};
  // Filled in once the service exists, since the address is known only then. The handler captures
  // it by reference, and the side-car starts afterwards, so no model request can see it empty.
  std::string page;
  FakeModelService service([&](const std::string& request) {
    // The same fake serves the web page and the model: a GET for /tea is the page, anything else
    // is a model request. Counting these reads is what shows whether the approval was waited for.
    if (request.starts_with("GET /tea")) {
      ++page_reads;
      ServiceReply reply;
      reply.content_type = "text/html; charset=utf-8";
      reply.json_body = "<html><head><title>Green tea</title></head><body><p>Steep for three minutes.</p></body></html>";
      return reply;
    }
    if (brain_test::carries_tool_result(request)) return streamed_reply({"Three minutes."});
    return brain_test::tool_call_reply("call_w", "web_read", {{"url", page}});
  });
  page = service.origin() + "/tea";
  start_brain(service.url(), tools_checked(service.url()));
  WindowConfig bubble;
  bubble.label = "bubble";
  bubble.visible = false;
  ASSERT_EQ(create_window(bubble), std::nullopt);
  headless::clear_events();

  // The turn must run on another thread, because it waits for an answer that this thread gives
  // further down; a plain send would wait for itself.
  std::future<CommandResult> turn =
      send_in_background({{"token", "t-1"}, {"text", "how long for green tea? see " + page}, {"at", 1}});
  // The bubble is shown for the question on the main thread, which this
  // test plays by draining its work while it waits.
  json asked;
  // At most 1000 rounds with 10 ms of sleep, about 10 seconds, and it stops as soon as the
  // question is seen. The draining inside the loop is needed for the question to appear at all.
  for (int i = 0; i < 1000 && asked.is_null(); ++i) {
    headless::drain();
    for (const json& event : events_named("*", "brain-event"))
      if (event["method"] == "approval.ask") asked = event["params"];
    if (asked.is_null()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(asked.is_object()) << "no question was asked";
  EXPECT_EQ(asked["tool"], "web_read");
  EXPECT_EQ(page_reads.load(), 0) << "the page was read before the user answered";

  // The answer names the question by the id it came with, and "once" covers this single read.
  const headless::Reply allowed =
      headless::invoke(app_, "bubble", "approve_tool", {{"id", asked["id"]}, {"choice", "once"}});
  ASSERT_TRUE(allowed.ok) << allowed.value;
  // Draining goes on while the turn finishes, for up to 3000 waits of 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && turn.wait_for(10ms) != std::future_status::ready; ++i) headless::drain();
  // Checked with a zero wait before get(), which would otherwise block without limit on a turn
  // that hangs.
  ASSERT_EQ(turn.wait_for(0s), std::future_status::ready);
  const CommandResult answered = turn.get();
  ASSERT_TRUE(answered.ok) << answered.value;
  EXPECT_EQ(answered.value["text"], "Three minutes.");
  EXPECT_EQ(page_reads.load(), 1);
  // The last request is the one made after the tool ran, so finding the page's sentence there
  // proves that the text reached the model and not just that the page was fetched.
  EXPECT_NE(service.requests().back().find("Steep for three minutes."), std::string::npos);
}

// A sixth answered turn is marked as reviewed even with memory off, so that
// count is never reviewed later when memory comes back on.
TEST_F(ChatTurnTest, WithMemoryOffTheReviewCountIsStillMarked) {
  FakeModelService service([](const std::string&) { return streamed_reply({"ok"}); });
  // Memory is switched off in the companion's settings before the side-car starts, so all six
  // turns run without it.
  start_brain(service.url(), [](CompanionSettings& record) { record.memory = false; });
  for (int i = 1; i <= 6; ++i) {
    const headless::Reply reply = send({{"token", "t-" + std::to_string(i)}, {"text", "hi"}, {"at", i}});
    ASSERT_TRUE(reply.ok) << reply.value;
  }
  Database db;
  ASSERT_EQ(open_history(brain_dir(), db), std::nullopt);
  Statement row;
  // The query has no WHERE on purpose: the test expects a single row in the whole table, for
  // "shared" with a total of 6, and the second step below confirms that no other follows.
  ASSERT_EQ(db.prepare("SELECT pet,total FROM memory_reviews", row), std::nullopt);
  bool has_row = false;
  ASSERT_EQ(row.step(has_row), std::nullopt);
  ASSERT_TRUE(has_row);
  EXPECT_EQ(row.column_text(0), "shared");
  EXPECT_EQ(row.column_int(1), 6);
  ASSERT_EQ(row.step(has_row), std::nullopt);
  EXPECT_FALSE(has_row);
}

// The attached file has text, yet it doesn't rescue a blank message. U+3000 counts as blank here
// as well. The message is refused before any event is sent and before the history file is created,
// which the last check confirms for all four texts together.
TEST_F(ChatTurnTest, ABlankMessageLeavesNoTrace) {
  for (const char* text : {"", "   ", "\t\n", "\u3000 "}) {
    headless::clear_events();
    const headless::Reply reply = send({{"token", "t"}, {"text", text}, {"at", 1},
                                        {"files", json::array({{{"name", "a.txt"}, {"text", "alpha"}}})}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, host_message("host.enterMessage")) << text;
    EXPECT_TRUE(headless::events().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(history_path(brain_dir())));
}

// Each refusal is reached with the other condition met: first a pet is active but no side-car
// runs, then the side-car runs but no pet is active. Neither may create the history file.
TEST_F(ChatTurnTest, WithoutASideCarOrAPetTheTurnDoesNotStart) {
  EXPECT_EQ(send({{"token", "t"}, {"text", "hi"}, {"at", 1}}).value, "disabled");
  EXPECT_EQ(headless::invoke(app_, "bubble", "cancel_chat", {{"token", "t"}}).value, "disabled");

  FakeModelService service([](const std::string&) { return streamed_reply({"x"}); });
  start_brain(service.url());
  {
    // The lock on the settings ends with this block, so it is released before the next send has to
    // read them.
    SettingsLock settings(app_.state<State>());
    Settings none = settings.current();
    none.activeId.reset();
    ASSERT_EQ(settings.store(none), std::nullopt);
  }
  EXPECT_EQ(send({{"token", "t"}, {"text", "hi"}, {"at", 1}}).value, host_message("host.pickPet"));
  EXPECT_FALSE(std::filesystem::exists(history_path(brain_dir())));
}

TEST_F(ChatTurnTest, ASecondTurnIsRefusedAndAStoppedTurnKeepsWhatStreamed) {
  // The true keeps the reply open after "part", so the turn goes on running until the test stops
  // it. That gives a steady moment in which to try a second turn.
  FakeModelService service([](const std::string&) { return streamed_reply({"part"}, true); });
  start_brain(service.url());
  headless::clear_events();

  std::future<CommandResult> first = send_in_background({{"token", "t-1"}, {"text", "long story"}, {"at", 1}});
  for (int i = 0; i < 1000 && running_text() != "part"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(running_text(), "part");
  // The step list is handed in as if the side-car had sent it, with one step still running and one
  // done, to see what the stop makes of each.
  on_chat_notification(app_, "chat.steps",
                       {{"token", "t-1"},
                        {"steps", json::array({{{"name", "web_search"}, {"status", "running"}},
                                               {{"name", "read"}, {"status", "done"}}})}});

  // The refused turn carries another token and must not disturb the first, which still holds the
  // slot afterwards.
  const headless::Reply second = send({{"token", "t-2"}, {"text", "another"}, {"at", 2}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, host_message("chat.stopFirst"));
  EXPECT_TRUE(chat_busy(app_));

  // The stop is addressed by token. The command only has to succeed here; the end of the turn is
  // seen through the first turn's future.
  const headless::Reply cancel = headless::invoke(app_, "bubble", "cancel_chat", {{"token", "t-1"}});
  EXPECT_TRUE(cancel.ok) << cancel.value;
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  const CommandResult stopped = first.get();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.value, "stopped");
  EXPECT_FALSE(chat_busy(app_));

  // A stopped turn keeps its partial answer even though its reply failed with "stopped".
  auto [question, answer, steps] = stored_turn(1);
  EXPECT_EQ(question, "long story");
  EXPECT_EQ(answer, "part");
  // The step that was still running is stored as failed with a reason, so that history doesn't
  // show it as running for ever. The finished step is left unchanged.
  EXPECT_EQ(steps, json::array({{{"name", "web_search"}, {"status", "failed"}, {"reason", "Interrupted"}},
                                {{"name", "read"}, {"status", "done"}}}));
  const std::vector<json> motions = events_named("pet", "companion-motion");
  ASSERT_FALSE(motions.empty());
  EXPECT_EQ(motions.back(), (json{{"kind", "idle"}}));

  // The slot is free again: the next turn is taken.
  std::future<CommandResult> third = send_in_background({{"token", "t-3"}, {"text", "next"}, {"at", 3}});
  for (int i = 0; i < 1000 && running_text() != "part"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(running_text(), "part");
  EXPECT_TRUE(headless::invoke(app_, "bubble", "cancel_chat", {{"token", "t-3"}}).ok);
  // get() may wait here because the cancel above has ended the stream this turn was waiting on.
  EXPECT_EQ(third.get().value, "stopped");
}

TEST_F(ChatTurnTest, ACrashOfTheSideCarEndsTheTurnWithCrash) {
  FakeModelService service([](const std::string&) { return streamed_reply({"x"}); });
  // Set before start_brain, so the side-car already starts in this mode.
  brain_test::TestMode crash_on_chat(json{{"crashAfter", 0}});  // at the first request after initialize
  start_brain(service.url());
  headless::clear_events();

  const headless::Reply reply = send({{"token", "t-1"}, {"text", "hi"}, {"at", 1}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "crash");
  const std::vector<json> motions = events_named("pet", "companion-motion");
  ASSERT_FALSE(motions.empty());
  // A crash ends in the "error" motion, whereas a finished or stopped turn ends in "idle".
  EXPECT_EQ(motions.back(), (json{{"kind", "error"}}));
  // The question was stored before the crash, so the row exists with an empty answer.
  auto [question, answer, steps] = stored_turn(1);
  EXPECT_EQ(question, "hi");
  EXPECT_EQ(answer, "");
}

// Answers the host cannot take as answers fail their turn with a clear text
// instead of being shown and stored, or of leaving the turn waiting: members
// of the wrong types, a line over the host's line limit, a line nested too
// deep, and one that cannot even be matched to its request (which restarts
// the side-car).
TEST_F(ChatTurnTest, AnswersThatCannotBeReadFailTheTurn) {
  // The model itself answers well with "fine"; what breaks is the side-car's answer to the host,
  // so a success here would mean that a bad answer had got through.
  FakeModelService service([](const std::string&) { return streamed_reply({"fine"}); });
  brain_test::TestMode bad_answers(json{{"badChatAnswers", true}});
  start_brain(service.url());
  const std::string unreadable = "The assistant's answer couldn't be read";
  // The first text is sent as the message and picks the kind of bad answer, the second is the
  // failure expected for it. The case that restarts the side-car stands last, so no other case
  // depends on the restart.
  const std::pair<std::string, std::string> cases[] = {
      {"wrongTypes", unreadable}, {"huge", unreadable}, {"deep", unreadable}, {"deepWithoutId", "crash"}};
  std::int64_t turn = 0;
  for (const auto& [kind, failure] : cases) {
    SCOPED_TRACE(kind);
    headless::clear_events();
    const headless::Reply reply = send({{"token", "t-" + kind}, {"text", kind}, {"at", 1}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, failure);
    const std::vector<json> motions = events_named("pet", "companion-motion");
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(motions.back(), (json{{"kind", "error"}}));
    // The id grows by one with each case, which also proves that every failed turn got one row of
    // its own and that no case left the slot taken for the next.
    auto [question, answer, steps] = stored_turn(++turn);
    EXPECT_EQ(question, kind);
    EXPECT_EQ(answer, "");
  }
}

// Notifications change the running turn only when they carry its token.
TEST_F(ChatTurnTest, OnlyTheRunningTurnsOwnNotificationsChangeIt) {
  // With no turn running the text has nowhere to go, and it must not turn up in the turn set up
  // below.
  on_chat_notification(app_, "chat.delta", {{"token", "t"}, {"delta", "lost"}});  // no turn runs
  {
    Chat& chat = app_.state<Chat>();
    // The block ends the lock before the loop, because running_text takes the same mutex and
    // std::mutex can't be locked twice by one thread.
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    chat.running = RunningTurn{"t", "", json::array()};
  }
  const struct {
    const char* method;
    json params;
    const char* text_after;
  } cases[] = {
      {"chat.delta", {{"token", "t"}, {"delta", "Hel"}}, "Hel"},
      {"chat.delta", {{"token", "u"}, {"delta", "XX"}}, "Hel"},
      {"chat.delta", {{"token", 7}, {"delta", "XX"}}, "Hel"},
      {"chat.delta", {{"delta", "XX"}}, "Hel"},
      {"chat.delta", {{"token", "t"}, {"delta", 5}}, "Hel"},
      {"chat.delta", {{"token", "t"}, {"delta", "lo"}}, "Hello"},
      {"chat.rewind", {{"token", "u"}, {"text", "other"}}, "Hello"},
      {"chat.rewind", {{"token", "t"}, {"text", "Hi"}}, "Hi"},
      {"chat.rewind", {{"token", "t"}, {"text", 3}}, ""},
  };
  // The cases build on each other, so their order matters: "Hel" survives a foreign token, a
  // numeric one, a missing one and a numeric delta, grows to "Hello" and is replaced by "Hi". A
  // rewind whose text isn't a string still counts and empties the text, unlike a delta of the
  // wrong type, which is ignored.
  for (const auto& c : cases) {
    on_chat_notification(app_, c.method, c.params);
    EXPECT_EQ(running_text(), c.text_after) << c.method << " " << c.params;
  }
  // A steps notification without steps replaces the empty array by null, and the turn goes on
  // running.
  on_chat_notification(app_, "chat.steps", {{"token", "t"}});
  Chat& chat = app_.state<Chat>();
  std::lock_guard<std::mutex> hold(chat.turn_mutex);
  EXPECT_TRUE(chat.running->steps.is_null());
}

// The request of a turn: the memory books as the topic's first turn saw
// them while the profile follows, the switches, and members only when
// there is something to send.
TEST_F(ChatTurnTest, TheRequestCarriesTheTopicsFrozenBooksAndOnlyWhatTheTurnHas) {
  const std::filesystem::path memory = brain_dir() / "memory";
  std::filesystem::create_directories(memory);
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next build reads it.
  const auto write_books = [&](const json& books) {
    std::ofstream(memory / "notebooks.json", std::ios::binary) << books.dump();
  };
  write_books({{"user", {"likes tea"}}, {"notes", {"n1"}}, {"profile", "p1"}});

  ChatJob job;
  job.token = "t";
  job.pet_id = "motu";
  job.display_name = "Motu";
  job.description = "a cat";
  job.text = "hi";
  job.app = &app_;
  CompanionSettings settings;
  settings.memory = true;
  settings.followSearch = false;

  // Each call begins a new turn in the history first, because the request is built from that
  // turn's id and the turns before it. With a default TopicChoice the three later builds stay in
  // the first one's topic, which is what lets the test see the frozen books. The params are
  // refilled by each call.
  const auto build = [&](const CompanionSettings& with, json& params) {
    BegunTurn begun;
    EXPECT_EQ(begin_chat_turn(brain_dir(), "motu", "q", chat_now_ms(), TopicChoice{}, nullptr, begun), std::nullopt);
    std::int64_t topic = 0;
    EXPECT_EQ(build_chat_params(app_, with, begun.turn_id, begun.earlier, job, params, topic), std::nullopt);
    EXPECT_EQ(params["topic"], topic);
  };

  json params;
  build(settings, params);
  // Entries of the user book get a prefix that marks them as noted by the user, while plain notes
  // get just the dash.
  EXPECT_EQ(params["sections"]["user"], "- （你记的）likes tea");
  EXPECT_EQ(params["sections"]["notes"], "- n1");
  EXPECT_EQ(params["sections"]["profile"], "p1");
  // Null stands for following links being switched off. Once it is on, the same text without a
  // link gives an empty array instead.
  EXPECT_TRUE(params["webUrls"].is_null());
  EXPECT_EQ(params["pet"]["displayName"], "Motu");
  EXPECT_TRUE(params["pet"]["personality"].is_string());
  for (const char* absent : {"files", "image", "imageSource", "speak"}) EXPECT_FALSE(params.contains(absent)) << absent;

  // Later in the same topic: the books stay, the profile follows.
  write_books({{"user", {"likes coffee"}}, {"notes", json::array()}, {"profile", "p2"}});
  settings.followSearch = true;
  build(settings, params);
  EXPECT_EQ(params["sections"]["user"], "- （你记的）likes tea");
  EXPECT_EQ(params["sections"]["profile"], "p2");
  EXPECT_EQ(params["webUrls"], json::array());
  // Just the first build's turn is earlier than this one; the current turn doesn't count as its
  // own history.
  EXPECT_EQ(params["history"].size(), 1u);

  // With memory off the books are not sent, whatever the topic keeps.
  settings.memory = false;
  job.files = {{"a.txt", "alpha"}};
  job.image = json{{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAA"}};
  job.from_snip = true;
  build(settings, params);
  EXPECT_EQ(params["sections"]["user"], "");
  EXPECT_EQ(params["sections"]["notes"], "");
  EXPECT_EQ(params["sections"]["profile"], "p2");
  EXPECT_FALSE(params["memoryEnabled"].get<bool>());
  EXPECT_EQ(params["files"], json::array({{{"name", "a.txt"}, {"text", "alpha"}}}));
  EXPECT_EQ(params["imageSource"], "snip");
  EXPECT_EQ(params["mcpServers"], json::array());

  // The tools on offer: the user's switched-on servers, then each switched-on
  // catalogue tool as a server of its own.
  const Server files{"files", "npx", {"-y", "files-mcp"}};
  {
    // Only the list of enabled servers matters for the request: "off" is configured but not
    // enabled, so it must not appear in the result.
    ExternalState& tools = *companion_->host_context->external;
    std::lock_guard<std::mutex> hold(tools.config_mutex);
    tools.config.servers = {files, Server{"off", "npx", {}}};
    tools.config.enabled = {files};
  }
  // Taking whichever tool comes first keeps the test independent of the catalogue's contents.
  const json& entry = builtin_tool_catalogue().front();
  const std::string id = entry["id"];
  {
    Database db;
    ASSERT_EQ(open_tool_cards_db(data_dir(), db), std::nullopt);
    Statement insert;
    // The row is written straight into the tools database, which is how the switch for a catalogue
    // tool is kept. The connection closes with the block, before the request is built.
    ASSERT_EQ(db.prepare("INSERT INTO tools(id, enabled) VALUES (?, 1)", insert), std::nullopt);
    insert.bind_text(1, id);
    bool has_row = false;
    ASSERT_EQ(insert.step(has_row), std::nullopt);
  }
  build(settings, params);
  // A server's command travels in the member "url" with its arguments beside it. The "catalog:"
  // prefix keeps a catalogue tool's name apart from a user's server of the same name.
  EXPECT_EQ(params["mcpServers"],
            json::array({{{"name", "files"}, {"url", "npx"}, {"args", {"-y", "files-mcp"}}},
                         {{"name", "catalog:" + id}, {"url", entry["url"]}, {"args", json::array()}}}));
}

TEST(NormaliseAttachedFiles, KeepsTheSentTextWithinItsLimits) {
  // The default character takes three bytes in UTF-8, so 12000 of them are 36000 bytes. A limit
  // counted in bytes instead of characters would cut the first text below.
  const auto chars = [](std::size_t n, const char* c = "字") {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += c;
    return text;
  };
  // Exactly 12000 characters stay whole; 12001 become head, marker, tail.
  std::vector<AttachedFile> out = normalise_attached_files({{"whole", chars(12000)}, {"blank", " \n\t"}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, chars(12000));

  // 8000 + 1 + 4000 characters: the single "M" in the middle is what has to go, and the marker
  // must say that 1 was left out.
  const std::string long_text = chars(8000, "a") + "M" + chars(4000, "z");  // 12001
  out = normalise_attached_files({{chars(121, "n"), long_text}});
  ASSERT_EQ(out.size(), 1u);
  // Names have a limit of their own: 121 characters are cut to 120, without a marker.
  EXPECT_EQ(out[0].name, chars(120, "n"));
  EXPECT_EQ(out[0].text, chars(8000, "a") + "\n……（文档较长，中间省略 1 字）……\n" + chars(4000, "z"));

  // The second long text would pass the total and is sent empty; a short
  // third one still fits.
  out = normalise_attached_files({{"one", chars(13000)}, {"two", chars(13000)}, {"three", "short"}});
  // Each 13000 is first shortened to a head of 8000, a marker and a tail of 4000, so two of them
  // would come to more than 24000 characters. The second keeps its name and its place in the list,
  // and the skipped text doesn't use up room that the third one needs.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_GT(out[0].text.size(), 0u);
  EXPECT_EQ(out[1].name, "two");
  EXPECT_EQ(out[1].text, "");
  EXPECT_EQ(out[2].text, "short");
}

}  // namespace
}  // namespace tovel
