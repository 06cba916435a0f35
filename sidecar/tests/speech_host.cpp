/*
 * Plays the host in the speech tests: it writes requests to the side-car and sorts each line that
 * comes back into a Heard. listen does the reading, and speak builds on it by sending one request
 * and waiting for its end. Since listen appends to the Heard it is given, one record can span
 * several requests, and counts such as stops and parts go on from call to call.
 */
#include "speech_host.hpp"

#include "speech/bytes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace speech_host {

// An id without an answer gives "" just as a success does, so check answered(id) too where the
// difference matters.
std::string Heard::error_of(int id) const {
  auto found = answers.find(id);
  if (found == answers.end() || !found->second.contains("error")) return "";
  return found->second["error"].value("message", std::string("(no message)"));
}

bool Heard::mentions(const std::string& text) const {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

bool listen(harness::SidecarProcess& sidecar, Heard& heard, const std::function<bool(const Heard&)>& done,
            std::chrono::milliseconds timeout) {
  // One deadline for the whole call: a steady flow of lines does not extend it, as each read gets
  // just the time left.
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Tested before each read, so a condition that already holds returns without taking a line.
  while (!done(heard)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::optional<std::string> line = sidecar.out().next(left);
    if (!line) return false;
    heard.lines.push_back(*line);
    // With exceptions off, a line that is not JSON gives a discarded value, which is skipped below
    // but stays in `lines`.
    const json message = json::parse(*line, nullptr, false);
    if (!message.is_object()) continue;
    const std::string method = message.value("method", std::string());
    if (method == "speech.audio") {
      const json& params = message["params"];
      heard.parts.push_back(params);
      std::optional<std::string> bytes = sidecar::speech::base64_decode(params.value("audio", std::string()));
      EXPECT_TRUE(bytes) << "a part's audio is not base64";
      if (bytes) heard.samples += *bytes;
    } else if (method == "speech.stop") {
      ++heard.stops;
      heard.stop_line = heard.lines.size() - 1;
    } else if (!method.empty() && message.contains("id")) {
      // The side-car's own requests (the chat's usage and clock) get null.
      sidecar.send({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", nullptr}});
    } else if (method.empty() && message.contains("id") && message["id"].is_number_integer()) {
      heard.answers[message["id"].get<int>()] = message;
    }
  }
  return true;
}

json speak_block(const std::string& provider, const std::string& base_url, const std::string& key,
                 const json& extra) {
  json block = {{"provider", provider}, {"apiKey", key}, {"voice", "v-test"}, {"baseUrl", base_url}};
  // Fields in `extra` replace those above, so a test can give its own voice in place of "v-test".
  block.update(extra);
  return block;
}

Heard speak(harness::SidecarProcess& sidecar, const std::string& text, const json& block,
            std::chrono::milliseconds timeout) {
  Heard heard;
  sidecar.send(harness::request(1, "speak", {{"text", text}, {"speak", block}}));
  // An error answer ends the wait without a stop. The result of listen is dropped, so after a
  // time-out the caller gets what was heard so far.
  listen(
      sidecar, heard,
      [](const Heard& got) { return got.answered(1) && (got.stops > 0 || !got.error_of(1).empty()); }, timeout);
  return heard;
}

std::string samples(int count, int seed) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    // Cut to 16 bits and written low byte first: seed 1 starts with 7919, 0x1EEF, as the bytes EF
    // 1E. Different seeds start at different values, so swapped chunks show up.
    const auto value = static_cast<std::uint16_t>(seed * 7919 + i * 13);
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace speech_host
