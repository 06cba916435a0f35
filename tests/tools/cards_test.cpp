#include "tools/cards.hpp"

#include "app/app_setup.hpp"
#include "brain/api_keys.hpp"
#include "brain/companion_fixture.hpp"
#include "pets/inbox.hpp"
#include "platform/credentials.hpp"
#include "test_files.hpp"
#include "tools/card_commands.hpp"

#include <sys/stat.h>

#include <functional>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using fixtures::read;
using fixtures::write;

const std::string kTicket = "tool-0123456789abcdef0123456789ABCDEF";
const std::string kTicket2 = "tool-00000000000000000000000000000002";
const std::string kTicket3 = "tool-00000000000000000000000000000003";

std::string card(const std::string& id, const std::string& reason) {
  return json{{"id", id}, {"reason", reason}}.dump();
}

// The proposals table as [ticket, id, reason, status] rows in row order.
json proposals(const fs::path& data_dir) {
  Database db;
  EXPECT_EQ(open_tool_cards_db(data_dir, db), std::nullopt);
  Statement select;
  EXPECT_EQ(db.prepare("SELECT ticket,id,reason,status FROM proposals ORDER BY rowid", select), std::nullopt);
  json rows = json::array();
  bool has_row = false;
  while (!select.step(has_row) && has_row)
    rows.push_back({select.column_text(0), select.column_text(1), select.column_text(2), select.column_text(3)});
  return rows;
}

void run_sql(const fs::path& data_dir, const char* sql) {
  Database db;
  ASSERT_EQ(open_tool_cards_db(data_dir, db), std::nullopt);
  ASSERT_EQ(db.exec(sql), std::nullopt);
}

// ---- Receiving cards ----

class ToolCardReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_lang_ = locale_current_id();
    locale_apply("en");
    data_ = dir_.path() / "data";
    fs::create_directories(data_ / "inbox");
  }
  void TearDown() override { locale_apply(saved_lang_); }

  fs::path folder(const std::string& name) const { return data_ / "inbox" / name; }

  // Delivers `text` as tool.json of folder `name` and receives it.
  std::optional<std::string> deliver(const std::string& name, const std::string& text, std::string& id) {
    write(folder(name) / "tool.json", text);
    return receive_tool_card(data_, folder(name), name, id);
  }

  fixtures::TempDir dir_{"tovel-cards"};
  fs::path data_;
  std::string saved_lang_;
};

TEST_F(ToolCardReceive, GoodCardsAreRecordedOncePerTicket) {
  std::string id;
  // Upper- and lower-case digits alike; the reason is kept with its blanks.
  EXPECT_EQ(deliver(kTicket, card("deepwiki", "  Learn how this library works.  "), id), std::nullopt);
  EXPECT_EQ(id, "deepwiki");
  // The array form, padded to exactly the largest size read.
  std::string array = R"(["tavily","Find recent articles on solar panels"])";
  array.append(2048 - array.size(), ' ');
  EXPECT_EQ(deliver(kTicket2, array, id), std::nullopt);
  EXPECT_EQ(id, "tavily");

  // A ticket delivered again after its decision keeps the stored row.
  run_sql(data_, "UPDATE proposals SET status='enabled' WHERE id='deepwiki'");
  fs::remove_all(folder(kTicket));
  EXPECT_EQ(deliver(kTicket, card("ms-learn", "Another reason"), id), std::nullopt);
  EXPECT_EQ(id, "ms-learn");

  EXPECT_EQ(proposals(data_), (json{{kTicket, "deepwiki", "  Learn how this library works.  ", "enabled"},
                                    {kTicket2, "tavily", "Find recent articles on solar panels", "received"}}));

  // The file keeps SQLite's rollback journal.
  Database db;
  ASSERT_EQ(open_tool_cards_db(data_, db), std::nullopt);
  Statement mode;
  ASSERT_EQ(db.prepare("PRAGMA journal_mode", mode), std::nullopt);
  bool has_row = false;
  ASSERT_EQ(mode.step(has_row), std::nullopt);
  EXPECT_EQ(mode.column_text(0), "delete");
}

