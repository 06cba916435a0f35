// The scripted behaviour that RUVARERIV_TEST_MODE asks for, so that the host's
// supervisor can be tested against this very program.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar {

struct ScriptedHostRequest {
  nlohmann::json id;
  std::string method;
  nlohmann::json params;
};

struct TestMode {
  bool active = false;
  std::uint64_t ready_delay_ms = 0;
  bool never_ready = false;
  bool ready_false = false;
  // Counts of answered requests, the `initialize` answer not counted.
  std::optional<std::uint64_t> crash_after;
  std::optional<std::uint64_t> close_stdout_after;
  std::optional<std::uint64_t> non_utf8_after;
  bool bad_lines = false;
  std::uint64_t huge_line_bytes = 0;
  // A "chat" whose text is "huge" (a 20 MB answer), "deep" (nested 300 000
  // levels), "deepWithoutId" (the same without its id) or "wrongTypes"
  // (members of the wrong types) gets that answer instead of being served.
  bool bad_chat_answers = false;
  std::set<std::string> error_without_message;
  std::vector<std::string> stderr_lines;
  std::vector<ScriptedHostRequest> host_requests;
  // How long a model call may go without answer content, in place of the
  // program's minutes (see model::kQuietLimit).
  std::optional<std::uint64_t> quiet_limit_ms;
};

// Reads the variable's text (one JSON object). On a fault returns nothing and
// puts a one-line account into `error`.
std::optional<TestMode> parse_test_mode(std::string_view text, std::string& error);

}  // namespace sidecar
