#include "core/http.hpp"

#include "core/json_reader.hpp"
#include "core/net_address.hpp"
#include "core/text.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace sidecar::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting transfer looks at its cancel token and idle clock.
constexpr int kPollMs = 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_local_host(std::string host) {
  host = ascii_lower(std::move(host));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  // An IPv4 address whose first number is 127.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  Clock::time_point last_byte;  // last byte received or sent
  curl_off_t uploaded = 0;
  bool streaming = false;  // the status is 2xx and a body callback is set
  bool status_known = false;
  bool callback_stopped = false;
  bool peer_refused = false;  // `allow_peer` refused an address
  bool too_large = false;     // a collected body passed `max_body`
  bool peer_local = false;    // the last address a socket was opened to is local
  bool check_peer = false;    // `allow_peer` judges each connection (no proxy)
  Clock::time_point answer_began{};  // when the first byte of the answer came
  bool quiet_expired = false;  // the answer brought nothing for `quiet_timeout`
};

// The headers of the last answer: a followed redirect starts them again.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer.response->headers.clear();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string name = ascii_lower(std::string(line.substr(0, colon)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  transfer.response->headers.emplace_back(std::move(name), std::string(value));
  return bytes;
}

// Tells the request's headers callback about the answer, once.
void note_status(Transfer& transfer) {
  if (transfer.status_known) return;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.response->status);
  transfer.status_known = true;
  transfer.answer_began = Clock::now();
  const long status = transfer.response->status;
  char* type = nullptr;
  if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    transfer.response->content_type = type;
  transfer.streaming = status >= 200 && status < 300 && transfer.request->on_body;
  if (transfer.request->on_headers) transfer.request->on_headers(status, transfer.response->headers);
  if (transfer.streaming && transfer.request->on_type) transfer.request->on_type(transfer.response->content_type);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer.last_byte = Clock::now();
  note_status(transfer);
  if (transfer.streaming) {
    if (transfer.request->cancel && transfer.request->cancel->cancelled()) return 0;
    if (!transfer.request->on_body(std::string_view(data, bytes))) {
      transfer.callback_stopped = true;
      return 0;
    }
    return bytes;
  }
  const long status = transfer.response->status;
  const bool success = status >= 200 && status < 300;
  std::string& body = transfer.response->body;
  if (success) {
    if (bytes > transfer.request->max_body - std::min(body.size(), transfer.request->max_body)) {
      transfer.too_large = true;
      return 0;
    }
    body.append(data, bytes);
  } else if (body.size() < limits::kErrorBytes) {
    body.append(data, std::min(bytes, limits::kErrorBytes - body.size()));
  }
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  // A large picture on a slow line is not an idle connection.
  if (uploaded != transfer.uploaded) {
    transfer.uploaded = uploaded;
    transfer.last_byte = Clock::now();
  }
  return transfer.request->cancel && transfer.request->cancel->cancelled() ? 1 : 0;
}

// Opens the socket for an address that the request's `allow_peer` accepts;
// curl goes on to the name's next address after a refused one. Notes
// whether the address is local, to tell a service that is not running from
// a machine that is offline.
curl_socket_t open_allowed_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.check_peer && !transfer.request->allow_peer(&address->addr)) {
    transfer.peer_refused = true;
    return CURL_SOCKET_BAD;
  }
  transfer.peer_local = is_local_network_address(&address->addr);
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// What the addresses a name resolves to here made of `allow_peer`.
struct Judged {
  const Request* request = nullptr;
  bool refused = false;
};