TEST_F(ToolCardReceive, BadCardsAreRefusedWithTheirReasonAndStoreNothing) {
  const std::string good = card("deepwiki", "Learn how it works");
  const auto with_card = [&](const std::string& text) {
    return [text](const fs::path& p) { write(p / "tool.json", text); };
  };
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string key;
  } cases[] = {
      // The ticket is checked before the folder is looked at: none exists.
      {"tool-" + std::string(31, 'a'), [](const fs::path&) {}, "host.cardId"},
      {"tool-" + std::string(33, 'a'), [](const fs::path&) {}, "host.cardId"},
      {"tool-" + std::string(31, 'a') + "g", [](const fs::path&) {}, "host.cardId"},
      {"Tool-" + std::string(32, 'a'), [](const fs::path&) {}, "host.cardId"},
      {"tool-" + std::string(32, '1'), [](const fs::path& p) { fs::create_directories(p); }, "host.cardMissing"},
      {"tool-" + std::string(32, '2'),
       [&](const fs::path& p) {
         write(p / "tool.json", good);
         write(p / ".hidden", "");
       },
       "host.cardOneFile"},
      {"tool-" + std::string(32, '3'),
       [&](const fs::path& p) {
         write(p / "tool.json", good);
         fs::create_directories(p / "empty");
       },
       "host.cardOneFile"},
      {"tool-" + std::string(32, '4'), with_card(good + std::string(2049 - good.size(), ' ')), "host.cardOneFile"},
      {"tool-" + std::string(32, '5'), [](const fs::path& p) { fs::create_directories(p / "tool.json"); },
       "host.cardOneFile"},
      {"tool-" + std::string(32, '6'),
       [&](const fs::path& p) {
         write(p.parent_path() / "elsewhere.json", good);
         fs::create_directories(p);
         fs::create_symlink(p.parent_path() / "elsewhere.json", p / "tool.json");
       },
       "host.cardOneFile"},
      {"tool-" + std::string(32, '7'),
       [&](const fs::path& p) {
         write(p.parent_path() / "real" / "tool.json", good);
         fs::create_directory_symlink(p.parent_path() / "real", p);
       },
       "host.cardOneFile"},
      // A pipe must be refused, not waited on.
      {"tool-" + std::string(32, '8'),
       [](const fs::path& p) {
         fs::create_directories(p);
         ASSERT_EQ(::mkfifo((p / "tool.json").c_str(), 0600), 0);
       },
       "host.cardOneFile"},
      {"tool-" + std::string(32, '9'), with_card(R"({"id":"deepwiki","reason":"Fine","extra":"x"})"), "host.cardFields"},
      {"tool-" + std::string(31, '9') + "a", with_card(R"({"id":"deepwiki","id":"deepwiki","reason":"Fine"})"),
       "host.cardFields"},
      {"tool-" + std::string(31, '9') + "b", with_card(R"({"id":"deepwiki","reason":5})"), "host.cardFields"},
      {"tool-" + std::string(31, '9') + "c", with_card(good + " x"), "host.cardFields"},
      {"tool-" + std::string(31, '9') + "d", with_card("\xEF\xBB\xBF" + good), "host.cardFields"},
      {"tool-" + std::string(31, '9') + "e", with_card(R"(["deepwiki","Fine","more"])"), "host.cardFields"},
      {"tool-" + std::string(31, '9') + "f", with_card(R"({"id":"deepwiki"})"), "host.cardFields"},
      // The id is checked before the reason, and letter case counts.
      {"tool-" + std::string(31, 'b') + "0", with_card(card("Tavily", "Fine")), "host.toolNotListed"},
      {"tool-" + std::string(31, 'b') + "1", with_card(card("nowhere", "Visit http://x.example")),
       "host.toolNotListed"},
      {"tool-" + std::string(31, 'b') + "2", with_card(card("deepwiki", "Call me at five: now")), "host.reasonPlain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(folder(c.name));
    std::string id;
    EXPECT_EQ(receive_tool_card(data_, folder(c.name), c.name, id), host_message(c.key));
  }
  EXPECT_EQ(proposals(data_), json::array());
}

