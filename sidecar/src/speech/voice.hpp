// The voice a text is spoken with, as the host's speak block names it, and
// the speech services we know how to reach.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace sidecar::speech {

// Every service is asked for this rate; parts of other rates still play.
constexpr int kRate = 24000;

// One speak block (or the params of "voice_catalog"), with the service's
// defaults filled in where the user left a field empty.
struct Voice {
  std::string provider;  // "openai", "aliyun", "volcengine", "minimax" or "elevenlabs"
  std::string api_key;   // may be empty only for a voice list
  std::string voice;
  std::string base_url;  // the service's own address when the user gave none; no trailing "/"
  std::string model;     // the service's default model when the user gave none (volcengine has none)
  std::string resource_id;
  std::string app_id;
  std::string instructions;
};

// The string at a JSON pointer ("/header/event") of `value`, or "" when
// there is none there.
std::string text_at(const nlohmann::json& value, const char* pointer);

// Reads a speak block. `need_voice` is false for a voice list, which may
// name no voice. Fails with a short text for the host's log when the block
// is not an object, names an unknown service, or lacks the voice.
std::optional<Voice> voice_from(const nlohmann::json& block, bool need_voice, std::string& error);

// `url` with its scheme swapped into the web family ("https", "http") or
// the WebSocket family ("wss", "ws"); other schemes stay as they are, and
// the address check refuses them.
std::string as_http(std::string_view url);
std::string as_ws(std::string_view url);

// The scheme, host and port of `url` ("https://api.example.com:8443"), or
// "" when it does not parse.
std::string origin_of(std::string_view url);

// "" when `url` may be dialled, else "endpoint" or "insecure" (plain ws or
// http leave only for this machine), the same rules as for web services.
std::string check_ws_address(std::string_view url);

// A random version-4 UUID in its usual text form, for the ids some
// services want from the client.
std::string random_uuid();

}  // namespace sidecar::speech
