// ruvareriv-izazo: the assistant's side-car. The host starts it and speaks
// JSON-RPC 2.0 with it over the standard streams, one message per line.

#include "app/methods.hpp"
#include "mcp/session.hpp"
#include "model/protocol.hpp"
#include "rpc/server.hpp"
#include "rpc/test_mode.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char* kVersion = "0.1.0";

void print_usage(std::ostream& out) {
  out << "Usage: ruvareriv-izazo [--help | --version]\n"
         "\n"
         "The assistant side-car of Tovel. The host starts it and speaks JSON-RPC 2.0\n"
         "with it over standard input and output, one message per line; it ends when\n"
         "its standard input ends. Diagnostics go to standard error.\n"
         "\n"
         "Served: initialize, configure, ping, cancel, and through the configured model\n"
         "and search services chat, translate, preview, visionInfo, answer_question,\n"
         "review, test, test_tools, models and search_test; through the speech service\n"
         "that each request names speak, speech_stop and voice_catalog; disconnect_mcp\n"
         "closes the session with a tool server.\n"
         "\n"
         "RUVARERIV_TEST_MODE, when set to a JSON object, scripts the behaviour that the\n"
         "host's supervisor tests need, shortens the time a model may send nothing\n"
         "but keep-alives, and adds the methods echo, sleep, flood, exit and env.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string_view arg = argv[1];
    if (arg == "--help" && argc == 2) {
      print_usage(std::cout);
      return 0;
    }
    if (arg == "--version" && argc == 2) {
      std::cout << "ruvareriv-izazo " << kVersion << "\n";
      return 0;
    }
    print_usage(std::cerr);
    return 2;
  }

  // Standard output carries protocol lines only: keep the real one private
  // and point descriptor 1 at standard error, so that nothing a library
  // prints can break the stream.
  int protocol_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_out < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("ruvareriv-izazo: standard output");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);

  sidecar::TestMode mode;
  if (const char* raw = std::getenv("RUVARERIV_TEST_MODE"); raw && *raw) {
    std::string error;
    auto parsed = sidecar::parse_test_mode(raw, error);
    if (!parsed) {
      std::cerr << "ruvareriv-izazo: bad RUVARERIV_TEST_MODE: " << error << std::endl;
      return 2;
    }
    mode = std::move(*parsed);
    if (mode.quiet_limit_ms) sidecar::model::set_quiet_limit(std::chrono::milliseconds(*mode.quiet_limit_ms));
    for (const std::string& line : mode.stderr_lines) std::cerr << line << '\n';
    std::cerr.flush();
  }

  sidecar::Server server(STDIN_FILENO, protocol_out, std::move(mode));
  sidecar::register_methods(server);
  const int status = server.run();
  // The tool programs we started end with us.
  sidecar::mcp::disconnect_all();
  return status;
}
