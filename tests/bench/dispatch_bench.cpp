// Times the dispatch of one synchronous command, from the call as the bridge
// hands it over to the reply: name matching among all rows, the argument
// checks and the handler call, without any bridge.
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "platform/shell_headless.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

tovel::CommandResult size_bubble(tovel::CommandCall& call) {
  return tovel::CommandResult::success(call.number("width") + call.number("height"));
}

}  // namespace

int main() {
  using namespace tovel;
  headless::reset();  // the headless shell stands in for the program's: this thread delivers the calls
  std::vector<CommandSpec> rows(command_table().begin(), command_table().end());
  for (CommandSpec& row : rows)
    if (row.name == "size_bubble") row.handler = size_bubble;
  const CommandIndex index(rows, record_readers());
  App app{AppConfig{}};

  const json body = {{"width", 320}, {"height", 96.5}};
  double sum = 0;
  auto reply = [&sum](bool, json value) { sum += value.get<double>(); };

  // The calls are made up front, so the timing leaves out what the bridge does.
  constexpr int kCalls = 200000;
  std::vector<Invocation> calls(kCalls, Invocation{"size_bubble", body, "bubble", reply});
  const auto start = std::chrono::steady_clock::now();
  for (Invocation& call : calls) invoke_dispatch_with(index, app, call);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / kCalls;
  std::printf("dispatch of size_bubble: %.0f ns per call (%d calls, checksum %.0f)\n", ns, kCalls, sum);
  return sum == kCalls * 416.5 ? 0 : 1;
}
