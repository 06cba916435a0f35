// A small HTTP client over libcurl for the model and search services: one
// blocking call per request, TLS verified, redirects refused, the body
// streamed to a callback or collected, and every failure turned into one of
// the failure words the pages translate.
#pragma once

#include "core/cancel.hpp"
#include "core/limits.hpp"
#include "core/service_error.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr;

namespace sidecar::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gets each piece of a successful (2xx) body as it arrives; returning false
// ends the transfer, which then fails with "stopped" (the caller knows why it
// stopped and may put its own word in place).
using BodyCallback = std::function<bool(std::string_view chunk)>;

// Gets the status and the response headers (names in lower case) once,
// before the first piece of the body.
using HeadersCallback = std::function<void(long status, const Headers& headers)>;

// When a streamed answer last brought something of the answer itself, as
// the reader of its body tells: keep-alives and comments are bytes, not
// progress.
class Progress {
 public:
  void mark() { last_ = std::chrono::steady_clock::now(); }
  std::chrono::steady_clock::time_point last() const { return last_; }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

struct Request {
  std::string method = "POST";  // "POST", "GET" or "DELETE"
  std::string url;
  Headers headers;
  std::string body;  // sent only with POST
  // Connecting, TLS included.
  std::chrono::milliseconds connect_timeout{15000};
  // The whole exchange; zero means no limit.
  std::chrono::milliseconds total_timeout{0};
  // No byte received for this long fails with "timeout"; zero means no limit.
  std::chrono::milliseconds idle_timeout{120000};
  // With `progress`: once the answer has begun, nothing of it for this long
  // fails with "serviceSilent", however many bytes keep the connection
  // alive; zero means no limit.
  std::chrono::milliseconds quiet_timeout{0};
  const Progress* progress = nullptr;
  // Fires "stopped" within a few tens of milliseconds, also mid-stream.
  CancelToken* cancel = nullptr;
  // Streams a 2xx body here; without it the body is collected in
  // `Response::body`. Error bodies are always collected (up to 64 KiB).
  BodyCallback on_body;
  // A collected 2xx body longer than this ends the transfer with
  // "tooBig". A streamed body is bounded by the reader it is fed to.
  std::size_t max_body = limits::kAnswerBytes;
  HeadersCallback on_headers;
  // Gets the Content-Type of a 2xx answer once, before the first piece that
  // `on_body` gets, for callers that read the body by its type.
  std::function<void(std::string_view content_type)> on_type;
  // Secrets that must never appear in an error text (the request's keys).
  std::vector<std::string> secrets;
  // For pages the user lets the assistant read: plain http may go to any
  // host.
  bool web_page = false;
  // The body offers a model tools: a refusal of them fails with
  // "unsupportedTools" (see refusal_failure).
  bool offers_tools = false;
  // When set, decides on each resolved address before a connection to it is
  // opened, so that a name that changes its answer between a check and the
  // connection cannot lead elsewhere. When the environment names a proxy
  // for the address, the name is resolved here first, within the connect
  // time-out and the stop, and every address it gives must be allowed
  // before the request goes to the proxy (which resolves it again; a name
  // that does not resolve here is left to it); the connection to the proxy
  // itself is not judged.
  // When a refused address leaves nothing to connect to, the request fails
  // with "refusedAddress".
  std::function<bool(const sockaddr* address)> allow_peer;
};

struct Response {
  long status = 0;        // 0 when no HTTP answer came
  Headers headers;        // names in lower case
  std::string body;       // collected body (see Request::on_body)
  std::string content_type;  // as the server sent it; empty when it sent none
  std::string error;      // empty on success, else a failure word or a short text
  // The service's own words behind a failure word that stands for them
  // ("unsupportedTools"), to show beside it; else empty.
  std::string detail;
  bool ok() const { return error.empty(); }
};

// Runs one request. Refuses before any connection an address that is not
// http(s) or does not parse ("endpoint") and plain http to a host that is not
// this machine ("insecure"). A connection refused by an address of this
// machine or its network fails with "refused" (nothing listens there); other
// connection failures with "network". The request goes through the proxy
// that proxy_for() names, and through no other.
Response perform(Request request);

// The proxy the environment names for `url`, as libcurl reads it
// (http_proxy, https_proxy, all_proxy and their upper-case forms but
// HTTP_PROXY, minus the hosts no_proxy lists), and none for this machine's
// own names (localhost, 127.x.x.x, ::1); "" for none.
std::string proxy_for(std::string_view url);

// "" when `url` may be used, else "endpoint" or "insecure" as above.
std::string check_address(std::string_view url);

// Whether `url` is an address a page may be read from: absolute http or
// https with a host, no user name or password, at most 8192 bytes.
bool web_address(std::string_view url);

// `reference` (a redirect's Location) read against `base`; "" when it
// gives no address.
std::string resolve_address(const std::string& base, const std::string& reference);

// The host of an address, in lower case; "" when it has none.
std::string address_host(std::string_view url);

// The value of the header `lower_name`, "" when absent.
std::string header_value(const Headers& headers, std::string_view lower_name);

// The failure word of an HTTP status that is not 2xx; the body helps to tell
// an exhausted quota ("balance") from a plain 429 ("busy"). Statuses without
// a word of their own give what refusal_failure() makes of the service's
// error, or "model" when it sent none; so does a 404 that refuses a
// request's tools, since a service that has no model for a request with
// tools answers that way.
std::string status_failure(long status, std::string_view body, const std::vector<std::string>& secrets = {},
                           bool offered_tools = false);

// A service's own error as a failure text: "unsupportedTools" when the
// request offered tools and the service refused them (see refuses_tools),
// else the service's message with secrets removed, cut to a length a status
// line can show, or "model" when it gave none.
std::string refusal_failure(const ServiceError& error, bool offered_tools, const std::vector<std::string>& secrets);

// A service's own error text as a failure text: secrets removed, cut to a
// length a status line can show.
std::string short_message(std::string message, const std::vector<std::string>& secrets);

// `text` with every occurrence of each non-empty secret replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace sidecar::http
