// The API key store: every key lives in the system's credential store, one
// entry per key version, under an account name that binds the version to
// one service address. Beside it, credentials.json in the companion's folder
// records per address which versions exist, which was stored last, which
// must survive and for which draft. A new key is stored under a new account
// and read back; older versions are deleted only once the settings use the
// new one, so a failed switch leaves the previous key working.
//
// Every operation blocks on the credential store or the file system. The
// index has no lock of its own: callers that change it hold the companion's
// change_lock. Failure texts never contain a key.
#pragma once

#include "core/json_io.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The credential-store service of every model, search, speech and tool key.
inline constexpr const char* kKeyService = "app.tovel.desktop.models";

// Nothing on success, else the failure text.
using KeyError = std::optional<std::string>;

// Account names in byte order: those the settings records use
// ("none" adds nothing, an empty credentialRef adds the address print).
using AccountSet = std::set<std::string>;

// What the index knows of one address print.
struct CredentialRecord {
  std::string pending;  // the account of the newest version stored
  // Accounts that pruning keeps besides `pending` and those in use; none
  // only in a record that has never been through a store.
  std::optional<std::vector<std::string>> retained;
  std::uint64_t saved_at = 0;  // nanoseconds since the Unix epoch
  std::vector<std::string> accounts;  // oldest first
  json draft;  // what the newest version was stored for; null when unknown
};

// credentials.json: one record per address print.
struct CredentialIndex {
  std::map<std::string, CredentialRecord> records;
};

// ---- Key text ----

// The key with Unicode white space trimmed at both ends; it must then be 1
// to 8192 bytes of UTF-8 without control characters (below U+0020, U+007F
// to U+009F), else host.validKey.
KeyError key_text_check(std::string_view text, std::string& out);

// ---- Credential store, under kKeyService ----

// The key of `account`, or none when the store has no entry.
KeyError model_key_read(std::string_view account, std::optional<std::string>& out);
KeyError model_key_save(std::string_view account, std::string_view key);
// A missing entry counts as deleted.
KeyError model_key_clear(std::string_view account);

// ---- Index file ----

// A missing file is an empty index.
KeyError credentials_index_read(const std::filesystem::path& folder, CredentialIndex& out);
// Replaces the file with the compact form through a temporary file.
KeyError credentials_index_write(const std::filesystem::path& folder, const CredentialIndex& index);
// The `pending` account of the print's record; none without a record.
KeyError credentials_index_lookup(const std::filesystem::path& folder, std::string_view print,
                                  std::optional<std::string>& out);
// The draft of the newest record whose draft names `service`; none when no
// record does.
KeyError credentials_last_draft(const std::filesystem::path& folder, std::string_view service,
                                std::optional<json>& out);
// Whether the index has a record for the print or, failing that, the
// store holds a key under the legacy account (the print itself). A failed
// read of either is the failure, not a "no".
KeyError credentials_key_known(const std::filesystem::path& folder, std::string_view print, bool& out);

// ---- Key versions ----

// The key that `credential_ref` names for the print: "none" gives the empty
// text without asking the store, an empty ref reads the legacy account, any
// other ref must be a version of the print. No entry gives the empty text.
KeyError model_key_for_address(std::string_view print, std::string_view credential_ref, std::string& out);

// Stores `key_text` as a new version of the print, checks it by reading it
// back, records it as the print's pending version with `draft`, and prunes
// the versions that neither the record nor `in_use` needs. `account` gets
// the new account name.
KeyError model_key_store(const std::filesystem::path& folder, std::string_view print, std::string_view key_text,
                         const json& draft, const AccountSet& in_use, std::string& account);

// Commits the version that the settings now use: it becomes the record's
// only retained account, and the others are pruned unless in use. Empty
// and "none" refs commit nothing.
KeyError credential_account_check(const std::filesystem::path& folder, std::string_view print,
                                  std::string_view credential_ref, const AccountSet& in_use);

// Adds every account of `in_use` to the retained list of the record it
// belongs to, before the settings that use them are replaced.
KeyError credentials_retain(const std::filesystem::path& folder, const AccountSet& in_use);

// Prunes the print's record in `index` and writes the index; failures of
// single deletions keep those accounts listed, a failed write is ignored.
void credentials_index_update(const std::filesystem::path& folder, std::string_view print, CredentialIndex& index,
                              const AccountSet& in_use);

// Deletes every version of the print, its legacy account and its record.
KeyError model_key_forget(const std::filesystem::path& folder, std::string_view print);

}  // namespace tovel
