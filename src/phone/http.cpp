#include "phone/http.hpp"

#include "chat/state.hpp"
#include "core/digest.hpp"
#include "core/locale.hpp"
#include "phone/offers.hpp"
#include "phone/outbox.hpp"
#include "phone/receive.hpp"
#include "phone/rules.hpp"
#include "phone/server.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using DeadlineClock = std::chrono::steady_clock;

constexpr int kWriteTimeoutMs = 30000;
constexpr std::size_t kConnectionStack = 512 * 1024;
constexpr auto kLongPoll = std::chrono::milliseconds(25000);
// A file is sent in pieces this large, a ZIP written and an upload moved to
// its file: in 4 KB pieces the system calls, not the disk, set the speed.
constexpr std::size_t kBodyPiece = 1 << 20;
// The other bodies are read in pieces of this size (every connection may
// hold one), the head in small ones, so that its size cap counts only the head.
constexpr std::size_t kBodyReadPiece = 65536;
constexpr std::size_t kHeadPiece = 4096;

// ---- The page texts ----

std::mutex page_mutex;
std::optional<PhonePageTexts> page_texts;

std::optional<PhonePageTexts> current_page_texts() {
  std::lock_guard hold(page_mutex);
  return page_texts;
}

// ---- One connection's socket, with the limits of the request head ----

// A socket stream that gives the request line and headers a deadline and a
// size cap, so that a client that sends one byte a second or endless headers
// is dropped instead of holding its connection, and drops a connection that
// stays silent too long.
class LimitedStream final : public httplib::Stream {
 public:
  explicit LimitedStream(int fd)
      : fd_(fd), head_deadline_(DeadlineClock::now() + std::chrono::seconds(kPhoneHeaderSeconds)) {}

  void head_done() { in_head_ = false; }

  bool is_readable() const override { return start_ < end_ || wait_for(POLLIN, read_timeout_ms()) ; }
  bool is_writable() const override { return wait_for(POLLOUT, kWriteTimeoutMs); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (start_ == end_) {
      if (!fill()) return -1;
      if (start_ == end_) return 0;
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_.data() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      if (!wait_for(POLLOUT, kWriteTimeoutMs)) return -1;
      const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
      }
      sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  // One chunk of a chunked body: its size line, its bytes and its end in as
  // few system calls as the socket takes them.
  bool write_chunk(std::string_view bytes) {
    char size_line[24];
    const int line = std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
    char end[] = "\r\n";
    iovec parts[3] = {{size_line, static_cast<std::size_t>(line)},
                      {const_cast<char*>(bytes.data()), bytes.size()},
                      {end, 2}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 3;
    while (message.msg_iovlen > 0) {
      if (!wait_for(POLLOUT, kWriteTimeoutMs)) return false;
      ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      while (message.msg_iovlen > 0 && static_cast<std::size_t>(sent) >= message.msg_iov->iov_len) {
        sent -= static_cast<ssize_t>(message.msg_iov->iov_len);
        ++message.msg_iov;
        --message.msg_iovlen;
      }
      if (message.msg_iovlen > 0) {
        message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + sent;
        message.msg_iov->iov_len -= static_cast<std::size_t>(sent);
      }
    }
    return true;
  }

  // A chunk of `head` and then `length` bytes of file `fd` from `offset`,
  // sent from the page cache without passing through the program.
  bool write_file_chunk(std::string_view head, int fd, std::uint64_t offset, std::size_t length) {
    char size_line[24];
    const int line = std::snprintf(size_line, sizeof size_line, "%zx\r\n", head.size() + length);
    if (!send_more(std::string_view(size_line, static_cast<std::size_t>(line))) || !send_more(head)) return false;
    off_t at = static_cast<off_t>(offset);
    for (std::size_t left = length; left > 0;) {
      if (!wait_for(POLLOUT, kWriteTimeoutMs)) return false;
      const ssize_t sent = ::sendfile(fd_, fd, &at, left);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return false;  // the file shrank since its bytes were checked
      left -= static_cast<std::size_t>(sent);
    }
    return send_more("\r\n");
  }

  // Moves the next `length` bytes of the body into file `out`: what the
  // head's reads brought along, then the rest from the socket through a
  // pipe, so that the bytes never pass through the program. The count moved.
  std::uint64_t move_body_to(int out, std::uint64_t length) {
    std::uint64_t moved = std::min<std::uint64_t>(end_ - start_, length);
    if (moved > 0 && !phone_write_all(out, std::string_view(buffer_.data() + start_, moved))) return 0;
    start_ += moved;
    if (moved == length) return moved;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return moved;
    ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kBodyPiece));
    while (moved < length && wait_for(POLLIN, kPhoneIdleSeconds * 1000)) {
      const ssize_t got = ::splice(fd_, nullptr, ends[1], nullptr, std::min<std::uint64_t>(length - moved, kBodyPiece),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      ssize_t left = got;
      while (left > 0) {
        const ssize_t put = ::splice(ends[0], nullptr, out, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        left -= put;
        moved += static_cast<std::uint64_t>(put);
      }
      if (left > 0) break;
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return moved;
  }

  // Bytes that more will follow at once, so they share a packet with them.
  bool send_more(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!wait_for(POLLOUT, kWriteTimeoutMs)) return false;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_MORE);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
  int socket() const override { return fd_; }

 private:
  int read_timeout_ms() const {
    if (!in_head_) return kPhoneIdleSeconds * 1000;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - DeadlineClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 5000));
  }

