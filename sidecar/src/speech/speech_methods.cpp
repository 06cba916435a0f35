#include "speech/speech_methods.hpp"

#include "speech/services.hpp"

#include <iostream>

namespace sidecar::speech {

using nlohmann::json;

namespace {

// Answers once the text is spoken, so that the voice test reports what the
// service said; a stop answers "stopped".
Reply speak_method(Request& request, Speaker& speaker) {
  const json& params = request.params;
  if (!params.is_object() || !params.contains("text") || !params["text"].is_string())
    return Reply::fail("speak needs a text", kInvalidParams);
  std::string error;
  std::optional<Voice> voice = voice_from(params.value("speak", json()), true, error);
  if (!voice) return Reply::fail("speak: " + error, kInvalidParams);
  std::shared_ptr<Utterance> utterance = speaker.start(std::move(*voice));
  utterance->add(params["text"].get<std::string>());
  utterance->finish();
  error = utterance->wait(*request.cancel);
  if (!error.empty()) return Reply::fail(error);
  return Reply::ok(nullptr);
}

Reply voice_catalog_method(Request& request) {
  std::string error;
  std::optional<Voice> voice = voice_from(request.params, false, error);
  if (!voice) return Reply::fail("voice_catalog: " + error, kInvalidParams);
  VoiceList list = list_voices(*voice, request.cancel.get());
  if (!list.error.empty()) return Reply::fail(list.error);
  return Reply::ok({{"voices", list.voices}, {"note", list.note}});
}

}  // namespace

std::shared_ptr<Speaker> register_speech_methods(Server& server) {
  auto speaker = std::make_shared<Speaker>(server);
  server.add_method("speak", [speaker](Request& request, Server&) { return speak_method(request, *speaker); });
  // On the reader, so that a stop is never queued behind the work it stops.
  server.add_method(
      "speech_stop",
      [speaker](Request&, Server&) {
        speaker->stop();
        return Reply::ok(nullptr);
      },
      RunOn::reader);
  server.add_method("voice_catalog", [](Request& request, Server&) { return voice_catalog_method(request); });
  return speaker;
}

ReplyVoice::ReplyVoice(Speaker& speaker, const json& speak_block) {
  if (speak_block.is_null()) return;
  std::string error;
  std::optional<Voice> voice = voice_from(speak_block, true, error);
  if (!voice) {
    std::cerr << "ruvareriv-izazo: the reply is not spoken: " << error << std::endl;
    return;
  }
  utterance_ = speaker.start(std::move(*voice));
}

ReplyVoice::~ReplyVoice() {
  if (utterance_ && !finished_) utterance_->abandon();
}

void ReplyVoice::add(std::string_view text) {
  if (utterance_) utterance_->add(text);
}

void ReplyVoice::rewind() {
  if (utterance_) utterance_->rewind();
}

void ReplyVoice::finish() {
  finished_ = true;
  if (utterance_) utterance_->finish();
}

}  // namespace sidecar::speech
