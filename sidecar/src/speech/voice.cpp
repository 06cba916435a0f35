#include "speech/voice.hpp"

#include "core/http.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>

namespace sidecar::speech {

using nlohmann::json;

namespace {

struct Service {
  const char* id;
  const char* base_url;
  const char* model;
};

// The addresses and models the hub shows as hints in its empty fields: an
// empty field means exactly these.
constexpr std::array<Service, 5> kServices = {{
    {"openai", "https://api.openai.com/v1", "gpt-4o-mini-tts"},
    {"aliyun", "wss://dashscope.aliyuncs.com/api-ws/v1/inference", "cosyvoice-v3-flash"},
    {"volcengine", "wss://openspeech.bytedance.com/api/v3/tts/bidirection", ""},
    {"minimax", "wss://api.minimaxi.com/ws/v1/t2a_v2_bidi", "speech-2.8-turbo"},
    {"elevenlabs", "wss://api.elevenlabs.io/v1", "eleven_flash_v2_5"},
}};

std::string swap_scheme(std::string_view url, std::string_view secure, std::string_view plain) {
  for (auto [from, to] : {std::pair{"https://", secure}, {"wss://", secure}, {"http://", plain}, {"ws://", plain}}) {
    std::string_view prefix(from);
    if (url.substr(0, prefix.size()) == prefix) return std::string(to) + "://" + std::string(url.substr(prefix.size()));
  }
  return std::string(url);
}

}  // namespace

std::string text_at(const json& value, const char* pointer) {
  const json::json_pointer where(pointer);
  if (!value.is_object() || !value.contains(where)) return "";
  const json& found = value[where];
  return found.is_string() ? found.get<std::string>() : std::string();
}

std::optional<Voice> voice_from(const json& block, bool need_voice, std::string& error) {
  if (!block.is_object()) {
    error = "the speak block is not an object";
    return std::nullopt;
  }
  Voice voice;
  voice.provider = text_at(block, "/provider");
  const Service* service = nullptr;
  for (const Service& row : kServices)
    if (voice.provider == row.id) service = &row;
  if (!service) {
    error = "unknown voice service \"" + voice.provider + "\"";
    return std::nullopt;
  }
  voice.api_key = text_at(block, "/apiKey");
  voice.voice = text_at(block, "/voice");
  if (need_voice && voice.voice.empty()) {
    error = "the speak block names no voice";
    return std::nullopt;
  }
  voice.base_url = text_at(block, "/baseUrl");
  if (voice.base_url.empty()) voice.base_url = service->base_url;
  while (!voice.base_url.empty() && voice.base_url.back() == '/') voice.base_url.pop_back();
  voice.model = text_at(block, "/model");
  if (voice.model.empty()) voice.model = service->model;
  voice.resource_id = text_at(block, "/resourceId");
  voice.app_id = text_at(block, "/appId");
  voice.instructions = text_at(block, "/instructions");
  return voice;
}

std::string as_http(std::string_view url) { return swap_scheme(url, "https", "http"); }
std::string as_ws(std::string_view url) { return swap_scheme(url, "wss", "ws"); }

std::string origin_of(std::string_view url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, as_http(url).c_str(), 0) != CURLUE_OK) return "";
  // Dropping the path, query and fragment leaves scheme, host and port.
  curl_url_set(parsed.get(), CURLUPART_PATH, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "";
  std::string origin = text;
  curl_free(text);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string check_ws_address(std::string_view url) {
  const bool websocket = url.substr(0, 6) == "wss://" || url.substr(0, 5) == "ws://";
  return websocket ? http::check_address(as_http(url)) : "endpoint";
}

std::string random_uuid() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char bytes[16];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(generator));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace sidecar::speech
