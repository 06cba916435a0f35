#include "brain/model_setup.hpp"

#include "brain/api_keys.hpp"
#include "brain/companion_save.hpp"
#include "brain/companion_view.hpp"
#include "core/locale.hpp"
#include "brain/settings_validation.hpp"
#include "core/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

std::mutex seam_mutex;
std::shared_ptr<BrainClock> ticket_clock_override;

// Ticket ids end in this counter, so two tests in the same millisecond
// still get ids of their own.
std::atomic<std::uint64_t> ticket_counter{0};

constexpr std::uint32_t kDefaultContextWindow = 32768;

BrainClock::time_point ticket_now() {
  std::shared_ptr<BrainClock> clock;
  {
    std::lock_guard<std::mutex> hold(seam_mutex);
    clock = ticket_clock_override;
  }
  return clock ? clock->now() : std::chrono::steady_clock::now();
}

// "<wall-clock milliseconds>-<counter>"; a clock before 1970 reads 0.
std::string ticket_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  return std::to_string(ms) + "-" + std::to_string(ticket_counter.fetch_add(1) + 1);
}

std::string draft_print(const Draft& draft) { return service_address_print(draft.service, draft.baseUrl); }

// Whether the settings' own address, once normalised, is the checked
// draft's; an address that fails the check is no match.
bool same_address(const CompanionSettings& settings, const Draft& checked) {
  std::string address;
  return settings.service == checked.service && !endpoint_check(settings.baseUrl, address) &&
         address == checked.baseUrl;
}

// The draft of a service that has never been set up: the table's address
// and protocol, no model yet.
Draft default_draft(const std::string& service, const json& row) {
  return Draft{service, row.value("baseUrl", ""), "", "", false, kDefaultContextWindow, row.value("protocol", "")};
}

// What test_tools found out about the model's tools.
std::string tool_status_of(const BrainResult& answer) {
  if (answer.ok) {
    if (answer.value.is_object()) {
      auto status = answer.value.find("toolStatus");
      if (status != answer.value.end() && status->is_string()) return status->get<std::string>();
    }
    return "unknown";
  }
  return answer.error == "unsupportedTools" ? "no" : "unknown";
}

json member_or_null(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

// The frame of every model set-up command: the hub window only, the body
// on the blocking pool, and `broken_key`'s text when the body never answers.
CommandResult run_setup_command(CommandCall& call, const char* broken_key,
                                const std::function<std::optional<std::string>(Companion&, json&)>& body) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.modelInMain"));
  Companion* companion = call.app.try_state<Companion>();
  if (!companion)
    return CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");
  json answer;
  std::optional<std::string> error;
  try {
    error = spawn_blocking([&] { return body(*companion, answer); }).get();
  } catch (...) {
    return CommandResult::failure(host_message(broken_key));
  }
  if (error) return CommandResult::failure(*error);
  return CommandResult::success(std::move(answer));
}

}  // namespace

std::optional<std::string> model_setup_prepare(Companion& companion, const Draft& draft, std::string_view revision,
                                               bool require_model, PreparedDraft& out) {
  PreparedDraft prepared;
  if (auto error = model_draft_check(draft, require_model, prepared.checked)) return error;
  if (auto error = model_draft_revision(prepared.checked, companion, prepared.account)) return error;
  if (prepared.account != revision) return host_message("host.endpointChanged");
  if (auto error = model_draft_key(prepared.checked, companion, prepared.account, prepared.key)) return error;
  json row;
  if (auto error = provider_table_row(prepared.checked.service, row)) return error;
  // A code for the page's error table, not a catalogue key.
  if (row.contains("keyRequired") && row["keyRequired"] == true && prepared.key.empty())
    return std::string("missingKey");
  out = std::move(prepared);
  return std::nullopt;
}

BrainResult brain_run_once_with_key(Companion& companion, const Draft& checked, const std::string& key,
                                    const std::string& method) {
  json config = model_entry_value(checked);
  config["apiKey"] = key;
  return service_run_once(companion.brain_dir, std::move(config), method);
}