// Hands each address of the name to `allow_peer` and opens no socket, so
// that curl goes on through every address and then gives up connecting.
curl_socket_t judge_only(void* user, curlsocktype, curl_sockaddr* address) {
  auto& judged = *static_cast<Judged*>(user);
  if (!judged.request->allow_peer(&address->addr)) judged.refused = true;
  return CURL_SOCKET_BAD;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The proxy named for a scheme, before no_proxy is heard. Like libcurl, the
// upper-case HTTP_PROXY is not read: a web server's CGI sets it from a
// request header.
std::string environment_proxy(const std::string& scheme) {
  std::string proxy = scheme == "http" ? environment("http_proxy") : environment("https_proxy");
  if (proxy.empty() && scheme == "https") proxy = environment("HTTPS_PROXY");
  if (proxy.empty()) proxy = environment("all_proxy");
  if (proxy.empty()) proxy = environment("ALL_PROXY");
  return proxy;
}

// Whether the IP address `host` lies in `entry`, an address or a network
// written "address/bits".
bool in_network(const std::string& host, std::string_view entry) {
  const std::size_t slash = entry.find('/');
  const std::string base(entry.substr(0, slash));
  unsigned char wanted[16], have[16];
  int family = AF_INET;
  int length = 4;
  if (inet_pton(AF_INET, host.c_str(), have) != 1) {
    family = AF_INET6;
    length = 16;
    if (inet_pton(AF_INET6, host.c_str(), have) != 1) return false;
  }
  if (inet_pton(family, base.c_str(), wanted) != 1) return false;
  int bits = length * 8;
  if (slash != std::string_view::npos) {
    const std::string count(entry.substr(slash + 1));
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos || count.size() > 3) return false;
    bits = std::min(std::atoi(count.c_str()), length * 8);
  }
  for (int bit = 0; bit < bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((wanted[bit / 8] & mask) != (have[bit / 8] & mask)) return false;
  }
  return true;
}

// Whether a no_proxy list (names, domains and IP networks, split by commas
// or spaces; "*" for every host) holds `host`, as libcurl reads it.
bool no_proxy_holds(std::string host, std::string_view list) {
  host = ascii_lower(std::move(host));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find_first_of(", ", at), list.size());
    std::string entry = ascii_lower(std::string(list.substr(at, end - at)));
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (in_network(host, entry)) return true;
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}


std::string curl_failure(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "endpoint";
    case CURLE_TOO_MANY_REDIRECTS:
      return "redirect";
    case CURLE_ABORTED_BY_CALLBACK:
      return "stopped";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return "tls";
    default:
      return "network";
  }
}

// Whether a failed connection was refused by an address of this machine or
// its network itself: the service is not running there. Through a proxy the
// refusal is the proxy's, and says nothing of the service.
bool refused_here(CURL* easy, const Transfer& transfer, bool proxied) {
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  return os_error == ECONNREFUSED && transfer.peer_local && !proxied;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Whether an answer that has begun brought nothing of itself for the
// request's quiet time-out. Before the answer begins the idle time-out alone
// holds: a large picture may still be on its way up.
bool quiet_too_long(const Transfer& transfer) {
  const Request& request = *transfer.request;
  if (!request.progress || request.quiet_timeout.count() <= 0 || !transfer.status_known) return false;
  const Clock::time_point since = std::max(request.progress->last(), transfer.answer_began);
  return Clock::now() - since > request.quiet_timeout;
}

// Drives the transfer with the multi interface, so that a cancel or an idle
// stream is noticed within kPollMs however quiet the connection is.
CURLcode drive(CURLM* multi, CURL* easy, Transfer& transfer, bool& idle_expired, bool& cancelled) {
  const Request& request = *transfer.request;
  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    if (request.cancel && request.cancel->cancelled()) {
      cancelled = true;
      break;
    }
    if (request.idle_timeout.count() > 0 && Clock::now() - transfer.last_byte > request.idle_timeout) {
      idle_expired = true;
      break;
    }
    if (quiet_too_long(transfer)) {
      transfer.quiet_expired = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

// What the address check and the transfer share, so that the name is looked
// up the same way by both: the address, the protocols allowed, and the time
// the connection may take.
void set_base_options(CURL* handle, const Request& request) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A transfer stopped or timed out while its name resolves ends at once;
  // the resolver's thread finishes on its own.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
}

// Resolves the request's host here, as a transfer would, and judges every
// address it gives with `allow_peer` without connecting to any: in the same
// loop as a transfer, so that the connect time-out and the stop hold for
// the name service too. "" when every address passed or the name does not
// resolve here, else the failure word.
std::string judge_addresses(CURLM* multi, const Request& request) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return "network";
  Judged judged{&request};
  Response unused;
  Transfer transfer{easy.get(), &request, &unused, Clock::now()};
  CURL* handle = easy.get();
  set_base_options(handle, request);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, judge_only);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &judged);
  bool idle_expired = false;
  bool cancelled = false;
  const CURLcode code = drive(multi, handle, transfer, idle_expired, cancelled);
  if (cancelled || (request.cancel && request.cancel->cancelled())) return "stopped";
  if (judged.refused) return "refusedAddress";
  if (code == CURLE_OPERATION_TIMEDOUT || idle_expired) return "timeout";
  return "";
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

