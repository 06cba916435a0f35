#include "brain/probe.hpp"

#include "brain/client.hpp"
#include "core/json_atomic.hpp"
#include "platform/credentials.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace tovel {

namespace {

constexpr const char* kProbeService = "app.tovel.desktop.probe";
// What the key store must hand back unchanged; 22 characters.
constexpr std::string_view kMarker = "tovel-probe-marker-22c";

struct Pinged {
  std::uint32_t pid = 0;
  json ping;
};

// Stores the marker in a fresh entry, reads it back and deletes the entry.
std::optional<std::string> check_key_store(std::string& read_back) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::string("system clock is before the Unix epoch");
  std::string account = "probe-" + std::to_string(::getpid()) + "-" +
                        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  if (auto error = credential_write(kProbeService, account, kMarker)) return error->text;
  CredentialLookup read = credential_read(kProbeService, account);
  if (auto error = credential_delete(kProbeService, account)) return error->text;
  if (read.error) return read.error->text;
  if (read.secret != std::string(kMarker)) return std::string("钥匙串回读不一致");
  read_back = *read.secret;
  return std::nullopt;
}

// The probe side-car's process id and its answer to "ping".
std::optional<std::string> brain_probe_ping(const BrainClient& client, Pinged& out) {
  BrainResult pid = brain_request(client, "pid", nullptr);
  if (!pid.ok) return pid.error;
  BrainResult ping = brain_request(client, "ping", nullptr);
  if (!ping.ok) return ping.error;
  out.pid = pid.value.is_number_unsigned() ? pid.value.get<std::uint32_t>() : 0;
  out.ping = std::move(ping.value);
  return std::nullopt;
}

// Starts the probe side-car, asks it, restarts it and asks again; the side-car
// has ended when this returns.
std::optional<std::string> probe_side_car(const std::filesystem::path& sidecar, const std::string& key,
                                          const std::filesystem::path& logs, Pinged& before, Pinged& after) {
  BrainClient client = brain_client_new(sidecar, {}, json{{"apiKey", key}}, logs,
                                        [](const std::string&, const json&) {});
  // The first answer only proves that the side-car came up.
  if (BrainResult first = brain_request(client, "ping", nullptr); !first.ok) return first.error;
  if (auto failure = brain_probe_ping(client, before)) return failure;
  if (auto failure = brain_restart(client)) return failure;
  if (auto failure = brain_probe_ping(client, after)) return failure;
  if (before.pid == after.pid || before.ping != "pong" || after.ping != "pong")
    return std::string("大脑重启检查失败");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> brain_probe(const std::filesystem::path& sidecar) {
  std::string key;
  if (auto failure = check_key_store(key)) return failure;

  // The probe side-car's log goes into a folder made for this run, private
  // to the user, and removed with it: a fixed name in the shared temporary
  // folder could be taken, or read, by another user first.
  std::error_code ignored;
  std::string pattern = (std::filesystem::temp_directory_path(ignored) / "tovel-probe-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return os_error_text(errno);
  const std::filesystem::path logs = pattern;
  Pinged before, after;
  std::optional<std::string> failure = probe_side_car(sidecar, key, logs, before, after);
  std::filesystem::remove_all(logs, ignored);
  if (failure) return failure;

  std::printf("钥匙串读写通过；大脑 %u → %u，两次 pong，已停止\n", before.pid, after.pid);
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace tovel