std::optional<std::string> model_setup_view_of(Companion& companion, const Draft& draft, json& out) {
  Draft checked;
  if (auto error = model_draft_check(draft, false, checked)) return error;
  std::string revision, key;
  if (auto error = model_draft_revision(checked, companion, revision)) return error;
  // A key that cannot be read still gets a view: it tells why and offers
  // the clear, which is the user's way to enter the key again.
  std::optional<std::string> key_error = model_draft_key(checked, companion, revision, key);
  const bool has_key = !key_error && !key.empty();
  bool can_clear = true;
  if (!key_error && !has_key) key_error = credentials_key_known(companion.brain_dir, draft_print(checked), can_clear);
  // A store that cannot be reached at all could not clear the key either.
  if (key_error && *key_error == host_message("host.keychainOff")) return key_error;
  if (key_error) can_clear = true;

  // The store may wait minutes for an unlock prompt, so it is asked before
  // this copy and never under the settings lock. The callers hold the
  // change lock, so the settings read here are the ones the key belongs to.
  const CompanionSettings settings = companion_settings_snapshot(companion);
  bool active = false;
  if (settings.enabled && revision == settings.credentialRef) {
    Draft current;
    active = !model_draft_check(model_draft_from_settings(settings), false, current) && current == checked;
  }
  out = json{{"active", active},
             {"canClear", can_clear},
             {"draft", model_entry_value(checked)},
             {"hasKey", has_key},
             {"revision", revision}};
  if (key_error) out["keyError"] = std::move(*key_error);
  return std::nullopt;
}

std::optional<std::string> apply_model_settings(Companion& companion, App& app, const CompanionSettings& previous,
                                                const CompanionSettings& next,
                                                std::optional<std::string> next_key) {
  std::string previous_key;
  if (previous.enabled)
    if (auto error = settings_key_read(previous, previous_key)) {
      // Settings that take the assistant off need no key; without the old
      // one only their way back runs keyless. Refusing here would keep an
      // unreadable key from ever being cleared.
      if (next_key || next.enabled) return error;
      previous_key.clear();
    }
  std::string key = next_key ? std::move(*next_key) : (next.enabled ? previous_key : std::string());
  if (auto error = companion_settings_restore(companion, app, next, std::move(key), previous, previous_key))
    return error;
  std::lock_guard<std::mutex> hold(companion.settings_mutex);
  companion.settings = next;
  return std::nullopt;
}

std::optional<std::string> model_setup_view(Companion& companion, const std::optional<std::string>& service,
                                            const std::optional<Draft>& draft, json& out) {
  std::lock_guard<std::mutex> change_hold(companion.change_lock);
  const CompanionSettings settings = companion_settings_snapshot(companion);

  Draft chosen;
  if (draft) {
    chosen = *draft;
  } else {
    const std::string name = service.value_or(settings.service);
    json row;
    if (provider_table_row(name, row)) return host_message("host.unknownService");
    std::optional<json> saved;
    if (auto error = credentials_last_draft(companion.brain_dir, name, saved)) return error;
    if (!saved) {
      chosen = name == settings.service ? model_draft_from_settings(settings) : default_draft(name, row);
    } else {
      if (draft_from_value(*saved, chosen)) return host_message("host.savedBad");
      // The draft stored last is the one in use: show the settings' own,
      // which carry the model names as they were adopted.
      if (same_address(settings, chosen)) {
        std::optional<std::string> pending;
        if (auto error = credentials_index_lookup(companion.brain_dir, draft_print(chosen), pending)) return error;
        if (pending == settings.credentialRef) chosen = model_draft_from_settings(settings);
      }
    }
  }

  if (chosen.baseUrl.empty()) {
    out = json{{"active", false}, {"draft", model_entry_value(chosen)}, {"hasKey", false}, {"revision", ""}};
    return std::nullopt;
  }
  return model_setup_view_of(companion, chosen, out);
}

std::optional<std::string> model_setup_save_key(Companion& companion, const Draft& draft, const std::string& key,
                                                json& out) {
  Draft checked;
  if (auto error = model_draft_check(draft, false, checked)) return error;
  std::lock_guard<std::mutex> change_hold(companion.change_lock);
  // The change lock keeps the settings as they are, so the versions they
  // use are the ones pruning must keep; the store is asked without the
  // settings lock, which every page's reader of the settings waits for.
  AccountSet in_use;
  if (auto error = companion_key_accounts(companion_settings_snapshot(companion), in_use)) return error;
  std::string account;
  if (auto error =
          model_key_store(companion.brain_dir, draft_print(checked), key, model_entry_value(checked), in_use, account))
    return error;
  return model_setup_view_of(companion, checked, out);
}

