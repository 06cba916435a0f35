// The running server against real connections: curl for what a phone's
// browser does, raw sockets for clients that misbehave.
#include "phone/http.hpp"
#include "phone/offers.hpp"
#include "phone/outbox.hpp"
#include "phone/rules.hpp"
#include "phone/server.hpp"
#include "phone/phone_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <variant>

namespace tovel::phone_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  int status = 0;
  std::string headers;
  std::string body;
};

// A connection to the server from the loopback address `source`, so that
// one test can play several peers.
int connect_to(std::uint16_t port, const char* source = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  EXPECT_EQ(::inet_pton(AF_INET, source, &from.sin_addr), 1) << source;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The answer on a raw connection, read until the server closes it; status 0
// when none came within `wait`.
Answer answer_on(int fd, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string bytes;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  Answer answer;
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/1.1 ") || blank == std::string::npos) return answer;
  answer.status = std::atoi(bytes.c_str() + 9);
  answer.headers = bytes.substr(0, blank);
  answer.body = bytes.substr(blank + 4);
  return answer;
}

// How many of `fds` the server has closed, waiting until at least `least`
// are or `wait` is over.
std::size_t closed_count(const std::vector<int>& fds, std::size_t least, std::chrono::milliseconds wait) {
  std::vector<bool> closed(fds.size(), false);
  std::size_t count = 0;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (count < least && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      char sink[256];
      if (closed[i] || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT) <= 0) {
        closed[i] = true;
        ++count;
      }
    }
  }
  return count;
}

// True when the server closed the connection within `wait`.
bool closed_within(int fd, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  char sink[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) return true;
  }
  return false;
}

class PhoneServerTest : public PhoneFixture {
 protected:
  void SetUp() override {
    PhoneFixture::SetUp();
    phone_set_page_texts(PhonePageTexts{"<html lang=\"__LANG__\"><script id=\"config\">__CONFIG__</script></html>",
                                        "console.log(1)", "body{}"});
  }
  void TearDown() override {
    phone_close_server(*app_);
    phone_set_page_texts(std::nullopt);
    PhoneFixture::TearDown();
  }

  json start() {
    json status;
    EXPECT_EQ(phone_open_server(*app_, status), std::nullopt);
    return status;
  }
  std::uint16_t port() {
    std::lock_guard hold(phone().server_mutex);
    return phone().server->port;
  }
  std::string base() { return "http://127.0.0.1:" + std::to_string(port()) + "/t/" + stored().code + "/"; }

  // Runs curl with `args` while this thread serves the main thread's work.
  Answer curl(const std::string& args) {
    const fs::path head = dir_.path() / "head.txt", body = dir_.path() / "body.bin";
    const std::string command = "curl -s -m 30 -D '" + head.string() + "' -o '" + body.string() +
                                "' -w '%{http_code}' " + args;
    return off_main([&] {
      Answer answer;
      FILE* pipe = ::popen(command.c_str(), "r");
      char code[16] = {};
      if (pipe && std::fgets(code, sizeof code, pipe)) answer.status = std::atoi(code);
      if (pipe) ::pclose(pipe);
      answer.headers = fixtures::read(head);
      answer.body = fixtures::read(body);
      return answer;
    });
  }
};

TEST_F(PhoneServerTest, StartsOnTheFirstFreePortWithAStoredCodeAndStops) {
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kPhoneFirstPort);
  const bool blocked = ::bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(blocker, 1) == 0;

  const json first = start();
  EXPECT_EQ(first["running"], true);
  EXPECT_EQ(first["firstTime"], true);
  // Tests running beside this one may hold the next ports too.
  if (blocked) {
    EXPECT_GT(port(), kPhoneFirstPort);
    EXPECT_LT(port(), kPhoneFirstPort + kPhonePorts);
  }
  const std::string code = stored().code;
  EXPECT_EQ(code.size(), 24u);
  EXPECT_EQ((*bubble_intent(*app_))["mode"], "phone");
  EXPECT_EQ(start()["firstTime"], false);  // already running: the same server again

  phone_close_server(*app_);
  EXPECT_EQ(sent("*", "phone-changed").back(), json({{"running", false}}));
  EXPECT_EQ(start()["firstTime"], false);
  EXPECT_EQ(stored().code, code);
  ::close(blocker);
}

