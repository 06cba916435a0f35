#include "voice/speech.hpp"

#include "brain/api_keys.hpp"
#include "brain/events.hpp"
#include "brain/companion.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "core/task_pool.hpp"
#include "voice/voice.hpp"
#include "voice/keys.hpp"

#include <exception>
#include <utility>

namespace tovel {

namespace {

// Sends one request to the running side-car from the blocking pool and
// waits; the answer's value is of no interest to any caller here.
std::optional<std::string> side_car_call(App& app, const char* method, json params) {
  Companion* companion = app.try_state<Companion>();
  if (!companion) return std::string("disabled");
  BrainClient client;
  if (auto error = companion_brain(*companion, client)) return error;
  try {
    BrainResult answer = spawn_blocking([client = std::move(client), method, params = std::move(params)]() mutable {
                           return brain_request(client, method, std::move(params));
                         }).get();
    if (!answer.ok) return std::move(answer.error);
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

}  // namespace

std::optional<json> speech_params(const std::filesystem::path& folder, bool force) {
  const Voice voice = load_voice(folder);
  if (!force && !voice.enabled) return std::nullopt;
  if (voice.provider.empty() || voice.voice.empty()) return std::nullopt;
  auto ref = voice.keys.find(voice.provider);
  if (ref == voice.keys.end()) return std::nullopt;
  std::string key;
  if (model_key_for_address(voice_key_address(voice.provider), ref->second, key) || key.empty()) return std::nullopt;

  json block = {{"provider", voice.provider}, {"apiKey", std::move(key)}, {"voice", voice.voice}};
  const std::pair<const char*, const std::string*> optional_fields[] = {
      {"baseUrl", &voice.baseUrl},       {"model", &voice.model},   {"resourceId", &voice.resourceId},
      {"appId", &voice.appId},           {"instructions", &voice.instructions},
  };
  for (const auto& [name, value] : optional_fields)
    if (!value->empty()) block[name] = *value;
  return block;
}

std::string voice_greeting(App& app) {
  std::string name = host_message("app.name");
  State* state = app.try_state<State>();
  Settings settings;
  Pet pet;
  if (state && !copy_settings(*state, settings) && settings.activeId &&
      !load_pet_localized(state->data_dir, *settings.activeId, pet))
    name = pet.displayName;
  return host_message_with_args("host.voiceHello", {{"name", name}});
}

void speak_text(App& app, std::string text) {
  Companion* companion = app.try_state<Companion>();
  if (!companion) return;
  std::optional<json> speak = speech_params(companion->brain_dir, false);
  if (!speak) return;
  spawn_task([&app, text = std::move(text), speak = std::move(*speak)] { speak_task(app, text, speak); });
}

std::optional<std::string> speak_task(App& app, const std::string& text, const json& speak) {
  return side_car_call(app, "speak", {{"text", text}, {"speak", speak}});
}

std::optional<std::string> stop_speech_task(App& app) {
  // The pet falls silent even when the side-car cannot be reached.
  emit_to("pet", "speech", {{"method", "speech.stop"}, {"params", json::object()}});
  // Nothing is being produced: the side-car has nothing to stop.
  if (!speech_streaming.load()) return std::nullopt;
  return side_car_call(app, "speech_stop", json::object());
}

CommandResult cmd_test_voice(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  struct Prepared {
    std::optional<json> speak;
    std::string text;
  };
  Prepared prepared = spawn_blocking([&app = call.app, folder = companion->brain_dir] {
                        Prepared out;
                        out.speak = speech_params(folder, true);
                        if (out.speak) out.text = voice_greeting(app);
                        return out;
                      }).get();
  if (!prepared.speak) return CommandResult::failure(host_message("host.voiceSetup"));
  if (auto error = speak_task(call.app, prepared.text, *prepared.speak)) return CommandResult::failure(std::move(*error));
  return CommandResult::success();
}

CommandResult cmd_set_voice_enabled(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  const bool on = call.boolean("on");
  const std::filesystem::path folder = companion->brain_dir;
  std::optional<std::string> error = spawn_blocking([folder, on] {
                                       return update_voice(folder, [on](Voice& stored) {
                                         stored.enabled = on;
                                         return std::optional<std::string>();
                                       });
                                     }).get();
  if (error) return CommandResult::failure(std::move(*error));
  // Switching off silences what is playing; a failure to reach the side-car
  // does not undo the switch.
  if (!on) stop_speech_task(call.app);
  return CommandResult::success(spawn_blocking([folder] { return emit_voice_changed(folder); }).get());
}

CommandResult cmd_stop_speech(CommandCall& call) {
  if (auto error = stop_speech_task(call.app)) return CommandResult::failure(std::move(*error));
  return CommandResult::success();
}

}  // namespace tovel
