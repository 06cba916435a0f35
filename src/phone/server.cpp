/*
 * Keeps the single record of the running phone server, Phone::server, and turns it into the status
 * that the pages, the pairing bubble and the commands receive. Starting binds a port, settles the
 * pairing code in phone.json, spawns the server and only then stores the record; stopping raises
 * the stop flag shared with the server and clears the record. A new code is swapped in while the
 * server runs. phone_status_value takes server_mutex, which is not recursive, so callers release
 * it before they ask for the status.
 */
#include "phone/server.hpp"

#include "chat/bubble.hpp"
#include "chat/tips.hpp"
#include "core/locale.hpp"
#include "phone/address.hpp"
#include "phone/http.hpp"
#include "phone/offers.hpp"
#include "phone/rules.hpp"
#include "phone/state.hpp"
#include "shell/permissions.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cstdio>

namespace tovel {

std::string phone_qr_svg(std::string_view text) {
  const std::string data(text);
  QRcode* code = QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return "";
  const int modules = code->width;
  // Four empty modules on each side form the quiet zone that scanners need; the + 4 offsets below
  // match it.
  const int side = modules + 8;
  // Rounds up to whole pixels per module: 21 modules give side 29, s = 208 / 29 = 7 and a size of
  // 203.
  const int s = std::max(1, (180 + side - 1) / side);
  const int size = side * s;
  std::string path;
  // Each dark module becomes one closed square, and only the lowest bit of its byte holds the
  // colour. With s = 7 a dark top-left module is M28,28h7v7h-7z.
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1)
        path += "M" + std::to_string((x + 4) * s) + "," + std::to_string((y + 4) * s) + "h" + std::to_string(s) + "v" +
                std::to_string(s) + "h-" + std::to_string(s) + "z";
  QRcode_free(code);
  const std::string n = std::to_string(size);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n + "\" viewBox=\"0 0 " + n +
         " " + n + "\" shape-rendering=\"crispEdges\"><rect width=\"" + n + "\" height=\"" + n +
         "\" fill=\"transparent\"/><path fill=\"currentColor\" d=\"" + path + "\"/></svg>";
}

std::string phone_address_url(std::string_view address, std::uint16_t port, std::string_view code) {
  return "http://" + std::string(address) + ":" + std::to_string(port) + "/t/" + std::string(code) + "/";
}

json phone_status_value(App& app) {
  Phone& phone = app.state<Phone>();
  std::lock_guard hold(phone.server_mutex);
  if (!phone.server) return {{"running", false}};
  // Without an address there is no URL to encode, yet the server counts as running;
  // phone_refresh_address can fill the address in later.
  if (!phone.server->address) return {{"running", true}, {"noNetwork", true}};
  std::string code;
  {
    // Taken inside server_mutex, as in phone_new_code; opposite orders could deadlock.
    std::lock_guard code_hold(phone.server->code->mutex);
    code = phone.server->code->code;
  }
  const std::string url = phone_address_url(*phone.server->address, phone.server->port, code);
  return {{"running", true}, {"qr", phone_qr_svg(url)}, {"url", url}};
}

// The returned string is an error. A missing permission is not one: it gives nullopt, and the
// status tells the reason. When a server already runs, only the announcement and the bubble are
// repeated.
std::optional<std::string> phone_open_server(App& app, json& status) {
  if (!permission_prefs(app).localNetwork) {
    status = {{"running", false}, {"permissionOff", true}};
    show_bubble(app, json{{"mode", "phone"}, {"phone", status}, {"at", phone_now_ms()}}, false);
    return std::nullopt;
  }
  Phone& phone = app.state<Phone>();
  bool first_time = false;
  {
    std::unique_lock hold(phone.server_mutex);
    if (!phone.server) {
      std::shared_ptr<PhoneHttp> bound;
      std::uint16_t port = 0;
      // Tries 53318 to 53327 and stops at the first port that binds.
      for (int i = 0; i < kPhonePorts && !bound; ++i) {
        port = static_cast<std::uint16_t>(kPhoneFirstPort + i);
        bound = phone_bind(port);
      }
      if (!bound) {
        // Port 0 lets the system pick a free port, so the real number must be read back for the
        // URL.
        bound = phone_bind(0);
        if (bound) port = phone_bound_port(*bound);
      }
      if (!bound) return host_message("phone.cannotStart");

      std::string code;
      {
        auto json_hold = phone_json_lock();
        const auto path = phone_json_path(app);
        PhoneSettings settings = phone_settings_from_file(path);
        // Tokens have 24 characters, so an empty code or one of another length is replaced, while
        // a good one survives restarts.
        if (settings.code.size() != 24) settings.code = phone_random_token();
        first_time = !settings.explained;
        settings.explained = true;
        if (auto error = phone_write_settings(path, settings)) return error;  // dropping `bound` frees the port
        code = settings.code;
      }
      PhoneServer server;
      server.address = phone_lan_address();
      server.code = std::make_shared<PhoneCode>();
      server.code->code = code;
      server.stop = std::make_shared<std::atomic<bool>>(false);
      // Begins at the present time, since 0 would read as a last request in 1970.
      server.last_request = std::make_shared<std::atomic<std::uint64_t>>(phone_now_ms());
      server.port = port;
      // Forgets servers already destroyed, so restarts do not pile up entries. The new one is
      // recorded before `bound` is moved away and left empty.
      std::erase_if(phone.started, [](const std::weak_ptr<PhoneHttp>& gone) { return gone.expired(); });
      phone.started.push_back(bound);
      phone_spawn_server(app, std::move(bound), server.stop, server.last_request, server.code);
      phone.server = std::move(server);
    }
  }
  emit_all("phone-changed", phone_status_value(app));
  status = phone_status_value(app);
  status["firstTime"] = first_time;
  show_bubble(app, json{{"mode", "phone"}, {"phone", status}, {"at", phone_now_ms()}}, false);
  tips_feature_used(app, "phone");
  return std::nullopt;
}

