#include "rpc/test_mode.hpp"

#include "core/framing.hpp"

#include <map>

namespace sidecar {

using nlohmann::json;

namespace {

bool read_count(const json& value, std::uint64_t& out) {
  if (!value.is_number_integer()) return false;
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return false;
  out = value.get<std::uint64_t>();
  return true;
}

bool read_strings(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const json& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

bool read_host_requests(const json& value, std::vector<ScriptedHostRequest>& out, std::string& error) {
  if (!value.is_array()) {
    error = "hostRequests must be an array";
    return false;
  }
  for (const json& item : value) {
    if (!item.is_object() || !item.contains("id") || !item.contains("method") || !item["method"].is_string()) {
      error = "each of hostRequests needs an id and a method string";
      return false;
    }
    for (const auto& [key, member] : item.items()) {
      if (key != "id" && key != "method" && key != "params") {
        error = "unknown member of a host request: " + key;
        return false;
      }
    }
    out.push_back({item["id"], item["method"].get<std::string>(), item.value("params", json())});
  }
  return true;
}

const std::map<std::string, bool TestMode::*> kFlags = {
    {"neverReady", &TestMode::never_ready},
    {"readyFalse", &TestMode::ready_false},
    {"badLines", &TestMode::bad_lines},
    {"badChatAnswers", &TestMode::bad_chat_answers},
};

const std::map<std::string, std::optional<std::uint64_t> TestMode::*> kAfterCounts = {
    {"crashAfter", &TestMode::crash_after},
    {"closeStdoutAfter", &TestMode::close_stdout_after},
    {"nonUtf8After", &TestMode::non_utf8_after},
};

}  // namespace

std::optional<TestMode> parse_test_mode(std::string_view text, std::string& error) {
  std::optional<json> parsed = parse_line(text);
  if (!parsed || !parsed->is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  TestMode mode;
  mode.active = true;
  for (const auto& [key, value] : parsed->items()) {
    bool ok = true;
    std::uint64_t count = 0;
    if (key == "readyDelayMs") {
      ok = read_count(value, mode.ready_delay_ms);
    } else if (auto flag = kFlags.find(key); flag != kFlags.end()) {
      ok = value.is_boolean();
      if (ok) mode.*(flag->second) = value.get<bool>();
    } else if (auto after = kAfterCounts.find(key); after != kAfterCounts.end()) {
      ok = read_count(value, count);
      if (ok) mode.*(after->second) = count;
    } else if (key == "quietLimitMs") {
      ok = read_count(value, count);
      if (ok) mode.quiet_limit_ms = count;
    } else if (key == "hugeLineBytes") {
      ok = read_count(value, mode.huge_line_bytes);
    } else if (key == "errorWithoutMessage") {
      std::vector<std::string> methods;
      ok = read_strings(value, methods);
      mode.error_without_message.insert(methods.begin(), methods.end());
    } else if (key == "stderr") {
      ok = read_strings(value, mode.stderr_lines);
    } else if (key == "hostRequests") {
      if (!read_host_requests(value, mode.host_requests, error)) return std::nullopt;
    } else {
      error = "unknown member " + key;
      return std::nullopt;
    }
    if (!ok) {
      error = "wrong type for " + key;
      return std::nullopt;
    }
  }
  return mode;
}

}  // namespace sidecar
