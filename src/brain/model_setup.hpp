// The model set-up of the hub: showing a draft with the state of its key,
// saving and clearing the key of a draft's address, listing the service's
// models, testing a draft live and adopting a tested draft as the
// assistant's main model.
//
// The page sends back the revision (the credential account) it last saw
// for the draft's address, and a command refuses a stale one, so a key
// saved or cleared elsewhere meanwhile is never used unnoticed. Every
// request to a model service goes to a one-shot side-car started for that
// request alone; the running assistant is never asked.
//
// Every body holds the companion's change_lock, taken before its other
// locks, except while a one-shot side-car runs. All of it blocks: the
// blocking pool only.
#pragma once

#include "brain/client.hpp"
#include "brain/clock.hpp"
#include "core/command.hpp"
#include "brain/companion.hpp"
#include "brain/companion_settings.hpp"
#include "brain/companion_tests.hpp"
#include "brain/model_service.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tovel {

// A passed test, kept for a minute so that the page can adopt the draft.
struct TestTicket {
  std::string toolStatus;  // "yes", "no" or "unknown"
  Draft draft;             // checked
  std::string revision;    // the draft's revision when it was tested
  BrainClock::time_point expires;
};

// How long a passed test may be adopted.
inline constexpr std::chrono::seconds kTicketLifetime{60};

// A draft checked for a side-car run, with its revision and key.
struct PreparedDraft {
  Draft checked;
  std::string account;  // the revision
  std::string key;      // possibly empty
};

// Checks the draft, refuses a revision other than the current one
// (host.endpointChanged), reads its key, and refuses a missing key of a
// service that needs one ("missingKey"). The caller holds change_lock.
std::optional<std::string> model_setup_prepare(Companion& companion, const Draft& draft, std::string_view revision,
                                               bool require_model, PreparedDraft& out);

// One request on a one-shot side-car configured with the checked draft and
// its key.
BrainResult brain_run_once_with_key(Companion& companion, const Draft& checked, const std::string& key,
                                    const std::string& method);

// The set-up view of a draft: {active, canClear, draft, hasKey, revision},
// and keyError with the failure when the draft's key cannot be read (hasKey
// is then false and canClear true); a store that cannot be reached at all
// fails the view. Callers hold the change lock.
std::optional<std::string> model_setup_view_of(Companion& companion, const Draft& draft, json& out);

// Writes `next` and applies it to the side-car, with `next_key` or, without
// one, the key of `previous` while `next` stays on; puts the file and the
// side-car back when that fails; then makes `next` the settings in force.
// The caller holds change_lock and tells the windows.
std::optional<std::string> apply_model_settings(Companion& companion, App& app, const CompanionSettings& previous,
                                                const CompanionSettings& next,
                                                std::optional<std::string> next_key);

// The command bodies; `draft` arguments as the page sent them.
std::optional<std::string> model_setup_view(Companion& companion, const std::optional<std::string>& service,
                                            const std::optional<Draft>& draft, json& out);
std::optional<std::string> model_setup_save_key(Companion& companion, const Draft& draft, const std::string& key,
                                                json& out);
std::optional<std::string> model_setup_clear_key(Companion& companion, App& app, const Draft& draft,
                                                 const std::string& revision, json& out);
std::optional<std::string> model_setup_models(Companion& companion, const Draft& draft, const std::string& revision,
                                              json& out);
std::optional<std::string> model_setup_test(Companion& companion, const Draft& draft, const std::string& revision,
                                            json& out);
std::optional<std::string> model_setup_use(Companion& companion, App& app, const std::string& ticket,
                                           CompanionSettings& out);

// The commands, from the hub window only, each body on the blocking pool:
// model_setup_view {service?, draft?}, model_setup_save_key {draft, key},
// model_setup_clear_key {draft, revision}, model_setup_models {draft,
// revision}, model_setup_test {draft, revision}, model_setup_use {ticket}.
CommandResult cmd_model_setup_view(CommandCall& call);
CommandResult cmd_model_setup_save_key(CommandCall& call);
CommandResult cmd_model_setup_clear_key(CommandCall& call);
CommandResult cmd_model_setup_models(CommandCall& call);
CommandResult cmd_model_setup_test(CommandCall& call);
CommandResult cmd_model_setup_use(CommandCall& call);

namespace headless {
// The clock of the tickets' expiry; null restores the steady clock.
void set_ticket_clock(std::shared_ptr<BrainClock> clock);
}  // namespace headless

}  // namespace tovel
