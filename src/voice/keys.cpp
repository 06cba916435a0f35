#include "voice/keys.hpp"

#include "brain/api_keys.hpp"
#include "brain/client.hpp"
#include "brain/companion.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"

#include <exception>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

// Stores the key as a new version, points voice.json at it and only then
// lets the key store drop the older versions, so a failure on the way keeps
// the previous key in use.
CommandResult store_voice_key(Companion& companion, const std::string& provider, const std::string& key) {
  const std::filesystem::path& folder = companion.brain_dir;
  const std::string address = voice_key_address(provider);
  // The credential index is changed only under the change lock.
  std::lock_guard<std::mutex> change(companion.change_lock);

  AccountSet in_use;
  const Voice before = load_voice(folder);
  if (auto current = before.keys.find(provider); current != before.keys.end()) in_use.insert(current->second);
  std::string account;
  if (auto error = model_key_store(folder, address, key, json{{"service", address}}, in_use, account))
    return CommandResult::failure(std::move(*error));

  auto error = update_voice(folder, [&](Voice& stored) {
    stored.keys[provider] = account;
    return std::optional<std::string>();
  });
  if (error) return CommandResult::failure(std::move(*error));
  // A failure only leaves an older version behind; the new key is in use.
  credential_account_check(folder, address, account, AccountSet{account});
  return CommandResult::success(emit_voice_changed(folder));
}

}  // namespace

std::string voice_key_address(std::string_view provider) { return "voice-" + std::string(provider); }

std::optional<std::string> voice_catalog_params(const std::filesystem::path& folder, const Voice& page,
                                                std::string_view typed_key, json& out) {
  const Voice stored = load_voice(folder);
  Voice cleaned;
  if (auto error = check_voice(page, stored, cleaned)) return error;

  std::string key = trim_white_space(typed_key);
  auto ref = cleaned.keys.find(cleaned.provider);
  if (key.empty() && ref != cleaned.keys.end()) {
    // A stored key goes only where the saved settings send it.
    const bool moved = cleaned.provider != stored.provider || cleaned.baseUrl != stored.baseUrl;
    if (!cleaned.baseUrl.empty() && moved) return host_message("host.voiceUrlChanged");
    if (auto error = model_key_for_address(voice_key_address(cleaned.provider), ref->second, key)) return error;
  }

  out = {{"provider", cleaned.provider},
         {"baseUrl", cleaned.baseUrl},
         {"model", cleaned.model},
         {"resourceId", cleaned.resourceId},
         {"apiKey", std::move(key)}};
  return std::nullopt;
}

CommandResult cmd_save_voice_key(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  std::string provider = call.str("provider");
  if (!voice_provider(provider)) return CommandResult::failure(host_message("host.voiceUnknown"));
  return spawn_blocking([companion, provider = std::move(provider), key = call.str("key")] {
           return store_voice_key(*companion, provider, key);
         })
      .get();
}

CommandResult cmd_list_voice_options(CommandCall& call) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.voiceInMain"));
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  Voice page;
  if (auto error = read_value(call.value("voice"), page)) return CommandResult::failure(std::move(*error));

  BrainResult answer;
  try {
    answer = spawn_blocking([folder = companion->brain_dir, page = std::move(page), typed = call.str("key")] {
               json params;
               if (auto error = voice_catalog_params(folder, page, typed, params))
                 return BrainResult::failure(std::move(*error));
               // The throw-away side-car gets no model key: the only key it
               // sees is the one in the request.
               return brain_run_once(folder, json{{"apiKey", ""}}, "voice_catalog", std::move(params));
             }).get();
  } catch (const std::exception&) {
    return CommandResult::failure(host_message("host.voiceList"));
  }
  if (!answer.ok) return CommandResult::failure(std::move(answer.error));
  return CommandResult::success(std::move(answer.value));
}

}  // namespace tovel