TEST_F(PhoneServerTest, StopsByItselfAfterTenIdleMinutesCountedFromTheLastRequestUnderTheCode) {
  start();
  const std::string url = base();
  std::shared_ptr<std::atomic<std::uint64_t>> last;
  {
    std::lock_guard hold(phone().server_mutex);
    last = phone().server->last_request;
  }
  const auto running = [&] {
    std::lock_guard hold(phone().server_mutex);
    return phone().server.has_value();
  };
  // Waits up to `wait` for the watch thread to stop the server, serving the
  // main thread's work meanwhile.
  const auto stopped_within = [&](std::chrono::milliseconds wait) {
    return off_main([&] {
      const auto end = std::chrono::steady_clock::now() + wait;
      while (std::chrono::steady_clock::now() < end) {
        if (!running()) return true;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    });
  };

  // Short of the limit (with room for a slow curl): a request that fails the
  // gate leaves the clock as it was, one under the code starts it again.
  last->store(phone_now_ms() - kPhoneIdleStopMs + 20000);
  const std::uint64_t before = last->load();
  EXPECT_EQ(curl("'http://127.0.0.1:" + std::to_string(port()) + "/t/wrong/'").status, 404);
  EXPECT_EQ(last->load(), before);
  EXPECT_EQ(curl("'" + url + "nothing'").status, 404);
  EXPECT_GT(last->load(), before + kPhoneIdleStopMs / 2);
  EXPECT_TRUE(running());

  last->store(phone_now_ms() - kPhoneIdleStopMs - 1);
  EXPECT_TRUE(stopped_within(3000ms));
  // The pages are told right after the server is dropped, from the same thread.
  const bool told = off_main([&] {
    const auto end = std::chrono::steady_clock::now() + 3000ms;
    while (std::chrono::steady_clock::now() < end) {
      const auto events = sent("*", "phone-changed");
      if (!events.empty() && events.back() == json({{"running", false}})) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  });
  EXPECT_TRUE(told) << json(sent("*", "phone-changed")).dump();
}

TEST_F(PhoneServerTest, ThePermissionSwitchKeepsTheServerOff) {
  ordered_json ignored;
  ASSERT_EQ(store_permission(*app_, "localNetwork", false, ignored), std::nullopt);
  EXPECT_EQ(start(), json({{"running", false}, {"permissionOff", true}}));
  EXPECT_FALSE(phone().server);
}

TEST_F(PhoneServerTest, TheQrCodeIsAnSvgInTheTextColour) {
  const std::string svg = phone_qr_svg("http://192.168.1.5:53318/t/0123456789abcdef01234567/");
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""));
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"currentColor\" d=\"M"), std::string::npos);
  const int width = std::stoi(svg.substr(svg.find("width=\"") + 7));
  EXPECT_GE(width, 180);
}

