#include "teaching/pet_hooks.hpp"

#include "teaching/drafts.hpp"
#include "teaching/package.hpp"

namespace tovel {

PetTeachingHooks teaching_pet_hooks() {
  return {
      .drafts = [](const std::filesystem::path& data_dir) {
        json out = json::array();
        for (const TeachingDraft& draft : list_drafts(data_dir)) out.push_back(json(teaching_draft_json(draft)));
        return out;
      },
      .custom = pet_custom_json,
      .pet_removed = discard_pet_drafts,
      .import_package = [](const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                           json& out) -> std::optional<std::string> {
        TeachingDraft draft;
        if (auto failure = import_teaching(data_dir, folder, draft)) return failure;
        out = json(teaching_draft_json(draft));
        return std::nullopt;
      },
  };
}

std::optional<std::string> receive_teaching_package(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& folder, TeachingArrival& out) {
  TeachingDraft draft;
  if (auto failure = import_teaching(data_dir, folder, draft)) return failure;
  out = {draft.petId, draft.id, draft.summary};
  return std::nullopt;
}

}  // namespace tovel
