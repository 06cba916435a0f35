// The credential store of the tests: entries in memory, with switches that
// make the calls fail the ways a real store can.
#include "platform/credentials.hpp"

#include <mutex>

namespace tovel {
namespace {

struct MemoryStore {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> entries;
  bool unavailable = false;
  bool failing[3] = {false, false, false};
  bool writes_altered = false;
  int calls = 0;
};

MemoryStore& store() {
  static MemoryStore memory;
  return memory;
}

// Counts the call and gives the failure that the switches ask for, if any.
std::optional<CredentialError> enter(MemoryStore& memory, headless::CredentialOp op) {
  ++memory.calls;
  if (memory.unavailable) return CredentialError{true, "no credential store in this test"};
  if (memory.failing[static_cast<int>(op)]) return CredentialError{false, "the test store refused the call"};
  return std::nullopt;
}

}  // namespace

CredentialLookup credential_read(std::string_view service, std::string_view account) {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  if (auto error = enter(memory, headless::CredentialOp::Read)) return {std::move(error), std::nullopt};
  auto found = memory.entries.find({std::string(service), std::string(account)});
  if (found == memory.entries.end()) return {};
  return {std::nullopt, found->second};
}

std::optional<CredentialError> credential_write(std::string_view service, std::string_view account,
                                                std::string_view secret) {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  if (auto error = enter(memory, headless::CredentialOp::Write)) return error;
  std::string kept(secret);
  if (memory.writes_altered) kept += "~";
  memory.entries[{std::string(service), std::string(account)}] = std::move(kept);
  return std::nullopt;
}

std::optional<CredentialError> credential_delete(std::string_view service, std::string_view account) {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  if (auto error = enter(memory, headless::CredentialOp::Delete)) return error;
  memory.entries.erase({std::string(service), std::string(account)});
  return std::nullopt;
}

namespace headless {

void credentials_reset() {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  memory.entries.clear();
  memory.unavailable = false;
  for (bool& failing : memory.failing) failing = false;
  memory.writes_altered = false;
  memory.calls = 0;
}

void set_credentials_unavailable(bool unavailable) {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  memory.unavailable = unavailable;
}

void set_credential_failing(CredentialOp op, bool failing) {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  memory.failing[static_cast<int>(op)] = failing;
}

void set_credential_writes_altered(bool altered) {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  memory.writes_altered = altered;
}

std::map<std::string, std::string> stored_credentials(std::string_view service) {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  std::map<std::string, std::string> found;
  for (const auto& [pair, secret] : memory.entries)
    if (pair.first == service) found[pair.second] = secret;
  return found;
}

int credential_calls() {
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  return memory.calls;
}

}  // namespace headless
}  // namespace tovel