TEST_F(PhoneServerTest, OnlyPathsUnderTheCurrentCodeAreServed) {
  start();
  const std::string url = base();
  const Answer page = curl("'" + url + "'");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.body.find("\"lang\":\"en\""), std::string::npos);
  EXPECT_NE(page.body.find("\"pet\":\"Mochi\""), std::string::npos);
  EXPECT_NE(page.body.find("\"phone.page.send\":\"Send\""), std::string::npos);
  EXPECT_NE(page.headers.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_NE(page.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_EQ(curl("'" + url + "index.html'").status, 200);

  std::string upper = stored().code;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  for (const std::string& wrong : {url.substr(0, url.size() - 1), url + "nothing", "http://127.0.0.1:" +
                                   std::to_string(port()) + "/t/" + upper + "/"}) {
    const Answer answer = curl("'" + wrong + "'");
    EXPECT_EQ(answer.status, 404) << wrong;
    EXPECT_EQ(answer.body, R"({"error":""})") << wrong;
  }
  EXPECT_EQ(curl("-I '" + url + "'").status, 404);
  EXPECT_EQ(curl("-X OPTIONS '" + url + "'").status, 404);
  EXPECT_EQ(curl("-X PUT --data x '" + url + "file/abc/x'").status, 400);
  EXPECT_EQ(curl("-X PUT --data x '" + url + "file/abc'").status, 404);
  EXPECT_EQ(curl("'" + url + "offer/never'").status, 404);
  const Answer desk = curl("'" + url + "desk?x=1&v=abc'");
  EXPECT_EQ(desk.status, 200);
  EXPECT_EQ(desk.body, R"({"items":[],"version":0})");

  phone_new_code(*app_);
  EXPECT_EQ(curl("'" + url + "'").status, 404);
  EXPECT_EQ(curl("'" + base() + "'").status, 200);
}

TEST_F(PhoneServerTest, APhoneUploadsAfterAnAcceptedOfferAndBadBodiesAreRefused) {
  start();
  const std::string url = base();
  EXPECT_EQ(curl("--data '' '" + url + "hello'").body, R"({"ok":true})");
  const fs::path photo = dir_.path() / "photo.jpg";
  fixtures::write(photo, std::string(300000, 'p'));
  const Answer offered = curl("-H 'Content-Type: application/json' --data '{\"device\": {\"id\": \"d1\", \"name\": "
                              "\"Pixel\"}, \"files\": [{\"name\": \"../photo.jpg\", \"size\": 300000}], \"text\": \"\"}' '" +
                              url + "offer'");
  ASSERT_EQ(offered.status, 200) << offered.body;
  const json reply = json::parse(offered.body);
  EXPECT_EQ(reply["status"], "pending");
  const std::string id = reply["id"];

  EXPECT_EQ(curl("-T '" + photo.string() + "' '" + url + "file/" + id + "/0'").status, 409);
  ASSERT_EQ(phone_answer_offer(*app_, id, "accept"), std::nullopt);
  EXPECT_EQ(curl("'" + url + "offer/" + id + "'").body, R"({"status":"accepted"})");
  const Answer uploaded = curl("-T '" + photo.string() + "' '" + url + "file/" + id + "/0'");
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;
  EXPECT_EQ(fixtures::read(received() / "photo.jpg"), std::string(300000, 'p'));
  // Announced longer than offered: refused before anything is written.
  fixtures::write(dir_.path() / "longer.bin", std::string(300001, 'p'));
  EXPECT_EQ(curl("-T '" + (dir_.path() / "longer.bin").string() + "' '" + url + "file/" + id + "/0'").status, 409);
  EXPECT_FALSE(fs::exists(received() / "photo (2).jpg"));

  fixtures::write(dir_.path() / "huge.json", "{\"device\": {\"id\": \"d\", \"name\": \"n\"}, \"text\": \"" +
                                                  std::string(600000, 't') + "\"}");
  EXPECT_EQ(curl("--data-binary '@" + (dir_.path() / "huge.json").string() + "' '" + url + "offer'").status, 400);
  EXPECT_EQ(curl("--data 'not json' '" + url + "offer'").status, 400);
  const Answer empty = curl("--data '{\"device\": {\"id\": \"d\", \"name\": \"n\"}}' '" + url + "offer'");
  EXPECT_EQ(empty.status, 413);
  EXPECT_EQ(empty.body, R"({"error":"Nothing to send."})");
}

TEST_F(PhoneServerTest, TheDeskDownloadsOneFileOrAllOfThemAsOneZip) {
  const fs::path a = dir_.path() / "照片.jpg", b = dir_.path() / "notes.txt";
  fixtures::write(a, std::string(700000, 'a'));
  fixtures::write(b, "short note");
  PhoneSettings settings;
  settings.sent = {{"aaaaaaaaaaaaaaaaaaaaaaaa", a.string(), 5}, {"bbbbbbbbbbbbbbbbbbbbbbbb", b.string(), 5},
                   {"cccccccccccccccccccccccc", (dir_.path() / "gone.txt").string(), 4},
                   {"dddddddddddddddddddddddd", (dir_.path() / "pipe.txt").string(), 4}};
  fixtures::write(dir_.path() / "pipe.txt", "soon a pipe");
  {
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), settings), std::nullopt);
  }
  // The list was kept well after the files came to be.
  fs::last_write_time(phone_json(), fs::last_write_time(a) + std::chrono::hours(1));
  start();
  // A sent file that becomes a FIFO once the outbox holds it: opening it
  // must not wait for a writer.
  phone_restore_outbox(*app_);
  fs::remove(dir_.path() / "pipe.txt");
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.txt").c_str(), 0600), 0);
  const std::string url = base();
  const json desk = json::parse(curl("'" + url + "desk'").body);
  ASSERT_EQ(desk["items"].size(), 2u);
  EXPECT_EQ(desk["items"][1]["text"], "short note");

  const Answer one = curl("'" + url + "desk/aaaaaaaaaaaaaaaaaaaaaaaa'");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body.size(), 700000u);
  EXPECT_NE(one.headers.find("Content-Disposition: attachment; filename*=UTF-8''%E7%85%A7%E7%89%87.jpg"),
            std::string::npos);
  EXPECT_NE(one.headers.find("Content-Type: image/jpeg"), std::string::npos);
  EXPECT_NE(curl("'" + url + "desk/aaaaaaaaaaaaaaaaaaaaaaaa?view=1'").headers.find("Content-Disposition: inline"),
            std::string::npos);
  EXPECT_EQ(curl("'" + url + "desk/cccccccccccccccccccccccc'").status, 404);
  EXPECT_EQ(curl("-m 20 '" + url + "desk/dddddddddddddddddddddddd'").status, 404);

  const Answer all = curl("'" + url + "desk/all.zip'");
  EXPECT_EQ(all.status, 200);
  EXPECT_NE(all.headers.find("Content-Type: application/zip"), std::string::npos);
  EXPECT_NE(all.headers.find("Transfer-Encoding: chunked"), std::string::npos);
  const fs::path zip = dir_.path() / "all.zip";
  fixtures::write(zip, all.body);
  EXPECT_EQ(std::system(("unzip -tq '" + zip.string() + "' >/dev/null").c_str()), 0);
  const std::string names = "python3 -c \"import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).namelist() == "
                            "['照片.jpg', 'notes.txt']\" '" + zip.string() + "'";
  EXPECT_EQ(std::system(names.c_str()), 0);

  // The outbox above was kept before files were known by identity: it took
  // the files there at its first read, and holds to them. A link put at a
  // sent name is read by neither the desk, nor its download, nor the archive.
  fixtures::write(dir_.path() / "secret.txt", "PRIVATE KEY");
  fs::remove(b);
  fs::create_symlink(dir_.path() / "secret.txt", b);
  EXPECT_EQ(json::parse(curl("'" + url + "desk'").body)["items"].size(), 1u);
  EXPECT_EQ(curl("'" + url + "desk/bbbbbbbbbbbbbbbbbbbbbbbb'").status, 404);
  const Answer rest = curl("'" + url + "desk/all.zip'");
  EXPECT_EQ(rest.status, 200);
  EXPECT_EQ(rest.body.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(rest.body.find(std::string(1000, 'a')), std::string::npos);

  // 4095 MiB together is refused before anything is read (a sparse file
  // costs nothing to make).
  const fs::path huge = dir_.path() / "huge.bin";
  fixtures::write(huge, "");
  fs::resize_file(huge, 4095ULL << 20);
  json sent;
  phone_set_held_paths([huge](App&) { return held_now({huge.string()}); });
  ASSERT_EQ(phone_send_files(*app_, {huge.string()}, sent), std::nullopt);
  phone_set_held_paths(nullptr);
  const std::string huge_id = phone().outbox.front().id;
  EXPECT_EQ(curl("'" + url + "desk/all.zip?ids=" + huge_id + "'").status, 413);

  const Answer none = curl("'" + url + "desk/all.zip?ids='");
  EXPECT_EQ(none.status, 413);
  EXPECT_EQ(none.body, R"({"error":"These files are too big together. Download them one by one."})");
}

