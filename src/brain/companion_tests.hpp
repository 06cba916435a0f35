// Proving that a backup model or a web search service works before the
// settings that name it are saved: the key it will use is chosen, and one
// request goes to a throw-away side-car configured for that service alone.
// The running assistant is neither used nor disturbed.
//
// Every call blocks (a model test may take minutes): the blocking pool only,
// never the main thread, never under a lock of the companion but its
// change_lock.
#pragma once

#include "brain/client.hpp"
#include "brain/companion_settings.hpp"
#include "brain/settings_validation.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovel {

// Where the keys of one save are looked for.
struct KeyContext {
  const AccountSet& accounts;  // the accounts of the settings in force
  const std::filesystem::path& brain_dir;  // holds credentials.json
};

enum class ServiceTestKind { Model, Search };

// The key that the service of `record` (a backup model's or the search
// service's record) will use: `new_key` after the key text rules when one
// was given, else the stored key, found through the accounts in force or
// the credential index, which may fill in the record's credentialRef. The
// key may be empty; the failure is a message.
std::optional<std::string> settings_key_resolve(const KeyContext& context, CompanionSettings& record,
                                                const std::optional<std::string>& new_key, std::string& key);

// What the one-shot side-car is initialised with for the test of `record`.
json service_test_config(const CompanionSettings& record, const std::string& key, ServiceTestKind kind);

// Runs "test" (a model) or "search_test" (a search service record) on a
// throw-away side-car; any answer is a pass. The failure text is the
// side-car's, "timeout", "crash", host.noBrain, or host.searchUnknown for a
// search test of a record that is not a search service's.
std::optional<std::string> settings_service_test(const std::filesystem::path& brain_dir,
                                                 const CompanionSettings& record, const std::string& key,
                                                 ServiceTestKind kind);

// "search:<text>", the form in which the settings page learns that the
// search service failed.
std::string search_test_error(std::string text);

// One one-shot side-car run for a test of a service: the real one, or the
// stand-in the tests set.
BrainResult service_run_once(const std::filesystem::path& folder, json config, const std::string& method);

namespace headless {
// Stands in for the one-shot side-car of the service tests (the settings'
// and the model set-up's): receives
// the folder, the configuration and the method, and answers for the
// side-car. An empty function restores the real one-shot run.
using ServiceTestRunner =
    std::function<BrainResult(const std::filesystem::path& folder, const json& config, const std::string& method)>;
void set_service_test_runner(ServiceTestRunner runner);
}  // namespace headless

}  // namespace tovel
