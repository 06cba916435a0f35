/*
 * Exercises saving the companion's settings, through the save_companion command and through
 * save_companion_task directly. A test typically puts a record in force with companion_with, saves
 * an edited copy, then compares the settings in memory, the settings file, the recorded service
 * tests, the stored keys and the announced events. Together the tests pin the order of a save:
 * checks first, then service tests, then writing and applying, with everything put back when
 * applying is refused. Scripted answers stand in for the service tests, except in the last two
 * tests, which start real side-cars.
 */
#include "brain/companion_save.hpp"

#include "brain/api_keys.hpp"
#include "brain/start.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/companion_view.hpp"
#include "brain/fake_model_service.hpp"
#include "pets/library.hpp"
#include "brain/model_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;
using companion_test::CompanionFixture;
namespace fs = std::filesystem;

using companion_test::kDeepseekUrl;

// The last two members are canSee and credentialRef. With an empty credentialRef the key is looked
// up under the bare address print, which is where the tests below put an older key.
BackupModel deepseek_backup() { return {"deepseek", kDeepseekUrl, "deepseek-chat", false, ""}; }
// This backup passes its test with an empty apiKey, so it serves where a missing key must not be
// what decides the result.
BackupModel ollama_backup() { return {"ollama", "http://127.0.0.1:11434/v1", "qwen3", true, ""}; }

// The account name for keys of this service and address. A key given during a save is stored under
// this print followed by "/" and a version part.
std::string deepseek_print() { return service_address_print("deepseek", kDeepseekUrl); }

// The settings in force for most tests: assistant off, so that applying them
// needs no side-car.
CompanionSettings settings_off() {
  CompanionSettings settings;
  settings.language = "en";
  // The missing-main-key test empties this and turns the assistant on to get its refusal; with
  // "none" the records here are saved although no main key is stored.
  settings.credentialRef = "none";
  settings.protocol = "openai-responses";  // what saving fills in for openai
  return settings;
}

// The helpers call save_companion_task directly, so the checks on window and command body do not
// run here; the tests of those go through headless::invoke instead.
class SaveCompanion : public CompanionFixture {
 protected:
  // Returns nullopt on success and otherwise the text shown to the user. The record is copied to
  // saved even after a refusal, so read it only once the result has been checked.
  std::optional<std::string> save(SaveRequest request, CompanionSettings* saved = nullptr) {
    CompanionSettings out;
    auto error = save_companion_task(app_, std::move(request), out);
    if (saved) *saved = out;
    return error;
  }
  // Leaves fallbackKeys and searchKey unset, which means that no new key comes with the save; a
  // test that needs one sets it on the returned request.
  SaveRequest request_for(CompanionSettings settings) {
    SaveRequest request;
    request.settings = std::move(settings);
    return request;
  }
};

// The command has two checks of its own ahead of saving: which window calls, and whether the body
// carries a main key. Unchanged file text and the absence of an event show that neither refusal
// got any further.
TEST_F(SaveCompanion, TheCommandRefusesOtherWindowsAndAMainKeyBeforeAnyWork) {
  companion_with(settings_off());
  const std::string before = file_text();
  const json settings = json(companion_settings_json(settings_off()));
  struct Case {
    const char* window;
    json body;
    std::string expected;
  };
  // The newKey of the second case is an empty string and is refused all the same, so presence
  // decides, not content. Only null is treated as absent, as the last line of this test shows.
  const std::vector<Case> cases = {
      {"pet", json{{"settings", settings}}, host_message("host.settingsInMain")},
      {"nesto", json{{"settings", settings}, {"newKey", ""}}, host_message("host.mainKeyInSetup")},
  };
  wire("save_companion", cmd_save_companion, CommandKind::Async);
  for (const Case& c : cases) {
    const headless::Reply reply = headless::invoke(app_, c.window, "save_companion", c.body);
    EXPECT_FALSE(reply.ok) << c.window;
    EXPECT_EQ(reply.value, c.expected) << c.window;
  }
  EXPECT_EQ(file_text(), before);
  EXPECT_TRUE(events_named("companion-settings").empty());

  // newKey null counts as not given.
  EXPECT_TRUE(headless::invoke(app_, "nesto", "save_companion", {{"settings", settings}, {"newKey", nullptr}}).ok);
}

