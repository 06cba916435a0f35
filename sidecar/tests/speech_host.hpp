// The host's side of speech in the side-car tests: sends a request and
// takes in what comes back (the answers, the "speech.audio" parts with
// their samples, the "speech.stop"s), with every line kept so that a test
// can look for a key that must never show.
#pragma once

#include "harness.hpp"

#include <functional>
#include <map>

namespace speech_host {

using nlohmann::json;
using namespace std::chrono_literals;

// The speech key of the tests: it must never show in an answer, a
// notification or the log.
constexpr const char* kKey = "sk-voice-SECRET-42";

struct Heard {
  std::map<int, json> answers;     // by request id
  std::vector<json> parts;         // "speech.audio" params, in order
  std::string samples;             // the parts' samples, in order
  int stops = 0;                   // "speech.stop" notifications
  std::vector<std::string> lines;  // everything, as written
  std::size_t stop_line = 0;       // index in `lines` of the last "speech.stop"

  bool answered(int id) const { return answers.count(id) > 0; }
  // The error message of an answer, or "" for a success.
  std::string error_of(int id) const;
  bool mentions(const std::string& text) const;
};

// Reads from the side-car until `done` holds or `timeout` passes, answering
// its host requests with null; false on the time-out.
bool listen(harness::SidecarProcess& sidecar, Heard& heard, const std::function<bool(const Heard&)>& done,
            std::chrono::milliseconds timeout = 10s);

// A speak block for `provider` at `base_url`, with `extra` fields.
json speak_block(const std::string& provider, const std::string& base_url, const std::string& key,
                 const json& extra = json::object());

// Sends "speak" and waits for its answer and the "speech.stop" that ends
// the speech.
Heard speak(harness::SidecarProcess& sidecar, const std::string& text, const json& block,
            std::chrono::milliseconds timeout = 10s);

// `count` distinct 16-bit samples starting from `seed`.
std::string samples(int count, int seed);

// The bytes of a file, such as a sound under SIDECAR_TEST_DATA; empty when
// it cannot be read.
std::string read_file(const std::string& path);

}  // namespace speech_host
