// ElevenLabs text to speech with streamed input: a WebSocket at
// <base>/text-to-speech/<voice>/stream-input that takes text messages and
// answers with base64 sound ("pcm_24000"), ending with "isFinal". The voice
// list is GET <base>/voices over HTTP.
#include "core/json_reader.hpp"
#include "speech/bytes.hpp"
#include "speech/services.hpp"
#include "speech/ws_speech.hpp"

#include <curl/curl.h>

namespace sidecar::speech {

using nlohmann::json;
namespace {

std::string escaped(const std::string& text) {
  char* out = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  if (!out) return "";
  std::string result = out;
  curl_free(out);
  return result;
}

}  // namespace

std::string speak_elevenlabs(Utterance& utterance) {
  const Voice& voice = utterance.voice();
  if (voice.api_key.empty()) return "missingKey";
  const std::vector<std::string> secrets = {voice.api_key};

  WsDialect dialect;
  dialect.url = as_ws(voice.base_url) + "/text-to-speech/" + escaped(voice.voice) +
                "/stream-input?model_id=" + escaped(voice.model) + "&output_format=pcm_24000";
  dialect.headers = {{"xi-api-key", voice.api_key}};
  dialect.ready_at_once = true;
  // The first message opens the stream and must be a single space.
  dialect.opening = [] { return std::vector<WsMessage>{json_message({{"text", " "}})}; };
  // Each sentence is complete: have it spoken now rather than buffered.
  dialect.text = [](const std::string& sentence) { return json_message({{"text", sentence + " "}, {"flush", true}}); };
  dialect.closing = [] { return std::vector<WsMessage>{json_message({{"text", ""}})}; };
  dialect.hear = [secrets](const WsMessage& message) {
    const JsonRead read = read_json(message.data);
    if (read.too_deep) return Heard::failure("model");
    const json& answer = read.value;
    if (!answer.is_object()) return Heard::of(Heard::Kind::nothing);
    const std::string audio = text_at(answer, "/audio");
    if (!audio.empty()) {
      std::optional<std::string> pcm = base64_decode(audio);
      return pcm ? Heard::samples(std::move(*pcm)) : Heard::failure("model");
    }
    if (answer.value("isFinal", json()) == true) return Heard::of(Heard::Kind::done);
    const std::string error = text_at(answer, "/error");
    const std::string said = text_at(answer, "/message");
    if (!error.empty() || !said.empty()) return Heard::failure(stream_failure(error, said, secrets));
    return Heard::of(Heard::Kind::nothing);
  };
  return speak_over_websocket(dialect, utterance);
}

VoiceList elevenlabs_voices(const Voice& voice, CancelToken* cancel) {
  VoiceList list;
  std::optional<json> answer = fetch_voice_list(voice, as_http(voice.base_url) + "/voices",
                                                {{"xi-api-key", voice.api_key}}, "", cancel, list.error);
  if (!answer) return list;
  auto voices = answer->find("voices");
  if (voices == answer->end() || !voices->is_array()) {
    list.error = "model";
    return list;
  }
  for (const json& entry : *voices) list.add(text_at(entry, "/voice_id"), text_at(entry, "/name"));
  return list;
}

}  // namespace sidecar::speech