void phone_close_server(App& app) {
  Phone& phone = app.state<Phone>();
  {
    std::lock_guard hold(phone.server_mutex);
    // The server shares this flag, so it still sees the stop after the record is gone.
    if (phone.server) phone.server->stop->store(true);
    phone.server.reset();
  }
  phone_end_offers(app);
  emit_all("phone-changed", phone_status_value(app));
}

bool phone_stop_at_exit(App& app) {
  Phone* phone = app.try_state<Phone>();
  if (!phone) return true;
  std::vector<std::weak_ptr<PhoneHttp>> started;
  {
    std::lock_guard hold(phone->server_mutex);
    if (phone->server) phone->server->stop->store(true);
    phone->server.reset();
    started = phone->started;
  }
  {
    std::lock_guard hold(phone->outbox_mutex);
    // Set under the mutex so that a poll about to wait cannot miss the notification below.
    phone->ending = true;
  }
  phone->outbox_changed.notify_all();
  phone_end_offers(app);
  // Outside the server lock: the watcher takes it when it closes an idle server.
  bool ended = true;
  // Covers servers closed earlier too, as their requests may still run. The 3 s limit applies to
  // each in turn.
  for (const std::weak_ptr<PhoneHttp>& weak : started)
    if (std::shared_ptr<PhoneHttp> http = weak.lock())
      if (!phone_end_server(*http, std::chrono::seconds(3))) ended = false;
  if (!ended) std::fprintf(stderr, "tovel: a phone connection was still running at quit\n");
  return ended;
}

json phone_new_code(App& app) {
  const std::string code = phone_random_token();
  {
    // Released before server_mutex is taken: phone_open_server nests them the other way round, so
    // holding both here could deadlock.
    auto hold = phone_json_lock();
    const auto path = phone_json_path(app);
    PhoneSettings settings = phone_settings_from_file(path);
    settings.code = code;
    phone_write_settings(path, settings);  // the running server uses the new code all the same
  }
  Phone& phone = app.state<Phone>();
  {
    std::lock_guard hold(phone.server_mutex);
    if (phone.server) {
      std::lock_guard code_hold(phone.server->code->mutex);
      phone.server->code->code = code;
    }
  }
  phone_end_offers(app, true);  // the offers were taken under the old code
  json status = phone_status_value(app);
  emit_all("phone-changed", status);
  return status;
}

void phone_set_avatar(App& app, std::string bytes) {
  // An oversized picture is dropped without an error and the previous one stays.
  if (bytes.size() > kAvatarLimit) return;
  Phone& phone = app.state<Phone>();
  std::lock_guard hold(phone.avatar_mutex);
  phone.avatar = std::move(bytes);
}

std::optional<std::string> phone_avatar_png(App& app) {
  Phone& phone = app.state<Phone>();
  std::lock_guard hold(phone.avatar_mutex);
  return phone.avatar;
}

void phone_refresh_address(App& app) {
  const std::optional<std::string> address = phone_lan_address();
  Phone& phone = app.state<Phone>();
  {
    std::lock_guard hold(phone.server_mutex);
    // Two missing addresses compare equal, so losing or regaining the network is announced once,
    // not at every lookup.
    if (!phone.server || phone.server->address == address) return;
    phone.server->address = address;
  }
  emit_all("phone-changed", phone_status_value(app));
}

CommandResult cmd_phone_start(CommandCall& call) {
  json status;
  if (auto error = phone_open_server(call.app, status)) return CommandResult::failure(*error);
  return CommandResult::success(status);
}

CommandResult cmd_phone_stop(CommandCall& call) {
  phone_close_server(call.app);
  return CommandResult::success();
}

CommandResult cmd_phone_renew(CommandCall& call) { return CommandResult::success(phone_new_code(call.app)); }

CommandResult cmd_phone_status(CommandCall& call) { return CommandResult::success(phone_status_value(call.app)); }

CommandResult cmd_phone_avatar(CommandCall& call) {
  const std::vector<std::uint8_t> bytes = call.bytes("png");
  phone_set_avatar(call.app, std::string(bytes.begin(), bytes.end()));
  return CommandResult::success();
}

}  // namespace tovel
