// The program's side of the phone server: its functions taken from the
// server's module the first time the server starts (http.hpp says why). The
// built-in phone page is handed to the module as it loads.
#include "phone/http.hpp"

#include "platform/modules.hpp"

#include <cstdio>
#include <mutex>

namespace tovel {
namespace {

std::mutex server_module_mutex;
const PhoneHttpFunctions* server_loaded = nullptr;
bool server_load_failed = false;
const AssetTable* server_page_assets = nullptr;

const PhoneHttpFunctions* server_module() {
  std::lock_guard hold(server_module_mutex);
  if (server_loaded || server_load_failed) return server_loaded;
  std::string error;
  server_loaded = module_functions<PhoneHttpFunctions>(kPhoneHttpModule, kPhoneHttpEntry, error);
  if (!server_loaded) {
    server_load_failed = true;
    std::fprintf(stderr, "Tovel: the phone transfer's server cannot be loaded: %s\n", error.c_str());
    return nullptr;
  }
  if (server_page_assets) server_loaded->use_page_assets(*server_page_assets);
  return server_loaded;
}

}  // namespace

std::shared_ptr<PhoneHttp> phone_bind(std::uint16_t port) {
  const PhoneHttpFunctions* server = server_module();
  return server ? server->bind(port) : nullptr;
}

// The three below are only reached with a server that phone_bind made, so
// with the module loaded.
std::uint16_t phone_bound_port(const PhoneHttp& http) { return server_module()->bound_port(http); }

void phone_spawn_server(App& app, std::shared_ptr<PhoneHttp> http, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<std::atomic<std::uint64_t>> last_request, std::shared_ptr<PhoneCode> code) {
  server_module()->spawn_server(app, std::move(http), std::move(stop), std::move(last_request), std::move(code));
}

bool phone_end_server(PhoneHttp& http, std::chrono::milliseconds limit) {
  return server_module()->end_server(http, limit);
}

void phone_use_page_assets(const AssetTable& table) {
  std::lock_guard hold(server_module_mutex);
  server_page_assets = &table;
  if (server_loaded) server_loaded->use_page_assets(table);
}

}  // namespace tovel
