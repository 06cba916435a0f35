#include "brain/model_setup.hpp"

#include "brain/api_keys.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/companion_view.hpp"
#include "brain/fake_model_service.hpp"
#include "platform/credentials.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using companion_test::kDeepseekUrl;
const std::string kOllamaUrl = "http://localhost:11434/v1";

// The fields are given by position, so a change to the order of Draft's members changes what these
// values mean. The 65536 has to match the contextWindow that tests put into the settings, because
// they expect the view of those settings to equal this draft.
Draft deepseek_draft(std::string model = "deepseek-chat") {
  return {"deepseek", kDeepseekUrl, std::move(model), "", false, 65536, "openai-completions"};
}
// Stands for a service that may run without a key: with an empty revision its model list and test
// go ahead, where the deepseek draft gets "missingKey".
Draft ollama_draft() { return {"ollama", kOllamaUrl, "qwen3", "", true, 8192, "openai-completions"}; }
// The print depends on service and address, not on the model. It is used in two ways below: alone
// it is the account of a legacy key, and followed by "/" and a version it is a revision, which is
// also the account of that key version.
std::string print_of(const Draft& draft) { return service_address_print(draft.service, draft.baseUrl); }

// Settings in force that need no side-car: the assistant is off.
CompanionSettings plain_settings_off() {
  CompanionSettings settings;
  settings.language = "en";
  // "none" is not the same as an empty ref. With "none" the settings' own address is shown with
  // revision "none" and no key, while with an empty ref a key under the legacy account is found
  // and used.
  settings.credentialRef = "none";
  return settings;
}

// One call of the set-up's one-shot side-car stand-in.
struct SetupRun {
  std::string method;
  json config;
  // True when the runner could take change_lock during this run, which shows that the command had
  // let go of it before it started the side-car.
  bool change_lock_free = false;
};

// Joins the companion fixture with the set-up commands, a recording side-car runner and a clock
// that the tests move by hand. Tests call companion_with first, since the helpers below reach into
// companion_.
class ModelSetup : public companion_test::CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    // The fixture keeps the same clock object that it hands to the ticket code, so advancing
    // clock_ in a test ages the tickets already given out without any real waiting.
    clock_ = BrainClock::manual();
    headless::set_ticket_clock(clock_);
    headless::set_service_test_runner([this](const fs::path&, const json& config, const std::string& method) {
      SetupRun run{method, config, false};
      // The lock is probed without waiting and given back at once. It has to be free again before
      // the answer is called, because one test's answer saves a key from inside the run, and that
      // save needs change_lock.
      if (companion_ && companion_->change_lock.try_lock()) {
        run.change_lock_free = true;
        companion_->change_lock.unlock();
      }
      // The answer is copied under mutex_ but called after the lock is gone, so a slow answer
      // blocks nobody and an answer may itself use the fixture's helpers that take mutex_. The run
      // is recorded first, so a run that ends in a failure is counted too.
      std::function<BrainResult(const SetupRun&)> answer;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        setup_runs_.push_back(run);
        answer = answer_;
      }
      if (answer) return answer(run);
      // Without a test's own answer, both steps of a model test pass, so passed_test gets a ticket
      // with no further preparation. A method other than these two is answered with the model
      // list.
      if (method == "test") return BrainResult::success(json{{"model", config["model"]}, {"firstMs", 120}});
      if (method == "test_tools") return BrainResult::success(json{{"toolStatus", "yes"}});
      return BrainResult::success(json{{"models", {"m1", "m2"}}, {"source", "service"}});
    });
    wire("model_setup_view", cmd_model_setup_view, CommandKind::Async);
    wire("model_setup_save_key", cmd_model_setup_save_key, CommandKind::Async);
    wire("model_setup_clear_key", cmd_model_setup_clear_key, CommandKind::Async);
    wire("model_setup_models", cmd_model_setup_models, CommandKind::Async);
    wire("model_setup_test", cmd_model_setup_test, CommandKind::Async);
    wire("model_setup_use", cmd_model_setup_use, CommandKind::Async);
  }
  void TearDown() override {
    // The runner captures this fixture, so it is taken out before the fixture goes away. The clock
    // hook is reset with it, so that neither reaches into the next test.
    headless::set_service_test_runner(nullptr);
    headless::set_ticket_clock(nullptr);
    CompanionFixture::TearDown();
  }

  // The default window is the one allowed to set up models. Tests of a refusal pass another name,
  // such as "pet".
  headless::Reply call(const std::string& name, const json& body, const std::string& window = "nesto") {
    return headless::invoke(app_, window, name, body);
  }
  // A command that must succeed; its answer.
  json ok(const std::string& name, const json& body) {
    const headless::Reply reply = call(name, body);
    // This is EXPECT and not ASSERT because GoogleTest's fatal checks need a function that returns
    // void. After a failure the test therefore goes on with the error value as its answer.
    EXPECT_TRUE(reply.ok) << name << ": " << reply.value;
    return reply.value;
  }
  // A command that must fail; its text.
  std::string failed(const std::string& name, const json& body) {
    const headless::Reply reply = call(name, body);
    EXPECT_FALSE(reply.ok) << name << ": " << reply.value;
    // An error that is not a string is returned as its JSON text, so a comparison with the
    // expected message fails readably instead of throwing.
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  json view_of(const Draft& draft) { return ok("model_setup_view", {{"draft", model_entry_value(draft)}}); }
  std::string revision_of(const Draft& draft) { return view_of(draft)["revision"]; }
  json save_key(const Draft& draft, const std::string& key) {
    return ok("model_setup_save_key", {{"draft", model_entry_value(draft)}, {"key", key}});
  }
  // A passed test of `draft` at its current revision; the ticket.
  std::string passed_test(const Draft& draft) {
    // The revision is fetched by a view just before the test, since a test at an outdated revision
    // is refused. With the default answers this adds two entries to setup_runs(), "test" and
    // "test_tools". An answer without a ticket gives an empty string.
    const json answer =
        ok("model_setup_test", {{"draft", model_entry_value(draft)}, {"revision", revision_of(draft)}});
    return answer.value("ticket", "");
  }

  // Returns a copy made under the lock, so a test can walk through the runs while the runner may
  // still add to the list from another thread.
  std::vector<SetupRun> setup_runs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return setup_runs_;
  }
  void answer_setup_with(std::function<BrainResult(const SetupRun&)> answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    answer_ = std::move(answer);
  }
  // Reads the size of the table itself, so a ticket that has expired but was not yet dropped still
  // counts. That lets tests tell a removed ticket from one that is merely refused.
  std::size_t tickets() {
    std::lock_guard<std::mutex> hold(companion_->model_tests_mutex);
    return companion_->model_tests.size();
  }
  CredentialRecord record_of(const std::string& print) {
    CredentialIndex index;
    EXPECT_EQ(credentials_index_read(brain_dir(), index), std::nullopt);
    // The index is a local copy read from disk. Asking for a print it does not hold gives an empty
    // record and leaves the file as it was.
    return index.records[print];
  }

  std::shared_ptr<BrainClock> clock_;

 private:
  // Guards setup_runs_ and answer_, which the test's thread and the thread of a running command
  // both use.
  std::mutex mutex_;
  std::vector<SetupRun> setup_runs_;
  std::function<BrainResult(const SetupRun&)> answer_;
};