std::optional<std::string> model_setup_clear_key(Companion& companion, App& app, const Draft& draft,
                                                 const std::string& revision, json& out) {
  Draft checked;
  if (auto error = model_draft_check(draft, false, checked)) return error;
  std::lock_guard<std::mutex> change_hold(companion.change_lock);

  std::string current;
  if (auto error = model_draft_revision(checked, companion, current)) return error;
  if (current != revision) return host_message("host.keyChangedClear");
  // Taken before the settings leave the address.
  const std::optional<std::string> legacy = settings_legacy_print(checked, companion);
  const std::string print = draft_print(checked);

  const CompanionSettings previous = companion_settings_snapshot(companion);
  CompanionSettings next = previous;
  const bool main_here = same_address(previous, checked);
  const auto kept = std::remove_if(next.fallbacks.begin(), next.fallbacks.end(), [&](const BackupModel& backup) {
    return service_address_print(backup.service, backup.baseUrl) == print;
  });
  const bool fallback_removed = kept != next.fallbacks.end();
  next.fallbacks.erase(kept, next.fallbacks.end());
  if (main_here) {
    next.credentialRef = "none";
    next.modelVerified = false;
    next.enabled = false;
  }

  // The settings leave the address before its keys go, so that a failure
  // here leaves every key the running configuration needs.
  if (main_here || fallback_removed) {
    if (auto error = apply_model_settings(companion, app, previous, next, std::nullopt)) return error;
    companion_settings_announce(next);
  }
  if (auto error = model_key_forget(companion.brain_dir, print)) return error;
  if (legacy && *legacy != print)
    if (auto error = model_key_forget(companion.brain_dir, *legacy)) return error;
  return model_setup_view_of(companion, checked, out);
}

std::optional<std::string> model_setup_models(Companion& companion, const Draft& draft, const std::string& revision,
                                              json& out) {
  PreparedDraft prepared;
  {
    std::lock_guard<std::mutex> change_hold(companion.change_lock);
    if (auto error = model_setup_prepare(companion, draft, revision, false, prepared)) return error;
  }
  BrainResult answer = brain_run_once_with_key(companion, prepared.checked, prepared.key, "models");
  if (!answer.ok) return std::move(answer.error);
  out = std::move(answer.value);
  return std::nullopt;
}

std::optional<std::string> model_setup_test(Companion& companion, const Draft& draft, const std::string& revision,
                                            json& out) {
  PreparedDraft prepared;
  {
    std::lock_guard<std::mutex> change_hold(companion.change_lock);
    if (auto error = model_setup_prepare(companion, draft, revision, true, prepared)) return error;
  }
  // Minutes at worst: the other set-up commands and saves run meanwhile.
  BrainResult test = brain_run_once_with_key(companion, prepared.checked, prepared.key, "test");
  if (!test.ok) return std::move(test.error);
  const std::string tool_status =
      tool_status_of(brain_run_once_with_key(companion, prepared.checked, prepared.key, "test_tools"));

  std::lock_guard<std::mutex> change_hold(companion.change_lock);
  std::string current;
  if (auto error = model_draft_revision(prepared.checked, companion, current)) return error;
  if (current != prepared.account) return host_message("host.keyChangedTest");

  const std::string id = ticket_id();
  {
    std::lock_guard<std::mutex> hold(companion.model_tests_mutex);
    const BrainClock::time_point now = ticket_now();
    std::erase_if(companion.model_tests, [&](const auto& entry) { return entry.second->expires <= now; });
    companion.model_tests[id] = std::make_shared<const TestTicket>(
        TestTicket{tool_status, prepared.checked, prepared.account, now + kTicketLifetime});
  }
  out = json{{"canSee", member_or_null(test.value, "canSee")},
             {"firstMs", member_or_null(test.value, "firstMs")},
             {"model", member_or_null(test.value, "model")},
             {"ticket", id},
             {"toolStatus", tool_status}};
  return std::nullopt;
}