  bool wait_for(short events, int timeout_ms) const {
    if (timeout_ms <= 0) return false;
    pollfd p{fd_, events, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && (p.revents & (events | POLLHUP)) != 0;
    }
  }

  // Reads what the socket has; false on a failure, a time-out or a head
  // that is too long or too slow.
  bool fill() {
    if (!wait_for(POLLIN, read_timeout_ms())) return false;
    // The larger buffer only once a body follows, and only for a connection
    // that reads one.
    const std::size_t want = in_head_ ? kHeadPiece : kBodyReadPiece;
    if (buffer_.size() < want) buffer_.resize(want);
    ssize_t n;
    do n = ::recv(fd_, buffer_.data(), want, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    start_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (in_head_) {
      head_bytes_ += end_;
      if (head_bytes_ > kPhoneHeaderBytes) return false;
    }
    return true;
  }

  template <class Query>
  void address_of(Query query, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = -1;
    if (query(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
    }
    ip = text;
  }

  int fd_;
  DeadlineClock::time_point head_deadline_;
  bool in_head_ = true;
  std::size_t head_bytes_ = 0;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;
};

// The stream of the request this thread serves.
thread_local LimitedStream* serving_stream = nullptr;

// ---- Replies ----

void phone_reply(httplib::Response& res, int status, std::string_view type, std::string body) {
  res.status = status;
  res.set_content(std::move(body), std::string(type).c_str());
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
}

void phone_reply_json(httplib::Response& res, int status, const json& value) {
  phone_reply(res, status, "application/json; charset=utf-8", value.dump(-1, ' ', false, json::error_handler_t::replace));
}

void phone_reply_error(httplib::Response& res, int status, std::string_view text) {
  phone_reply_json(res, status, json{{"error", text}});
}

// The fixed refusal of a peer that is not on the local network, sent before
// anything of its request is read.
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Length: 10\r\nConnection: close\r\n\r\n{\"error\":\"\"}";

void refuse_peer(int fd) {
  ::send(fd, kForbidden.data(), kForbidden.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // A little of what it sent is read away, so that closing does not reset the
  // connection before the refusal arrives.
  char sink[4096];
  pollfd p{fd, POLLIN, 0};
  for (int i = 0; i < 16 && ::poll(&p, 1, 200) > 0; ++i)
    if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
}

// ---- Requests ----

std::string_view query_of(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

// The value of the first `key=` piece of the query, not percent-decoded.
std::optional<std::string_view> query_value(std::string_view target, std::string_view key) {
  std::string_view query = query_of(target);
  if (target.find('?') == std::string_view::npos) return std::nullopt;
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=')
      return piece.substr(key.size() + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every Content-Length of the request is one plain decimal number within
// kPhoneBodyLimit, and they all agree. Anything else would have the server
// wait for a body that never comes.
bool body_length_is_plain(const httplib::Request& req) {
  const auto [begin, end] = req.headers.equal_range("Content-Length");
  std::optional<std::uint64_t> first;
  for (auto it = begin; it != end; ++it) {
    const auto value = unsigned_decimal(it->second);
    if (!value || *value > kPhoneBodyLimit || (first && *first != *value)) return false;
    first = value;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t mark = text.find(at);
    out.push_back(text.substr(0, mark));
    if (mark == std::string_view::npos) return out;
    text.remove_prefix(mark + 1);
  }
}

std::string pet_name_or_empty(App& app) {
  CurrentPet pet;
  if (current_pet_id(app, pet)) return "";
  return pet.display_name;
}

// Everything one running server shares with its requests.
struct Shares {
  App* app;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> last_request;
  std::shared_ptr<PhoneCode> code;
};

// The rest of the path after /t/<code>/, or nothing when the path is not
// under the current code. The code is compared in constant time.
std::optional<std::string_view> under_code(std::string_view path, PhoneCode& shared) {
  std::string code;
  {
    std::lock_guard hold(shared.mutex);
    code = shared.code;
  }
  const std::size_t prefix = 3 + code.size() + 1;
  if (code.empty() || path.size() < prefix || !path.starts_with("/t/") || path[prefix - 1] != '/') return std::nullopt;
  if (!same_secret(path.substr(3, code.size()), code)) return std::nullopt;
  return path.substr(prefix);
}

void serve_file(httplib::Response& res, const Sent& entry, bool inline_view) {
  // Only the file sent: a link or another file put at its name is not served.
  // The open does not wait, so one replaced by a FIFO cannot hold the
  // request thread.
  const fs::path path = entry.path;
  Fd opened{-1};
  struct stat info {};
  if (HeldFile{entry.path, entry.identity}.open(opened, info) || !S_ISREG(info.st_mode)) {
    phone_reply_error(res, 404, "");
    return;
  }
  const int fd = opened.fd;
  opened.fd = -1;  // the content provider closes it
  const std::string name = path.filename().string();
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition", inline_view ? std::string("inline") : phone_content_disposition(name));
  res.set_content_provider(
      static_cast<std::size_t>(info.st_size), std::string(phone_mime_type(name)),
      [fd, buffer = std::make_shared<std::vector<char>>()](std::size_t offset, std::size_t length,
                                                           httplib::DataSink& sink) {
        if (buffer->empty()) buffer->resize(kBodyPiece);
        const ssize_t got =
            ::pread(fd, buffer->data(), std::min(length, buffer->size()), static_cast<off_t>(offset));
        if (got <= 0) return false;
        return sink.write(buffer->data(), static_cast<std::size_t>(got));
      },
      [fd](bool) { ::close(fd); });
}

// The archive as the body's chunks, written straight into the socket: the
// records gathered into a buffer, each file's data sent from the page cache
// once the writer has read it for its checksum. Through a pipe from a thread
// of its own and then the library's sink, the bytes were copied four times
// more and the ZIP ran at a third of the disk's speed. A file rewritten
// between its check and its sending fails the phone's check of that entry,
// as it should. False once the socket failed; a failure of the writer ("too
// big", a read) ends the archive there.
bool send_zip_chunks(LimitedStream& socket, const std::vector<ZipEntry>& entries) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBodyPiece);
  std::size_t used = 0;
  bool broken = false;
  const auto failed = [&broken](bool sent) -> std::optional<std::string> {
    if (sent) return std::nullopt;
    broken = true;
    return std::string("the phone went away");
  };
  ZipSink out;
  out.room = [&] { return std::span<char>(buffer.get() + used, kBodyPiece - used); };
  out.commit = [&](std::size_t n) {
    used += n;
    if (used < kBodyPiece) return std::optional<std::string>();
    used = 0;
    return failed(socket.write_chunk(std::string_view(buffer.get(), kBodyPiece)));
  };
  out.send_file = [&](int fd, std::uint64_t offset, std::size_t length) {
    const std::string_view head(buffer.get(), used);
    used = 0;
    return failed(socket.write_file_chunk(head, fd, offset, length));
  };
  phone_write_zip(out, entries);
  return !broken && (used == 0 || socket.write_chunk(std::string_view(buffer.get(), used)));
}

// The same through the library's sink, for a request served off its
// connection's thread.
bool send_zip_through(httplib::DataSink& sink, const std::vector<ZipEntry>& entries) {
  bool broken = false;
  phone_write_zip(zip_sink_to([&](std::string_view bytes) -> std::optional<std::string> {
                    if (sink.write(bytes.data(), bytes.size())) return std::nullopt;
                    broken = true;
                    return std::string("the phone went away");
                  }, kBodyPiece),
                  entries);
  if (broken) return false;
  sink.done();
  return true;
}

void serve_archive(App& app, httplib::Response& res, std::string_view target) {
  std::vector<std::string> ids;
  if (const auto value = query_value(target, "ids"))
    for (std::string_view id : split(*value, ',')) ids.emplace_back(id);
  std::vector<ZipEntry> entries = phone_outbox_pick(app, ids);
  std::uint64_t total = 0;
  for (const ZipEntry& entry : entries) {
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += static_cast<std::uint64_t>(info.st_size);
  }
  if (entries.empty() || total / 1048576 >= 4095) {
    phone_reply_error(res, 413, host_message("phone.zipTooBig"));
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition",
                 phone_content_disposition(host_message_with_args("phone.zipName", {{"pet", pet_name_or_empty(app)}})));
  res.set_chunked_content_provider("application/zip",
                                   [entries = std::move(entries)](std::size_t, httplib::DataSink& sink) {
                                     if (!serving_stream) return send_zip_through(sink, entries);
                                     if (!send_zip_chunks(*serving_stream, entries)) return false;
                                     sink.done();
                                     return true;
                                   });
}

std::string manifest_text(App& app) {
  const std::string pet = pet_name_or_empty(app);
  const json manifest = {{"name", host_message_with_args("phone.page.title", {{"pet", pet}})},
                         {"short_name", pet},
                         {"start_url", "./"},
                         {"display", "standalone"},
                         {"background_color", "#f6f4ef"},
                         {"icons", json::array({{{"src", "avatar.png"}, {"sizes", "192x192"}, {"type", "image/png"}}})}};
  return manifest.dump();
}

// The routes without a body, answered in full. False for a route that reads
// a body, which its own handler serves.
bool route_without_body(const Shares& shares, const httplib::Request& req, httplib::Response& res,
                        const std::vector<std::string_view>& segments) {
  App& app = *shares.app;
  const std::string_view target = req.target;
  const std::string_view first = segments[0];
  const std::size_t count = segments.size();
  if (req.method == "GET") {
    if (count == 1 && (first.empty() || first == "index.html")) {
      const auto texts = current_page_texts();
      if (!texts) return phone_reply_error(res, 500, ""), true;
      phone_reply(res, 200, "text/html; charset=utf-8", phone_page_html(app, texts->html));
    } else if (count == 1 && first == "app.js") {
      const auto texts = current_page_texts();
      if (!texts) return phone_reply_error(res, 500, ""), true;
      phone_reply(res, 200, phone_mime_type("app.js"), texts->script);
    } else if (count == 1 && first == "app.css") {
      const auto texts = current_page_texts();
      if (!texts) return phone_reply_error(res, 500, ""), true;
      phone_reply(res, 200, "text/css; charset=utf-8", texts->style);
    } else if (count == 1 && first == "avatar.png") {
      if (auto png = phone_avatar_png(app))
        phone_reply(res, 200, "image/png", std::move(*png));
      else
        phone_reply_error(res, 404, "");
    } else if (count == 1 && first == "manifest.webmanifest") {
      phone_reply(res, 200, "application/manifest+json", manifest_text(app));
    } else if (count == 1 && first == "desk") {
      const auto v = query_value(target, "v");
      const auto version = v ? unsigned_decimal(*v) : std::nullopt;
      phone_reply_json(res, 200,
                       phone_desk_listing(app, version.value_or(0), version ? kLongPoll : std::chrono::milliseconds(0)));
    } else if (count == 2 && first == "desk" && segments[1] == "all.zip") {
      serve_archive(app, res, target);
    } else if (count == 2 && first == "desk") {
      const auto entry = phone_outbox_path(app, std::string(segments[1]));
      if (!entry) return phone_reply_error(res, 404, ""), true;
      serve_file(res, *entry, target.find("view=1") != std::string_view::npos);
    } else if (count == 2 && first == "offer") {
      const auto status = phone_wait_offer(app, std::string(segments[1]), kLongPoll);
      if (!status) return phone_reply_error(res, 404, ""), true;
      phone_reply_json(res, 200, json{{"status", offer_status_word(*status)}});
    } else {
      phone_reply_error(res, 404, "");
    }
    return true;
  }
  if (req.method == "POST" && count == 1 && (first == "hello" || first == "offer")) return false;
  if (req.method == "PUT" && count == 3 && first == "file") {
    if (!unsigned_decimal(segments[2])) return phone_reply_error(res, 400, ""), true;
    return false;
  }
  phone_reply_error(res, 404, "");
  return true;
}

// Reads at most `limit` bytes of the body; false when reading failed.
bool read_body(const httplib::ContentReader& reader, std::size_t limit, std::string& out) {
  return reader([&](const char* data, std::size_t length) {
    out.append(data, std::min(length, limit - out.size()));
    return out.size() < limit;
  }) || out.size() >= limit;
}

void handle_hello(App& app, const httplib::ContentReader& reader, httplib::Response& res) {
  std::string body;
  read_body(reader, kHelloBodyLimit, body);  // whatever arrived is used
  json parsed;
  Device device;
  if (!parse_json(body, parsed))
    if (auto read = phone_read_device(parsed)) device = phone_clip_device(*read);
  phone_hello(app, device);
  phone_reply_json(res, 200, json{{"ok", true}});
}

void handle_offer(App& app, const httplib::ContentReader& reader, httplib::Response& res) {
  std::string body;
  if (!read_body(reader, kOfferBodyLimit, body)) return phone_reply_error(res, 400, "");
  json parsed;
  OfferBody offer;
  if (parse_json(body, parsed) || read_value(parsed, offer)) return phone_reply_error(res, 400, "");
  auto taken = phone_take_offer(app, phone_clip_device(offer.device), std::move(offer.files), std::move(offer.text));
  if (auto* refusal = std::get_if<std::string>(&taken)) return phone_reply_error(res, 413, *refusal);
  const auto& done = std::get<OfferTaken>(taken);
  phone_reply_json(res, 200, json{{"id", done.id}, {"status", done.accepted ? "accepted" : "pending"}});
}

void handle_upload(App& app, const httplib::Request& req, const httplib::ContentReader& reader,
                   const std::vector<std::string_view>& segments, httplib::Response& res) {
  std::optional<std::uint64_t> announced;
  if (req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
    announced = unsigned_decimal(req.get_header_value("Content-Length"));
  const PhoneBodyReader body = [&reader](const std::function<bool(std::string_view)>& take) {
    return reader([&take](const char* data, std::size_t length) { return take(std::string_view(data, length)); });
  };
  PhoneBodyMover mover;
  if (serving_stream)
    mover = [stream = serving_stream](int fd, std::uint64_t length) { return stream->move_body_to(fd, length); };
  const auto index = unsigned_decimal(segments[2]);
  if (auto error = phone_receive_file(app, std::string(segments[1]), *index, body, announced, mover))
    return phone_reply_error(res, 409, *error);
  phone_reply_json(res, 200, json{{"ok", true}});
}

std::vector<std::string_view> segments_of(std::string_view rest) {
  return split(rest.substr(0, rest.find('?')), '/');
}

std::string_view path_of(const httplib::Request& req) {
  const std::string_view target = req.target;
  return target.substr(0, target.find('?'));
}

}  // namespace

// ---- The server ----

// One connection the server serves, as its admission sees it.
struct PhoneHttpLink {
  int fd;
  std::string peer;     // the peer's address bytes
  bool in_head = true;  // its request line and headers have not all arrived
  bool dropped = false; // pushed out; its thread is ending
};

// cpp-httplib's server with every connection on a thread of its own (long
// polls hold theirs for 25 s), the peer gate before anything of a request is
// read, the admission of connections within the limits, and the limited
// stream.
struct PhoneHttp final : httplib::Server {
  std::atomic<int> threads{0};
  std::uint16_t port = 0;
  std::atomic<bool> listened{false};       // the library owns the socket from then on
  std::atomic<bool> listener_done{false};
  std::atomic<bool> watcher_done{false};

  // Shuts down every connection's socket, so that a request in flight ends
  // its reads and writes at once; its own thread still closes it.
  void cut_links();

  // A deeper queue of waiting connections than the library's own.
  void deepen_queue() { ::listen(svr_sock_, 128); }

  // A server that was bound but never listened still holds its port.
  ~PhoneHttp() override {
    const int fd = svr_sock_.exchange(-1);
    if (!listened.load() && fd >= 0) ::close(fd);
  }

 private:
  using Link = std::list<PhoneHttpLink>::iterator;

  bool process_and_close_socket(int fd) override;
  bool admit(int fd, std::string peer, Link& out);
  void head_arrived(Link link);
  void leave(Link link);

  std::mutex links_mutex_;
  std::list<PhoneHttpLink> links_;  // in the order they were admitted
};

namespace {

thread_local bool refusing_connection = false;

// One detached thread per connection, with a small stack; over the limit the
// connection is closed on the listener's thread.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::weak_ptr<PhoneHttp> server) : server_(std::move(server)) {}

  void enqueue(std::function<void()> fn) override {
    std::shared_ptr<PhoneHttp> keep = server_.lock();
    if (!keep || keep->threads.load() >= kPhoneThreadLimit || !start(fn, keep)) {
      refusing_connection = true;
      fn();
      refusing_connection = false;
    }
  }
  void shutdown() override {}

 private:
  struct Job {
    std::function<void()> fn;
    std::shared_ptr<PhoneHttp> server;
  };

  static void* run(void* data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    job->fn();
    job->server->threads.fetch_sub(1);
    return nullptr;
  }

  // The job is moved into the thread only when the thread starts.
  static bool start(std::function<void()>& fn, const std::shared_ptr<PhoneHttp>& server) {
    auto job = std::make_unique<Job>(Job{std::move(fn), server});
    server->threads.fetch_add(1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, run, job.get()) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
      job.release();
      return true;
    }
    server->threads.fetch_sub(1);
    fn = std::move(job->fn);
    return false;
  }

  std::weak_ptr<PhoneHttp> server_;
};

// The peer's address as bytes, an IPv4-mapped IPv6 address as its IPv4 one,
// so that one peer is one key however it connects.
std::string peer_address_key(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    return std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
  const auto* bytes = reinterpret_cast<const char*>(in6.sin6_addr.s6_addr);
  static constexpr char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
  if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) return std::string(bytes + 12, 4);
  return std::string(bytes, 16);
}

}  // namespace

// Admits a connection of `peer` within the limits; false when it must be
// closed unserved. A connection pushed out is shut down here, under the lock,
// and its own thread closes it only after leaving the list, so the descriptor
// shut down is always the one admitted.
bool PhoneHttp::admit(int fd, std::string peer, Link& out) {
  std::lock_guard hold(links_mutex_);
  int total = 0, mine = 0;
  for (const PhoneHttpLink& link : links_)
    if (!link.dropped) {
      ++total;
      if (link.peer == peer) ++mine;
    }
  // The oldest connection still waiting for its head is the slowest of them.
  const auto push_out = [&](bool same_peer) {
    for (PhoneHttpLink& link : links_)
      if (!link.dropped && link.in_head && (!same_peer || link.peer == peer)) {
        link.dropped = true;
        ::shutdown(link.fd, SHUT_RDWR);
        return true;
      }
    return false;
  };
  if (mine >= kPhonePeerConnectionLimit) {
    if (!push_out(true)) return false;
  } else if (total >= kPhoneConnectionLimit) {
    if (!push_out(false)) return false;
  }
  out = links_.insert(links_.end(), PhoneHttpLink{fd, std::move(peer)});
  return true;
}

void PhoneHttp::head_arrived(Link link) {
  std::lock_guard hold(links_mutex_);
  link->in_head = false;
}

void PhoneHttp::leave(Link link) {
  std::lock_guard hold(links_mutex_);
  links_.erase(link);
}

bool PhoneHttp::process_and_close_socket(int fd) {
  if (!refusing_connection) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const bool known = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    Link link;
    if (!known || !phone_peer_is_local(reinterpret_cast<sockaddr*>(&peer), length)) {
      refuse_peer(fd);
    } else if (admit(fd, peer_address_key(peer), link)) {
      // One request per connection: a refused or cut-short body never leaves
      // bytes behind that could be read as a next request.
      LimitedStream stream(fd);
      bool closed = false;
      serving_stream = &stream;
      process_request(stream, true, closed, [this, &stream, link](httplib::Request&) {
        stream.head_done();
        head_arrived(link);
      });
      serving_stream = nullptr;
      leave(link);
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  return true;
}

std::shared_ptr<PhoneHttp> phone_bind(std::uint16_t port) {
  auto http = std::make_shared<PhoneHttp>();
  // SO_REUSEADDR alone: with SO_REUSEPORT a second program could share the port.
  http->set_socket_options([](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  std::weak_ptr<PhoneHttp> weak = http;
  http->new_task_queue = [weak] { return new ConnectionThreads(weak); };
  if (port == 0) {
    const int bound = http->bind_to_any_port("0.0.0.0");
    if (bound <= 0) return nullptr;
    http->port = static_cast<std::uint16_t>(bound);
  } else {
    if (!http->bind_to_port("0.0.0.0", port)) return nullptr;
    http->port = port;
  }
  return http;
}

std::uint16_t phone_bound_port(const PhoneHttp& http) { return http.port; }

void phone_spawn_server(App& app, std::shared_ptr<PhoneHttp> http, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<std::atomic<std::uint64_t>> last_request, std::shared_ptr<PhoneCode> code) {
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });  // a phone may go away mid-write
  http->deepen_queue();
  const Shares shares{&app, stop, last_request, code};

  http->set_pre_routing_handler([shares](const httplib::Request& req, httplib::Response& res) {
    if (!body_length_is_plain(req)) {
      phone_reply_error(res, 400, "");
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto rest = under_code(path_of(req), *shares.code);
    if (!rest) {
      phone_reply_error(res, 404, "");
      return httplib::Server::HandlerResponse::Handled;
    }
    shares.last_request->store(phone_now_ms());
    const auto segments = segments_of(*rest);
    return route_without_body(shares, req, res, segments) ? httplib::Server::HandlerResponse::Handled
                                                          : httplib::Server::HandlerResponse::Unhandled;
  });
  const auto with_body = [shares](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    const auto rest = under_code(path_of(req), *shares.code);
    if (!rest) return phone_reply_error(res, 404, "");  // the code changed since the gate
    const auto segments = segments_of(*rest);
    if (req.method == "PUT") return handle_upload(*shares.app, req, reader, segments, res);
    if (segments[0] == "hello") return handle_hello(*shares.app, reader, res);
    handle_offer(*shares.app, reader, res);
  };
  http->Post(".*", with_body);
  http->Put(".*", with_body);

  std::thread([http, stop] {
    http->listened.store(true);
    if (!stop->load()) http->listen_after_bind();
    http->listener_done.store(true);
  }).detach();
  std::thread([shares, http] {
    for (std::uint32_t tick = 0; !shares.stop->load();) {
      const auto idle = static_cast<std::int64_t>(phone_now_ms() - shares.last_request->load());
      if (idle > kPhoneIdleStopMs) {
        phone_close_server(*shares.app);
        break;
      }
      if (++tick % 5 == 0) phone_refresh_address(*shares.app);
      for (int i = 0; i < 10 && !shares.stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // stop() only reaches a listener that has begun; until then it is asked again.
    while (!http->listener_done.load()) {
      http->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    http->watcher_done.store(true);
  }).detach();
}

void PhoneHttp::cut_links() {
  std::lock_guard hold(links_mutex_);
  for (const PhoneHttpLink& link : links_) ::shutdown(link.fd, SHUT_RDWR);
}

bool phone_end_server(PhoneHttp& http, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A connection admitted after a cut is cut on the next round.
    http.cut_links();
    if (http.listener_done.load() && http.watcher_done.load() && http.threads.load() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void phone_set_page_texts(std::optional<PhonePageTexts> texts) {
  std::lock_guard hold(page_mutex);
  page_texts = std::move(texts);
}

void phone_use_page_assets(const AssetTable& table) {
  const auto text = [&table](std::string_view path) -> std::optional<std::string> {
    const Asset* asset = find_asset(table, path);
    return asset ? decompress_asset(*asset) : std::nullopt;
  };
  auto html = text("/phone/index.html"), script = text("/phone/app.js"), style = text("/phone/app.css");
  if (html && script && style) phone_set_page_texts(PhonePageTexts{std::move(*html), std::move(*script), std::move(*style)});
}

std::string phone_page_html(App& app, std::string_view page) {
  CurrentPet pet;
  std::string name = current_pet_id(app, pet) ? host_message("app.name") : pet.display_name;
  json messages = json::object();
  for (auto& [key, text] : locale_messages_with_prefix("phone.page.")) messages[key] = text;
  const json config = {{"t", std::move(messages)},
                       {"pet", std::move(name)},
                       {"lang", locale_current_id()},
                       {"dateLocale", locale_current_date_locale()},
                       {"hour12", locale_hour12()}};
  std::string text = config.dump(-1, ' ', false, json::error_handler_t::replace);
  for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3) text.replace(at, 2, "<\\/");
  std::string out(page);
  for (std::size_t at = 0; (at = out.find("__CONFIG__", at)) != std::string::npos; at += text.size())
    out.replace(at, 10, text);
  const std::string lang = locale_current_html_lang();
  for (std::size_t at = 0; (at = out.find("__LANG__", at)) != std::string::npos; at += lang.size())
    out.replace(at, 8, lang);
  return out;
}

}  // namespace tovel

extern "C" [[gnu::visibility("default"), gnu::used]] const tovel::PhoneHttpFunctions* tovel_phone_http_functions() {
  static const tovel::PhoneHttpFunctions functions{&tovel::phone_bind, &tovel::phone_bound_port,
                                                   &tovel::phone_spawn_server, &tovel::phone_end_server,
                                                   &tovel::phone_use_page_assets};
  return &functions;
}