// The bodies have the shape that each command expects, so the shared refusal text shows that the
// window was the reason. The checks at the end look at the side-car runs, the stored keys, the
// settings file and the events, where a command that went too far would leave a trace.
TEST_F(ModelSetup, OnlyTheHubWindowMaySetUpModels) {
  companion_with(plain_settings_off());
  const std::string before = file_text();
  const json draft = model_entry_value(deepseek_draft());
  const std::pair<const char*, json> calls[] = {
      {"model_setup_view", json::object()},
      {"model_setup_save_key", {{"draft", draft}, {"key", "k"}}},
      {"model_setup_clear_key", {{"draft", draft}, {"revision", ""}}},
      {"model_setup_models", {{"draft", draft}, {"revision", ""}}},
      {"model_setup_test", {{"draft", draft}, {"revision", ""}}},
      {"model_setup_use", {{"ticket", "1-1"}}},
  };
  for (const auto& [name, body] : calls) {
    const headless::Reply reply = call(name, body, "pet");
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.value, host_message("host.modelInMain")) << name;
  }
  // A draft with an extra key is refused by the dispatch's reader.
  json extra = draft;
  // This call comes from the allowed window, so its failure is due to the extra member and not to
  // the window. A key travels in its own argument, never as part of the draft.
  extra["apiKey"] = "sk";
  EXPECT_FALSE(call("model_setup_save_key", {{"draft", extra}, {"key", "k"}}).ok);

  EXPECT_TRUE(setup_runs().empty());
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
  EXPECT_EQ(file_text(), before);
  EXPECT_TRUE(events_named("companion-settings").empty());
}

TEST_F(ModelSetup, TheViewShowsTheSettingsTheDefaultOrTheDraftStoredLast) {
  CompanionSettings current = plain_settings_off();
  current.service = "deepseek";
  // The added slash must make no difference: the view still has to equal the draft that was built
  // from the plain address.
  current.baseUrl = kDeepseekUrl + "/";
  current.model = "deepseek-chat";
  current.contextWindow = 65536;
  companion_with(current);

  // The settings' own draft, checked.
  json view = ok("model_setup_view", json::object());
  EXPECT_EQ(view, (json{{"active", false},
                        {"canClear", false},
                        {"draft", model_entry_value(deepseek_draft())},
                        {"hasKey", false},
                        {"revision", "none"}}));

  // A table service that was never stored: the table's address, no model.
  view = ok("model_setup_view", {{"service", "ollama"}});
  EXPECT_EQ(view["draft"], model_entry_value({"ollama", kOllamaUrl, "", "", false, 32768, "openai-completions"}));
  // The revision is empty and not "none", because the settings' ref speaks for the settings' own
  // address, which here is deepseek's.
  EXPECT_EQ(view["revision"], "");
  // "custom" has no address yet: the short form.
  EXPECT_EQ(ok("model_setup_view", {{"service", "custom"}}),
            (json{{"active", false},
                  {"draft", model_entry_value({"custom", "", "", "", false, 32768, "openai-completions"})},
                  {"hasKey", false},
                  {"revision", ""}}));
  EXPECT_EQ(failed("model_setup_view", {{"service", "nope"}}), host_message("host.unknownService"));

  // A key stored with another model name: that draft is shown again.
  const json saved = save_key(deepseek_draft("deepseek-reasoner"), "k-1");
  EXPECT_EQ(ok("model_setup_view", json::object()), saved);
  EXPECT_EQ(saved["draft"]["model"], "deepseek-reasoner");
  // Once the settings use that version, their own draft is shown.
  {
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    // Sets the ref in memory alone, in place of a real model_setup_use, so no file is written and
    // no event sent. The settings are guarded by settings_mutex, also against readers on other
    // threads.
    companion_->settings.credentialRef = saved["revision"];
  }
  view = ok("model_setup_view", {{"service", "deepseek"}});
  EXPECT_EQ(view["draft"]["model"], "deepseek-chat");
  EXPECT_EQ(view["hasKey"], true);
  // A draft argument is shown as it is, whatever the service argument.
  view = ok("model_setup_view", {{"service", "deepseek"}, {"draft", model_entry_value(ollama_draft())}});
  EXPECT_EQ(view["draft"], model_entry_value(ollama_draft()));

  // A stored draft that lacks one of its keys.
  CredentialIndex index;
  ASSERT_EQ(credentials_index_read(brain_dir(), index), std::nullopt);
  // Damages the stored draft on disk. The view fails although the settings now use this key
  // version and their own draft was shown a moment ago, so a bad record is reported rather than
  // passed over.
  index.records[print_of(deepseek_draft())].draft.erase("visionModel");
  ASSERT_EQ(credentials_index_write(brain_dir(), index), std::nullopt);
  EXPECT_EQ(failed("model_setup_view", json::object()), host_message("host.savedBad"));
}

