// Alibaba Cloud Bailian (DashScope) speech synthesis, CosyVoice and the
// Qwen speech models behind the same door: a duplex WebSocket task at
// <base> (run-task, continue-task per sentence, finish-task), JSON events
// in text frames and the sound in binary frames. The voice list is the
// account's own voices, from the voice enrollment service over HTTP.
#include "core/json_reader.hpp"
#include "speech/services.hpp"
#include "speech/ws_speech.hpp"

#include <memory>

namespace sidecar::speech {

using nlohmann::json;
namespace {

json task_header(const std::string& action, const std::string& task) {
  return {{"action", action}, {"task_id", task}, {"streaming", "duplex"}};
}

}  // namespace

std::string speak_aliyun(Utterance& utterance) {
  const Voice& voice = utterance.voice();
  if (voice.api_key.empty()) return "missingKey";
  auto task = std::make_shared<std::string>();
  const std::vector<std::string> secrets = {voice.api_key};

  WsDialect dialect;
  dialect.url = as_ws(voice.base_url);
  dialect.headers = {{"Authorization", "Bearer " + voice.api_key}};
  dialect.opening = [task, voice] {
    *task = random_uuid();
    json run = {{"header", task_header("run-task", *task)},
                {"payload",
                 {{"task_group", "audio"},
                  {"task", "tts"},
                  {"function", "SpeechSynthesizer"},
                  {"model", voice.model},
                  {"parameters",
                   {{"text_type", "PlainText"}, {"voice", voice.voice}, {"format", "pcm"}, {"sample_rate", kRate}}},
                  {"input", json::object()}}}};
    return std::vector<WsMessage>{json_message(run)};
  };
  dialect.text = [task](const std::string& sentence) {
    return json_message({{"header", task_header("continue-task", *task)}, {"payload", {{"input", {{"text", sentence}}}}}});
  };
  dialect.closing = [task] {
    return std::vector<WsMessage>{
        json_message({{"header", task_header("finish-task", *task)}, {"payload", {{"input", json::object()}}}})};
  };
  dialect.hear = [secrets](const WsMessage& message) {
    if (message.binary) return Heard::samples(message.data);
    const JsonRead read = read_json(message.data);
    if (read.too_deep) return Heard::failure("model");
    const json& event = read.value;
    const std::string kind = text_at(event, "/header/event");
    if (kind == "task-started") return Heard::of(Heard::Kind::ready);
    if (kind == "task-finished") return Heard::of(Heard::Kind::done);
    if (kind == "task-failed")
      return Heard::failure(stream_failure(text_at(event, "/header/error_code"),
                                           text_at(event, "/header/error_message"), secrets));
    return Heard::of(Heard::Kind::nothing);
  };
  return speak_over_websocket(dialect, utterance);
}

VoiceList aliyun_voices(const Voice& voice, CancelToken* cancel) {
  VoiceList list;
  const json asked = {{"model", "voice-enrollment"},
                      {"input", {{"action", "list_voice"}, {"page_index", 0}, {"page_size", 100}}}};
  std::optional<json> answer =
      fetch_voice_list(voice, origin_of(voice.base_url) + "/api/v1/services/audio/tts/customization",
                       {{"Authorization", "Bearer " + voice.api_key}}, asked.dump(), cancel, list.error);
  if (!answer) return list;
  const json::json_pointer where("/output/voice_list");
  if (!answer->contains(where) || !(*answer)[where].is_array()) {
    list.error = "model";
    return list;
  }
  for (const json& entry : (*answer)[where]) {
    const std::string id = text_at(entry, "/voice_id");
    const std::string status = text_at(entry, "/status");
    // A voice still being trained, or one that failed, cannot speak yet.
    if (status.empty() || status == "OK") list.add(id, id);
  }
  list.note = "只列出声音复刻的音色，系统音色可在「更多」里填写";
  return list;
}

}  // namespace sidecar::speech