// The page may send any values for the main model, but the save takes those from the record in
// force. Only the memory switch is let through from the edited copy.
TEST_F(SaveCompanion, TheMainModelStaysAsTheModelSetUpStoredIt) {
  CompanionSettings current = settings_off();
  current.service = "deepseek";
  current.baseUrl = kDeepseekUrl;
  current.model = "deepseek-chat";
  current.modelVerified = true;
  // Left empty so that the save has to fill it in. The result is "openai-completions", chosen for
  // the stored deepseek service and not for the openai that the edited copy names.
  current.protocol = "";
  current.toolCheck = json{{"baseUrl", kDeepseekUrl}, {"model", "deepseek-chat"}, {"status", "yes"}};
  companion_with(current);

  // Six main-model fields are altered here: service, address, model, credentialRef, modelVerified
  // and toolCheck. If one of them leaked through, the comparison with expected would fail.
  CompanionSettings edited = current;
  edited.service = "openai";
  edited.baseUrl = "https://elsewhere.example";
  edited.model = "other";
  edited.credentialRef = "";
  edited.modelVerified = false;
  edited.toolCheck = nullptr;
  edited.memory = false;

  wire("save_companion", cmd_save_companion, CommandKind::Async);
  const headless::Reply result =
      headless::invoke(app_, "nesto", "save_companion", {{"settings", json(companion_settings_json(edited))}});
  ASSERT_TRUE(result.ok) << result.value;

  CompanionSettings expected = current;
  expected.memory = false;
  expected.protocol = "openai-completions";  // the stored protocol was empty: the table's
  EXPECT_EQ(held(), expected);
  EXPECT_EQ(result.value, json(companion_settings_json(expected)));
  // The reply, the file and the event must carry the same record, because pages take the settings
  // from any of the three.
  EXPECT_EQ(json::parse(file_text()), result.value);
  // A switch changed, nothing else: no service test.
  EXPECT_TRUE(runs().empty());
  const std::vector<json> announced = events_named("companion-settings");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], result.value);
  // The view that pages ask for is the saved record, field for field.
  const json no_arguments = json::object();
  // The view is requested as the chat window, whereas the save above was sent from nesto.
  CommandCall view{app_, "companion_settings", "chat", no_arguments};
  EXPECT_EQ(cmd_companion_settings(view).value, json::parse(file_text()));
}

// The request also brings a new backup, a new search service and a key for each. If the main key
// were checked any later, a service test, a stored key or credentials.json would be left as a
// trace.
TEST_F(SaveCompanion, AMissingMainKeyRefusesTheSaveBeforeAnyTestOrKeyVersion) {
  CompanionSettings current = settings_off();
  current.credentialRef = "";  // openai, which needs a key, and none stored
  companion_with(current);
  const std::string before = file_text();

  CompanionSettings edited = current;
  edited.enabled = true;
  edited.fallbacks = {deepseek_backup()};
  edited.search = Search{"", "brave", ""};
  SaveRequest request = request_for(edited);
  request.fallbackKeys = std::vector<std::optional<std::string>>{"k-backup"};
  request.searchKey = "k-search";

  EXPECT_EQ(save(std::move(request)), host_message("host.keyThenTest"));
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
  EXPECT_FALSE(fs::exists(brain_dir() / "credentials.json"));
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(held(), current);
}

