// The teaching record (teaching.json) and where teaching keeps its files:
// drafts under drafts/<id> of the data folder, a pet's taught state under
// pets/<id>/custom. Blocking file reads; any thread; no locks.
#pragma once

#include "core/json_io.hpp"
#include "teaching/action.hpp"
#include "teaching/rules.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct Removals {
  std::vector<std::string> actions;
  std::vector<std::string> rules;
};

// What an outside agent sends to change a pet's taught actions and rules.
struct Teaching {
  std::string kind;  // "pet-teaching"
  std::uint32_t schemaVersion = 0;
  std::string petId;
  std::string summary;
  std::vector<std::string> replaceActions;  // non-empty: a redraw package
  std::optional<std::uint32_t> baseVersion;
  std::map<std::string, CustomAction> actions;
  std::vector<Rule> rules;
  Removals remove;
  std::optional<json> notes;  // kept as given, never interpreted
};

// Strict: an unknown or repeated key anywhere makes the record unreadable.
ReadError read_value(const json& value, Removals& out);
ReadError read_value(const json& value, Teaching& out);

// Every collection written, baseVersion as null when absent, notes only when
// present.
ordered_json teaching_json(const Teaching& teaching);

std::filesystem::path drafts_dir(const std::filesystem::path& data_dir);
// pets/<petId>/custom; checks and creates nothing.
std::filesystem::path custom_dir(const std::filesystem::path& data_dir, std::string_view pet_id);

// The teaching of draft `id` and its receivedAt (0 when received.json is
// missing or says nothing usable). host.draftId for an empty id and one that
// could leave the drafts folder or name a staging folder; fixed texts with the path for
// an unreadable or malformed teaching.json.
std::optional<std::string> load_draft(const std::filesystem::path& data_dir, std::string_view id, Teaching& teaching,
                                      std::uint64_t& received_at);

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t now_unix_seconds();
// Replaces the clock for tests; an empty function restores the system clock.
void set_teaching_clock(std::function<std::uint64_t()> clock);

}  // namespace tovel