// Two drafts that differ in nothing but the address stand for two separate key holders. The test
// follows one key from saving to clearing and checks at each stage that the other address and an
// outdated revision get nothing from it.
TEST_F(ModelSetup, AKeyBelongsToTheAddressItWasSavedFor) {
  companion_with(plain_settings_off());
  const Draft here = deepseek_draft();
  Draft elsewhere = deepseek_draft();
  elsewhere.baseUrl = "https://proxy.example/v1";

  // A key is trimmed before it is judged, so one made of blanks counts as empty and nothing is
  // stored. The same trimming turns " k-here " into "k-here" below.
  EXPECT_EQ(failed("model_setup_save_key", {{"draft", model_entry_value(here)}, {"key", " \t "}}),
            host_message("host.validKey"));
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());

  const std::string before = revision_of(here);
  const json saved = save_key(here, " k-here ");
  EXPECT_EQ(saved["hasKey"], true);
  EXPECT_EQ(saved["canClear"], true);
  EXPECT_EQ(saved["active"], false);
  const std::string revision = saved["revision"];
  EXPECT_NE(revision, before);
  EXPECT_TRUE(revision.starts_with(print_of(here) + "/")) << revision;
  // The revision doubles as the account name in the credential store, so looking it up there
  // proves that the page was given the version under which the key was really saved.
  EXPECT_EQ(headless::stored_credentials(kKeyService).at(revision), "k-here");

  // Another address of the same service sees no key and cannot run.
  const json other = view_of(elsewhere);
  EXPECT_EQ(other["hasKey"], false);
  EXPECT_EQ(other["revision"], "");
  // The refusal comes before a side-car is started, as the empty list of runs shows. A key saved
  // for one address is thus not sent to another address of the same service.
  EXPECT_EQ(failed("model_setup_models", {{"draft", model_entry_value(elsewhere)}, {"revision", ""}}), "missingKey");
  EXPECT_TRUE(setup_runs().empty());

  // The page's earlier revision is stale now.
  EXPECT_EQ(failed("model_setup_models", {{"draft", model_entry_value(here)}, {"revision", before}}),
            host_message("host.endpointChanged"));
  // Clearing by an outdated revision is refused as well, so a page that was opened earlier cannot
  // remove a key it has not seen. The store still holds its one key afterwards.
  EXPECT_EQ(failed("model_setup_clear_key", {{"draft", model_entry_value(here)}, {"revision", before}}),
            host_message("host.keyChangedClear"));
  EXPECT_EQ(headless::stored_credentials(kKeyService).size(), 1u);

  const json cleared = ok("model_setup_clear_key", {{"draft", model_entry_value(here)}, {"revision", revision}});
  EXPECT_EQ(cleared, (json{{"active", false},
                           {"canClear", false},
                           {"draft", model_entry_value(here)},
                           {"hasKey", false},
                           {"revision", ""}}));
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
  // Nothing in the settings used the address.
  EXPECT_TRUE(events_named("companion-settings").empty());
}

TEST_F(ModelSetup, ClearingTheKeyOfTheMainModelTakesTheSettingsOffIt) {
  CompanionSettings current = plain_settings_off();
  current.service = "deepseek";
  current.baseUrl = kDeepseekUrl;
  current.model = "deepseek-chat";
  current.contextWindow = 65536;
  // The first backup uses the same address as the main model, though written with a slash at its
  // end, and must go with the key. The ollama backup has another address and stays.
  current.fallbacks = {{"deepseek", kDeepseekUrl + "/", "deepseek-reasoner", false, ""},
                       {"ollama", kOllamaUrl, "qwen3", false, ""}};
  companion_with(current);
  const Draft draft = deepseek_draft();
  const std::string revision = save_key(draft, "k-1")["revision"];
  {
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    companion_->settings.credentialRef = revision;
    companion_->settings.enabled = true;
    companion_->settings.modelVerified = true;
  }
  // A key the settings once kept under the legacy account goes too.
  ASSERT_EQ(model_key_save(print_of(draft), "k-legacy"), std::nullopt);

  const json view = ok("model_setup_clear_key", {{"draft", model_entry_value(draft)}, {"revision", revision}});
  // Built from the settings as they were before the changes in memory above. Service, address and
  // model stay as they are; the ref, the two flags and the backups are what clearing may change.
  CompanionSettings expected = current;
  expected.fallbacks = {{"ollama", kOllamaUrl, "qwen3", false, ""}};
  expected.credentialRef = "none";
  expected.modelVerified = false;
  expected.enabled = false;
  EXPECT_EQ(held(), expected);
  EXPECT_EQ(json::parse(file_text()), json(companion_settings_json(expected)));
  const std::vector<json> announced = events_named("companion-settings");
  // One event for the whole change: listeners get the finished settings once, not a step for each
  // field or backup that changed.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], json(companion_settings_json(expected)));
  EXPECT_EQ(view["revision"], "none");
  EXPECT_EQ(view["hasKey"], false);
  EXPECT_EQ(view["canClear"], false);
  EXPECT_EQ(view["active"], false);
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
}