// A backup counts as known when the same entry is already in force, wherever it stands in the
// list. Known entries without a new key are saved without a test.
TEST_F(SaveCompanion, BackupModelsAreTestedOnlyWhenNewOrGivenAKey) {
  CompanionSettings current = settings_off();
  current.fallbacks = {deepseek_backup(), ollama_backup()};
  companion_with(current);

  struct Case {
    const char* name;
    std::vector<BackupModel> fallbacks;
    // Two levels of absence: no list at all, or a list with an empty place for one backup. A list
    // may be shorter than the backups, as the blank-key case has one key for two entries and still
    // gets as far as the key check; a longer list is refused.
    std::optional<std::vector<std::optional<std::string>>> keys;
    std::optional<std::string> expected;
    std::size_t tests;
  };
  // A different model name is enough to make an entry new. In the case that uses it, this entry is
  // tested and passes, then the glm entry stops the save for want of a key: one test, and the
  // position in "backup:2:missingKey" counts from 1.
  BackupModel renamed = ollama_backup();
  renamed.model = "llama";
  const std::vector<Case> cases = {
      {"more keys than backups", current.fallbacks, std::vector<std::optional<std::string>>{"a", "b", "c"},
       host_message("host.backupKeysMismatch"), 0},
      {"reordered, unchanged", {ollama_backup(), deepseek_backup()}, std::nullopt, std::nullopt, 0},
      {"new backup needing a key that is nowhere", {renamed, {"glm", "https://open.bigmodel.cn/api/paas/v4", "glm-4", false, ""}},
       std::nullopt, "backup:2:missingKey", 1},
      {"a key of only blanks", current.fallbacks, std::vector<std::optional<std::string>>{"   "},
       host_message("host.validKey"), 0},
  };
  for (const Case& c : cases) {
    // runs() keeps growing over the whole test, so each case is judged by the difference.
    const std::size_t before = runs().size();
    CompanionSettings edited = current;
    edited.fallbacks = c.fallbacks;
    SaveRequest request = request_for(edited);
    request.fallbackKeys = c.keys;
    EXPECT_EQ(save(std::move(request)), c.expected) << c.name;
    EXPECT_EQ(runs().size() - before, c.tests) << c.name;
    // Put the settings in force back for the next case.
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    // The reordered case succeeds and would otherwise leave its order in force. The lock is given
    // up at the end of each round, before the next save begins. The file is not put back, only the
    // settings in memory.
    companion_->settings = current;
  }
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
}

TEST_F(SaveCompanion, ABackupTestGetsItsEntryAndKeyAndItsFailureNamesItsPosition) {
  companion_with(settings_off());
  // Stored under the bare print while the backup's credentialRef is empty; the test run must still
  // find it.
  ASSERT_EQ(model_key_save(deepseek_print(), "k-stored"), std::nullopt);

  CompanionSettings edited = settings_off();
  edited.fallbacks = {ollama_backup(), deepseek_backup()};
  // Only deepseek fails. It stands second in the list, so the first backup passes and the failure
  // is reported as "backup:2:" followed by the service's own text.
  answer_runs_with([](const companion_test::ServiceRun& run) {
    if (run.config["service"] == "deepseek") return BrainResult::failure("401 bad key");
    return BrainResult::success(json::object());
  });
  EXPECT_EQ(save(request_for(edited)), "backup:2:401 bad key");

  const std::vector<companion_test::ServiceRun> seen = runs();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "test");
  // A backup is tested with a full configuration of its own. The protocol fits the backup's
  // service and is not the main model's "openai-responses", and a backup without a key sends an
  // empty apiKey instead of leaving the member out.
  EXPECT_EQ(seen[0].config, (json{{"service", "ollama"}, {"baseUrl", "http://127.0.0.1:11434/v1"}, {"model", "qwen3"},
                                  {"visionModel", ""}, {"canSee", true}, {"contextWindow", 32768},
                                  {"protocol", "openai-completions"}, {"apiKey", ""}}));
  EXPECT_EQ(seen[1].config["apiKey"], "k-stored");
  // One failed backup refuses the whole save, including the entry that had passed.
  EXPECT_EQ(held(), settings_off());
}

