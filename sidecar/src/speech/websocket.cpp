#include "speech/websocket.hpp"

#include "core/limits.hpp"
#include "speech/voice.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <curl/curl.h>

#include <deque>
#include <functional>
#include <optional>
#include <variant>

namespace sidecar::speech {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks at its cancel token and dead line.
constexpr auto kPoll = 20ms;

struct Target {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string host_header;
  std::string path;  // with the query
};

std::optional<Target> parse_target(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, as_http(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string value = text;
    curl_free(text);
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(CURLUPART_PATH, 0);
  if (!scheme || !host || !port || !path || host->empty()) return std::nullopt;
  Target target;
  target.tls = *scheme == "https";
  target.host_header = *host;
  if (auto explicit_port = part(CURLUPART_PORT, 0)) target.host_header += ":" + *explicit_port;
  if (host->size() > 2 && host->front() == '[') *host = host->substr(1, host->size() - 2);
  target.host = *host;
  target.port = *port;
  target.path = *path;
  if (auto query = part(CURLUPART_QUERY, 0); query && !query->empty()) target.path += "?" + *query;
  return target;
}

// One upgraded connection with its read kept armed and its sends queued.
template <class Ws>
struct Link {
  Ws ws;
  beast::flat_buffer buffer;
  std::deque<WsMessage> inbox;
  std::size_t inbox_bytes = 0;
  std::deque<WsMessage> outbox;
  bool reading = false;
  bool writing = false;
  bool peer_closed = false;
  error_code failure;

  template <class... Args>
  explicit Link(Args&&... args) : ws(std::forward<Args>(args)...) {}

  bool usable() const { return !peer_closed && !failure; }

  void arm_read() {
    if (reading || !usable() || inbox.size() >= limits::kReadAheadMessages ||
        inbox_bytes >= limits::kReadAheadBytes) return;
    reading = true;
    ws.async_read(buffer, [this](error_code ec, std::size_t) {
      reading = false;
      if (ec == websocket::error::closed) {
        peer_closed = true;
        return;
      }
      if (ec) {
        if (!failure) failure = ec;
        return;
      }
      inbox.push_back({beast::buffers_to_string(buffer.data()), !ws.got_text()});
      inbox_bytes += inbox.back().data.size();
      buffer.consume(buffer.size());
      arm_read();
    });
  }

  // The front message stays in the queue until it is written: a deque keeps
  // its elements where they are while others are added behind.
  void pump_writes() {
    if (writing || outbox.empty() || !usable()) return;
    writing = true;
    ws.binary(outbox.front().binary);
    ws.async_write(asio::buffer(outbox.front().data), [this](error_code ec, std::size_t) {
      writing = false;
      if (ec) {
        if (!failure) failure = ec;
        return;
      }
      outbox.pop_front();
      pump_writes();
    });
  }

  void abort() { beast::get_lowest_layer(ws).close(); }
};

using PlainLink = Link<websocket::stream<beast::tcp_stream>>;
using SecureLink = Link<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

}  // namespace

struct WebSocket::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::variant<std::monostate, std::unique_ptr<PlainLink>, std::unique_ptr<SecureLink>> link;
  int close_code = 0;
  std::string close_reason;

  template <class F>
  void with_link(F&& f) {
    std::visit(
        [&](auto& held) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) f(*held);
        },
        link);
  }
  bool has_link() const { return !std::holds_alternative<std::monostate>(link); }

  // Runs the connection's handlers until `done` holds; "timeout" at the dead
  // line, "stopped" when `cancel` fires.
  std::string run_until(const std::function<bool()>& done, Clock::time_point deadline, CancelToken* cancel) {
    while (!done()) {
      if (cancel && cancel->cancelled()) return "stopped";
      const auto now = Clock::now();
      if (now >= deadline) return "timeout";
      if (io.stopped()) io.restart();
      io.run_for(std::min<Clock::duration>(kPoll, deadline - now));
    }
    return "";
  }

  // Lets every handler still pending run (they complete at once once the
  // socket is closed), so none outlives what it points at.
  void drain() {
    io.restart();
    for (int i = 0; i < 200 && !io.stopped(); ++i) io.run_for(10ms);
  }

  void abandon() {
    with_link([](auto& held) { held.abort(); });
    drain();
    link = std::monostate{};
  }

  template <class L>
  std::string upgrade(L& held, const Target& target, const http::Headers& headers, CancelToken* cancel,
                      const std::vector<std::string>& secrets, Clock::time_point deadline);
};

template <class L>
std::string WebSocket::Impl::upgrade(L& held, const Target& target, const http::Headers& headers,
                                     CancelToken* cancel, const std::vector<std::string>& secrets,
                                     Clock::time_point deadline) {
  held.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, "ruvareriv-izazo");
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type response;
  bool done = false;
  error_code result;
  held.ws.async_handshake(response, target.host_header, target.path, [&](error_code ec) {
    result = ec;
    done = true;
  });
  if (std::string word = run_until([&] { return done; }, deadline, cancel); !word.empty()) {
    // The handler points at this frame: let it run before the frame goes.
    held.abort();
    drain();
    return word;
  }
  if (result == websocket::error::upgrade_declined)
    return http::status_failure(response.result_int(), response.body(), secrets);
  if (result) return "network";
  held.ws.read_message_max(limits::kAnswerBytes);
  held.arm_read();
  return "";
}

