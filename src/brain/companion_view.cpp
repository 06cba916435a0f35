#include "brain/companion_view.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "pets/wardrobe.hpp"

#include <mutex>

namespace tovel {

namespace {

constexpr std::size_t kMaxTargetLength = 60;

Companion* find_companion(CommandCall& call, CommandResult& failure) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion)
    failure = CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");
  return companion;
}

}  // namespace

CompanionSettings companion_settings_view(Companion& companion) {
  std::lock_guard<std::mutex> hold(companion.settings_mutex);
  return companion.settings;
}

namespace {
std::mutex listeners_mutex;
std::vector<std::function<void()>>& settings_listeners() {
  static auto* listeners = new std::vector<std::function<void()>>;
  return *listeners;
}
}  // namespace

void companion_settings_announce(const CompanionSettings& record) {
  emit_all("companion-settings", json(companion_settings_json(record)));
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard hold(listeners_mutex);
    listeners = settings_listeners();
  }
  for (const auto& listener : listeners) listener();
}

void companion_settings_listen(std::function<void()> listener) {
  std::lock_guard hold(listeners_mutex);
  settings_listeners().push_back(std::move(listener));
}

std::optional<std::string> companion_settings_write(App& app, std::string_view target) {
  const std::string trimmed = trim_white_space(target);
  const std::size_t length = scalar_count(trimmed);
  // The target only becomes words of the side-car's translation prompt, so
  // any name goes but one that would start a line of its own there.
  if (length == 0 || length > kMaxTargetLength || has_control_character(trimmed))
    return host_message("host.settingsSave");

  Companion& companion = app.state<Companion>();
  std::lock_guard<std::mutex> change_hold(companion.change_lock);
  CompanionSettings record = companion_settings_view(companion);
  if (record.translationTarget == trimmed) return std::nullopt;

  record.translationTarget = trimmed;
  if (auto error = write_json_atomic(companion.brain_dir / "settings.json", companion_settings_json(record)))
    return error;
  {
    std::lock_guard<std::mutex> hold(companion.settings_mutex);
    companion.settings = record;
  }
  companion_settings_announce(record);
  return std::nullopt;
}

CommandResult cmd_companion_settings(CommandCall& call) {
  CommandResult failure;
  Companion* companion = find_companion(call, failure);
  if (!companion) return failure;
  return CommandResult::success(json(companion_settings_json(companion_settings_view(*companion))));
}

CommandResult cmd_set_translation_partner(CommandCall& call) {
  CommandResult failure;
  if (!find_companion(call, failure)) return failure;
  if (auto error = companion_settings_write(call.app, call.str("target"))) return CommandResult::failure(*error);
  return CommandResult::success();
}

}  // namespace tovel