TEST_F(SaveCompanion, AGivenKeyBecomesTheBackupsConfirmedVersion) {
  CompanionSettings current = settings_off();
  current.fallbacks = {deepseek_backup()};
  companion_with(current);
  ASSERT_EQ(model_key_save(deepseek_print(), "k-old"), std::nullopt);

  // A backup that comes with a key has its address normalised.
  CompanionSettings edited = current;
  // The scheme and host are lowered and the final slash is dropped, which gives kDeepseekUrl
  // again. The new key therefore belongs to the same address print as "k-old".
  edited.fallbacks[0].baseUrl = "HTTPS://API.deepseek.com/";
  SaveRequest request = request_for(edited);
  // The blanks around the key are cut off before it is tested and stored, hence "k-new" in the run
  // and in the store.
  request.fallbackKeys = std::vector<std::optional<std::string>>{" k-new "};
  CompanionSettings saved;
  ASSERT_EQ(save(std::move(request), &saved), std::nullopt);

  // The backup is the same as before once its address is normalised; the key alone is the reason
  // for this test.
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].config["apiKey"], "k-new");
  EXPECT_EQ(saved.fallbacks[0].baseUrl, kDeepseekUrl);
  const std::string account = saved.fallbacks[0].credentialRef;
  EXPECT_TRUE(account.starts_with(deepseek_print() + "/")) << account;
  EXPECT_EQ(held(), saved);
  std::string key;
  // Reads the key back by way of the saved credentialRef, the path by which a backup's settings
  // reach their key, and not by asking the store for the account directly.
  ASSERT_EQ(settings_key_read(backup_model_settings(saved.fallbacks[0]), key), std::nullopt);
  EXPECT_EQ(key, "k-new");

  CredentialIndex index;
  ASSERT_EQ(credentials_index_read(brain_dir(), index), std::nullopt);
  const CredentialRecord& record = index.records.at(deepseek_print());
  // After a successful save the index retains just the account that the saved record points to,
  // with no trace of an earlier version.
  EXPECT_EQ(record.retained, std::vector<std::string>{account});
  // The old key under the bare address print is used by nothing now.
  const auto stored = headless::stored_credentials(kKeyService);
  EXPECT_EQ(stored.count(account), 1u);
  EXPECT_EQ(stored.count(deepseek_print()), 0u);
}

// The cases build on one another. The third puts searxng in force and the fourth repeats it
// unchanged, so it needs no test; changing their order would change the expected counts.
TEST_F(SaveCompanion, SearchServicesAreTestedWhenNewChangedOrGivenAKey) {
  companion_with(settings_off());
  struct Case {
    const char* name;
    Search search;
    std::optional<std::string> key;
    std::function<BrainResult(const companion_test::ServiceRun&)> answer;
    std::optional<std::string> expected;
    std::size_t tests;
  };
  // Provider names are matched exactly: "Brave" with a capital is unknown and is refused before
  // any test, although it comes with a key. A missing key is likewise found without a test.
  const std::vector<Case> cases = {
      {"brave without any key", {"", "brave", ""}, std::nullopt, nullptr, "search:missingKey", 0},
      {"a search test that times out", {"", "brave", ""}, "k", [](auto&) { return BrainResult::failure("timeout"); },
       "search:timeout", 1},
      {"searxng of this computer without key", {"", "searxng", "http://127.0.0.1:8888"}, std::nullopt, nullptr,
       std::nullopt, 1},
      {"the same searxng again", {"", "searxng", "http://127.0.0.1:8888"}, std::nullopt, nullptr, std::nullopt, 0},
      {"an unknown provider", {"", "Brave", ""}, "k", nullptr, host_message("host.searchUnknown"), 0},
  };
  for (const Case& c : cases) {
    const std::size_t before = runs().size();
    // A null answer also clears the failing one of the timeout case; without that, the searxng
    // case after it would time out too.
    answer_runs_with(c.answer);
    CompanionSettings edited = held();
    edited.search = c.search;
    SaveRequest request = request_for(edited);
    request.searchKey = c.key;
    EXPECT_EQ(save(std::move(request)), c.expected) << c.name;
    EXPECT_EQ(runs().size() - before, c.tests) << c.name;
  }
  const std::vector<companion_test::ServiceRun> seen = runs();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "search_test");
  // A search test carries no main model: the model fields are empty under the service "custom",
  // and what is to be tested stands in the search member.
  EXPECT_EQ(seen[1].config, (json{{"service", "custom"}, {"model", ""}, {"baseUrl", ""}, {"apiKey", ""},
                                  {"search", {{"provider", "searxng"}, {"baseUrl", "http://127.0.0.1:8888"},
                                              {"apiKey", ""}}}}));
  // The unknown provider came last and was refused, so the searxng entry saved before it is still
  // in force.
  EXPECT_EQ(held().search, (Search{"", "searxng", "http://127.0.0.1:8888"}));
}

