// The five speech services, each spoken to through its own public
// interface: one function that speaks an utterance and one that lists the
// voices, per service.
#pragma once

#include "core/cancel.hpp"
#include "core/http.hpp"
#include "speech/voice.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace sidecar::speech {

class Utterance;

// Speaks `utterance` through the service its voice names, sentence by
// sentence as they come. "" once everything is spoken, else the failure
// word ("auth", "busy", "network", "timeout", "stopped", ...) or the
// service's own short message.
std::string speak_through_service(Utterance& utterance);

// What a voice list request gives the hub: the voices, each {id, name}, and
// a note shown beside their count, or a failure.
struct VoiceList {
  nlohmann::json voices = nlohmann::json::array();
  std::string note;
  std::string error;

  // A voice without an id is left out; one without a name shows its id.
  void add(const std::string& id, const std::string& name) {
    if (!id.empty()) voices.push_back({{"id", id}, {"name", name.empty() ? id : name}});
  }
};

VoiceList list_voices(const Voice& voice, CancelToken* cancel);

// --- one per service (speech/<service>_speech.cpp)
std::string speak_openai(Utterance& utterance);
std::string speak_aliyun(Utterance& utterance);
std::string speak_volcengine(Utterance& utterance);
std::string speak_minimax(Utterance& utterance);
std::string speak_elevenlabs(Utterance& utterance);

VoiceList openai_voices(const Voice& voice, CancelToken* cancel);
VoiceList aliyun_voices(const Voice& voice, CancelToken* cancel);
VoiceList minimax_voices(const Voice& voice, CancelToken* cancel);
VoiceList elevenlabs_voices(const Voice& voice, CancelToken* cancel);

// Asks a service for its voices over HTTP: a POST of the JSON `body`, or a
// GET without one. The answer when it is a JSON object; else nothing, with
// the failure word in `error` ("model" for an answer of another shape).
std::optional<nlohmann::json> fetch_voice_list(const Voice& voice, std::string url, http::Headers headers,
                                               std::string body, CancelToken* cancel, std::string& error);

// The word for an error that a service reports inside its stream (a code,
// a message, or both): "auth", "balance", "busy" or "server" where the
// words tell, else the service's message, shortened and with `secrets`
// taken out.
std::string stream_failure(std::string_view code, std::string_view message,
                           const std::vector<std::string>& secrets);

}  // namespace sidecar::speech