TEST_F(PhoneServerTest, SlowAndOversizedClientsDoNotKeepANormalRequestWaiting) {
  start();
  const std::string url = base();
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(connect_to(port(), "127.0.0.2"));
    ::send(slow.back(), "GET /t/", 7, MSG_NOSIGNAL);
  }
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(curl("'" + url + "desk'").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);

  // Endless headers end the connection once they pass the cap.
  const int flood = connect_to(port());
  std::string head = "GET /t/x/ HTTP/1.1\r\n";
  while (head.size() < 40000) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
  ::send(flood, head.data(), head.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(closed_within(flood, 5s));
  ::close(flood);

  // A head that trickles in is dropped at its deadline, long before it ends
  // (from an address of its own, so that no other connection pushes it out).
  const int trickle = connect_to(port(), "127.0.0.3");
  const auto started = std::chrono::steady_clock::now();
  bool dropped = false;
  while (!dropped && std::chrono::steady_clock::now() - started < std::chrono::seconds(kPhoneHeaderSeconds + 4)) {
    ::send(trickle, "a", 1, MSG_NOSIGNAL);
    dropped = closed_within(trickle, 500ms);
  }
  EXPECT_TRUE(dropped);
  ::close(trickle);
  for (int fd : slow) ::close(fd);
}