// A new configuration that cannot be applied: its clipboard shortcut is held
// by another program, which only applying the record finds out. The tests
// that use it count the clipboard's press as live, so that its combination
// is really taken from the desktop.
CompanionSettings unappliable(CompanionSettings settings) {
  // This combination and the shortcut text below must name the same keys. If they drift apart, the
  // record can be applied and the tests of refusal no longer test one.
  headless::set_hotkey_taken({kModControl | kModShift, "Digit9"}, true);
  settings.clipboardShortcut = "Control+Shift+9";
  return settings;
}

// Waits for `result` while running the main-thread work that the save posts.
template <class T>
T drained(std::future<T>& result) {
  while (result.wait_for(1ms) != std::future_status::ready) headless::drain();
  // get() uses up the future, so a result can be drained only once.
  return result.get();
}

// The refusal comes late, after the backup's test has passed and the new record has been written,
// so the save has to undo its own steps: file, settings in memory, shortcuts and keys.
TEST_F(SaveCompanion, ARefusedConfigurationPutsBackTheFileTheSettingsAndTheKeys) {
  CompanionSettings current = settings_off();
  current.fallbacks = {deepseek_backup()};
  current.translationTarget = "ja";
  companion_with(current);
  app_.state<Bindings>().live_actions.insert("clipboard");
  // Applies the current record first, so that the shortcuts noted below are those of a running
  // configuration and can be compared after the refusal.
  ASSERT_EQ(brain_start(*companion_, app_, current, ""), std::nullopt);
  std::vector<KeyCombo> shortcuts = headless::registered_hotkeys();
  // Both lists are sorted before the comparison, because putting shortcuts back may register them
  // in another order.
  std::sort(shortcuts.begin(), shortcuts.end());
  ASSERT_EQ(model_key_save(deepseek_print(), "k-old"), std::nullopt);
  const std::string before = file_text();

  SaveRequest request = request_for(unappliable(current));
  request.fallbackKeys = std::vector<std::optional<std::string>>{"k-new"};
  const auto refusal = save(std::move(request));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, host_message("host.keyTaken"));

  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(held(), current);
  std::vector<KeyCombo> now = headless::registered_hotkeys();
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, shortcuts);
  EXPECT_TRUE(events_named("companion-settings").empty());
  // The settings in force still reach their old key.
  json config;
  // Builds the configuration from the old record, whose backup has no credentialRef. It finds
  // "k-old" only if the refused save neither removed nor replaced the key under the bare print.
  ASSERT_EQ(brain_config_object(current, "", config), std::nullopt);
  EXPECT_EQ(config["fallbacks"][0]["apiKey"], "k-old");
}

TEST_F(SaveCompanion, ARefusedFirstSaveRemovesTheFileItWrote) {
  // The false starts the test without a settings file. There is then no earlier text to restore,
  // and undoing the save means removing the file.
  companion_with(settings_off(), false);
  app_.state<Bindings>().live_actions.insert("clipboard");
  EXPECT_EQ(save(request_for(unappliable(settings_off()))), host_message("host.keyTaken"));
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(held(), settings_off());
}

