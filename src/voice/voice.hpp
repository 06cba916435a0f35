// The voice settings: whether the pet speaks, through which speech service
// and with which voice. One record, kept in voice.json in the companion's
// folder and read afresh by every operation; the service keys themselves
// stay in the credential store and the record only names them.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/json_io.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Fields in their stored order.
struct Voice {
  bool enabled = false;
  std::string provider;  // a catalogue id; empty: no service chosen
  std::string voice;
  std::string voiceLabel;
  std::string baseUrl;  // empty: the provider's own default
  std::string model;
  std::string resourceId;
  std::string appId;
  std::string instructions;
  std::map<std::string, std::string> keys;  // provider id -> credentialRef

  bool operator==(const Voice&) const = default;
};

// One row of the built-in catalogue of speech services.
struct VoiceProvider {
  std::string id;
  std::string label;
  std::string baseUrl;
  std::string model;
  std::string note;
};

// The object form or the array form of the ten fields; unknown keys are
// skipped, wrong types fail as "struct Voice".
ReadError read_value(const json& value, Voice& out);
// The reader of the `Voice` record argument, for the dispatch.
ReadError check_voice_record(const json& value);

// The record of voice.json in `folder`; the default record when the file is
// missing, unreadable or not a valid record.
Voice load_voice(const std::filesystem::path& folder);

// The catalogue row whose id is exactly `id`.
std::optional<VoiceProvider> voice_provider(std::string_view id);

// The record to store from a page's record: the provider must be known, the
// address must use one of the four schemes, the voice and the speaking style
// must not be too long; the trimmed fields trimmed and the stored `keys`
// and `enabled` kept, which have calls of their own. Nothing on success,
// else the message text.
std::optional<std::string> check_voice(const Voice& page, const Voice& stored, Voice& out);

// The file form: the ten keys in order, `keys` left out when empty.
ordered_json serialize_voice_file(const Voice& voice);
// What pages receive: the file form with `hasKey` and `ready`.
json voice_view(const Voice& voice);
// Sends voice-changed to every window with the view of the record stored in
// `folder` now, and returns the view. Every writer ends with it, so that the
// last event tells the last write, whichever thread wrote.
json emit_voice_changed(const std::filesystem::path& folder);

// Changes the stored record in place; a text refuses the change.
using VoiceChange = std::function<std::optional<std::string>(Voice& stored)>;

// Loads the record, applies `change` and writes it whole, serialised with
// the other writers of the file so that none loses another's change.
// Nothing on success, else the refusal or the text of the failed write;
// nothing is written then.
std::optional<std::string> update_voice(const std::filesystem::path& folder, const VoiceChange& change);

CommandResult cmd_get_voice(CommandCall& call);
CommandResult cmd_save_voice(CommandCall& call);

}  // namespace tovel