TEST(ToolCardReason, IsOneShortPlainSentence) {
  const struct {
    std::string reason;
    bool plain;
  } cases[] = {
      {"帮我查开源项目的用法。", true},
      {"  Look up the docs for a library  ", true},
      {"Really useful!!?", true},
      {"...", true},
      {"Café crème, s'il vous plaît", true},
      {"第三章和五个例子", true},  // number characters are letters
      {"ドキュメント・リファレンスを見る", true},
      {std::string(), false},
      {"   ", false},
      {"Version 2 docs", false},
      {"Version ２ docs", false},  // full-width digit
      {"First sentence. Second one", false},
      {"Wait... then more words", false},
      {"Note: this", false},
      {"see docs/api", false},
      {"line\nbreak", false},
      {"tab\tinside", false},
      {"smile 😀", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_reason(c.reason), c.plain) << c.reason;

  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "字";
  EXPECT_TRUE(is_plain_reason(hundred));
  EXPECT_FALSE(is_plain_reason(hundred + "字"));
}

// The agents' skill package ships the same rows, and the two must not drift.
TEST(ToolCatalogue, MatchesTheRowsShippedToAgents) {
  json shipped;
  ASSERT_EQ(parse_json(read(fs::path(TOVEL_SOURCE_DIR) / "skills" / "find-pet-tool" / "catalog.json"), shipped),
            std::nullopt);
  EXPECT_EQ(json(builtin_tool_catalogue()), shipped);

  const json* row = nullptr;
  EXPECT_EQ(catalog_entry("tavily", row), std::nullopt);
  EXPECT_EQ(row->at("auth"), "bearer");
  EXPECT_TRUE(catalog_entry("Tavily", row).has_value());
}

// Through the inbox: a card taken gives a "received" receipt and goes; a
// refused one is moved aside with the card's own reason.
TEST_F(ToolCardReceive, TheInboxReceiptsAnswerTheAgent) {
  write(folder(kTicket) / "tool.json", card("ms-learn", "Check the official docs"));
  const fs::path bad = folder(kTicket2);
  write(data_ / "inbox-outside.json", card("ms-learn", "Check"));
  fs::create_directories(bad);
  fs::create_symlink(data_ / "inbox-outside.json", bad / "tool.json");

  InboxMemory memory;
  const std::vector<InboxOutcome> outcomes = import_inbox(data_, memory, inbox_receivers());
  ASSERT_EQ(outcomes.size(), 2u);
  bool arrived = false;
  for (const InboxOutcome& outcome : outcomes)
    if (const auto* card = std::get_if<ToolCardArrival>(&outcome))
      arrived = card->ticket == kTicket && card->id == "ms-learn";
  EXPECT_TRUE(arrived);

  EXPECT_FALSE(fs::exists(folder(kTicket)));
  EXPECT_EQ(read(data_ / "inbox" / (".done-" + kTicket + ".json")),
            "{\n  \"id\": \"ms-learn\",\n  \"kind\": \"tool\",\n  \"status\": \"received\",\n  \"ticket\": \"" +
                kTicket + "\"\n}");
  EXPECT_EQ(read(data_ / "inbox" / (".failed-" + kTicket2) / "error.txt"), host_message("host.cardOneFile"));
  EXPECT_EQ(proposals(data_).size(), 1u);
}

// ---- Commands and the assistant's side ----

class ToolCardCommands : public companion_test::CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    wire("tool_cards", cmd_tool_cards, CommandKind::Sync);
    wire("decide_tool_card", cmd_decide_tool_card, CommandKind::Async);
    wire("manage_catalog_tool", cmd_manage_catalog_tool, CommandKind::Async);
  }

  // A received card `ticket` for tool `id`.
  void deliver(const std::string& ticket, const std::string& id) {
    const fs::path folder = data_dir() / "inbox" / ticket;
    write(folder / "tool.json", card(id, "The assistant needs it"));
    std::string received;
    ASSERT_EQ(receive_tool_card(data_dir(), folder, ticket, received), std::nullopt);
    fs::remove_all(folder);
  }

  headless::Reply call(const std::string& name, const json& body, const std::string& window = "nesto") {
    return headless::invoke(app_, window, name, body);
  }
  headless::Reply decide(const std::string& ticket, bool enable, const json& key = nullptr) {
    return call("decide_tool_card", {{"ticket", ticket}, {"enable", enable}, {"key", key}});
  }
  headless::Reply manage(const std::string& id, const std::string& action) {
    return call("manage_catalog_tool", {{"id", id}, {"action", action}});
  }
  json listing() {
    const headless::Reply reply = call("tool_cards", json::object());
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value;
  }
  std::string decision_file(const std::string& ticket) {
    return read(data_dir() / "inbox" / (".decision-" + ticket + ".json"));
  }
  static std::string decision_text(const std::string& id, const std::string& status, const std::string& ticket) {
    return to_stored_text(tool_card_answer(id, status, ticket));
  }
  std::map<std::string, std::string> keys() { return headless::stored_credentials(kKeyService); }

  static json failure(const std::string& key) { return host_message(key); }
};

