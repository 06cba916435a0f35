#include "voice/voice.hpp"

#include "brain/companion.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

constexpr std::size_t kVoiceLimit = 200;
constexpr std::size_t kInstructionsLimit = 500;

// The services the side-car can speak through. The hub page keeps the same
// rows for its service list and its hints; the host needs only the ids.
constexpr const char* kCatalogue = R"({
  "openai": {
    "label": "OpenAI 兼容",
    "baseUrl": "https://api.openai.com/v1",
    "model": "gpt-4o-mini-tts",
    "note": "OpenAI、Groq、硅基流动和本地语音服务器都走这个接口，改地址和模型即可。"
  },
  "aliyun": {
    "label": "阿里百炼",
    "baseUrl": "wss://dashscope.aliyuncs.com/api-ws/v1/inference",
    "model": "cosyvoice-v3-flash",
    "note": "百炼建议改用带工作空间编号的地址，可在“更多”里填写。"
  },
  "volcengine": {
    "label": "火山引擎（豆包语音）",
    "baseUrl": "wss://openspeech.bytedance.com/api/v3/tts/bidirection",
    "model": "",
    "note": "新版控制台只填 API Key；旧版控制台还要在“更多”里填 App ID，Key 填 Access Key。音色要和资源 ID 对应。"
  },
  "minimax": {
    "label": "MiniMax",
    "baseUrl": "wss://api.minimaxi.com/ws/v1/t2a_v2_bidi",
    "model": "speech-2.8-turbo",
    "note": ""
  },
  "elevenlabs": {
    "label": "ElevenLabs",
    "baseUrl": "wss://api.elevenlabs.io/v1",
    "model": "eleven_flash_v2_5",
    "note": ""
  }
})";

const json& catalogue() {
  static const json parsed = [] {
    json value;
    if (parse_json(kCatalogue, value) || !value.is_object()) {
      std::fputs("the built-in voice catalogue is not valid JSON\n", stderr);
      std::abort();
    }
    return value;
  }();
  return parsed;
}

// Serialises the read-change-write of voice.json among its writers; taken
// before the JSON write lock, never while waiting for the main thread.
std::mutex& voice_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path voice_path(const std::filesystem::path& folder) { return folder / "voice.json"; }

bool has_allowed_scheme(std::string_view address) {
  for (std::string_view scheme : {"https://", "http://", "wss://", "ws://"})
    if (address.starts_with(scheme)) return true;
  return false;
}

}  // namespace

ReadError read_value(const json& value, Voice& out) {
  Voice read;
  auto error = RecordReader(value, "Voice")
                   .field("enabled", read.enabled)
                   .field("provider", read.provider)
                   .field("voice", read.voice)
                   .field("voiceLabel", read.voiceLabel)
                   .field("baseUrl", read.baseUrl)
                   .field("model", read.model)
                   .field("resourceId", read.resourceId)
                   .field("appId", read.appId)
                   .field("instructions", read.instructions)
                   .field("keys", read.keys)
                   .finish();
  if (error) return error;
  out = std::move(read);
  return std::nullopt;
}

ReadError check_voice_record(const json& value) {
  RecordReader::PageScope page;
  Voice ignored;
  return read_value(value, ignored);
}

Voice load_voice(const std::filesystem::path& folder) {
  std::string bytes;
  bool missing = false;
  if (read_whole_file(voice_path(folder), bytes, missing)) return {};
  json value;
  if (parse_json(bytes, value)) return {};
  Voice voice;
  if (read_value(value, voice)) return {};
  return voice;
}

std::optional<VoiceProvider> voice_provider(std::string_view id) {
  const json& rows = catalogue();
  auto found = rows.find(std::string(id));
  if (found == rows.end()) return std::nullopt;
  const json& row = *found;
  return VoiceProvider{std::string(id), row.at("label").get<std::string>(), row.at("baseUrl").get<std::string>(),
                       row.at("model").get<std::string>(), row.at("note").get<std::string>()};
}

std::optional<std::string> check_voice(const Voice& page, const Voice& stored, Voice& out) {
  if (!page.provider.empty() && !voice_provider(page.provider)) return host_message("host.voiceUnknown");
  std::string base_url = trim_white_space(page.baseUrl);
  if (!base_url.empty() && !has_allowed_scheme(base_url)) return host_message("host.voiceUrl");
  // Counted before trimming: the limit is on what the user typed.
  if (scalar_count(page.voice) > kVoiceLimit) return host_message("host.voiceLong");
  if (scalar_count(page.instructions) > kInstructionsLimit) return host_message("host.voiceLong");

  Voice result = page;
  result.voice = trim_white_space(page.voice);
  result.baseUrl = std::move(base_url);
  result.model = trim_white_space(page.model);
  result.resourceId = trim_white_space(page.resourceId);
  result.appId = trim_white_space(page.appId);
  // Only save_voice_key decides which keys exist, and only set_voice_enabled
  // whether the pet speaks: the page's record may be older than either.
  result.keys = stored.keys;
  result.enabled = stored.enabled;
  out = std::move(result);
  return std::nullopt;
}

ordered_json serialize_voice_file(const Voice& voice) {
  ordered_json file = {
      {"enabled", voice.enabled},       {"provider", voice.provider},     {"voice", voice.voice},
      {"voiceLabel", voice.voiceLabel}, {"baseUrl", voice.baseUrl},       {"model", voice.model},
      {"resourceId", voice.resourceId}, {"appId", voice.appId},           {"instructions", voice.instructions},
  };
  if (!voice.keys.empty()) {
    ordered_json keys = ordered_json::object();
    for (const auto& [provider, ref] : voice.keys) keys[provider] = ref;
    file["keys"] = std::move(keys);
  }
  return file;
}

json voice_view(const Voice& voice) {
  json view = serialize_voice_file(voice);
  const bool has_key = voice.keys.contains(voice.provider);
  view["hasKey"] = has_key;
  view["ready"] = !voice.provider.empty() && !voice.voice.empty() && has_key;
  return view;
}

json emit_voice_changed(const std::filesystem::path& folder) {
  // Read and sent under the writers' lock: the events leave in the order of
  // the reads, so the last one sent was read after every write before it.
  std::lock_guard<std::mutex> hold(voice_file_mutex());
  json view = voice_view(load_voice(folder));
  emit_all("voice-changed", view);
  return view;
}

std::optional<std::string> update_voice(const std::filesystem::path& folder, const VoiceChange& change) {
  std::lock_guard<std::mutex> hold(voice_file_mutex());
  Voice voice = load_voice(folder);
  if (auto refusal = change(voice)) return refusal;
  return write_json_atomic(voice_path(folder), serialize_voice_file(voice));
}

CommandResult cmd_get_voice(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  return CommandResult::success(voice_view(load_voice(companion->brain_dir)));
}

CommandResult cmd_save_voice(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  Voice page;
  if (auto error = read_value(call.value("voice"), page)) return CommandResult::failure(std::move(*error));
  auto error =
      update_voice(companion->brain_dir, [&](Voice& stored) { return check_voice(page, stored, stored); });
  if (error) return CommandResult::failure(std::move(*error));
  return CommandResult::success(emit_voice_changed(companion->brain_dir));
}

}  // namespace tovel
