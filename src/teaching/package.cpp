#include "teaching/package.hpp"

#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "pets/assets.hpp"
#include "pets/files.hpp"
#include "pets/library.hpp"
#include "pets/sprite_sheet.hpp"
#include "teaching/layer_changes.hpp"
#include "teaching/plan.hpp"
#include "teaching/replacement.hpp"
#include "teaching/saved.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Whether `path` lies inside `folder`, part by part; both canonical.
bool inside(const fs::path& folder, const fs::path& path) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

// The package file's text: over the limit and unreadable are told apart, so
// a too-large file is refused before anything reads it as JSON.
std::optional<std::string> read_package_text(const fs::path& package, std::string& out) {
  const fs::path file = package / "teaching.json";
  if (!read_limited(file, kMaxTeachingJsonBytes, out, OpenMode::RegularOnly)) return std::nullopt;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (!error && fs::exists(status) && !fs::is_regular_file(status)) return host_message("host.trickJsonNotFile");
  const auto size = fs::file_size(file, error);
  if (!error && size > kMaxTeachingJsonBytes) return host_message("host.trickJsonBig");
  return host_message("host.trickNoJson");
}

bool changes_nothing(const Teaching& teaching) {
  return teaching.actions.empty() && teaching.rules.empty() && teaching.remove.actions.empty() &&
         teaching.remove.rules.empty();
}

}  // namespace

std::optional<std::string> check_teaching_pet(std::optional<std::string> failure, std::string_view pet_id) {
  if (!failure) return std::nullopt;
  return host_message_with_args("host.trickNoPet", {{"id", pet_id}});
}

std::optional<std::string> import_teaching(const fs::path& data_dir, const fs::path& package, TeachingDraft& out) {
  const TeachingLimits limits = teaching_contract();
  std::error_code error;
  const fs::path folder = fs::canonical(package, error);
  if (error) return os_error_text(error.value());

  std::string bytes;
  if (auto refused = read_package_text(folder, bytes)) return refused;
  json value;
  Teaching teaching;
  ReadError malformed = parse_json(bytes, value);
  if (!malformed) malformed = read_value(value, teaching);
  if (malformed) return host_message_with_args("host.trickJsonFormat", {{"e", *malformed}});
  if (teaching.kind != "pet-teaching" || teaching.schemaVersion != 1) return host_message("host.trickNotOurs");
  if (trim_white_space(teaching.summary).empty() || scalar_count(teaching.summary) > limits.maxSummary)
    return host_message("host.trickSummary");
  if (contains_nul(teaching.summary)) return host_message("host.textNul");
  Pet pet;
  if (auto refused = check_teaching_pet(load_pet_localized(data_dir, teaching.petId, pet), teaching.petId))
    return refused;
  if (changes_nothing(teaching)) return host_message("host.trickNoChange");
  if (auto refused = check_replace_stale(data_dir, teaching)) return refused;

  const std::string id = std::to_string(now_unix_seconds()) + "-" + sha256_hex(bytes).substr(0, 8);
  const fs::path staging = drafts_dir(data_dir) / ("." + id);
  fs::create_directories(staging / "actions", error);
  if (error) return os_error_text(error.value());
  if (auto failure = store_teaching_draft(teaching, limits, folder, staging, data_dir, id)) {
    fs::remove_all(staging, error);
    return failure;
  }
  if (auto failure = keep_draft_actions(data_dir, id)) return failure;
  return draft_view(data_dir, id, out);
}

std::optional<std::string> store_teaching_draft(const Teaching& teaching, const TeachingLimits& limits,
                                                const fs::path& package, const fs::path& staging,
                                                const fs::path& data_dir, std::string_view draft_id) {
  Teaching copy = teaching;
  for (auto& [name, action] : copy.actions) {
    if (auto refused = validate_action(name, action, limits)) return refused;
    if (auto refused = check_relative_path(action.image)) return refused;
    std::error_code error;
    const fs::path image = fs::canonical(package / action.image, error);
    if (error) return host_message_with_args("host.trickImageMissing", {{"path", action.image}});
    if (!inside(package, image)) return host_message("host.trickImageInside");
    // A FIFO or a folder in an image's place is refused by name, not with
    // the reader's system error.
    if (!fs::is_regular_file(image, error))
      return host_message_with_args("host.trickImageNotFile", {{"path", action.image}});
    std::string bytes;
    if (auto failure = read_limited(image, limits.maxImageBytes, bytes)) return failure;
    std::string kind;
    if (auto refused = check_action_image(bytes, static_cast<std::uint32_t>(action.durations.size()), kind))
      return refused;
    action.image = "actions/" + name + "." + kind;
    if (auto failure = write_file_replacing(staging / action.image, bytes)) return failure;
  }

  CurrentLayer current;
  if (auto failure = load_action_library(data_dir, copy.petId, current)) return failure;
  Layer result;
  if (auto refused = apply_teaching(current.layer, copy, result)) return refused;
  for (const Rule& rule : copy.rules)
    if (!is_plan_rule(rule, result.actions)) return host_message_with_args("host.ruleNotPlan", {{"id", rule.id}});

  if (auto failure = write_json_atomic(staging / "teaching.json", teaching_json(copy))) return failure;
  if (auto failure = write_json_atomic(staging / "received.json", ordered_json{{"receivedAt", now_unix_seconds()}}))
    return failure;
  // Never over a draft that is there already (the same package in the same
  // second): that one stays as it was.
  const fs::path target = drafts_dir(data_dir) / fs::path(draft_id);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return errno == EEXIST ? host_message("host.trickDraftExists") : os_error_text(errno);
  return std::nullopt;
}

}  // namespace tovel