TEST_F(ModelSetup, ClearingTheKeyOfABackupOnlyRemovesThatBackup) {
  CompanionSettings current = plain_settings_off();
  current.fallbacks = {{"ollama", kOllamaUrl, "qwen3", false, ""},
                       {"deepseek", kDeepseekUrl, "deepseek-chat", false, ""}};
  companion_with(current);
  const Draft draft = deepseek_draft();
  const std::string revision = save_key(draft, "k-1")["revision"];

  ok("model_setup_clear_key", {{"draft", model_entry_value(draft)}, {"revision", revision}});
  CompanionSettings expected = current;
  // The deepseek entry is the last of the two backups, so pop_back leaves what should remain. The
  // main model does not use the address, so its ref and flags must not change.
  expected.fallbacks.pop_back();
  EXPECT_EQ(held(), expected);
  EXPECT_EQ(json::parse(file_text()), json(companion_settings_json(expected)));
  EXPECT_EQ(events_named("companion-settings").size(), 1u);
}

TEST_F(ModelSetup, TheModelListComesFromAOneShotRunWithTheDraftAndItsKey) {
  companion_with(plain_settings_off());
  const Draft draft = deepseek_draft();
  EXPECT_EQ(failed("model_setup_models", {{"draft", model_entry_value(draft)}, {"revision", ""}}), "missingKey");
  const std::string revision = save_key(draft, "k-1")["revision"];

  const json answer = ok("model_setup_models", {{"draft", model_entry_value(draft)}, {"revision", revision}});
  EXPECT_EQ(answer, (json{{"models", {"m1", "m2"}}, {"source", "service"}}));
  ASSERT_EQ(setup_runs().size(), 1u);
  const SetupRun run = setup_runs()[0];
  EXPECT_EQ(run.method, "models");
  json expected_config = model_entry_value(draft);
  // The side-car's configuration is the draft plus the key and nothing else. As whole objects are
  // compared, a member added to the configuration fails here.
  expected_config["apiKey"] = "k-1";
  EXPECT_EQ(run.config, expected_config);
  EXPECT_TRUE(run.change_lock_free);

  // A local service runs without a key; the side-car's failure words and
  // its {error} answers reach the page as they come.
  answer_setup_with([](const SetupRun&) { return BrainResult::failure("timeout"); });
  EXPECT_EQ(failed("model_setup_models", {{"draft", model_entry_value(ollama_draft())}, {"revision", ""}}),
            "timeout");
  // The member has to be there with an empty string. If it were absent, the lookup would give
  // null, which is not equal to "".
  EXPECT_EQ(setup_runs().back().config["apiKey"], "");
  // An {error} object counts as a success of the run, so it is read with ok(), while a failure of
  // the run itself is read with failed().
  answer_setup_with([](const SetupRun&) { return BrainResult::success(json{{"error", "401"}}); });
  EXPECT_EQ(ok("model_setup_models", {{"draft", model_entry_value(ollama_draft())}, {"revision", ""}}),
            (json{{"error", "401"}}));
}