TEST_F(ToolCardCommands, OnlyTheHubMayCallThem) {
  deliver(kTicket, "deepwiki");
  deliver(kTicket2, "deepwiki");
  ASSERT_TRUE(decide(kTicket2, true).ok);  // a tool row that a delete would remove
  const json before = listing();
  const struct {
    std::string name;
    json body;
  } calls[] = {
      {"tool_cards", json::object()},
      {"decide_tool_card", {{"ticket", kTicket}, {"enable", true}, {"key", nullptr}}},
      {"manage_catalog_tool", {{"id", "deepwiki"}, {"action", "delete"}}},
  };
  for (const char* window : {"chat", "pet"}) {
    for (const auto& c : calls) {
      const headless::Reply reply = call(c.name, c.body, window);
      EXPECT_FALSE(reply.ok) << c.name << " from " << window;
      EXPECT_EQ(reply.value, failure("host.useSettings")) << c.name << " from " << window;
    }
  }
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(fs::exists(data_dir() / "inbox" / (".decision-" + kTicket + ".json")));
}

TEST_F(ToolCardCommands, AcceptingABearerCardStoresItsKeyOnlyInTheCredentialStore) {
  deliver(kTicket, "tavily");
  EXPECT_EQ(decide(kTicket, true).value, failure("host.enterKey"));
  EXPECT_EQ(decide(kTicket, true, "").value, failure("host.enterKey"));
  EXPECT_EQ(decide(kTicket, true, "   ").value, failure("host.validKey"));
  EXPECT_EQ(listing()["pending"].size(), 1u);

  const std::string secret = "tvly-SECRET-4242";
  const headless::Reply accepted = decide(kTicket, true, "  " + secret + " ");
  ASSERT_TRUE(accepted.ok) << accepted.value;
  EXPECT_EQ(accepted.value, nullptr);
  EXPECT_EQ(keys(), (std::map<std::string, std::string>{{"catalog-tool-tavily", secret}}));
  EXPECT_EQ(listing(), (json{{"pending", json::array()}, {"tools", {{{"id", "tavily"}, {"enabled", true}}}}}));
  EXPECT_EQ(decision_file(kTicket), decision_text("tavily", "enabled", kTicket));

  // A later card for the same tool reuses the stored key.
  deliver(kTicket2, "tavily");
  EXPECT_TRUE(decide(kTicket2, true).ok);

  json connection;
  ASSERT_EQ(catalog_tool_connection(data_dir(), "tavily", connection), std::nullopt);
  EXPECT_EQ(connection["key"], secret);

  for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read(entry.path()).find(secret), std::string::npos) << entry.path();
  }
}

