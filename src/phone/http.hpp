// The phone server's request side: the HTTP/1.1 server (cpp-httplib) with
// the limits a server on the local network needs, the gate that admits only
// local peers and paths under the pairing code, the route table, the phone
// page and the downloads. Switching it on and off is server.hpp's.
#pragma once

#include "core/app_runtime.hpp"
#include "core/assets.hpp"
#include "phone/state.hpp"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// At most this many connections are served at once, and at most
// kPhonePeerConnectionLimit of them from one peer address. A connection that
// would pass a limit pushes out the oldest connection still waiting for its
// request head (of the same peer for the peer's limit), so that a peer that
// opens connections and sends nothing only ever crowds out itself; when no
// connection waits for its head, the new one is closed at once.
inline constexpr int kPhoneConnectionLimit = 256;
inline constexpr int kPhonePeerConnectionLimit = 32;
// Connection threads, those that are starting or ending included; over this
// a connection is closed on the listener's thread.
inline constexpr int kPhoneThreadLimit = 2 * kPhoneConnectionLimit;
// A body announced longer than the largest file the settings allow, or a
// Content-Length that is not one plain decimal number, is answered 400 at once.
inline constexpr std::uint64_t kPhoneBodyLimit = kMaxMaxMb << 20;
// The request line and headers must arrive within this time and size.
inline constexpr int kPhoneHeaderSeconds = 10;
inline constexpr std::size_t kPhoneHeaderBytes = 16384;
// A connection that stays silent this long is dropped.
inline constexpr int kPhoneIdleSeconds = 30;

inline constexpr std::size_t kHelloBodyLimit = 4096;
inline constexpr std::size_t kOfferBodyLimit = 524288;
inline constexpr std::int64_t kPhoneIdleStopMs = 600000;

struct PhoneHttp;

// The server bound on every IPv4 interface at `port` (0: any free one), or
// nothing when the port cannot be had.
std::shared_ptr<PhoneHttp> phone_bind(std::uint16_t port);
std::uint16_t phone_bound_port(const PhoneHttp& http);

// Starts the listener and the thread that watches the stop flag, the idle
// time and the address.
void phone_spawn_server(App& app, std::shared_ptr<PhoneHttp> http, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<std::atomic<std::uint64_t>> last_request, std::shared_ptr<PhoneCode> code);

// After its stop flag is set: cuts the server's connections and waits until
// its listener, its watcher and every connection's thread have ended, for
// at most `limit`. False when some were still running.
bool phone_end_server(PhoneHttp& http, std::chrono::milliseconds limit);

// The phone page's three texts, from the built-in pages.
struct PhonePageTexts {
  std::string html;    // with __LANG__ and __CONFIG__
  std::string script;  // app.js
  std::string style;   // app.css
};
void phone_set_page_texts(std::optional<PhonePageTexts> texts);
// Takes them from the program's asset table: /phone/index.html, app.js, app.css.
void phone_use_page_assets(const AssetTable& table);

// The page with its configuration filled in, for the current language.
std::string phone_page_html(App& app, std::string_view page);

// The program takes the server from a module of its own, loaded when the
// server first starts (http_module.cpp): the HTTP library sets up the whole
// TLS library as it loads, some 3 MB that a program whose phone transfer
// stays off never needs. The tests link the server itself.
struct PhoneHttpFunctions {
  decltype(&phone_bind) bind;
  decltype(&phone_bound_port) bound_port;
  decltype(&phone_spawn_server) spawn_server;
  decltype(&phone_end_server) end_server;
  decltype(&phone_use_page_assets) use_page_assets;
};
inline constexpr const char* kPhoneHttpModule = "tovel_phone_http";
inline constexpr const char* kPhoneHttpEntry = "tovel_phone_http_functions";

}  // namespace tovel