TEST_F(ModelSetup, APassedTestIsAdoptedWithItsKeyVersion) {
  CompanionSettings current = plain_settings_off();
  current.fallbacks = {{"ollama", kOllamaUrl, "qwen3", false, ""}};
  current.memory = false;
  companion_with(current);
  const Draft draft = deepseek_draft();
  const std::string revision = save_key(draft, "k-1")["revision"];
  answer_setup_with([](const SetupRun& run) {
    if (run.method == "test_tools") return BrainResult::success(json{{"toolStatus", "yes"}});
    // The service reports another model name than the draft and an unknown member "x". The page
    // gets the reported name but not "x", and the settings later take the draft's "deepseek-chat",
    // not "deepseek-chat-v3".
    return BrainResult::success(json{{"model", "deepseek-chat-v3"}, {"firstMs", 321}, {"canSee", false}, {"x", 1}});
  });

  Draft typed = draft;
  // The blanks around the name are trimmed, and both runs must receive the cleaned draft. The
  // revision still fits, because neither the model nor the protocol is part of the print.
  typed.model = " deepseek-chat ";
  typed.protocol = "anthropic-messages";  // not the service's: replaced
  const json answer = ok("model_setup_test", {{"draft", model_entry_value(typed)}, {"revision", revision}});
  const std::string ticket = answer.value("ticket", "");
  // A ticket is two positive numbers without leading zeros, joined by a dash: "1-1" fits, "0-1"
  // does not.
  EXPECT_TRUE(std::regex_match(ticket, std::regex("[1-9][0-9]*-[1-9][0-9]*"))) << ticket;
  EXPECT_EQ(answer, (json{{"canSee", false},
                          {"firstMs", 321},
                          {"model", "deepseek-chat-v3"},
                          {"ticket", ticket},
                          {"toolStatus", "yes"}}));
  ASSERT_EQ(setup_runs().size(), 2u);
  EXPECT_EQ(setup_runs()[0].method, "test");
  EXPECT_EQ(setup_runs()[1].method, "test_tools");
  json expected_config = model_entry_value(draft);
  expected_config["apiKey"] = "k-1";
  for (const SetupRun& run : setup_runs()) {
    EXPECT_EQ(run.config, expected_config) << run.method;
    EXPECT_TRUE(run.change_lock_free) << run.method;
  }

  // One second short of the limit: at an age of 59 seconds the ticket still works, and at 60 it is
  // refused, as the expiry test shows.
  clock_->advance(59s);
  const json adopted = ok("model_setup_use", {{"ticket", ticket}});
  CompanionSettings expected = current;
  // Puts the cleaned draft and its key version over the earlier settings. The backup and memory =
  // false were set at the start to show that adopting a model leaves the other settings alone.
  model_draft_clone(draft, expected, revision);
  expected.toolCheck = json{{"baseUrl", kDeepseekUrl}, {"model", "deepseek-chat"},
                            {"protocol", "openai-completions"}, {"status", "yes"}};
  expected.modelVerified = true;
  expected.enabled = true;
  EXPECT_EQ(adopted, json(companion_settings_json(expected)));
  EXPECT_EQ(held(), expected);
  EXPECT_EQ(json::parse(file_text()), adopted);
  const std::vector<json> announced = events_named("companion-settings");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], adopted);
  // The version is committed: the only one the address keeps.
  const CredentialRecord record = record_of(print_of(draft));
  EXPECT_EQ(record.retained, std::vector<std::string>{revision});
  EXPECT_EQ(view_of(draft)["active"], true);

  // Once only.
  EXPECT_EQ(failed("model_setup_use", {{"ticket", ticket}}), host_message("host.testExpired"));
}

TEST_F(ModelSetup, TicketsExpireAfterAMinuteAndAreUsedOnce) {
  companion_with(plain_settings_off());
  const Draft draft = ollama_draft();
  // A ticket that was never given out gets the same text as an expired one, so the page needs to
  // handle one case.
  EXPECT_EQ(failed("model_setup_use", {{"ticket", "123-1"}}), host_message("host.testExpired"));

  const std::string late = passed_test(draft);
  // Exactly 60 seconds is already too old, so the limit itself is not part of a ticket's life.
  clock_->advance(60s);
  EXPECT_EQ(failed("model_setup_use", {{"ticket", late}}), host_message("host.testExpired"));

  // Expired tickets go when the next test passes.
  const std::string stale = passed_test(draft);
  clock_->advance(60s);
  // At this moment the earlier ticket is 60 seconds old and is dropped as the new one is stored,
  // which leaves a count of 1. Without that step, tickets that were never used would pile up.
  const std::string fresh = passed_test(draft);
  EXPECT_NE(fresh, stale);
  EXPECT_EQ(tickets(), 1u);

  // A key stored between test and use: the use fails, and the ticket is gone.
  save_key(draft, "k-new");
  EXPECT_EQ(failed("model_setup_use", {{"ticket", fresh}}), host_message("host.endpointChanged"));
  EXPECT_EQ(tickets(), 0u);
  EXPECT_EQ(failed("model_setup_use", {{"ticket", fresh}}), host_message("host.testExpired"));
  EXPECT_TRUE(events_named("companion-settings").empty());
  EXPECT_EQ(held(), plain_settings_off());
}

// The tool run can lower the status but cannot fail the command. A "no" comes from the side-car's
// own answer or from the failure "unsupportedTools"; an answer of the wrong type and other
// failures such as "timeout" become "unknown".
TEST_F(ModelSetup, TheToolStatusFollowsTheToolTestsOutcome) {
  companion_with(plain_settings_off());
  struct Case {
    BrainResult tools;
    const char* status;
  };
  const Case cases[] = {
      {BrainResult::success(json{{"toolStatus", "no"}}), "no"},
      {BrainResult::success(json{{"toolStatus", 1}}), "unknown"},
      {BrainResult::success(json::array()), "unknown"},
      {BrainResult::failure("unsupportedTools"), "no"},
      {BrainResult::failure("timeout"), "unknown"},
  };
  for (const Case& c : cases) {
    answer_setup_with([&](const SetupRun& run) {
      return run.method == "test" ? BrainResult::success(json::object()) : c.tools;
    });
    const json answer =
        ok("model_setup_test", {{"draft", model_entry_value(ollama_draft())}, {"revision", ""}});
    EXPECT_EQ(answer["toolStatus"], c.status) << c.tools.value << c.tools.error;
    // Missing keys of the test's answer come back as null.
    EXPECT_EQ(answer["model"], nullptr);
    EXPECT_EQ(answer["firstMs"], nullptr);
  }
}

