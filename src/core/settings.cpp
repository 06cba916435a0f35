/*
 * Reads and writes settings.json and guards the one Settings record shared through State. Text is
 * parsed, then read into a fresh record that replaces the target only when the whole read
 * succeeds. Access to the shared record goes through SettingsLock, whose store() writes the file
 * before it changes memory. Settings from a page take two steps: tidy_page_settings repairs or
 * refuses them, then store_page_settings merges them with the stored record. The second step
 * doesn't repeat the checks of the first, so the order matters.
 */
#include "core/settings.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// ---- Reading settings.json ----

// Where a repeated key fails the parse: in the record itself, in a card and
// in an outfit choice with everything inside it. The maps and the behaviour
// values keep the last occurrence.
bool refuse_duplicates_at(const std::vector<std::string>& path) {
  // The empty path is the record itself and has to be handled before path[0] is read. For the
  // outfit choices, {"petWardrobePreferences"} is the map, where a repeated pet id is let through,
  // while {"petWardrobePreferences", "cat"} and anything deeper is refused.
  if (path.empty()) return true;
  if (path[0] == "homeCards") return path.size() == 1;
  if (path[0] == "petWardrobePreferences") return path.size() >= 2;
  return false;
}

const char* const kHomeCardIds[] = {"memory", "today", "focus", "chats", "usage"};

// Known card ids only, each at its first place.
std::vector<HomeCard> known_cards(const std::vector<HomeCard>& cards) {
  // The order of the input is kept: "focus", "x", "focus", "today" gives "focus", "today".
  std::vector<HomeCard> kept;
  for (const HomeCard& card : cards) {
    bool known = false;
    for (const char* id : kHomeCardIds) known = known || card.id == id;
    bool seen = false;
    for (const HomeCard& earlier : kept) seen = seen || earlier.id == card.id;
    if (known && !seen) kept.push_back(card);
  }
  return kept;
}

State* find_state(CommandCall& call) { return call.app.try_state<State>(); }

CommandResult state_missing(CommandCall& call) {
  return CommandResult::failure("state `State` is not managed for command `" + std::string(call.name) + "`");
}

}  // namespace

Settings default_settings() { return Settings{}; }

// ---- Readers ----

ReadError read_value(const json& value, HomeCard& out) {
  return RecordReader(value, "HomeCard").required("id", out.id).finish();
}

// When the second number fails, out.x has already been written. settings_from_value isn't
// affected, because it reads into a local record.
ReadError read_value(const json& value, PetPosition& out) {
  constexpr std::string_view kPair = "a tuple of size 2";
  if (!value.is_array()) return invalid_type(value, kPair);
  if (value.size() != 2) return invalid_length(value.size(), kPair);
  if (auto error = read_value(value[0], out.x)) return error;
  return read_value(value[1], out.y);
}

ReadError settings_from_value(const json& value, Settings& out) {
  // Reading into a local record leaves `out` untouched when any member fails.
  Settings read = default_settings();
  auto error = RecordReader(value, "Settings")
                   .field("activeId", read.activeId)
                   .field("visible", read.visible)
                   .field("paused", read.paused)
                   .field("size", read.size)
                   .field("position", read.position)
                   .field("positionScale", read.positionScale)
                   .field("behaviors", read.behaviors)
                   .field("theme", read.theme)
                   .field("skin", read.skin)
                   .field("homeCards", read.homeCards)
                   .field("petWardrobePreferences", read.petWardrobePreferences)
                   .field("petHorizontalFlip", read.petHorizontalFlip)
                   .field("petActivityPreferences", read.petActivityPreferences)
                   .finish();
  if (error) return error;
  // A size above the limit is lowered instead of failing the whole read. There is no lower limit
  // here; tidy_page_settings refuses sizes under 80.
  if (read.size > kMaxPetSize) read.size = kMaxPetSize;
  out = std::move(read);
  return std::nullopt;
}

ReadError settings_from_json(std::string_view text, Settings& out) {
  ParseOptions options;
  options.max_depth = 127;
  // Duplicates have to be caught during the parse, since the finished value holds each key once
  // and shows no trace of a repeat.
  options.refuse_duplicates_in = refuse_duplicates_at;
  json value;
  if (auto error = parse_json(text, value, options)) return error;
  return settings_from_value(value, out);
}

