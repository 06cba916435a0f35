#include "brain/companion_tests.hpp"

#include "brain/api_keys.hpp"
#include "core/locale.hpp"
#include "brain/model_service.hpp"

#include <mutex>
#include <utility>

namespace tovel {

namespace {

constexpr std::string_view kSearchPrefix = "search-";

std::mutex runner_mutex;
headless::ServiceTestRunner runner_override;

}  // namespace

BrainResult service_run_once(const std::filesystem::path& folder, json config, const std::string& method) {
  headless::ServiceTestRunner runner;
  {
    std::lock_guard<std::mutex> hold(runner_mutex);
    runner = runner_override;
  }
  if (runner) return runner(folder, config, method);
  return brain_run_once(folder, std::move(config), method, json::object());
}

std::optional<std::string> settings_key_resolve(const KeyContext& context, CompanionSettings& record,
                                                const std::optional<std::string>& new_key, std::string& key) {
  if (new_key) return key_text_check(*new_key, key);

  const std::string print = service_address_print(record.service, record.baseUrl);
  if (record.credentialRef.empty()) {
    // The set is in byte order, so the bare print comes before its versions.
    for (const std::string& account : context.accounts) {
      if (account == print) break;
      if (account.size() > print.size() && account.starts_with(print) && account[print.size()] == '/') {
        record.credentialRef = account;
        break;
      }
    }
  }

  std::string stored;
  if (auto error = model_key_for_address(print, record.credentialRef, stored)) return error;
  if (!stored.empty() || !record.credentialRef.empty()) {
    key = std::move(stored);
    return std::nullopt;
  }

  // Nothing under the bare print: the index may know the version stored
  // last for this address, for example by the model set-up.
  std::optional<std::string> recorded;
  if (auto error = credentials_index_lookup(context.brain_dir, print, recorded)) return error;
  if (!recorded) {
    key.clear();
    return std::nullopt;
  }
  if (auto error = model_key_for_address(print, *recorded, stored)) return error;
  record.credentialRef = *recorded;
  key = std::move(stored);
  return std::nullopt;
}

json service_test_config(const CompanionSettings& record, const std::string& key, ServiceTestKind kind) {
  if (kind == ServiceTestKind::Model) {
    json config = model_entry_value(model_draft_from_settings(record));
    config["apiKey"] = key;
    return config;
  }
  // A placeholder model: the test exercises only the search service.
  return json{{"service", "custom"},
              {"model", ""},
              {"baseUrl", ""},
              {"apiKey", ""},
              {"search",
               {{"provider", record.service.substr(std::min(record.service.size(), kSearchPrefix.size()))},
                {"baseUrl", record.baseUrl},
                {"apiKey", key}}}};
}

std::optional<std::string> settings_service_test(const std::filesystem::path& brain_dir,
                                                 const CompanionSettings& record, const std::string& key,
                                                 ServiceTestKind kind) {
  if (kind == ServiceTestKind::Search && !record.service.starts_with(kSearchPrefix))
    return host_message("host.searchUnknown");
  const std::string method = kind == ServiceTestKind::Model ? "test" : "search_test";
  BrainResult answer = service_run_once(brain_dir, service_test_config(record, key, kind), method);
  if (!answer.ok) return std::move(answer.error);
  return std::nullopt;
}

std::string search_test_error(std::string text) { return "search:" + std::move(text); }

namespace headless {
void set_service_test_runner(ServiceTestRunner runner) {
  std::lock_guard<std::mutex> hold(runner_mutex);
  runner_override = std::move(runner);
}
}  // namespace headless

}  // namespace tovel
