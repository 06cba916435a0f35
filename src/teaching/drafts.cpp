#include "teaching/drafts.hpp"

#include "core/json_atomic.hpp"
#include "core/text.hpp"
#include "teaching/history.hpp"
#include "teaching/layer_changes.hpp"
#include "teaching/record.hpp"
#include "teaching/saved.hpp"

#include <algorithm>
#include <system_error>

namespace tovel {

namespace fs = std::filesystem;

ordered_json teaching_draft_json(const TeachingDraft& draft) {
  ordered_json out = ordered_json::object();
  out["id"] = draft.id;
  out["petId"] = draft.petId;
  out["summary"] = draft.summary;
  out["receivedAt"] = draft.receivedAt;
  out["addedActions"] = draft.addedActions;
  out["addedRules"] = draft.addedRules;
  out["removedActions"] = draft.removedActions;
  out["removedRules"] = draft.removedRules;
  out["preview"] = layer_json(draft.preview);
  return out;
}

std::optional<std::string> draft_view(const fs::path& data_dir, std::string_view id, TeachingDraft& out) {
  Teaching teaching;
  std::uint64_t received_at = 0;
  if (auto error = load_draft(data_dir, id, teaching, received_at)) return error;
  CurrentLayer current;
  if (auto error = load_action_library(data_dir, teaching.petId, current)) return error;
  TeachingDraft draft;
  if (auto error = apply_teaching(current.layer, teaching, draft.preview)) return error;
  draft.id = std::string(id);
  draft.petId = teaching.petId;
  draft.summary = teaching.summary;
  draft.receivedAt = received_at;
  for (const auto& [name, action] : teaching.actions) draft.addedActions.push_back(name);
  for (const Rule& rule : teaching.rules) draft.addedRules.push_back(rule.id);
  draft.removedActions = teaching.remove.actions;
  draft.removedRules = teaching.remove.rules;
  out = std::move(draft);
  return std::nullopt;
}

std::vector<TeachingDraft> list_drafts(const fs::path& data_dir) {
  std::vector<TeachingDraft> drafts;
  std::error_code error;
  for (fs::directory_iterator entry(drafts_dir(data_dir), error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with('.') || !valid_utf8(name)) continue;
    TeachingDraft draft;
    if (!draft_view(data_dir, name, draft)) drafts.push_back(std::move(draft));
  }
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const TeachingDraft& a, const TeachingDraft& b) { return a.receivedAt < b.receivedAt; });
  return drafts;
}

std::optional<std::string> discard_teaching_draft(const fs::path& data_dir, std::string_view id) {
  if (auto error = keep_draft_actions(data_dir, id)) return error;
  std::error_code error;
  fs::remove_all(drafts_dir(data_dir) / fs::path(id), error);
  if (error) return os_error_text(error.value());
  return std::nullopt;
}

void discard_pet_drafts(const fs::path& data_dir, std::string_view pet_id) {
  for (const TeachingDraft& draft : list_drafts(data_dir))
    if (draft.petId == pet_id) (void)discard_teaching_draft(data_dir, draft.id);
}

std::optional<std::string> pet_custom_json(const fs::path& data_dir, std::string_view pet_id, ordered_json& out) {
  CurrentLayer current;
  if (auto error = load_action_library(data_dir, pet_id, current)) return error;
  out = ordered_json::object();
  out["history"] = history_json(History{current.revision, {}});
  out["layer"] = layer_json(current.layer);
  return std::nullopt;
}

}  // namespace tovel