namespace {

// The scheme and host of an absolute address; false when it has none.
bool scheme_and_host(std::string_view url, std::string& scheme, std::string& host, bool& has_credentials) {
  global_init();
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(parsed, curl_url_cleanup);
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  char* part = nullptr;
  if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return false;
  scheme = ascii_lower(part);
  curl_free(part);
  if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) != CURLUE_OK) return false;
  host = part;
  curl_free(part);
  has_credentials = false;
  for (CURLUPart credential : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    if (curl_url_get(parsed, credential, &part, 0) == CURLUE_OK) {
      has_credentials = has_credentials || *part != '\0';
      curl_free(part);
    }
  }
  return !host.empty();
}

}  // namespace

bool web_address(std::string_view url) {
  if (url.size() > 8192 || url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::string scheme, host;
  bool has_credentials = false;
  if (!scheme_and_host(url, scheme, host, has_credentials)) return false;
  return (scheme == "http" || scheme == "https") && !has_credentials;
}

std::string resolve_address(const std::string& base, const std::string& reference) {
  global_init();
  CURLU* parsed = curl_url();
  if (!parsed) return {};
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(parsed, curl_url_cleanup);
  if (curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  if (curl_url_set(parsed, CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return {};
  char* text = nullptr;
  if (curl_url_get(parsed, CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string resolved = text;
  curl_free(text);
  return resolved;
}

std::string address_host(std::string_view url) {
  std::string scheme, host;
  bool has_credentials = false;
  if (!scheme_and_host(url, scheme, host, has_credentials)) return {};
  return ascii_lower(host);
}

std::string header_value(const Headers& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return {};
}

std::string proxy_for(std::string_view url) {
  std::string scheme, host;
  bool has_credentials = false;
  if (!scheme_and_host(url, scheme, host, has_credentials)) return {};
  // A proxy does not reach this machine's services, and their plain http
  // must not leave it.
  if (is_local_host(host)) return {};
  std::string proxy = environment_proxy(scheme);
  if (proxy.empty()) return {};
  std::string skip = environment("no_proxy");
  if (skip.empty()) skip = environment("NO_PROXY");
  return no_proxy_holds(host, skip) ? "" : proxy;
}

std::string check_address(std::string_view url) {
  std::string scheme, host;
  bool has_credentials = false;
  if (!scheme_and_host(url, scheme, host, has_credentials)) return "endpoint";
  if (scheme == "https") return "";
  if (scheme != "http") return "endpoint";
  return is_local_host(host) ? "" : "insecure";
}

std::string status_failure(long status, std::string_view body, const std::vector<std::string>& secrets,
                           bool offered_tools) {
  if (status >= 300 && status < 400) return "redirect";
  if (status == 401) return "auth";
  if (status == 402) return "balance";
  if (status == 403) return "forbidden";
  if (status == 408) return "timeout";
  if (status == 429) {
    const std::string text = ascii_lower(std::string(body));
    for (const char* word : {"quota", "balance", "billing", "credit", "insufficient"})
      if (text.find(word) != std::string::npos) return "balance";
    return "busy";
  }
  if (status >= 500) return "server";
  // Anything else, and a 404 that refuses tools: the service's own words
  // are the best hint we have.
  const ServiceError error = read_service_error(body);
  if (status == 404 && !(offered_tools && refuses_tools(error))) return "notFound";
  return refusal_failure(error, offered_tools, secrets);
}

std::string refusal_failure(const ServiceError& error, bool offered_tools, const std::vector<std::string>& secrets) {
  if (offered_tools && refuses_tools(error)) return "unsupportedTools";
  if (error.message.empty()) return "model";
  return short_message(error.message, secrets);
}

std::string short_message(std::string message, const std::vector<std::string>& secrets) {
  message = redact(std::move(message), secrets);
  if (message.size() > 300) message = std::string(utf8_prefix(message, 300)) + "…";
  return message;
}

Response perform(Request request) {
  Response response;
  const std::string word = request.web_page ? (web_address(request.url) ? "" : "endpoint") : check_address(request.url);
  if (!word.empty()) {
    response.error = word;
    return response;
  }
  if (request.cancel && request.cancel->cancelled()) {
    response.error = "stopped";
    return response;
  }
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    response.error = "network";
    return response;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) {
      response.error = "network";
      return response;
    }
    headers.release();
    headers.reset(grown);
  }

  Transfer transfer{easy.get(), &request, &response, Clock::now()};
  CURL* handle = easy.get();
  set_base_options(handle, request);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "DELETE") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_allowed_socket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
  // One decision, the user's no_proxy heard, and curl told it whole: with a
  // no-proxy list of its own it would not read the environment's.
  const std::string proxy = proxy_for(request.url);
  const bool proxied = !proxy.empty();
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  const Clock::time_point started = Clock::now();
  if (request.allow_peer) {
    // The address check must see where the name leads: without a proxy on
    // each connection; with one, on the name's addresses here, before the
    // proxy gets the request. A name that does not resolve here is left to
    // the proxy.
    if (proxied) {
      if (std::string word = judge_addresses(multi.get(), request); !word.empty()) {
        response.error = word;
        return response;
      }
    }
    // The proxy itself is the user's own choice, wherever it stands.
    transfer.check_peer = !proxied;
  }
  if (request.total_timeout.count() > 0) {
    // The whole exchange, the names judged before it included.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const long left = static_cast<long>(std::max<std::int64_t>(1, (request.total_timeout - spent).count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, left);
  }

  bool idle_expired = false;
  bool cancelled = false;
  const CURLcode code = drive(multi.get(), handle, transfer, idle_expired, cancelled);
  // An answer without a body still reports its status and headers.
  if (code == CURLE_OK && !cancelled && !idle_expired && !transfer.quiet_expired) note_status(transfer);
  if (!transfer.status_known) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
  }

  if (cancelled || (request.cancel && request.cancel->cancelled())) {
    response.error = "stopped";
  } else if (idle_expired) {
    response.error = "timeout";
  } else if (transfer.quiet_expired) {
    response.error = "serviceSilent";
  } else if (transfer.callback_stopped) {
    response.error = "stopped";
  } else if (transfer.too_large) {
    response.error = "tooBig";
  } else if (code == CURLE_COULDNT_CONNECT && transfer.peer_refused) {
    response.error = "refusedAddress";
  } else if (code == CURLE_COULDNT_CONNECT && refused_here(handle, transfer, proxied)) {
    response.error = "refused";
  } else if (code != CURLE_OK) {
    response.error = curl_failure(code);
  } else if (response.status < 200 || response.status >= 300) {
    response.error = status_failure(response.status, response.body, request.secrets, request.offers_tools);
    if (response.error == "unsupportedTools")
      response.detail = short_message(read_service_error(response.body).message, request.secrets);
  }
  return response;
}

}  // namespace sidecar::http
