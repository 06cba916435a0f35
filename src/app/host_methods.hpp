// The host requests' owners, gathered: which subsystem answers each
// "host." method, and the one context of the process that carries them.
#pragma once

#include "brain/host_context.hpp"
#include "brain/host_requests.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tovel {

// Every method of the table below, the tools' authorisation worker and the
// tools' cancelling of a finished conversation's approvals.
std::shared_ptr<const HostHandlers> host_handlers();

// Builds the one context of the process, with the external tool
// configuration of `brain_dir` and host_handlers. Returns the failure text
// (a damaged external tool configuration) and leaves `out` alone on failure.
std::optional<std::string> new_host_context(std::filesystem::path brain_dir, std::filesystem::path library_dir,
                                            std::shared_ptr<HostContext>& out);

}  // namespace tovel