std::optional<std::string> model_setup_use(Companion& companion, App& app, const std::string& ticket_id,
                                           CompanionSettings& out) {
  std::lock_guard<std::mutex> change_hold(companion.change_lock);
  std::shared_ptr<const TestTicket> ticket;
  {
    // A ticket is used once, whatever comes of the use.
    std::lock_guard<std::mutex> hold(companion.model_tests_mutex);
    auto found = companion.model_tests.find(ticket_id);
    if (found != companion.model_tests.end()) {
      ticket = found->second;
      companion.model_tests.erase(found);
    }
    if (!ticket || ticket->expires <= ticket_now()) return host_message("host.testExpired");
  }

  PreparedDraft prepared;
  if (auto error = model_setup_prepare(companion, ticket->draft, ticket->revision, true, prepared)) return error;
  const Draft& checked = prepared.checked;
  const std::string print = draft_print(checked);

  // A key kept only under the legacy account gets a version of its own,
  // which the settings can then name.
  std::string account = prepared.account;
  if (account.empty() && !prepared.key.empty()) {
    AccountSet in_use;
    if (auto error = companion_key_accounts(companion_settings_snapshot(companion), in_use)) return error;
    if (auto error =
            model_key_store(companion.brain_dir, print, prepared.key, model_entry_value(checked), in_use, account))
      return error;
  }

  const CompanionSettings previous = companion_settings_snapshot(companion);
  CompanionSettings next = previous;
  model_draft_clone(checked, next, account);
  next.toolCheck = json{{"baseUrl", checked.baseUrl},
                        {"model", checked.model},
                        {"protocol", checked.protocol},
                        {"status", ticket->toolStatus}};
  next.modelVerified = true;
  next.enabled = true;
  if (auto error = companion_settings_validate(next)) return error;

  // The versions the previous settings use must survive until the new
  // ones run.
  AccountSet previous_accounts;
  if (auto error = companion_key_accounts(previous, previous_accounts)) return error;
  if (auto error = credentials_retain(companion.brain_dir, previous_accounts)) return error;
  if (auto error = apply_model_settings(companion, app, previous, next, prepared.key)) return error;

  // The new settings run: their version is committed and the others of the
  // address pruned. A failure only leaves extra versions behind.
  AccountSet next_accounts;
  if (!companion_key_accounts(next, next_accounts))
    (void)credential_account_check(companion.brain_dir, print, next.credentialRef, next_accounts);
  companion_settings_announce(next);
  out = std::move(next);
  return std::nullopt;
}

// ---- Commands ----

namespace {

// A `Draft` argument that the dispatch has checked already.
std::optional<std::string> draft_argument(CommandCall& call, Draft& out) {
  return draft_from_value(call.value("draft"), out);
}

}  // namespace

CommandResult cmd_model_setup_view(CommandCall& call) {
  const std::optional<std::string> service = call.opt_str("service");
  std::optional<Draft> draft;
  if (!call.value("draft").is_null()) {
    draft.emplace();
    if (auto error = draft_argument(call, *draft)) return CommandResult::failure(*error);
  }
  return run_setup_command(call, "host.modelRead", [&](Companion& companion, json& out) {
    return model_setup_view(companion, service, draft, out);
  });
}

CommandResult cmd_model_setup_save_key(CommandCall& call) {
  Draft draft;
  if (auto error = draft_argument(call, draft)) return CommandResult::failure(*error);
  const std::string key = call.str("key");
  return run_setup_command(call, "host.keySaveShort", [&](Companion& companion, json& out) {
    return model_setup_save_key(companion, draft, key, out);
  });
}

CommandResult cmd_model_setup_clear_key(CommandCall& call) {
  Draft draft;
  if (auto error = draft_argument(call, draft)) return CommandResult::failure(*error);
  const std::string revision = call.str("revision");
  App& app = call.app;
  return run_setup_command(call, "host.keyClearShort", [&](Companion& companion, json& out) {
    return model_setup_clear_key(companion, app, draft, revision, out);
  });
}

CommandResult cmd_model_setup_models(CommandCall& call) {
  Draft draft;
  if (auto error = draft_argument(call, draft)) return CommandResult::failure(*error);
  const std::string revision = call.str("revision");
  return run_setup_command(call, "host.listRead", [&](Companion& companion, json& out) {
    return model_setup_models(companion, draft, revision, out);
  });
}

CommandResult cmd_model_setup_test(CommandCall& call) {
  Draft draft;
  if (auto error = draft_argument(call, draft)) return CommandResult::failure(*error);
  const std::string revision = call.str("revision");
  return run_setup_command(call, "host.testFailed", [&](Companion& companion, json& out) {
    return model_setup_test(companion, draft, revision, out);
  });
}

CommandResult cmd_model_setup_use(CommandCall& call) {
  const std::string ticket = call.str("ticket");
  App& app = call.app;
  return run_setup_command(call, "host.enableFailed", [&](Companion& companion, json& out) {
    CompanionSettings adopted;
    if (auto error = model_setup_use(companion, app, ticket, adopted)) return error;
    out = json(companion_settings_json(adopted));
    return std::optional<std::string>();
  });
}

namespace headless {

void set_ticket_clock(std::shared_ptr<BrainClock> clock) {
  std::lock_guard<std::mutex> hold(seam_mutex);
  ticket_clock_override = std::move(clock);
}

}  // namespace headless

}  // namespace tovel
