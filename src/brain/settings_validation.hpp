// Whether an assistant settings record may be saved, and what it refers to:
// the full records of its backup models and of its web search service, and
// the credential accounts of the keys it uses.
//
// Pure functions of their arguments, the interface language and the
// built-in tables; any thread may call them. Failures are host messages in
// the interface language.
#pragma once

#include "brain/companion_settings.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovel {

// Credential accounts, distinct and in ascending byte order.
using AccountSet = std::set<std::string>;

// Whether the side-car speaks the model API `protocol`.
bool known_protocol(std::string_view protocol);

// Applies the save rules in their fixed order; the first failure's message.
std::optional<std::string> companion_settings_validate(const CompanionSettings& settings);

// The search choice as a settings record of its own: service
// "search-<provider>", the provider's address, its credentialRef, enabled.
std::optional<std::string> search_provider_resolve(const Search& search, CompanionSettings& out);

// A backup model as a full, enabled settings record; never stored.
CompanionSettings backup_model_settings(const BackupModel& backup);

// Adds the credential account of one record: nothing for credentialRef
// "none", the address print for an empty one, else the credentialRef.
void key_account_add(AccountSet& accounts, const CompanionSettings& settings);

// The accounts of the main model, each backup and the search service.
std::optional<std::string> companion_key_accounts(const CompanionSettings& settings, AccountSet& out);

}  // namespace tovel
