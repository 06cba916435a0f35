// The pet's animations as the host knows them, and the actions the assistant
// may ask the pet to play: the list offered to the side-car, the motion a
// chat reply or a reminder turns into, and the limit on actions the user did
// not ask for.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The sprite manifest: which sheet row plays which animation and for how
// long, the default behaviour and the playback constants. The pet window
// page keeps the same values in web/src/pet/manifest.ts.
const nlohmann::ordered_json& default_sprite_manifest();

// Whether the name is one of the manifest's nine animations.
bool is_manifest_animation(std::string_view name);

// The manifest's label of an animation; a name it does not hold, or one
// without a label, yields the name itself.
std::string manifest_label(std::string_view name);

// One action the assistant may ask for.
struct PetActionOption {
  std::string name;
  std::string label;
  bool sleep = false;
};

// {name, label} plus "sleep": true only for the sleep entry.
nlohmann::ordered_json pet_action_option_json(const PetActionOption& option);
nlohmann::ordered_json pet_action_list_json(const std::vector<PetActionOption>& options);

// A taught action of the pet's action library, as far as the list cares.
struct TaughtActionInfo {
  std::optional<std::string> label;
  bool loops = false;  // it has loopFrames: a sustained action
};

// What the action list reads of a loaded pet and its action library.
struct PetActionSource {
  std::string pet_id;
  bool has_sleep_strip = false;
  std::map<std::string, TaughtActionInfo> taught;  // the taught layer, by name
};

// The actions the pet can play for the assistant. Sustained actions reach
// the assistant only as the one sleep entry.
std::vector<PetActionOption> pet_action_list(const PetActionSource& pet);

// Keeps the pet from acting on the assistant's own initiative too often:
// at most one such action a minute, and the same one at most every five
// minutes. Lives for the whole process and is never cleared.
class ReplyActionLimiter {
 public:
  // Accepts the action at now_ms and records it, or refuses it and records
  // nothing.
  bool admit(const std::string& name, std::int64_t now_ms);

 private:
  std::mutex mutex_;
  std::optional<std::int64_t> last_;
  std::map<std::string, std::int64_t> last_by_name_;
};

// The process-wide limiter of the chat replies.
ReplyActionLimiter& reply_action_limiter();

// The motion for the pet window from a chat reply's `petAction` value
// ({action, reason?}), or nothing. Unless `reason` is "asked" the limiter
// applies, and a sleep action needs "asked".
std::optional<nlohmann::json> resolve_reply_action(const std::vector<PetActionOption>& offered,
                                                   const nlohmann::json& value, std::int64_t now_ms,
                                                   ReplyActionLimiter& limiter = reply_action_limiter());

// The motion for a reminder that names an action, or nothing. No limit.
std::optional<nlohmann::json> reminder_action(const std::vector<PetActionOption>& offered,
                                              std::string_view action);

}  // namespace tovel