TEST_F(ModelSetup, AFailedOrRefusedTestLeavesNoTicket) {
  companion_with(plain_settings_off());
  const Draft draft = ollama_draft();

  // Deepseek needs a key and the next draft has a blank model name. Both are turned down before a
  // side-car is started, so no run is recorded.
  EXPECT_EQ(failed("model_setup_test", {{"draft", model_entry_value(deepseek_draft())}, {"revision", ""}}),
            "missingKey");
  Draft unnamed = draft;
  unnamed.model = " ";
  EXPECT_EQ(failed("model_setup_test", {{"draft", model_entry_value(unnamed)}, {"revision", ""}}),
            host_message("host.enterModel"));
  EXPECT_TRUE(setup_runs().empty());

  answer_setup_with([](const SetupRun&) { return BrainResult::failure("crash"); });
  EXPECT_EQ(failed("model_setup_test", {{"draft", model_entry_value(draft)}, {"revision", ""}}), "crash");
  ASSERT_EQ(setup_runs().size(), 1u) << "no tool test after a failed test";

  // A key stored for the address while the side-car runs: change_lock is
  // free then, so the save goes through and the test must notice it.
  answer_setup_with([&](const SetupRun& run) {
    // The save is made once, during the first run, by calling the body directly instead of going
    // through the dispatch. It moves the address from the empty revision to a new version, so the
    // result belongs to a key that is no longer current and no ticket is given.
    if (run.method == "test") {
      json view;
      EXPECT_EQ(model_setup_save_key(*companion_, draft, "k-meanwhile", view), std::nullopt);
    }
    return BrainResult::success(json::object());
  });
  EXPECT_EQ(failed("model_setup_test", {{"draft", model_entry_value(draft)}, {"revision", ""}}),
            host_message("host.keyChangedTest"));
  EXPECT_EQ(tickets(), 0u);
}

TEST_F(ModelSetup, AKeyKeptUnderTheLegacyAccountGetsAVersionWhenUsed) {
  CompanionSettings current = plain_settings_off();
  current.service = "deepseek";
  current.baseUrl = kDeepseekUrl;
  // The empty ref lets the settings use the legacy account, whose name is the bare print. That is
  // why the view shows a key together with an empty revision.
  current.credentialRef = "";
  companion_with(current);
  const Draft draft = deepseek_draft();
  ASSERT_EQ(model_key_save(print_of(draft), "k-legacy"), std::nullopt);
  const json view = view_of(draft);
  EXPECT_EQ(view["revision"], "");
  EXPECT_EQ(view["hasKey"], true);

  ok("model_setup_use", {{"ticket", passed_test(draft)}});
  EXPECT_EQ(setup_runs()[0].config["apiKey"], "k-legacy");
  const CompanionSettings now = held();
  EXPECT_TRUE(now.credentialRef.starts_with(print_of(draft) + "/")) << now.credentialRef;
  // The new version holds the key; the legacy account is pruned, as no
  // setting uses it any more.
  const std::map<std::string, std::string> stored = headless::stored_credentials(kKeyService);
  // Comparing the whole map proves both halves of the move: the key was copied to its new version,
  // and the old account is gone.
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{now.credentialRef, "k-legacy"}}));
}

TEST_F(ModelSetup, ALocalServiceWithoutAKeyIsUsedWithAnEmptyRef) {
  companion_with(plain_settings_off());
  const json adopted = ok("model_setup_use", {{"ticket", passed_test(ollama_draft())}});
  // Adopting a service without a key replaces the earlier "none" with an empty ref, and no key
  // version is made up for it.
  EXPECT_EQ(adopted["credentialRef"], "");
  EXPECT_EQ(adopted["service"], "ollama");
  EXPECT_EQ(adopted["enabled"], true);
  EXPECT_EQ(setup_runs()[0].config["apiKey"], "");
}

TEST_F(ModelSetup, SettingsThatCannotBeAppliedAreNotAdopted) {
  // A backup whose credentialRef belongs to another address: the side-car's
  // configuration cannot be built once the assistant is on.
  CompanionSettings current = plain_settings_off();
  // The assistant is off at first, so this unusable backup does no harm until model_setup_use
  // tries to switch the assistant on.
  current.fallbacks = {{"ollama", kOllamaUrl, "qwen3", false, "deepseek-elsewhere/1"}};
  companion_with(current);
  const std::string before = file_text();
  const std::string ticket = passed_test(ollama_draft());

  EXPECT_FALSE(call("model_setup_use", {{"ticket", ticket}}).ok);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(held(), current);
  EXPECT_TRUE(events_named("companion-settings").empty());
  // The ticket is spent although nothing was adopted, so another try needs a new test. The file,
  // the settings in memory and the events show no half-made change.
  EXPECT_EQ(tickets(), 0u);
}

