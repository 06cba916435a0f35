/*
 * Sends requests to the host and matches each answer to its waiter through a map keyed by the
 * request id. A request registers its waiter under the lock before its line is written, so even an
 * immediate answer finds it. `deliver` removes and runs one waiter, while `shutdown` runs those
 * left with a null response. Waiters run outside the lock.
 */
#include "rpc/host_calls.hpp"

#include "core/awaited.hpp"

#include <memory>

namespace sidecar {

using nlohmann::json;

HostAnswer HostAnswer::success(json value) { return {true, std::move(value), {}}; }
HostAnswer HostAnswer::failure(std::string text) { return {false, nullptr, std::move(text)}; }

namespace {

// The key under which a request waits. The host copies our id unchanged, so
// the compact text identifies it; the string "3" and the number 3 differ.
std::string id_key(const json& id) { return id.dump(); }

HostAnswer answer_of(const json& response) {
  // A "result" wins even when it is null or an "error" stands beside it.
  if (response.contains("result")) return HostAnswer::success(response["result"]);
  const json* error = response.contains("error") ? &response["error"] : nullptr;
  if (error && error->is_object() && error->contains("message") && (*error)["message"].is_string())
    return HostAnswer::failure((*error)["message"].get<std::string>());
  return HostAnswer::failure("host error");
}

}  // namespace

HostAnswer HostCalls::call(const std::string& method, json params,
                           std::chrono::milliseconds timeout, CancelToken* cancel) {
  // Shared with the waiter, because `deliver` may still settle it after this call has timed out
  // and returned.
  auto pending = std::make_shared<Awaited<HostAnswer>>();
  json id;
  std::string key;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return HostAnswer::failure("stopped");
    // Ids given to `send` share the map: if 3 is waiting there, the counter skips it and this call
    // takes 4.
    do {
      id = next_id_++;
      key = id_key(id);
    } while (waiting_.count(key));
    register_locked(key, [pending](const json* response) {
      pending->settle(response ? answer_of(*response) : HostAnswer::failure("stopped"));
    });
  }
  write_request(id, method, std::move(params));
  HostAnswer result;
  switch (pending->wait(timeout, cancel, result)) {
    case WaitEnd::value:
      break;
    case WaitEnd::timeout:
      result = HostAnswer::failure("timeout");
      break;
    case WaitEnd::cancelled:
      result = HostAnswer::failure("stopped");
      break;
  }
  // After a time-out or a cancel the waiter may still be registered; without this it would stay in
  // the map until a late answer or shutdown.
  forget(key);
  return result;
}

void HostCalls::post(const std::string& method, json params) {
  json id;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    do id = next_id_++;
    while (waiting_.count(id_key(id)));
    register_locked(id_key(id), [](const json*) {});
  }
  write_request(id, method, std::move(params));
}

bool HostCalls::send(json id, const std::string& method, json params, ResponseCallback on_response) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // At shutdown the callback is dropped without being run, unlike a blocked `call`, which gets
    // "stopped".
    auto waiter = [callback = std::move(on_response)](const json* response) {
      if (response) callback(*response);
    };
    // A duplicate id leaves the earlier waiter in place, and nothing is written.
    if (!register_locked(id_key(id), std::move(waiter))) return false;
  }
  write_request(id, method, std::move(params));
  return true;
}

bool HostCalls::deliver(const json& response) {
  if (!response.contains("id")) return false;
  Waiter waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id_key(response["id"]));
    if (it == waiting_.end()) return false;
    // Moved out so that it runs unlocked: a callback may then make a new request, which takes this
    // same mutex.
    waiter = std::move(it->second);
    waiting_.erase(it);
  }
  waiter(&response);
  return true;
}

void HostCalls::shutdown() {
  std::map<std::string, Waiter> left;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swap, so no waiter can register afterwards and be left
    // unanswered.
    stopped_ = true;
    left.swap(waiting_);
  }
  for (auto& [key, waiter] : left) waiter(nullptr);
}

bool HostCalls::register_locked(const std::string& key, Waiter waiter) {
  return waiting_.emplace(key, std::move(waiter)).second;
}

void HostCalls::write_request(const json& id, const std::string& method, json params) {
  out_.write({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
}

void HostCalls::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  waiting_.erase(key);
}

}  // namespace sidecar
