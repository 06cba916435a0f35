#include "brain/start.hpp"

#include "brain/events.hpp"
#include "brain/host_requests.hpp"
#include "core/locale.hpp"
#include "brain/settings_validation.hpp"
#include "brain/shortcut_settings.hpp"
#include "shell/shortcuts.hpp"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tovel {

std::atomic<std::uint64_t> selection_generation{0};

namespace {

// What the start thread tells the windows when the assistant cannot start.
void announce_crash() { emit_all("brain-event", json{{"method", "crash"}}); }

std::optional<std::string> apply_reminders(Companion& companion, App& app, const CompanionSettings& record) {
  const BrainStartHooks* hooks = app.try_state<BrainStartHooks>();
  if (!hooks || !hooks->reminders) return std::nullopt;
  return hooks->reminders(companion, app, record);
}

}  // namespace

void set_brain_start_hooks(App& app, BrainStartHooks hooks) { app.manage<BrainStartHooks>(std::move(hooks)); }

std::optional<std::string> brain_config_object(const CompanionSettings& record, std::string main_key, json& out) {
  json config = companion_settings_value(record);
  config["apiKey"] = std::move(main_key);
  config["hostClock"] = true;
  config["locale"] = locale_resolve(record.language);
  config["meterUsage"] = true;

  for (std::size_t i = 0; i < record.fallbacks.size(); ++i) {
    std::string key;
    if (auto error = settings_key_read(backup_model_settings(record.fallbacks[i]), key)) return error;
    config["fallbacks"][i]["apiKey"] = std::move(key);
  }

  if (record.search) {
    CompanionSettings search_record;
    if (auto error = search_provider_resolve(*record.search, search_record)) return error;
    std::string key;
    if (auto error = settings_key_read(search_record, key)) return error;
    config["search"]["apiKey"] = std::move(key);
  }

  out = std::move(config);
  return std::nullopt;
}

std::optional<std::string> brain_start(Companion& companion, App& app, const CompanionSettings& record,
                                       std::string main_key) {
  HostContext& context = *companion.host_context;
  context.search_daily_limit.store(record.searchDailyLimit);
  context.daily_limit.store(record.dailyLimit);

  if (auto error = register_shortcuts(app, shortcut_settings(record))) return error;
  if (auto error = apply_reminders(companion, app, record)) return error;
  context.memory_enabled.store(record.enabled && record.memory);

  // Everything that waits for the main thread happens before the client
  // lock is taken: a page command waiting in companion_brain on the main
  // thread would otherwise never let it finish.
  if (!(record.enabled && record.translation)) selection_generation.fetch_add(1);
  const BrainStartHooks* hooks = app.try_state<BrainStartHooks>();
  if (!(record.enabled && record.vision) && hooks && hooks->vision_off) hooks->vision_off(app);

  // Held to the end, across the key look-ups, the wait for the side-car's
  // answer to configure and the side-car's shutdown; there is never more
  // than one main side-car.
  std::lock_guard<std::mutex> client_hold(companion.client_mutex);

  if (!record.enabled) {
    companion.brain_client.reset();  // shuts the side-car down and waits for it
    if (hooks && hooks->assistant_off) hooks->assistant_off(app);
    return std::nullopt;
  }

  json config;
  if (auto error = brain_config_object(record, std::move(main_key), config)) return error;

  if (companion.brain_client) {
    BrainResult answer = brain_request(*companion.brain_client, "configure", std::move(config));
    if (!answer.ok) return answer.error;
    return std::nullopt;
  }

  std::string path_error;
  std::optional<std::filesystem::path> exe = brain_exe_path(&path_error);
  if (!exe) return path_error;
  companion.brain_client = brain_client_new(*exe, {}, std::move(config), companion.brain_dir / "logs",
                                            brain_event_callback(app), host_request_hooks(companion.host_context));
  return std::nullopt;
}

void companion_start_thread(App& app) {
  Companion& companion = app.state<Companion>();
  std::lock_guard<std::mutex> change_hold(companion.change_lock);

  CompanionSettings settings;
  {
    std::lock_guard<std::mutex> settings_hold(companion.settings_mutex);
    settings = companion.settings;
  }

  // Applied here as well, so that they hold even when the assistant is off
  // or its start fails before reaching them; their failures do not stop it.
  (void)register_shortcuts(app, shortcut_settings(settings));
  (void)apply_reminders(companion, app, settings);

  if (!settings.enabled) return;
  std::string key;
  if (settings_key_read(settings, key)) {
    announce_crash();
    return;
  }
  if (brain_start(companion, app, settings, std::move(key))) announce_crash();
}

void companion_spawn_start(App& app) {
  try {
    std::thread(companion_start_thread, std::ref(app)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace tovel
