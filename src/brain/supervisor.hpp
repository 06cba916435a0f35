// The supervisor thread of one side-car: starts it, holds requests until it
// is ready, numbers them and pairs the answers, answers the side-car's own
// requests, restarts it with a back-off after a crash and ends it on
// shutdown. Internal to the side-car bridge; callers use brain_client.hpp.
#pragma once

#include "brain/client.hpp"
#include "brain/queue.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

struct BrainSupervisorSettings {
  std::filesystem::path exe_path;
  std::vector<std::string> args;
  std::filesystem::path logs_dir;
  json stored_config;  // the params of every initialize
  BrainEventCallback event_callback;
  std::optional<BrainHost> host;  // the main side-car's host hooks
};

// The body of the supervisor thread; returns after Shutdown, when the
// side-car has ended and the queue is closed.
void brain_supervise(BrainSupervisorSettings settings, std::shared_ptr<BrainQueue> queue);

}  // namespace tovel