// A file that can't be opened or doesn't parse as settings gives the defaults. Pass `readable` to
// tell that case from a file that really holds default values, or null to ignore it.
Settings read_settings_file(const std::filesystem::path& data_dir, bool* readable) {
  std::ifstream in(settings_path(data_dir), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Settings settings;
  // `in` tells only whether the file was opened, because the copy above goes straight through its
  // buffer. Whether the bytes make a complete record is decided by the parse.
  const bool ok = in && !settings_from_json(bytes.str(), settings);
  if (readable) *readable = ok;
  return ok ? settings : default_settings();
}

ReadError check_settings_record(const json& value) {
  // This has to be a named local: an unnamed temporary would end before the read below starts.
  RecordReader::PageScope page;
  Settings ignored;
  return settings_from_value(value, ignored);
}

// ---- Writer ----

ordered_json settings_json(const Settings& settings) {
  // Absent single values and absent home cards are written as null, while the three per-pet maps
  // at the end are left out when empty.
  ordered_json out = ordered_json::object();
  out["activeId"] = settings.activeId ? ordered_json(*settings.activeId) : ordered_json(nullptr);
  out["visible"] = settings.visible;
  out["paused"] = settings.paused;
  out["size"] = settings.size;
  out["position"] = settings.position ? ordered_json::array({settings.position->x, settings.position->y})
                                      : ordered_json(nullptr);
  // JSON has no notation for NaN or infinity, so such a scale is written as null, like an unknown
  // one.
  const bool scale_known = settings.positionScale && std::isfinite(*settings.positionScale);
  out["positionScale"] = scale_known ? ordered_json(*settings.positionScale) : ordered_json(nullptr);
  ordered_json behaviors = ordered_json::object();
  for (const auto& [id, behavior] : settings.behaviors) behaviors[id] = ordered_json(behavior);
  out["behaviors"] = std::move(behaviors);
  out["theme"] = settings.theme;
  out["skin"] = settings.skin;
  if (settings.homeCards) {
    ordered_json cards = ordered_json::array();
    for (const HomeCard& card : *settings.homeCards) cards.push_back(ordered_json{{"id", card.id}});
    out["homeCards"] = std::move(cards);
  } else {
    out["homeCards"] = nullptr;
  }
  if (!settings.petWardrobePreferences.empty()) {
    ordered_json prefs = ordered_json::object();
    for (const auto& [id, pref] : settings.petWardrobePreferences) prefs[id] = wardrobe_preference_json(pref);
    out["petWardrobePreferences"] = std::move(prefs);
  }
  if (!settings.petHorizontalFlip.empty()) out["petHorizontalFlip"] = settings.petHorizontalFlip;
  if (!settings.petActivityPreferences.empty()) out["petActivityPreferences"] = settings.petActivityPreferences;
  return out;
}

std::string settings_value(const Settings& settings, JsonForm form) {
  const ordered_json value = settings_json(settings);
  return form == JsonForm::Pretty ? to_stored_text(value) : value.dump();
}

// ---- The shared record ----

State::State(std::filesystem::path dir, Settings initial) : data_dir(std::move(dir)), settings(std::move(initial)) {}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

// The count of exceptions in flight is kept so that a lock taken during the unwinding of an
// earlier exception isn't mistaken for a failed one: 1 at the start and 1 at the end is normal, 2
// at the end is a new exception.
SettingsLock::SettingsLock(State& state)
    : state_(state), hold_(state.mutex), exceptions_at_start_(std::uncaught_exceptions()) {}

SettingsLock::~SettingsLock() {
  // The destructor body runs before the members are destroyed, so the flag is set while hold_
  // still has the mutex.
  if (std::uncaught_exceptions() > exceptions_at_start_) state_.poisoned = true;
}

std::optional<std::string> SettingsLock::store(Settings next) {
  // The file goes first: if the write fails, the shared record keeps its old value and the caller
  // gets the error. This doesn't look at the poisoned flag, so callers test it before they store.
  if (auto error = write_json_atomic(settings_path(state_.data_dir), settings_json(next))) return error;
  state_.settings = std::move(next);
  return std::nullopt;
}

std::optional<std::string> copy_settings(State& state, Settings& out) {
  SettingsLock lock(state);
  if (lock.poisoned()) return std::string(kPoisonedLock);
  out = lock.current();
  return std::nullopt;
}

// `change` runs with the lock held, on a copy. If it throws, the copy is dropped and neither file
// nor memory changes, but the state is marked poisoned and later reads and updates through these
// functions return an error.
std::optional<std::string> update_settings(State& state, const std::function<void(Settings&)>& change) {
  SettingsLock lock(state);
  if (lock.poisoned()) return std::string(kPoisonedLock);
  Settings next = lock.current();
  change(next);
  return lock.store(std::move(next));
}

// ---- Commands ----

CommandResult cmd_get_settings(CommandCall& call) {
  State* state = find_state(call);
  if (!state) return state_missing(call);
  Settings copy;
  // The lock is released when copy_settings returns, so the JSON below is built without holding up
  // other threads.
  if (auto error = copy_settings(*state, copy)) return CommandResult::failure(*error);
  return CommandResult::success(json(settings_json(copy)));
}

// Unknown themes, skins and cards are repaired silently, but a size out of range is refused with a
// message: 79 fails, 80 passes. The repairs stay in `page` even when the size is refused.
std::optional<std::string> tidy_page_settings(Settings& page) {
  if (page.theme != "day" && page.theme != "night" && page.theme != "clock" && page.theme != "system")
    page.theme = "system";
  if (page.skin != "native" && page.skin != "nesto") page.skin = "native";
  // An absent list stays absent, while a list of only unknown ids becomes an empty one.
  if (page.homeCards) page.homeCards = known_cards(*page.homeCards);
  if (page.size < 80 || page.size > kMaxPetSize) return host_message("host.petSize");
  return std::nullopt;
}

std::optional<std::string> store_page_settings(State& state, Settings page, bool& size_changed) {
  SettingsLock lock(state);
  if (lock.poisoned()) return std::string(kPoisonedLock);
  const Settings& stored = lock.current();
  // Set before the write, so it holds a comparison even when store() fails. On a poisoned state it
  // is left as the caller had it.
  size_changed = stored.size != page.size;
  // These members keep their stored values whatever the page sent. Copying them under the same
  // lock as the store keeps a position or preference saved meanwhile by another thread from being
  // overwritten with an older one.
  page.position = stored.position;
  page.positionScale = stored.positionScale;
  page.petWardrobePreferences = stored.petWardrobePreferences;
  page.petHorizontalFlip = stored.petHorizontalFlip;
  page.petActivityPreferences = stored.petActivityPreferences;
  return lock.store(std::move(page));
}

}  // namespace tovel