WebSocket::WebSocket() : impl_(std::make_unique<Impl>()) {}

WebSocket::~WebSocket() {
  if (impl_->has_link()) impl_->abandon();
}

std::string WebSocket::open(const std::string& url, const http::Headers& headers, CancelToken* cancel,
                            const std::vector<std::string>& secrets, std::chrono::milliseconds timeout) {
  if (std::string word = check_ws_address(url); !word.empty()) return word;
  const std::optional<Target> target = parse_target(url);
  if (!target) return "endpoint";
  const auto deadline = Clock::now() + timeout;
  Impl& impl = *impl_;

  tcp::resolver resolver(impl.io);
  tcp::resolver::results_type addresses;
  error_code result;
  bool done = false;
  resolver.async_resolve(target->host, target->port, [&](error_code ec, tcp::resolver::results_type found) {
    result = ec;
    addresses = std::move(found);
    done = true;
  });
  if (std::string word = impl.run_until([&] { return done; }, deadline, cancel); !word.empty()) {
    resolver.cancel();
    impl.drain();
    return word;
  }
  if (result) return "network";

  auto fail = [&](std::string word) {
    impl.abandon();
    return word;
  };
  auto connect = [&](auto& held) -> std::string {
    done = false;
    beast::get_lowest_layer(held.ws).async_connect(addresses, [&](error_code ec, const tcp::endpoint&) {
      result = ec;
      done = true;
    });
    if (std::string word = impl.run_until([&] { return done; }, deadline, cancel); !word.empty()) return word;
    if (result) return "network";
    beast::get_lowest_layer(held.ws).socket().set_option(tcp::no_delay(true));
    return "";
  };

  if (!target->tls) {
    auto& held = *impl.link.emplace<std::unique_ptr<PlainLink>>(std::make_unique<PlainLink>(impl.io));
    if (std::string word = connect(held); !word.empty()) return fail(word);
    if (std::string word = impl.upgrade(held, *target, headers, cancel, secrets, deadline); !word.empty())
      return fail(word);
    return "";
  }

  impl.tls.set_default_verify_paths();
  impl.tls.set_verify_mode(asio::ssl::verify_peer);
  auto& held = *impl.link.emplace<std::unique_ptr<SecureLink>>(std::make_unique<SecureLink>(impl.io, impl.tls));
  if (std::string word = connect(held); !word.empty()) return fail(word);
  if (!SSL_set_tlsext_host_name(held.ws.next_layer().native_handle(), target->host.c_str())) return fail("tls");
  held.ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(target->host));
  done = false;
  held.ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](error_code ec) {
    result = ec;
    done = true;
  });
  if (std::string word = impl.run_until([&] { return done; }, deadline, cancel); !word.empty()) return fail(word);
  if (result) return fail("tls");
  if (std::string word = impl.upgrade(held, *target, headers, cancel, secrets, deadline); !word.empty())
    return fail(word);
  return "";
}

void WebSocket::send(WsMessage message) {
  impl_->with_link([&](auto& held) {
    held.outbox.push_back(std::move(message));
    held.pump_writes();
  });
}

WebSocket::Got WebSocket::next(WsMessage& out, std::chrono::milliseconds wait, CancelToken* cancel,
                               std::string& error) {
  Impl& impl = *impl_;
  if (!impl.has_link()) {
    error = "network";
    return Got::failed;
  }
  // A peer that never stops sending always has a message waiting: the stop
  // is heard before one is handed out, not only while nothing came.
  if (cancel && cancel->cancelled()) {
    error = "stopped";
    return Got::failed;
  }
  Got got = Got::idle;
  impl.with_link([&](auto& held) {
    auto settled = [&] { return !held.inbox.empty() || !held.usable(); };
    held.pump_writes();
    if (impl.io.stopped()) impl.io.restart();
    impl.io.poll();
    std::string word;
    if (!settled()) word = impl.run_until(settled, Clock::now() + wait, cancel);
    if (!held.inbox.empty()) {
      out = std::move(held.inbox.front());
      held.inbox_bytes -= out.data.size();
      held.inbox.pop_front();
      held.arm_read();
      got = Got::message;
    } else if (word == "stopped") {
      error = word;
      got = Got::failed;
    } else if (held.peer_closed) {
      impl.close_code = held.ws.reason().code;
      impl.close_reason = std::string(held.ws.reason().reason.c_str());
      got = Got::closed;
    } else if (held.failure) {
      error = held.failure == websocket::error::message_too_big ? "tooBig" : "network";
      got = Got::failed;
    }
  });
  return got;
}

int WebSocket::close_code() const { return impl_->close_code; }
const std::string& WebSocket::close_reason() const { return impl_->close_reason; }

void WebSocket::close() {
  Impl& impl = *impl_;
  if (!impl.has_link()) return;
  // The stream takes one write at a time: what is queued goes out first.
  impl.run_until(
      [&] {
        bool flushed = true;
        impl.with_link([&](auto& held) { flushed = held.outbox.empty() || !held.usable(); });
        return flushed;
      },
      Clock::now() + 1s, nullptr);
  bool done = false;
  impl.with_link([&](auto& held) {
    if (!held.usable()) {
      done = true;
      return;
    }
    held.ws.async_close(websocket::close_code::normal, [&](error_code) { done = true; });
  });
  impl.run_until([&] { return done; }, Clock::now() + 1s, nullptr);
  impl.abandon();
}

}  // namespace sidecar::speech