TEST_F(ToolCardCommands, ACardIsDecidedOnce) {
  EXPECT_EQ(decide("tool-" + std::string(32, 'f'), true).value, failure("host.cardGone"));

  deliver(kTicket, "deepwiki");
  deliver(kTicket2, "ms-learn");
  ASSERT_TRUE(decide(kTicket, true, "ignored for a tool without a key").ok);
  EXPECT_TRUE(keys().empty());
  // The same decision again only writes the file again; the other is refused.
  fs::remove(data_dir() / "inbox" / (".decision-" + kTicket + ".json"));
  EXPECT_TRUE(decide(kTicket, true).ok);
  EXPECT_EQ(decision_file(kTicket), decision_text("deepwiki", "enabled", kTicket));
  EXPECT_EQ(decide(kTicket, false).value, failure("host.cardDone"));

  ASSERT_TRUE(decide(kTicket2, false).ok);
  EXPECT_EQ(decision_file(kTicket2), decision_text("ms-learn", "discarded", kTicket2));
  EXPECT_EQ(decide(kTicket2, true).value, failure("host.cardDone"));
  EXPECT_EQ(listing(), (json{{"pending", json::array()}, {"tools", {{{"id", "deepwiki"}, {"enabled", true}}}}}));

  // Accepting a new card for a switched-off tool switches it on again.
  ASSERT_TRUE(manage("deepwiki", "disable").ok);
  deliver(kTicket3, "deepwiki");
  ASSERT_TRUE(decide(kTicket3, true).ok);
  EXPECT_EQ(listing()["tools"], (json{{{"id", "deepwiki"}, {"enabled", true}}}));
}

TEST_F(ToolCardCommands, ToolsAreSwitchedAndDeleted) {
  EXPECT_EQ(manage("nowhere", "bogus").value, failure("host.toolNotListed"));
  EXPECT_EQ(manage("Tavily", "delete").value, failure("host.toolNotListed"));
  EXPECT_EQ(manage("deepwiki", "Enable").value, failure("host.unknownAction"));
  // Enabling never creates a row.
  EXPECT_TRUE(manage("deepwiki", "enable").ok);
  EXPECT_EQ(listing()["tools"], json::array());

  deliver(kTicket, "tavily");
  ASSERT_TRUE(decide(kTicket, true, "tvly-key").ok);
  deliver(kTicket2, "deepwiki");
  ASSERT_TRUE(decide(kTicket2, true).ok);

  ASSERT_TRUE(manage("tavily", "disable").ok);
  EXPECT_EQ(keys().size(), 1u);  // switching off keeps the key
  EXPECT_EQ(listing()["tools"],
            (json{{{"id", "deepwiki"}, {"enabled", true}}, {{"id", "tavily"}, {"enabled", false}}}));
  ASSERT_TRUE(manage("tavily", "enable").ok);
  ASSERT_TRUE(manage("tavily", "delete").ok);
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(listing()["tools"], (json{{{"id", "deepwiki"}, {"enabled", true}}}));

  // A row the catalogue does not know is listed for the page but never
  // offered to the assistant.
  run_sql(data_dir(), "INSERT INTO tools VALUES('retired-tool',1)");
  EXPECT_EQ(listing()["tools"].size(), 2u);
  json entries;
  ASSERT_EQ(enabled_catalog_tools(data_dir(), entries), std::nullopt);
  EXPECT_EQ(entries, (json{{{"name", "catalog:deepwiki"}, {"url", "https://mcp.deepwiki.com/mcp"},
                            {"args", json::array()}}}));
}