// The settings in memory are intact here; only the file is damaged. The save still stops, and the
// damaged text stays as it was instead of being overwritten.
TEST_F(SaveCompanion, APreviousFileThatIsNoJsonStopsTheSave) {
  companion_with(settings_off());
  ASSERT_EQ(write_file_replacing(settings_file(), "{not json"), std::nullopt);
  CompanionSettings edited = settings_off();
  edited.memory = false;
  EXPECT_EQ(save(request_for(edited)), host_message("host.oldSettingsBad"));
  EXPECT_EQ(file_text(), "{not json");
}

TEST_F(SaveCompanion, TwoSavesAtOnceRunOneAfterTheOther) {
  companion_with(settings_off());
  std::promise<void> release;
  // A shared future lets the answer below wait on it from whichever thread runs the service test.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  answer_runs_with([&](const companion_test::ServiceRun& run) {
    // The counter goes above 1 only if two service tests are under way at the same moment, which
    // would mean that the saves were not kept apart.
    if (++running > 1) overlapped = true;
    if (run.config["model"] == "first") released.wait();
    --running;
    return BrainResult::success(json::object());
  });

  CompanionSettings first = settings_off();
  first.fallbacks = {{"ollama", "http://127.0.0.1:11434/v1", "first", false, ""}};
  CompanionSettings second = settings_off();
  second.fallbacks = {{"ollama", "http://127.0.0.1:11434/v1", "second", false, ""}};
  second.memory = false;

  // The second save starts only after the first has recorded its service test. The order is then
  // settled: the first is inside its save and is held there by its unanswered test.
  auto one = std::async(std::launch::async, [&] { return save(request_for(first)); });
  while (runs().empty()) std::this_thread::sleep_for(1ms);
  auto two = std::async(std::launch::async, [&] { return save(request_for(second)); });
  // The second save waits for the first before it even validates.
  for (int i = 0; i < 100; ++i) {
    // Main-thread work is run during the wait, so that the second save cannot appear blocked
    // merely because something it posted was never handled.
    headless::drain();
    std::this_thread::sleep_for(1ms);
  }
  // These checks must not end the test early. The first save would still be waiting for the
  // release, and the futures from std::async block in their destructors until their threads
  // finish.
  EXPECT_EQ(two.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(runs().size(), 1u);
  release.set_value();
  EXPECT_EQ(drained(one), std::nullopt);
  EXPECT_EQ(drained(two), std::nullopt);

  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[1].config["model"], "second");
  // The later save wins as a whole, and the file agrees with memory. Each of the two saves has
  // announced itself once.
  EXPECT_EQ(held(), second);
  EXPECT_EQ(json::parse(file_text()), json(companion_settings_json(second)));
  EXPECT_EQ(events_named("companion-settings").size(), 2u);
}

TEST_F(SaveCompanion, ALanguageChangeRefreshesTheLibraryTexts) {
  companion_with(settings_off());
  // The library folder is made first; a refresh of the library then has a folder to work on.
  fs::create_directories(pets_dir(data_dir()));
  CompanionSettings edited = settings_off();
  edited.memory = false;
  ASSERT_EQ(save(request_for(edited)), std::nullopt);
  EXPECT_TRUE(events_named("library-changed").empty());

  // The copy still has memory switched off from the save before, so the language is the only
  // difference, and the single event must come from it.
  edited.language = "ja";
  ASSERT_EQ(save(request_for(edited)), std::nullopt);
  EXPECT_EQ(locale_current_id(), "ja");
  EXPECT_EQ(events_named("library-changed").size(), 1u);
}

#ifdef TOVEL_SIDECAR_BIN
using brain_test::side_car_beside_tests;

