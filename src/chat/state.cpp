#include "chat/state.hpp"

#include "core/json_io.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"

#include <chrono>

namespace tovel {

bool chat_busy(App& app) {
  Chat& chat = app.state<Chat>();
  std::lock_guard<std::mutex> hold(chat.turn_mutex);
  return chat.running.has_value();
}

std::int64_t chat_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::optional<std::string> current_pet_id(App& app, CurrentPet& out) {
  State& state = app.state<State>();
  std::optional<std::string> active;
  {
    SettingsLock settings(state);
    active = settings.current().activeId;
  }
  if (!active || active->empty()) return host_message("host.pickPet");
  Pet pet;
  if (auto failure = load_pet_localized(state.data_dir, *active, pet)) return failure;
  out.id = *active;
  out.display_name = std::move(pet.displayName);
  out.description = std::move(pet.description);
  return std::nullopt;
}

ReadError read_value(const json& value, AttachedFile& out) {
  return RecordReader(value, "AttachedFile").required("name", out.name).required("text", out.text).finish();
}

ReadError check_attached_file(const json& value) {
  AttachedFile file;
  return read_value(value, file);
}

}  // namespace tovel