TEST_F(ToolCardCommands, TheAssistantReachesOnlyEnabledToolsAtTheirOwnAddress) {
  deliver(kTicket, "deepwiki");
  deliver(kTicket2, "tavily");
  ASSERT_TRUE(decide(kTicket, true).ok);
  ASSERT_TRUE(decide(kTicket2, true, "tvly-key").ok);
  const std::string url = "https://mcp.deepwiki.com/mcp";

  const BrainResult connected = catalog_mcp_connection(data_dir(), "deepwiki", url, true);
  ASSERT_TRUE(connected.ok) << connected.error;
  EXPECT_EQ(connected.value,
            (json{{"url", url}, {"name", "开源软件问答"}, {"tools", {"ask_question"}}, {"key", nullptr}}));
  EXPECT_EQ(catalog_mcp_connection(data_dir(), "deepwiki", "https://elsewhere.example/mcp", true).error, "工具地址不符");
  EXPECT_EQ(catalog_mcp_connection(data_dir(), "deepwiki", url, false).error, "工具地址不符");
  EXPECT_EQ(catalog_mcp_connection({}, "deepwiki", url, true).error, "缺少工具目录");
  EXPECT_EQ(catalog_mcp_connection(data_dir(), "nowhere", url, true).error, host_message("host.toolNotListed"));

  const auto allowed = [&](const json& params) {
    const BrainResult answer = host_catalog_allowed(data_dir(), params);
    return answer.ok ? answer.value : json(answer.error);
  };
  EXPECT_EQ(allowed({{"id", "tavily"}, {"tool", "tavily-search"}}), true);
  EXPECT_EQ(allowed({{"id", "tavily"}, {"tool", "tavily_search"}}), true);
  EXPECT_EQ(allowed({{"id", "tavily"}, {"tool", "Tavily-search"}}), false);
  EXPECT_EQ(allowed({{"id", "tavily"}}), false);
  EXPECT_EQ(allowed({{"tool", "tavily-search"}}), "缺少工具编号");
  EXPECT_EQ(allowed({{"id", 5}, {"tool", "tavily-search"}}), "缺少工具编号");
  EXPECT_EQ(host_catalog_allowed({}, {{"id", "tavily"}, {"tool", "tavily-search"}}).error, "缺少工具目录");

  // A key removed from the store by other means must be entered again.
  ASSERT_EQ(model_key_clear("catalog-tool-tavily"), std::nullopt);
  json connection;
  EXPECT_EQ(catalog_tool_connection(data_dir(), "tavily", connection), host_message("host.reenterKey"));

  ASSERT_TRUE(manage("deepwiki", "disable").ok);
  ASSERT_TRUE(manage("tavily", "disable").ok);
  EXPECT_EQ(catalog_mcp_connection(data_dir(), "deepwiki", url, true).error, host_message("host.toolOff"));
  EXPECT_EQ(allowed({{"id", "tavily"}, {"tool", "tavily-search"}}), false);
  json entries;
  ASSERT_EQ(enabled_catalog_tools(data_dir(), entries), std::nullopt);
  EXPECT_EQ(entries, json::array());
}

// With a side-car running, switching off and deleting wait for it to drop
// the connection, and its failure is the command's; the change stays made
// and a deleted tool's key goes all the same.
TEST_F(ToolCardCommands, SwitchingOffTellsTheSideCar) {
  const brain_test::TestMode mode(json{{"errorWithoutMessage", {"disconnect_mcp"}}});
  companion_with(CompanionSettings{});
  start_brain("http://127.0.0.1:9");
  deliver(kTicket, "tavily");
  ASSERT_TRUE(decide(kTicket, true, "tvly-key").ok);

  // An error answer without a message reads as "model".
  EXPECT_EQ(manage("tavily", "disable").value, "model");
  EXPECT_EQ(listing()["tools"], (json{{{"id", "tavily"}, {"enabled", false}}}));
  EXPECT_TRUE(manage("tavily", "enable").ok);  // nothing to tell for switching on
  EXPECT_EQ(manage("tavily", "delete").value, "model");
  EXPECT_EQ(listing()["tools"], json::array());
  EXPECT_TRUE(keys().empty());
}

}  // namespace
}  // namespace tovel
