// Teaching packages: a folder with teaching.json and the action strips it
// names, delivered into the inbox by an outside agent or picked in the hub.
// The import checks everything against the contract and the pet's current
// layer and copies the package into a new draft; the pet itself does not
// change until the user accepts the draft. Blocking; the inbox thread or a
// blocking task.
#pragma once

#include "teaching/contract.hpp"
#include "teaching/drafts.hpp"
#include "teaching/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

inline constexpr std::uint64_t kMaxTeachingJsonBytes = 262'144;

// The new draft, or the first refusal. A refusal leaves nothing behind; only
// a failure to keep the new draft's actions leaves the complete draft.
std::optional<std::string> import_teaching(const std::filesystem::path& data_dir, const std::filesystem::path& package,
                                           TeachingDraft& out);

// Any failure to load the package's pet, as host.trickNoPet.
std::optional<std::string> check_teaching_pet(std::optional<std::string> failure, std::string_view pet_id);

// Checks the actions, images and rules of the checked `teaching` and writes
// the draft folder: everything into `staging`, which then becomes
// drafts/<draft_id>.
std::optional<std::string> store_teaching_draft(const Teaching& teaching, const TeachingLimits& limits,
                                                const std::filesystem::path& package,
                                                const std::filesystem::path& staging,
                                                const std::filesystem::path& data_dir, std::string_view draft_id);

}  // namespace tovel
