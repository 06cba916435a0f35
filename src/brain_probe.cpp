#include "brain_probe.hpp"

namespace tovel {

std::optional<std::string> brain_probe(const std::filesystem::path& sidecar) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(sidecar, error))
    return "side-car not found at " + sidecar.string();
  // Talking to the side-car comes with the brain bridge; until then the check
  // cannot pass, so it says so instead of pretending.
  return std::string("the side-car bridge is not built in this version");
}

}  // namespace tovel
