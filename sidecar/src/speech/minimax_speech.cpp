// MiniMax streaming text to speech over a WebSocket at <base>: JSON
// events in both directions (task_start, task_continue per sentence,
// task_finish), the sound as hex text inside them. The voice list is the
// get_voice call of the same host over HTTP.
#include "core/json_reader.hpp"
#include "speech/bytes.hpp"
#include "speech/services.hpp"
#include "speech/ws_speech.hpp"

namespace sidecar::speech {

using nlohmann::json;
namespace {

// "" when the answer's base_resp says success, else the failure word. The
// service's status codes tell more than its messages.
std::string base_failure(const json& answer, const std::vector<std::string>& secrets) {
  auto base = answer.find("base_resp");
  if (base == answer.end() || !base->is_object()) return "";
  const long code = base->value("status_code", 0L);
  if (code == 0) return "";
  switch (code) {
    case 1004:
    case 2049:
      return "auth";
    case 1008:
      return "balance";
    case 1002:
    case 1039:
      return "busy";
    case 1000:
    case 1001:
    case 1013:
    case 1024:
      return "server";
    default:
      return stream_failure(std::to_string(code), text_at(*base, "/status_msg"), secrets);
  }
}

}  // namespace

std::string speak_minimax(Utterance& utterance) {
  const Voice& voice = utterance.voice();
  if (voice.api_key.empty()) return "missingKey";
  const std::vector<std::string> secrets = {voice.api_key};

  WsDialect dialect;
  dialect.url = as_ws(voice.base_url);
  dialect.headers = {{"Authorization", "Bearer " + voice.api_key}};
  dialect.opening = [] { return std::vector<WsMessage>{}; };  // the service speaks first
  dialect.text = [](const std::string& sentence) { return json_message({{"event", "task_continue"}, {"text", sentence}}); };
  dialect.closing = [] { return std::vector<WsMessage>{json_message({{"event", "task_finish"}})}; };
  dialect.hear = [voice, secrets](const WsMessage& message) {
    const JsonRead read = read_json(message.data);
    if (read.too_deep) return Heard::failure("model");
    const json& answer = read.value;
    if (!answer.is_object()) return Heard::of(Heard::Kind::nothing);
    if (std::string failure = base_failure(answer, secrets); !failure.empty()) return Heard::failure(failure);
    const std::string event = text_at(answer, "/event");
    if (event == "connected_success") {
      Heard heard = Heard::of(Heard::Kind::nothing);
      heard.reply.push_back(json_message({{"event", "task_start"},
                                     {"model", voice.model},
                                     {"voice_setting", {{"voice_id", voice.voice}, {"speed", 1}, {"vol", 1}, {"pitch", 0}}},
                                     {"audio_setting", {{"sample_rate", kRate}, {"format", "pcm"}, {"channel", 1}}}}));
      return heard;
    }
    if (event == "task_started") return Heard::of(Heard::Kind::ready);
    if (event == "task_finished") return Heard::of(Heard::Kind::done);
    if (event == "task_failed") return Heard::failure("server");
    const std::string hex = text_at(answer, "/data/audio");
    if (hex.empty()) return Heard::of(Heard::Kind::nothing);
    std::optional<std::string> pcm = hex_decode(hex);
    return pcm ? Heard::samples(std::move(*pcm)) : Heard::failure("model");
  };
  return speak_over_websocket(dialect, utterance);
}

VoiceList minimax_voices(const Voice& voice, CancelToken* cancel) {
  VoiceList list;
  std::optional<json> answer = fetch_voice_list(voice, origin_of(voice.base_url) + "/v1/get_voice",
                                                {{"Authorization", "Bearer " + voice.api_key}},
                                                json{{"voice_type", "all"}}.dump(), cancel, list.error);
  if (!answer) return list;
  if (std::string failure = base_failure(*answer, {voice.api_key}); !failure.empty()) {
    list.error = failure;
    return list;
  }
  for (const char* group : {"system_voice", "voice_cloning", "voice_generation"}) {
    auto entries = answer->find(group);
    if (entries == answer->end() || !entries->is_array()) continue;
    for (const json& entry : *entries) list.add(text_at(entry, "/voice_id"), text_at(entry, "/voice_name"));
  }
  return list;
}

}  // namespace sidecar::speech
