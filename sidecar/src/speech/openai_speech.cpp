// OpenAI's speech interface, which Groq, SiliconFlow and local speech
// servers speak too: one POST to <base>/audio/speech per sentence. We ask
// for raw samples ("pcm", 24 kHz); a server that answers with a file (MP3,
// WAV, ...) instead has it decoded.
#include "core/http.hpp"
#include "core/limits.hpp"
#include "speech/audio_decode.hpp"
#include "speech/services.hpp"
#include "speech/speaker.hpp"

#include <iostream>

namespace sidecar::speech {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUndecodable = "语音服务返回的音频无法解码";

// The voices OpenAI documents for its own service; other servers behind the
// same interface have their own, and no call that lists them.
constexpr const char* kBuiltInVoices[] = {"alloy", "ash",     "ballad", "coral", "echo",  "fable", "nova",
                                          "onyx",  "sage",    "shimmer", "verse", "marin", "cedar"};

http::Headers headers_for(const Voice& voice) {
  http::Headers headers = {{"Content-Type", "application/json"}};
  if (!voice.api_key.empty()) headers.emplace_back("Authorization", "Bearer " + voice.api_key);
  return headers;
}

// Speaks one sentence; "" when its sound went out.
std::string speak_sentence(const std::string& sentence, Utterance& utterance) {
  const Voice& voice = utterance.voice();
  json body = {{"model", voice.model}, {"input", sentence}, {"voice", voice.voice}, {"response_format", "pcm"}};
  if (!voice.instructions.empty()) body["instructions"] = voice.instructions;

  http::Request request;
  request.url = as_http(voice.base_url) + "/audio/speech";
  request.headers = headers_for(voice);
  request.body = body.dump();
  request.cancel = &utterance.cancel();
  request.secrets = {voice.api_key};
  request.idle_timeout = 30s;

  std::string type;
  std::optional<bool> is_file;
  std::string file;
  bool too_big = false;
  request.on_type = [&](std::string_view content_type) { type = content_type; };
  // Raw samples go on as they arrive; a file is gathered and decoded whole.
  request.on_body = [&](std::string_view chunk) {
    if (!is_file) is_file = is_audio_file(type, chunk);
    if (!*is_file) {
      utterance.sound(chunk, rate_of_raw(type, kRate));
      return true;
    }
    file.append(chunk);
    too_big = file.size() > limits::kSoundFileBytes;
    return !too_big;
  };
  http::Response response = http::perform(std::move(request));
  if (too_big) return kUndecodable;
  if (!response.ok()) return response.error;
  if (!is_file || !*is_file) return "";
  std::string why;
  std::optional<Pcm> pcm = decode_audio(file, why);
  if (!pcm) {
    std::cerr << "ruvareriv-izazo: speech answer (" << response.content_type << ") not decoded: " << why << std::endl;
    return kUndecodable;
  }
  utterance.sound(pcm->samples, pcm->rate);
  return "";
}

}  // namespace

std::string speak_openai(Utterance& utterance) {
  for (;;) {
    bool ended = false;
    std::optional<std::string> sentence =
        utterance.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(kTextPause), ended);
    if (utterance.stopped()) return "stopped";
    if (!sentence) return ended ? "" : std::string(kPaused);
    if (std::string error = speak_sentence(*sentence, utterance); !error.empty()) return error;
  }
}

VoiceList openai_voices(const Voice& voice, CancelToken*) {
  VoiceList list;
  if (origin_of(voice.base_url) != "https://api.openai.com") return list;
  for (const char* id : kBuiltInVoices) {
    std::string name = id;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    list.add(id, name);
  }
  list.note = "OpenAI 内置音色";
  return list;
}

}  // namespace sidecar::speech