TEST_F(PhoneServerTest, IdleConnectionsCrowdOutOnlyTheirOwnPeerOrTheOldestIdleOnes) {
  start();
  const std::string url = base();
  struct Crowd {
    int peers;
    int each;
  };
  // 300 from one address; 300 from ten addresses, each under the peer limit
  // but together over the server's.
  for (const Crowd crowd : {Crowd{1, 300}, Crowd{10, 30}}) {
    std::vector<int> idle;
    for (int peer = 0; peer < crowd.peers; ++peer) {
      const std::string source = "127.0.1." + std::to_string(peer + 1);
      for (int i = 0; i < crowd.each; ++i) idle.push_back(connect_to(port(), source.c_str()));
    }
    // Those over the limits are pushed out as the later ones arrive: once as
    // many are closed, every one of them has reached the server.
    const int kept = crowd.peers == 1 ? kPhonePeerConnectionLimit : kPhoneConnectionLimit;
    const std::size_t over = idle.size() - static_cast<std::size_t>(kept);
    EXPECT_GE(off_main([&] { return closed_count(idle, over, 20s); }), over) << crowd.peers;

    const Answer beside = curl("'" + url + "desk'");
    EXPECT_EQ(beside.status, 200) << crowd.peers;
    EXPECT_EQ(beside.body, R"({"items":[],"version":0})");
    // The crowding peer itself still gets a request through, at the cost of
    // its own oldest idle connection.
    EXPECT_EQ(curl("--interface 127.0.1.1 '" + url + "desk'").status, 200) << crowd.peers;
    for (int fd : idle) ::close(fd);
  }
}

TEST_F(PhoneServerTest, BadBodyLengthsAreRefusedAtOnce) {
  start();
  const std::string path = "/t/" + stored().code + "/";
  for (const char* length : {"-1", "abc", "1e12", "+5", "1180591620717411303424", "18446744073709551615",
                                   "5\r\nContent-Length: 6"}) {
    for (const std::string& head : {"PUT " + path + "file/0123456789abcdef01234567/0", "POST " + path + "offer"}) {
      const int fd = connect_to(port());
      send_text(fd, head + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + length + "\r\n\r\n");
      // Well within the server's own idle cut, which would answer too.
      const Answer answer = off_main([&] { return answer_on(fd, std::chrono::seconds(kPhoneIdleSeconds / 3)); });
      EXPECT_EQ(answer.status, 400) << head << " / " << length;
      EXPECT_EQ(answer.body, R"({"error":""})") << head << " / " << length;
      ::close(fd);
    }
  }
}

