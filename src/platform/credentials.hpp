// The system's store of secrets: one secret text per (service, account)
// pair, kept outside every file of this program. The program uses the
// desktop's Secret Service (the login keyring); the tests use a store in
// memory with the controls below.
//
// Every call blocks on the store and may run on any thread but the main
// one. A secret never appears in a failure text.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Why a call to the store failed.
struct CredentialError {
  // No store could be reached at all (no session bus, no Secret Service),
  // as opposed to a store that refused this one operation.
  bool unavailable = false;
  std::string text;  // the store's own description, for logs
};

// The outcome of a read: a failure, or the secret, or neither when the
// store holds no entry for the pair.
struct CredentialLookup {
  std::optional<CredentialError> error;
  std::optional<std::string> secret;
};

CredentialLookup credential_read(std::string_view service, std::string_view account);
// Writes the entry, replacing the secret of an existing one.
std::optional<CredentialError> credential_write(std::string_view service, std::string_view account,
                                                std::string_view secret);
// Deletes the entry; an entry that does not exist counts as deleted.
std::optional<CredentialError> credential_delete(std::string_view service, std::string_view account);

namespace headless {

enum class CredentialOp { Read, Write, Delete };

// Empties the store and clears every control and the call count.
void credentials_reset();
// While set, every call fails as if no store could be reached.
void set_credentials_unavailable(bool unavailable);
// While set, every call of `op` fails (the store reached, the operation refused).
void set_credential_failing(CredentialOp op, bool failing);
// While set, writes keep a secret that differs from the one given, like a
// store that mangles what it is handed.
void set_credential_writes_altered(bool altered);
// While held, every call waits inside the store, as a real store waits for
// the user to answer its unlock prompt, until the hold is let go.
void hold_credential_calls(bool held);
// Waits until a call waits in the held store; false when none came within
// `limit`.
bool wait_for_held_credential_call(std::chrono::milliseconds limit);
// Lets one of the calls that wait in the held store go on.
void let_held_credential_call_go();
// The entries of `service`, by account.
std::map<std::string, std::string> stored_credentials(std::string_view service);
// Calls of the three operations since the last reset.
int credential_calls();

}  // namespace headless

}  // namespace tovel
