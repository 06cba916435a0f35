// Commands to sway over its socket, against a stand-in that reads what sway
// would read and answers as sway does, or as a broken peer would.
#include "platform/sway_ipc.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace tovel {
namespace {

std::string frame(const std::string& magic, std::uint32_t type, const std::string& payload) {
  std::string out = magic;
  const auto length = static_cast<std::uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(reinterpret_cast<const char*>(&type), sizeof type);
  return out + payload;
}

// Listens at `path`, takes one connection, reads one whole message into
// `received` and writes `reply` (closing at once when it is empty, holding
// the connection open without a word while `hold` says so).
class StandIn {
 public:
  StandIn(const std::string& path, std::string reply, bool hold = false) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and the last byte is left alone, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    // Starts only after bind and listen, so a caller may connect as soon as the constructor
    // returns; the connection waits in the queue until accept takes it.
    thread_ = std::thread([this, reply = std::move(reply), hold] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      // 6 bytes of magic + 4 of length + 4 of type; the length therefore sits at offset 6.
      char header[14];
      if (read_all(peer, header, sizeof header)) {
        std::uint32_t length = 0;
        std::memcpy(&length, header + 6, sizeof length);
        std::string payload(length, '\0');
        // Set only once the whole message is in; a message cut short leaves `received` empty.
        if (read_all(peer, payload.data(), payload.size())) received = std::string(header, sizeof header) + payload;
      }
      if (!reply.empty()) (void)!::write(peer, reply.data(), reply.size());
      // Held until the caller gave up and closed its end.
      if (hold) {
        char byte;
        (void)!::read(peer, &byte, 1);
      }
      ::close(peer);
    });
  }
  ~StandIn() {
    finish();
    ::close(listener_);
  }

  // Waits for the connection to end.
  void finish() {
    // A test may have called this already, and joining twice would throw.
    if (thread_.joinable()) thread_.join();
  }

  // Written by the thread without a lock: read it only after finish(), whose join orders the two.
  std::string received;

 private:
  // A stream may hand over a message in pieces, so this loops until `size` bytes are in; false on
  // end or error. A size of 0 succeeds without reading.
  static bool read_all(int fd, char* out, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::read(fd, out + got, size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  std::thread thread_;
};

TEST(SwayIpc, SendsTheCommandAndReadsSwaysVerdict) {
  const std::string command = "[id=4194305] move absolute position 900 300";
  struct Case {
    const char* what;
    std::string reply;
    bool hold;
    std::optional<std::string> verdict;
  };
  // Type 0 answers a command, so type 4 is refused though its payload reports success. The foreign
  // magic is also six bytes long, which leaves the other fields in place.
  const Case cases[] = {
      {"ran", frame("i3-ipc", 0, R"([{"success": true}])"), false, std::nullopt},
      {"refused, in sway's words", frame("i3-ipc", 0, R"([{"success": false, "parse_error": false, "error": "No matching node."}])"),
       false, "No matching node."},
      {"refused without words", frame("i3-ipc", 0, R"([{"success": false}])"), false, "sway refused the command"},
      {"an answer of another kind", frame("i3-ipc", 4, R"([{"success": true}])"), false, "sway's answer was not one it gives"},
      {"another program's magic", frame("x11-ip", 0, R"([{"success": true}])"), false, "sway's answer was not one it gives"},
      {"not JSON", frame("i3-ipc", 0, "success"), false, "sway's answer was not one it gives"},
      {"an empty list", frame("i3-ipc", 0, "[]"), false, "sway's answer was not one it gives"},
      {"closed before it answered", "", false, "sway closed its socket before it answered"},
      {"never answered", "", true, "sway did not answer in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir folder("tovel-sway");
    const std::string path = (folder.path() / "ipc.sock").string();
    std::optional<std::string> verdict;
    {
      // The inner block joins the thread before the next case starts and before the folder goes.
      StandIn sway(path, c.reply, c.hold);
      verdict = sway_run_command(path, command, 100);
      // The held stand-in lets go once the caller closed its end.
    }
    EXPECT_EQ(verdict, c.verdict);
  }
}

TEST(SwayIpc, FramesTheCommandAsSwayReadsIt) {
  fixtures::TempDir folder("tovel-sway");
  const std::string path = (folder.path() / "ipc.sock").string();
  const std::string command = "[id=7] move absolute position -40 12";
  StandIn sway(path, frame("i3-ipc", 0, R"([{"success": true}])"));
  EXPECT_EQ(sway_run_command(path, command), std::nullopt);
  sway.finish();
  // The command has 36 bytes, so the whole message has 14 + 36 = 50.
  EXPECT_EQ(sway.received, frame("i3-ipc", 0, command));
}

TEST(SwayIpc, SaysSoWithoutSway) {
  fixtures::TempDir folder("tovel-sway");
  EXPECT_EQ(sway_run_command("", "reload"), "no sway socket");
  // The folder exists but nothing was bound at this name, so connecting fails.
  const auto refused = sway_run_command((folder.path() / "none.sock").string(), "reload");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("sway's socket refused"), std::string::npos) << *refused;
}

}  // namespace
}  // namespace tovel