TEST_F(ModelSetup, AKeyThatCannotBeReadIsShownWithTheFailureAndCanBeCleared) {
  CompanionSettings current = plain_settings_off();
  current.service = "deepseek";
  current.baseUrl = kDeepseekUrl;
  current.model = "deepseek-chat";
  current.contextWindow = 65536;
  companion_with(current);
  const Draft draft = deepseek_draft();
  const std::string revision = save_key(draft, "k-1")["revision"];
  {
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    companion_->settings.credentialRef = revision;
    companion_->settings.enabled = true;
    companion_->settings.modelVerified = true;
  }

  // Only reading is made to fail here. The view then still answers, with the failure in keyError,
  // no key shown and clearing allowed, so the user has a way out. A store that is wholly
  // unavailable makes the view itself fail instead.
  headless::set_credential_failing(headless::CredentialOp::Read, true);
  const std::string unreadable = host_message("host.keychainRead");
  EXPECT_EQ(view_of(draft), (json{{"active", true},
                                  {"canClear", true},
                                  {"draft", model_entry_value(draft)},
                                  {"hasKey", false},
                                  {"keyError", unreadable},
                                  {"revision", revision}}));
  // The same for the legacy account of an address without versions.
  const json legacy = view_of(ollama_draft());
  // No version is stored for this address, and without a read nobody can tell whether its legacy
  // account holds a key. Clearing is therefore offered here too.
  EXPECT_EQ(legacy["keyError"], unreadable);
  EXPECT_EQ(legacy["canClear"], true);
  EXPECT_EQ(legacy["revision"], "");
  // A store that cannot be reached could not clear anything either.
  headless::set_credentials_unavailable(true);
  EXPECT_EQ(failed("model_setup_view", {{"draft", model_entry_value(draft)}}), host_message("host.keychainOff"));
  headless::set_credentials_unavailable(false);

  // The clear needs no read: the settings leave the address, its keys go.
  const json cleared = ok("model_setup_clear_key", {{"draft", model_entry_value(draft)}, {"revision", revision}});
  EXPECT_EQ(cleared["revision"], "none");
  EXPECT_EQ(cleared["hasKey"], false);
  EXPECT_TRUE(headless::stored_credentials(kKeyService).empty());
  EXPECT_FALSE(held().enabled);
  EXPECT_EQ(held().credentialRef, "none");

  // Once the store reads again, a new key can be entered.
  headless::set_credential_failing(headless::CredentialOp::Read, false);
  const json fresh = view_of(draft);
  EXPECT_FALSE(fresh.contains("keyError")) << fresh;
  EXPECT_EQ(fresh["canClear"], false);
  EXPECT_EQ(save_key(draft, "k-2")["hasKey"], true);
}

// A credential store that waits for its unlock prompt holds up only the
// set-up command that asked it: the settings' readers of the chat, the
// bubble and the tips answer meanwhile.
TEST_F(ModelSetup, AStoreWaitingForItsUnlockPromptLeavesTheSettingsReadersAnswering) {
  CompanionSettings current = plain_settings_off();
  current.service = "deepseek";
  current.baseUrl = kDeepseekUrl;
  current.credentialRef = "";
  companion_with(current);
  wire("companion_settings", cmd_companion_settings, CommandKind::Sync);
  const Draft legacy = deepseek_draft();
  ASSERT_EQ(model_key_save(print_of(legacy), "k-legacy"), std::nullopt);
  // The ticket is fetched before the store calls are held. Its view and test may ask the store
  // themselves, and nobody would be there to let those calls go.
  const std::string ticket = passed_test(legacy);

  // The bubble's command through the dispatch, and the chat turn's copy.
  const auto read_settings = [&] {
    std::promise<bool> answered;
    std::future<bool> answer = answered.get_future();
    app_.deliver_command(Invocation{"companion_settings", json::object(), "bubble", [&](bool ok, json value) {
                                      answered.set_value(ok && value.value("service", "") == "deepseek");
                                    }});
    return answer.get() && companion_settings_snapshot(*companion_).service == "deepseek";
  };

  json answer;
  CompanionSettings adopted;
  const std::pair<const char*, std::function<std::optional<std::string>()>> bodies[] = {
      {"view", [&] { return model_setup_view(*companion_, std::nullopt, ollama_draft(), answer); }},
      {"save_key", [&] { return model_setup_save_key(*companion_, ollama_draft(), "k-ollama", answer); }},
      {"use", [&] { return model_setup_use(*companion_, app_, ticket, adopted); }},
  };
  headless::hold_credential_calls(true);
  for (const auto& [name, body] : bodies) {
    std::future<std::optional<std::string>> running = std::async(std::launch::async, body);
    int held_calls = 0;
    // Runs until the body is done and deals with its held store calls one by one. The wait of 10
    // ms is short so that the loop soon notices a body that has finished without another store
    // call.
    while (running.wait_for(0s) != std::future_status::ready) {
      headless::drain();
      if (!headless::wait_for_held_credential_call(10ms)) continue;
      ++held_calls;
      // The reader runs on its own thread, so one that is blocked shows up as a wait of 10 seconds
      // and not as a hang. The store call is let go before read.get(), since a blocked reader
      // could finish only after that.
      std::future<bool> read = std::async(std::launch::async, read_settings);
      const bool in_time = read.wait_for(10s) == std::future_status::ready;
      headless::let_held_credential_call_go();
      EXPECT_TRUE(in_time) << name << ": the settings waited for store call " << held_calls;
      EXPECT_TRUE(read.get()) << name;
    }
    // A body that never reached the store would pass the loop without testing anything, so at
    // least one held call is required.
    EXPECT_GT(held_calls, 0) << name;
    EXPECT_EQ(running.get(), std::nullopt) << name;
  }
  headless::hold_credential_calls(false);
  EXPECT_TRUE(adopted.credentialRef.starts_with(print_of(legacy) + "/")) << adopted.credentialRef;
}

