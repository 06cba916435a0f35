#include "speech/services.hpp"

#include "core/http.hpp"
#include "core/json_reader.hpp"
#include "speech/speaker.hpp"

#include <algorithm>
#include <cctype>

namespace sidecar::speech {

namespace {

bool mentions(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* word) { return text.find(word) != std::string::npos; });
}

}  // namespace

std::string speak_through_service(Utterance& utterance) {
  const std::string& provider = utterance.voice().provider;
  if (provider == "openai") return speak_openai(utterance);
  if (provider == "aliyun") return speak_aliyun(utterance);
  if (provider == "volcengine") return speak_volcengine(utterance);
  if (provider == "minimax") return speak_minimax(utterance);
  if (provider == "elevenlabs") return speak_elevenlabs(utterance);
  return "endpoint";
}

VoiceList list_voices(const Voice& voice, CancelToken* cancel) {
  if (voice.provider == "openai") return openai_voices(voice, cancel);
  // Neither offers a list that its speech key may read: the voice is typed
  // in from the service's console.
  if (voice.provider == "volcengine") return {};
  VoiceList missing;
  if (voice.api_key.empty()) {
    missing.error = "missingKey";
    return missing;
  }
  if (voice.provider == "aliyun") return aliyun_voices(voice, cancel);
  if (voice.provider == "minimax") return minimax_voices(voice, cancel);
  if (voice.provider == "elevenlabs") return elevenlabs_voices(voice, cancel);
  missing.error = "endpoint";
  return missing;
}

std::optional<nlohmann::json> fetch_voice_list(const Voice& voice, std::string url, http::Headers headers,
                                               std::string body, CancelToken* cancel, std::string& error) {
  http::Request request;
  request.method = body.empty() ? "GET" : "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  request.cancel = cancel;
  request.secrets = {voice.api_key};
  // The host waits 70 seconds for the whole one-shot run.
  request.total_timeout = std::chrono::seconds(30);
  http::Response response = http::perform(std::move(request));
  if (!response.ok()) {
    error = response.error;
    return std::nullopt;
  }
  nlohmann::json answer = read_json(response.body).value;
  if (!answer.is_object()) {
    error = "model";
    return std::nullopt;
  }
  return answer;
}

std::string stream_failure(std::string_view code, std::string_view message, const std::vector<std::string>& secrets) {
  std::string text = std::string(code) + " " + std::string(message);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (mentions(text, {"auth", "api key", "apikey", "api_key", "access key", "accesskey", "invalid key", "access denied",
                      "accessdenied", "signature", "credential"}))
    return "auth";
  // Before the money words: a rate quota is about speed, not balance.
  if (mentions(text, {"throttl", "rate limit", "ratelimit", "too many", "concurren", "busy"})) return "busy";
  if (mentions(text, {"quota", "balance", "arrear", "insufficient", "billing", "credit"})) return "balance";
  if (mentions(text, {"internal", "server error", "unavailable"})) return "server";
  if (!message.empty()) return http::short_message(std::string(message), secrets);
  return code.empty() ? "server" : http::short_message(std::string(code), secrets);
}

}  // namespace sidecar::speech
