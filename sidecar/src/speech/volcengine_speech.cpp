// Volcengine (Doubao) bidirectional speech synthesis: one WebSocket at
// <base> carrying binary frames of the service's own protocol, a 4-byte
// header, an event number, a connection or session id and a JSON or audio
// payload, all integers big-endian. Connection, then session, then one task
// request per sentence; the sound comes back in audio-only frames.
#include "core/json_reader.hpp"
#include "speech/services.hpp"
#include "speech/ws_speech.hpp"

#include <cstdint>
#include <memory>

namespace sidecar::speech {

using nlohmann::json;

namespace {

enum Event : std::int32_t {
  kStartConnection = 1,
  kFinishConnection = 2,
  kConnectionStarted = 50,
  kConnectionFailed = 51,
  kStartSession = 100,
  kFinishSession = 102,
  kSessionStarted = 150,
  kSessionCanceled = 151,
  kSessionFinished = 152,
  kSessionFailed = 153,
  kTaskRequest = 200,
  kTtsResponse = 352,
};

constexpr std::uint8_t kFullClientRequest = 0x1;
constexpr std::uint8_t kAudioOnlyResponse = 0xB;
constexpr std::uint8_t kErrorFrame = 0xF;
constexpr std::uint8_t kWithEvent = 0x4;
constexpr std::uint8_t kJson = 0x1;
// The service reports success of a session with this status.
constexpr std::int64_t kFinishedOk = 20000000;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A client frame with its event; connection events carry no id.
WsMessage frame(Event event, const std::string& session, const std::string& payload) {
  std::string bytes;
  bytes.push_back(0x11);  // version 1, header of one 4-byte word
  bytes.push_back(static_cast<char>(kFullClientRequest << 4 | kWithEvent));
  bytes.push_back(static_cast<char>(kJson << 4));  // no compression
  bytes.push_back(0);
  put_u32(bytes, static_cast<std::uint32_t>(event));
  if (event != kStartConnection && event != kFinishConnection) {
    put_u32(bytes, static_cast<std::uint32_t>(session.size()));
    bytes += session;
  }
  put_u32(bytes, static_cast<std::uint32_t>(payload.size()));
  bytes += payload;
  return WsMessage{std::move(bytes), true};
}

struct ServerFrame {
  std::uint8_t type = 0;
  std::int32_t event = 0;
  std::uint32_t error_code = 0;
  std::string payload;
};

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool skip(std::size_t count) {
    if (bytes_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }
  bool u32(std::uint32_t& value) {
    if (bytes_.size() - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += 4;
    return true;
  }
  bool sized(std::string& out) {
    std::uint32_t size = 0;
    if (!u32(size) || bytes_.size() - at_ < size) return false;
    out.assign(bytes_.substr(at_, size));
    at_ += size;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::optional<ServerFrame> parse_frame(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  ServerFrame frame;
  const auto header_size = static_cast<std::size_t>(static_cast<unsigned char>(bytes[0]) & 0x0F) * 4;
  frame.type = static_cast<std::uint8_t>(static_cast<unsigned char>(bytes[1]) >> 4);
  const auto flags = static_cast<std::uint8_t>(static_cast<unsigned char>(bytes[1]) & 0x0F);
  Cursor cursor(bytes);
  if (header_size < 4 || !cursor.skip(header_size)) return std::nullopt;
  if (frame.type == kErrorFrame) {
    if (!cursor.u32(frame.error_code) || !cursor.sized(frame.payload)) return std::nullopt;
    return frame;
  }
  if ((flags & 0x1) && !cursor.skip(4)) return std::nullopt;  // a sequence number
  if (flags & kWithEvent) {
    std::uint32_t event = 0;
    if (!cursor.u32(event)) return std::nullopt;
    frame.event = static_cast<std::int32_t>(event);
    std::string id;  // the connection's or the session's
    if (!cursor.sized(id)) return std::nullopt;
  }
  if (!cursor.sized(frame.payload)) return std::nullopt;
  return frame;
}

std::string failure_of(const std::string& payload, const std::vector<std::string>& secrets) {
  const JsonRead read = read_json(payload);
  if (read.too_deep) return "model";
  const json& body = read.value;
  std::string code;
  std::string message;
  if (body.is_object()) {
    if (auto found = body.find("status_code"); found != body.end()) code = found->dump();
    if (auto found = body.find("message"); found != body.end() && found->is_string()) message = *found;
    if (auto found = body.find("error"); message.empty() && found != body.end() && found->is_string())
      message = *found;
  }
  return stream_failure(code, message.empty() ? payload : message, secrets);
}

}  // namespace

std::string speak_volcengine(Utterance& utterance) {
  const Voice& voice = utterance.voice();
  if (voice.api_key.empty()) return "missingKey";
  const std::vector<std::string> secrets = {voice.api_key};
  auto session = std::make_shared<std::string>();

  json params = {{"speaker", voice.voice}, {"audio_params", {{"format", "pcm"}, {"sample_rate", kRate}}}};
  if (!voice.model.empty()) params["model"] = voice.model;
  const json user = {{"uid", "tovel"}};

  WsDialect dialect;
  dialect.url = as_ws(voice.base_url);
  // The new console gives one API key; the old one an App ID with an access
  // key.
  if (voice.app_id.empty()) {
    dialect.headers = {{"X-Api-Key", voice.api_key}};
  } else {
    dialect.headers = {{"X-Api-App-Key", voice.app_id}, {"X-Api-Access-Key", voice.api_key}};
  }
  dialect.headers.emplace_back("X-Api-Resource-Id", voice.resource_id.empty() ? "seed-tts-2.0" : voice.resource_id);
  dialect.headers.emplace_back("X-Api-Connect-Id", random_uuid());
  dialect.opening = [session] {
    *session = random_uuid();
    return std::vector<WsMessage>{frame(kStartConnection, "", "{}")};
  };
  dialect.text = [session, params, user](const std::string& sentence) {
    json request = params;
    request["text"] = sentence;
    json payload = {{"user", user}, {"event", kTaskRequest}, {"namespace", "BidirectionalTTS"}, {"req_params", request}};
    return frame(kTaskRequest, *session, payload.dump());
  };
  dialect.closing = [session] { return std::vector<WsMessage>{frame(kFinishSession, *session, "{}")}; };
  dialect.hear = [session, params, user, secrets](const WsMessage& message) {
    const std::optional<ServerFrame> got = message.binary ? parse_frame(message.data) : std::nullopt;
    if (!got) return Heard::of(Heard::Kind::nothing);
    if (got->type == kErrorFrame) return Heard::failure(failure_of(got->payload, secrets));
    if (got->type == kAudioOnlyResponse) return Heard::samples(got->payload);
    switch (got->event) {
      case kConnectionStarted: {
        json payload = {{"user", user}, {"event", kStartSession}, {"namespace", "BidirectionalTTS"},
                        {"req_params", params}};
        Heard heard = Heard::of(Heard::Kind::nothing);
        heard.reply.push_back(frame(kStartSession, *session, payload.dump()));
        return heard;
      }
      case kSessionStarted:
        return Heard::of(Heard::Kind::ready);
      case kSessionFinished: {
        const JsonRead read = read_json(got->payload);
        if (read.too_deep) return Heard::failure("model");
        const json& body = read.value;
        const bool ok = !body.is_object() || !body.contains("status_code") || body["status_code"] == kFinishedOk;
        if (!ok) return Heard::failure(failure_of(got->payload, secrets));
        Heard heard = Heard::of(Heard::Kind::done);
        heard.reply.push_back(frame(kFinishConnection, "", "{}"));
        return heard;
      }
      case kSessionCanceled:
        return Heard::of(Heard::Kind::done);
      case kConnectionFailed:
      case kSessionFailed:
        return Heard::failure(failure_of(got->payload, secrets));
      default:
        return Heard::of(Heard::Kind::nothing);
    }
  };
  return speak_over_websocket(dialect, utterance);
}

}  // namespace sidecar::speech