// The running side-car refuses every configure: the file goes back, and as
// the old configuration cannot be applied either, the user is told to restart.
TEST_F(SaveCompanion, ASideCarThatRefusesEveryConfigurationAsksForARestart) {
  if (!side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  // Set before the side-car is started and kept until the end of the test, so that both the new
  // configuration and the attempt to return to the old one are refused.
  const brain_test::TestMode mode(json{{"errorWithoutMessage", {"configure"}}});
  CompanionSettings current = settings_off();
  current.enabled = true;
  current.service = "ollama";
  current.baseUrl = "http://127.0.0.1:11434/v1";
  companion_with(current);
  ASSERT_EQ(brain_start(*companion_, app_, current, ""), std::nullopt);
  const std::string before = file_text();

  CompanionSettings edited = current;
  edited.memory = false;
  // The message about the failed restore takes the place of the reason for the first refusal. The
  // file and the settings in memory are back at the old record even so.
  EXPECT_EQ(save(request_for(edited)), host_message("host.restoreFailed"));
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(held(), current);
}

// A model service and a SearXNG instance on this computer: chat completions
// get a whole message, searches one hit.
brain_test::ServiceReply model_or_search(const std::string& request) {
  brain_test::ServiceReply reply;
  // Anything other than the chat completion request gets the search answer, so a wrong path shows
  // up in the recorded request and not as an error from this service.
  reply.json_body = request.starts_with("POST /v1/chat/completions")
                        ? R"({"model":"m","choices":[{"message":{"role":"assistant","content":"OK"}}]})"
                        : R"({"results":[{"title":"t","url":"https://example.org/","content":"c"}]})";
  return reply;
}


// The whole path on real one-shot side-cars: a backup model with a new key
// and a SearXNG instance, both on this computer, pass their tests and are
// saved, the key as a new version.
TEST_F(SaveCompanion, BackupAndSearchPassTheirTestsOnRealOneShotSideCars) {
  if (!side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  // Takes away the scripted answers, so that the save starts real one-shot side-cars. It has to
  // happen before the save.
  headless::set_service_test_runner(nullptr);
  brain_test::FakeModelService service(model_or_search);
  companion_with(settings_off());
  CompanionSettings edited = settings_off();
  // The backup's address ends in "/v1" and the search address does not, which leads to the two
  // paths checked below: /v1/chat/completions and /search.
  edited.fallbacks = {{"custom", service.origin() + "/v1", "m", false, ""}};
  edited.search = Search{"", "searxng", service.origin()};
  SaveRequest request = request_for(edited);
  request.fallbackKeys = std::vector<std::optional<std::string>>{"k-fake"};
  CompanionSettings saved;
  ASSERT_EQ(save(std::move(request), &saved), std::nullopt);

  const std::vector<std::string> heads = service.requests();
  // Exactly one request for each test, the backup's before the search service's.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("POST /v1/chat/completions")) << heads[0];
  EXPECT_NE(heads[0].find("Bearer k-fake"), std::string::npos);
  EXPECT_TRUE(heads[1].starts_with("GET /search?q=")) << heads[1];
  std::string key;
  ASSERT_EQ(settings_key_read(backup_model_settings(saved.fallbacks[0]), key), std::nullopt);
  EXPECT_EQ(key, "k-fake");
  EXPECT_EQ(held(), saved);
}

// The real one-shot run: a backup whose service cannot be reached fails its
// test with the side-car's account, and nothing is stored.
TEST_F(SaveCompanion, ABackupThatCannotBeReachedFailsOnARealOneShotSideCar) {
  if (!side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  headless::set_service_test_runner(nullptr);
  companion_with(settings_off());
  CompanionSettings edited = settings_off();
  edited.fallbacks = {{"custom", "http://127.0.0.1:9/v1", "m", false, ""}};
  SaveRequest request = request_for(edited);
  request.fallbackKeys = std::vector<std::optional<std::string>>{"k"};
  const auto refusal = save(std::move(request));
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("backup:1:")) << *refusal;
  // The prefix alone would pass the check above; some account of the failure has to follow it.
  EXPECT_GT(refusal->size(), std::string("backup:1:").size());
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
  // The one-shot run leaves its log folder behind even though the save was refused.
  EXPECT_TRUE(fs::exists(brain_dir() / "logs"));
}
#endif

}  // namespace
}  // namespace tovel