TEST_F(PhoneServerTest, TwoUploadsOfOneFileAtOnceStoreOneWholeAndRefuseTheOther) {
  start();
  const std::string path = "/t/" + stored().code + "/";
  constexpr std::size_t kSize = 262144;
  auto taken = phone_take_offer(*app_, Device{"d1", "Pixel", 0}, {{"race.bin", kSize}}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<OfferTaken>(taken));
  const std::string id = std::get<OfferTaken>(taken).id;
  ASSERT_EQ(phone_answer_offer(*app_, id, "accept"), std::nullopt);
  const std::string head = "PUT " + path + "file/" + id + "/0 HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(kSize) + "\r\n\r\n";
  const auto part_files = [&] {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(received(), error))
      if (entry.path().extension() == ".part") ++count;
    return count;
  };

  // The first upload is under way once its part file exists.
  const int first = connect_to(port());
  send_text(first, head + std::string(kSize / 2, 'A'));
  const bool under_way = off_main([&] {
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms))
      if (part_files() == 1) return true;
    return false;
  });
  ASSERT_TRUE(under_way);

  const int second = connect_to(port());
  send_text(second, head);
  const Answer refused = off_main([&] { return answer_on(second); });
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"This file is already on its way."})");
  ::close(second);

  send_text(first, std::string(kSize / 2, 'A'));
  const Answer stored_answer = off_main([&] { return answer_on(first); });
  EXPECT_EQ(stored_answer.status, 200) << stored_answer.body;
  ::close(first);
  EXPECT_EQ(fixtures::read(received() / "race.bin"), std::string(kSize, 'A'));
  EXPECT_EQ(fs::status(received() / "race.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A file that arrived is done: sending it again stores nothing.
  const int again = connect_to(port());
  send_text(again, head);
  const Answer done = off_main([&] { return answer_on(again); });
  EXPECT_EQ(done.status, 409);
  EXPECT_EQ(done.body, R"({"error":"This file has already arrived."})");
  ::close(again);
  EXPECT_EQ(fixtures::read(received() / "race.bin"), std::string(kSize, 'A'));
  EXPECT_FALSE(fs::exists(received() / "race (2).bin"));
  EXPECT_EQ(part_files(), 0u);
}

TEST_F(PhoneServerTest, AnAcceptedOfferEndsWithANewCodeAndWithTheServer) {
  fixtures::write(dir_.path() / "a.txt", "aaaa");
  const auto accepted_offer = [&] {
    auto taken = phone_take_offer(*app_, Device{"d1", "Pixel", 0}, {{"a.txt", 4}, {"b.txt", 4}}, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<OfferTaken>(taken));
    const std::string id = std::get<OfferTaken>(taken).id;
    EXPECT_EQ(phone_answer_offer(*app_, id, "accept"), std::nullopt);
    return id;
  };
  const auto upload = [&](const std::string& id, int index) {
    return curl("-T '" + (dir_.path() / "a.txt").string() + "' '" + base() + "file/" + id + "/" +
                std::to_string(index) + "'");
  };
  start();
  const std::string id = accepted_offer();
  EXPECT_EQ(upload(id, 0).status, 200);

  phone_new_code(*app_);
  const Answer after_code = upload(id, 1);  // under the new code
  EXPECT_EQ(after_code.status, 409);
  EXPECT_EQ(after_code.body, json({{"error", host_message("phone.page.codeEnded")}}).dump());
  EXPECT_EQ(curl("'" + base() + "offer/" + id + "'").status, 404);
  EXPECT_EQ(phone_answer_offer(*app_, id, "accept"), "This transfer has ended.");

  const std::string next = accepted_offer();
  phone_close_server(*app_);
  start();  // the same code again
  EXPECT_EQ(upload(next, 0).status, 409);
  EXPECT_FALSE(fs::exists(received() / "b.txt"));
  EXPECT_EQ(stored().received.size(), 1u);
}

TEST_F(PhoneServerTest, QuittingEndsALongPollAndAHalfSentRequestAndWaitsForTheirThreads) {
  start();
  const std::string head = "GET /t/" + stored().code + "/desk?v=0 HTTP/1.1\r\nHost: phone\r\n\r\n";
  phone().server->last_request->store(0);
  const int poll = connect_to(port(), "127.0.0.1");
  ASSERT_EQ(::send(poll, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Routed under the code: from here its thread waits up to 25 s for a change.
  const auto routed = std::chrono::steady_clock::now();
  while (phone().server->last_request->load() == 0 && std::chrono::steady_clock::now() - routed < 10s)
    std::this_thread::sleep_for(5ms);
  ASSERT_NE(phone().server->last_request->load(), 0u);
  const int half = connect_to(port(), "127.0.0.2");
  ASSERT_GT(::send(half, "GET /t/", 7, MSG_NOSIGNAL), 0);

  EXPECT_TRUE(off_main([&] { return phone_stop_at_exit(*app_); }));
  EXPECT_TRUE(closed_within(poll, 5s));
  EXPECT_TRUE(closed_within(half, 5s));
  ::close(poll);
  ::close(half);
}

}  // namespace
}  // namespace tovel::phone_test