TEST_F(ModelSetup, BodiesWaitForTheChangeLockAndLetItGoDuringSideCarRuns) {
  companion_with(plain_settings_off());
  // Declared outside the block on purpose: the destructor of a future from std::async waits for
  // its task, and this task cannot finish while the block holds change_lock.
  std::future<std::optional<std::string>> view;
  json answer;
  {
    std::lock_guard<std::mutex> hold(companion_->change_lock);
    view = std::async(std::launch::async,
                      [&] { return model_setup_view(*companion_, std::nullopt, std::nullopt, answer); });
    // Still waiting after 50 ms means that the view is held up by change_lock. Once the block
    // ends, the same call finishes without an error.
    EXPECT_EQ(view.wait_for(50ms), std::future_status::timeout);
  }
  EXPECT_EQ(view.get(), std::nullopt);
  EXPECT_EQ(answer["draft"]["service"], "openai");

  // While the test's side-car runs, the settings can be read and saved.
  std::atomic<bool> settings_free{false};
  answer_setup_with([&](const SetupRun&) {
    if (companion_->settings_mutex.try_lock()) {
      settings_free = true;
      companion_->settings_mutex.unlock();
    }
    return BrainResult::success(json::object());
  });
  passed_test(ollama_draft());
  EXPECT_TRUE(settings_free.load());
  for (const SetupRun& run : setup_runs()) EXPECT_TRUE(run.change_lock_free) << run.method;
}

#ifdef TOVEL_SIDECAR_BIN
// The list, the test and the use on real one-shot side-cars, against a model
// service on this computer that lists two models and answers in words
// where it was asked to use a tool.
TEST_F(ModelSetup, ListTestAndUseOnRealOneShotSideCars) {
  if (!brain_test::side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  headless::set_service_test_runner(nullptr);
  brain_test::FakeModelService service([](const std::string& request) {
    brain_test::ServiceReply reply;
    reply.json_body = request.starts_with("GET /v1/models")
                          ? R"({"data":[{"id":"b"},{"id":"a"}]})"
                          : R"({"model":"a","choices":[{"message":{"role":"assistant","content":"OK"}}]})";
    return reply;
  });
  companion_with(plain_settings_off());
  const Draft draft{"custom", service.url(), "a", "", false, 4096, "openai-completions"};

  // The service lists b before a, and the page gets a before b, so the list is sorted on its way.
  EXPECT_EQ(ok("model_setup_models", {{"draft", model_entry_value(draft)}, {"revision", ""}}),
            (json{{"models", {"a", "b"}}, {"source", "service"}}));
  const json tested = ok("model_setup_test", {{"draft", model_entry_value(draft)}, {"revision", ""}});
  EXPECT_EQ(tested["model"], "a");
  // The fake service answers the tool request in plain words and without a tool call, which counts
  // as "no". Such a model can still be adopted, as the enabled settings show at the end.
  EXPECT_EQ(tested["toolStatus"], "no");
  EXPECT_EQ(tested["canSee"], false);

  const json adopted = ok("model_setup_use", {{"ticket", tested["ticket"]}});
  EXPECT_EQ(adopted["baseUrl"], service.url());
  EXPECT_EQ(adopted["toolCheck"]["status"], "no");
  EXPECT_EQ(held().enabled, true);
}

// The tool test on a real one-shot side-car records a model without tools
// only when its service refused the tools themselves; a refusal for the
// request's length, whatever it says of functions, leaves it unknown, so
// that the model is still offered its tools.
TEST_F(ModelSetup, OnlyARealRefusalOfTheToolsRecordsAModelWithoutThem) {
  if (!brain_test::side_car_beside_tests()) GTEST_SKIP() << "the side-car is not beside the test program";
  headless::set_service_test_runner(nullptr);
  struct Case {
    const char* what;
    std::string refusal;
    const char* status;
  };
  // The first refusal speaks of functions, but its cause is length: 8500 tokens of messages and
  // 500 of functions make 9000, more than the 8192 allowed. The second names the tools parameter,
  // and the third gives its error as a plain string instead of an object, so both shapes must be
  // understood.
  const Case cases[] = {
      {"too long, partly for its functions",
       R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, your messages resulted )"
       R"(in 9000 tokens (8500 in the messages, 500 in the functions). Please reduce the length of the messages or )"
       R"(functions.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
       "unknown"},
      {"the tools member refused",
       R"({"error":{"message":"Unsupported parameter: 'tools' is not supported with this model.",)"
       R"("type":"invalid_request_error","param":"tools","code":"unsupported_parameter"}})",
       "no"},
      {"a local model without tool support", R"({"error":"registry.ollama.ai/library/gemma3:4b does not support tools"})",
       "no"},
  };
  companion_with(plain_settings_off());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brain_test::FakeModelService service([&](const std::string& request) {
      brain_test::ServiceReply reply;
      // Requests are told apart by the tools member. The plain test gets a normal answer and
      // passes, and the refusal with status 400 meets the tool test alone.
      if (request.find(R"("tools":)") != std::string::npos) {
        reply.status = 400;
        reply.json_body = c.refusal;
      } else {
        reply.json_body = R"({"model":"a","choices":[{"message":{"role":"assistant","content":"OK"}}]})";
      }
      return reply;
    });
    // The address is known once this round's service is running, so the draft is built anew for
    // each case.
    const Draft draft{"custom", service.url(), "a", "", false, 4096, "openai-completions"};
    const json tested = ok("model_setup_test", {{"draft", model_entry_value(draft)}, {"revision", ""}});
    EXPECT_EQ(tested["toolStatus"], c.status);
  }
}
#endif

}  // namespace
}  // namespace tovel
