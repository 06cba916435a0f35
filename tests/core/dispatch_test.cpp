#include "core/dispatch.hpp"
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tovel {
namespace {

// ---- The program's table against the facts it was typed from ----

TEST(DispatchTable, NamesAndKinds) {
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  for (const CommandSpec& spec : command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << "repeated name " << spec.name;
    ++kinds[spec.kind];
  }
  // Beyond the typed list: shortcut_scope, for a Wayland session;
  // tips_pet_drawn, which holds the first greeting until the pet is painted;
  // probe_mcp, which reaches a server the moment it is switched on;
  // app_hour12, the system's clock for the pages' times.
  EXPECT_EQ(names.size(), 224u);
  // set_translation_partner and companion_usage run on the worker pool: one
  // waits for the configuration lock, the other for the usage database; so
  // do set_mcp, enable_mcp, probe_mcp, decide_tool_card and manage_catalog_tool, which
  // wait for the side-car or the credential store; snip_copy_image, which
  // waits for the clipboard lock; clip_full, clip_edit and clip_delete_batch,
  // which wait for the clipboard database; reveal_file, which waits to hear
  // whether a file manager could show the file; and the pet library's
  // commands, which read and write the pets folder and wait for an install's
  // lock.
  EXPECT_EQ(kinds[CommandKind::Sync], 142);
  EXPECT_EQ(kinds[CommandKind::Async], 70);
  EXPECT_EQ(kinds[CommandKind::Inline], 12);
}

// Names run from 7 to 29 bytes with none of 26 to 28, and the index puts
// every name in the group of its length.
TEST(DispatchTable, LengthGroups) {
  std::map<std::size_t, std::size_t> lengths;
  for (const CommandSpec& spec : command_table()) ++lengths[spec.name.size()];
  EXPECT_EQ(lengths.begin()->first, 7u);
  EXPECT_EQ(lengths.rbegin()->first, 29u);
  for (std::size_t length : {26u, 27u, 28u}) EXPECT_FALSE(lengths.contains(length)) << length;
  for (std::size_t length = 0; length <= 40; ++length)
    EXPECT_EQ(command_index().names_of_length(length), lengths.contains(length) ? lengths[length] : 0) << length;
}

TEST(DispatchTable, RecordsStatesAndWindowMarks) {
  const std::set<std::string_view> records = {"Settings", "PetWardrobePreference", "CompanionSettings", "Draft",
                                              "AttachedFile", "Operation", "Server", "Grant", "Voice", "Plan",
                                              "ReminderRef", "Schedule", "Fields", "FocusSettings", "PreferenceChange",
                                              "Region", "Rect", "PhoneSettings"};
  const std::map<std::string_view, StateParam> states = {
      {"lab_cursor_near", StateParam::Lab},         {"lab_preview", StateParam::Lab},
      {"lab_pet_shape", StateParam::Lab},           {"lab_regions", StateParam::Lab},
      {"lab_save", StateParam::Lab},                {"lab_load", StateParam::Lab},
      {"get_settings", StateParam::State},          {"bundled_skill_paths", StateParam::State},
      {"companion_usage", StateParam::Companion},   {"app_language", StateParam::Companion},
      {"companion_settings", StateParam::Companion}};
  const std::set<std::string_view> only_nesto = {
      "set_mcp",          "enable_mcp",         "probe_mcp",            "tool_cards",           "decide_tool_card",      "manage_catalog_tool",
      "model_setup_view", "model_setup_test",   "model_setup_models",   "model_setup_save_key", "model_setup_clear_key",
      "model_setup_use",  "list_voice_options", "save_companion"};
  const std::set<std::string_view> nesto_or_chat = {"chat_image_source", "import_document", "library_source",
                                                    "remove_document"};
  const std::set<std::string_view> any_window = {"window_material", "finish_snip"};

  for (const CommandSpec& spec : command_table()) {
    for (const Param& param : spec.args()) {
      if (param.type == ArgType::Record) {
        EXPECT_TRUE(records.contains(param.record)) << spec.name << " " << param.record;
      }
    }

    auto state = states.find(spec.name);
    EXPECT_EQ(spec.state, state == states.end() ? StateParam::None : state->second) << spec.name;

    if (only_nesto.contains(spec.name)) {
      EXPECT_EQ(spec.window_rule, "only nesto") << spec.name;
      EXPECT_TRUE(spec.window_refusal.starts_with("host.")) << spec.name;
    } else if (nesto_or_chat.contains(spec.name)) {
      EXPECT_EQ(spec.window_rule, "nesto or chat") << spec.name;
      EXPECT_EQ(spec.window_refusal, "host.docWhere") << spec.name;
    } else if (spec.name == "clip_copy") {
      EXPECT_EQ(spec.window_refusal, "clip.failed");
    } else if (any_window.contains(spec.name)) {
      EXPECT_TRUE(spec.takes_window && spec.window_refusal.empty()) << spec.name;
    } else {
      EXPECT_FALSE(spec.takes_window) << spec.name;
    }
  }
}

TEST(DispatchTable, BuiltRowsHaveTheirReadersAndAliasesAgree) {
  for (const CommandSpec& spec : command_table()) {
    if (!spec.handler) continue;
    for (const Param& param : spec.args()) {
      if (param.type == ArgType::Record) {
        EXPECT_NE(command_index().reader(param.record), nullptr) << spec.name << " needs a reader for " << param.record;
      }
    }
  }
  EXPECT_NE(command_index().find("quit_app")->handler, nullptr);
  const CommandSpec* screen = command_index().find("screen_access");
  for (const char* alias : {"selection_access", "copy_key_access"}) {
    const CommandSpec* other = command_index().find(alias);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->handler, screen->handler) << alias;
    EXPECT_EQ(other->kind, screen->kind) << alias;
    EXPECT_EQ(other->signature, screen->signature) << alias;
  }
}

// ---- Dispatching, against rows of the real table with test handlers ----

CommandResult echo(CommandCall& call) { return CommandResult::success({{"window", call.window}, {"args", call.args}}); }

CommandResult send_chat_view(CommandCall& call) {
  json seen = {{"token", call.str("token")}, {"at", call.i64("at")}};
  seen["image"] = call.opt_str("image") ? json(*call.opt_str("image")) : json("absent");
  seen["files"] = call.value("files");
  return CommandResult::success(seen);
}

CommandResult hide_chat_view(CommandCall& call) {
  return CommandResult::success(call.opt_bool("returnToBubble").has_value());
}

CommandResult size_view(CommandCall& call) { return CommandResult::success(call.number("width")); }

CommandResult thread_view(CommandCall&) {
  return CommandResult::success(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

CommandResult refuse(CommandCall&) { return CommandResult::failure("主窗口里才能改"); }

CommandResult blow_up(CommandCall&) { throw std::runtime_error("boom"); }

CommandResult wrong_accessor(CommandCall& call) { return CommandResult::success(call.str("id")); }

// A record reader in the style of the owners': `Server` needs a string name.
ReadError check_server(const json& value) {
  std::string name;
  return RecordReader(value, "Server").required("name", name).finish();
}

ReadError check_any_record(const json& value) { return RecordReader(value, "Record").finish(); }

struct Outcome {
  bool handled = false;
  int replies = 0;
  bool ok = false;
  json value;
  std::size_t thread = 0;
};

// Counts the replies of one call and waits for the first.
class ReplyProbe {
 public:
  std::function<void(bool, json)> channel() {
    return [state = state_](bool ok, json value) {
      std::lock_guard lock(state->mutex);
      if (++state->outcome.replies == 1) {
        state->outcome.ok = ok;
        state->outcome.value = std::move(value);
        state->outcome.thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
        state->first.set_value();
      }
    };
  }
  bool wait() { return state_->done.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  Outcome outcome() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome;
  }

 private:
  struct State {
    std::mutex mutex;
    std::promise<void> first;
    std::shared_future<void> done = first.get_future().share();
    Outcome outcome;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : app_(AppConfig{}) {
    const std::pair<const char*, CommandHandler> built[] = {
        {"send_chat", send_chat_view},     {"hide_chat_window", hide_chat_view}, {"size_bubble", size_view},
        {"clip_full", echo},               {"cancel_snip", echo},                {"set_mcp", echo},
        {"todo_remove", echo},             {"export_pet", echo},                 {"selection_preferences", echo},
        {"lab_preview", echo},             {"save_companion", echo},             {"read_sprite", echo},
        {"set_pet_activity_pref", echo},   {"greet_user", thread_view},          {"tool_cards", refuse},
        {"focus_pause", blow_up},          {"todo_complete", wrong_accessor},       {"lab_save", echo},
        {"revert_custom", echo},
    };
    for (const auto& [name, handler] : built) {
      CommandSpec row = *command_index().find(name);
      row.handler = handler;
      rows_.push_back(row);
    }
    CommandSpec unbuilt = *command_index().find("phone_stop");
    unbuilt.handler = nullptr;  // a row whose subsystem is not built
    rows_.push_back(unbuilt);
    index_ = std::make_unique<CommandIndex>(rows_, readers_);
  }

  Outcome call(std::string name, std::optional<json> body, std::string window = "nesto") {
    ReplyProbe probe;
    Invocation invocation{std::move(name), std::move(body), std::move(window), probe.channel()};
    const bool handled = invoke_dispatch_with(*index_, app_, invocation);
    if (handled) {
      EXPECT_TRUE(probe.wait()) << "no reply";
    }
    Outcome outcome = probe.outcome();
    outcome.handled = handled;
    return outcome;
  }

  App app_;
  std::vector<CommandSpec> rows_;
  const RecordReaderEntry readers_[2] = {{"Server", check_server}, {"CompanionSettings", check_any_record}};
  std::unique_ptr<CommandIndex> index_;
};

TEST_F(Dispatch, OnlyExactNamesMatchAndUnknownCallsStayUntouched) {
  const std::vector<std::string> strangers = {
      "Send_chat", "SEND_CHAT", "send_chat ", " send_chat", "send_cha", "send_chatt", "send", "", "phone_stop",
      std::string("todo_remove\0", 12), std::string(26, 'a'), std::string(28, 'a'), std::string(300, 's')};
  for (const std::string& name : strangers) {
    bool replied = false;
    Invocation invocation{name, json::object(), "nesto", [&](bool, json) { replied = true; }};
    EXPECT_FALSE(invoke_dispatch_with(*index_, app_, invocation)) << name;
    EXPECT_FALSE(replied) << name;
    EXPECT_EQ(invocation.name, name);
    EXPECT_TRUE(invocation.reply) << "the call was moved away";
    EXPECT_EQ(invocation.body, json::object());
  }
  EXPECT_TRUE(call("todo_remove", json{{"id", 1}}).handled);
}

TEST_F(Dispatch, UnknownAndUnbuiltNamesAreAnsweredByTheApp) {
  app_.set_command_hook([this](App& app, Invocation& call) { return invoke_dispatch_with(*index_, app, call); });
  for (const char* name : {"Quit_app", "phone_stop", "no_such_command"}) {
    ReplyProbe probe;
    app_.deliver_command(Invocation{name, json::object(), "pet", probe.channel()});
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.outcome().ok);
    EXPECT_EQ(probe.outcome().value, std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatch, ArgumentReasons) {
  struct Case {
    std::string command;
    std::optional<json> body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"send_chat", json{{"text", "hi"}, {"at", 1}},
       "invalid args `token` for command `send_chat`: command send_chat missing required key token"},
      {"send_chat", json::array({"t", "hi", 1}),
       "invalid args `token` for command `send_chat`: command send_chat missing required key token"},
      {"send_chat", std::nullopt,
       "invalid args `token` for command `send_chat`: command send_chat expected a value for key token but the IPC "
       "call used a bytes payload"},
      {"send_chat", json{{"token", nullptr}, {"text", "hi"}, {"at", 1}},
       "invalid args `token` for command `send_chat`: invalid type: null, expected a string"},
      {"send_chat", json{{"token", "t"}, {"text", "hi"}, {"at", 1}, {"files", {{{"name", "a"}}}}},
       "invalid args `files` for command `send_chat`: record AttachedFile has no reader"},
      {"clip_full", json{{"id", 3.5}}, "invalid args `id` for command `clip_full`: invalid type: floating point `3.5`, expected i64"},
      {"cancel_snip", json{{"generation", -1}},
       "invalid args `generation` for command `cancel_snip`: invalid value: integer `-1`, expected u64"},
      {"revert_custom", json{{"petId", "motu"}, {"version", 4294967296}},
       "invalid args `version` for command `revert_custom`: invalid value: integer `4294967296`, expected u32"},
      {"set_mcp", json{{"server", {{"name", 7}}}},
       "invalid args `server` for command `set_mcp`: invalid type: integer `7`, expected a string"},
      {"set_mcp", json{{"server", "x"}, {"remove", "no"}},
       "invalid args `server` for command `set_mcp`: invalid type: string \"x\", expected struct Server"},
      {"lab_preview", json{{"bytes", {1, 2, 256}}},
       "invalid args `bytes` for command `lab_preview`: invalid value: integer `256`, expected u8"},
      {"lab_preview", json{{"bytes", "AAEC"}},
       "invalid args `bytes` for command `lab_preview`: invalid type: string \"AAEC\", expected a sequence"},
      {"set_pet_activity_pref", json{{"petId", "motu"}, {"enabled", {"wave", nullptr}}},
       "invalid args `enabled` for command `set_pet_activity_pref`: invalid type: null, expected a string"},
      {"read_sprite", json{{"id", "motu"}, {"sleep", "yes"}},
       "invalid args `sleep` for command `read_sprite`: invalid type: string \"yes\", expected a boolean"},
      {"hide_chat_window", json{{"return_to_bubble", 5}, {"returnToBubble", 5}},
       "invalid args `returnToBubble` for command `hide_chat_window`: invalid type: integer `5`, expected a boolean"},
      {"hide_chat_window", std::nullopt,
       "invalid args `returnToBubble` for command `hide_chat_window`: command hide_chat_window expected a value for "
       "key returnToBubble but the IPC call used a bytes payload"},
      {"export_pet", json{{"id", "motu"}},
       "invalid args `path` for command `export_pet`: command export_pet missing required key path"},
  };
  for (const Case& c : cases) {
    Outcome outcome = call(c.command, c.body);
    EXPECT_TRUE(outcome.handled) << c.command;
    EXPECT_EQ(outcome.replies, 1) << c.command;
    EXPECT_FALSE(outcome.ok) << c.command;
    EXPECT_EQ(outcome.value, c.text) << c.command;
  }
}

TEST_F(Dispatch, AcceptedArgumentsReachTheHandler) {
  Outcome chat = call("send_chat", json{{"token", "t"}, {"text", "hi"}, {"at", 7}, {"image", nullptr}});
  ASSERT_TRUE(chat.ok) << chat.value;
  EXPECT_EQ(chat.value, json({{"token", "t"}, {"at", 7}, {"image", "absent"}, {"files", nullptr}}));
  EXPECT_EQ(call("send_chat", json{{"token", "t"}, {"text", "hi"}, {"at", 7}, {"image", "data:x"}}).value["image"],
            "data:x");

  EXPECT_EQ(call("hide_chat_window", json::object()).value, false);
  EXPECT_EQ(call("hide_chat_window", json{{"returnToBubble", true}}).value, true);
  // snake_case spelling of a camelCase key is just another unread key.
  EXPECT_EQ(call("hide_chat_window", json{{"return_to_bubble", true}}).value, false);

  Outcome size = call("size_bubble", json{{"width", 320}, {"height", 80.5}});
  EXPECT_TRUE(size.ok);
  EXPECT_EQ(size.value, 320.0);

  Outcome todo = call("todo_remove", json{{"id", 4}, {"extra", "ignored"}}, "chat");
  EXPECT_TRUE(todo.ok);
  EXPECT_EQ(todo.value, json({{"window", "chat"}, {"args", {{"id", 4}, {"extra", "ignored"}}}}));

  EXPECT_TRUE(call("set_mcp", json{{"server", {{"name", "files"}}}, {"remove", false}}).ok);
  EXPECT_TRUE(call("lab_save", json{{"view", nullptr}}).ok) << "any value, null included";
  EXPECT_TRUE(call("save_companion", json{{"settings", json::object()}, {"fallbackKeys", {"k", nullptr}}}).ok);
}

TEST_F(Dispatch, BodiesThatAreNotObjects) {
  for (const std::optional<json>& body : {std::optional<json>(), std::optional<json>(json::array({1})),
                                          std::optional<json>(json("text")), std::optional<json>(json(nullptr))}) {
    Outcome outcome = call("selection_preferences", body);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value["args"], json::object()) << "handlers always see an object";
    EXPECT_TRUE(call("hide_chat_window", body.value_or(json::array())).ok);
  }
}

TEST_F(Dispatch, AsyncCallsRunAsTasksAndAnswerOnce) {
  const std::size_t here = std::hash<std::thread::id>{}(std::this_thread::get_id());
  Outcome greet = call("greet_user", json::object());
  EXPECT_TRUE(greet.ok);
  EXPECT_NE(greet.value.get<std::size_t>(), here);

  ReplyProbe probe;
  Invocation invocation{"export_pet", json{{"id", "motu"}}, "nesto", probe.channel()};
  ASSERT_TRUE(invoke_dispatch_with(*index_, app_, invocation));
  ASSERT_TRUE(probe.wait());
  EXPECT_NE(probe.outcome().thread, here) << "the argument error comes from the task";
  EXPECT_FALSE(probe.outcome().ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe.outcome().replies, 1);
}

TEST_F(Dispatch, HandlerFailuresPassUnchangedAndFaultsStillAnswer) {
  Outcome refused = call("tool_cards", json::object(), "chat");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "主窗口里才能改");

  Outcome fault = call("focus_pause", json::object());
  EXPECT_EQ(fault.replies, 1);
  EXPECT_FALSE(fault.ok);
  EXPECT_EQ(fault.value, "command focus_pause failed: boom");

  // This handler reads `id` as a string while its row declares an integer.
  Outcome mismatch = call("todo_complete", json{{"id", 5}});
  EXPECT_FALSE(mismatch.ok);
  EXPECT_EQ(mismatch.value,
            "command todo_complete failed: argument id of command todo_complete does not match its table row: "
            "invalid type: integer `5`, expected a string");
}

// Every row of the program's table, with every argument set to odd values:
// each call gets exactly one reply, either the handler's or an argument error
// that names one of the row's keys.
TEST(DispatchMalformed, EveryRowAnswersOddBodiesOnce) {
  App app{AppConfig{}};
  std::vector<CommandSpec> rows(command_table().begin(), command_table().end());
  for (CommandSpec& row : rows) row.handler = echo;
  std::vector<RecordReaderEntry> readers;
  for (std::string_view name : {"Settings", "PetWardrobePreference", "CompanionSettings", "Draft", "AttachedFile",
                                "Operation", "Server", "Grant", "Voice", "Plan", "ReminderRef", "Schedule", "Fields",
                                "FocusSettings", "PreferenceChange", "Region", "Rect", "PhoneSettings"})
    readers.push_back({name, check_any_record});
  const CommandIndex index(rows, readers);

  json deep = 1;
  for (int i = 0; i < 2000; ++i) deep = json::array({std::move(deep)});
  const std::vector<json> odd = {nullptr, true, -1, json::parse("18446744073709551615"), json::parse("1e308"), 0.5,
                                 "", "\xe5\xb0\x8f", json::array(), json::array({nullptr, "x", 300, -5}),
                                 json::object(), json::parse(R"({"": {"$": [[[{}]]]}})"), deep};
  std::vector<std::unique_ptr<ReplyProbe>> probes;
  for (const CommandSpec& row : rows) {
    std::vector<std::optional<json>> bodies = {std::nullopt, json(nullptr), json::array(), json("x"), json::object()};
    for (const json& value : odd) {
      json body = json::object();
      for (const Param& param : row.args()) body[std::string(param.key)] = value;
      bodies.push_back(std::move(body));
    }
    for (std::optional<json>& body : bodies) {
      probes.push_back(std::make_unique<ReplyProbe>());
      Invocation invocation{std::string(row.name), std::move(body), "nesto", probes.back()->channel()};
      ASSERT_TRUE(invoke_dispatch_with(index, app, invocation)) << row.name;
      ASSERT_TRUE(probes.back()->wait()) << row.name;
      const Outcome outcome = probes.back()->outcome();
      if (outcome.ok) continue;
      ASSERT_TRUE(outcome.value.is_string()) << row.name;
      const std::string text = outcome.value;
      bool names_a_key = false;
      for (const Param& param : row.args())
        names_a_key |= text.starts_with("invalid args `" + std::string(param.key) + "` for command `" +
                                        std::string(row.name) + "`: ");
      EXPECT_TRUE(names_a_key) << text;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& probe : probes) ASSERT_EQ(probe->outcome().replies, 1);
}

}  // namespace
}  // namespace tovel
