#include "platform/desktop_session.hpp"

#include <cstdlib>
#include <cstring>

namespace tovel {

bool wayland_session() {
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  if (socket && *socket) return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

}  // namespace tovel
