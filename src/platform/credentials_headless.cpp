// The credential store of the tests: entries in memory, with switches that
// make the calls fail the ways a real store can.
#include "platform/credentials.hpp"

#include <condition_variable>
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

// The hold has a lock of its own: a held call waits outside the store's
// lock, so the test can still look at the store meanwhile. `waiting`
// counts the calls held now; a call let through is counted out at once.
struct CredentialCallHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  int waiting = 0;
  int passes = 0;
};

CredentialCallHold& credential_call_hold() {
  static CredentialCallHold hold;
  return hold;
}

void wait_while_credentials_held() {
  CredentialCallHold& hold = credential_call_hold();
  std::unique_lock lock(hold.mutex);
  if (!hold.held) return;
  ++hold.waiting;
  hold.changed.notify_all();
  hold.changed.wait(lock, [&] { return !hold.held || hold.passes > 0; });
  if (hold.passes > 0) {
    --hold.passes;
    return;
  }
  --hold.waiting;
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
  wait_while_credentials_held();
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  if (auto error = enter(memory, headless::CredentialOp::Read)) return {std::move(error), std::nullopt};
  auto found = memory.entries.find({std::string(service), std::string(account)});
  if (found == memory.entries.end()) return {};
  return {std::nullopt, found->second};
}

std::optional<CredentialError> credential_write(std::string_view service, std::string_view account,
                                                std::string_view secret) {
  wait_while_credentials_held();
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  if (auto error = enter(memory, headless::CredentialOp::Write)) return error;
  std::string kept(secret);
  if (memory.writes_altered) kept += "~";
  memory.entries[{std::string(service), std::string(account)}] = std::move(kept);
  return std::nullopt;
}

std::optional<CredentialError> credential_delete(std::string_view service, std::string_view account) {
  wait_while_credentials_held();
  MemoryStore& memory = store();
  std::lock_guard guard(memory.mutex);
  if (auto error = enter(memory, headless::CredentialOp::Delete)) return error;
  memory.entries.erase({std::string(service), std::string(account)});
  return std::nullopt;
}

namespace headless {

void credentials_reset() {
  hold_credential_calls(false);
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

void hold_credential_calls(bool held) {
  CredentialCallHold& hold = credential_call_hold();
  {
    std::lock_guard lock(hold.mutex);
    hold.held = held;
  }
  hold.changed.notify_all();
}

bool wait_for_held_credential_call(std::chrono::milliseconds limit) {
  CredentialCallHold& hold = credential_call_hold();
  std::unique_lock lock(hold.mutex);
  return hold.changed.wait_for(lock, limit, [&] { return hold.waiting > 0; });
}

void let_held_credential_call_go() {
  CredentialCallHold& hold = credential_call_hold();
  {
    std::lock_guard lock(hold.mutex);
    if (hold.waiting == 0) return;
    --hold.waiting;
    ++hold.passes;
  }
  hold.changed.notify_all();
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
