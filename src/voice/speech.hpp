// Speaking through the side-car and stopping it. The side-car turns a text
// into sound and streams it to the pet window as "speech." notifications;
// the host only decides whether and with what to speak, and tells both ends
// to stop.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

// The speak block of the side-car's "speak" and "chat" requests for the
// voice settings in `folder`: {provider, apiKey, voice} and the optional
// fields that are not empty. None unless speech is on (or `force`), a
// provider and a voice are chosen and the provider's stored key reads as a
// non-empty text. It carries the key: build it for one request, keep no copy.
std::optional<json> speech_params(const std::filesystem::path& folder, bool force);

// Has `text` spoken in the background when speech is on and ready; returns
// at once and reports nothing.
void speak_text(App& app, std::string text);

// Sends "speak" and waits for the side-car's answer. Nothing on success,
// else "disabled", "timeout", "crash" or the side-car's message.
std::optional<std::string> speak_task(App& app, const std::string& text, const json& speak);

// Silences the pet window at once, then tells the side-car to stop while it
// has been sending sound. Nothing on success, else the failure text.
std::optional<std::string> stop_speech_task(App& app);

// What test_voice speaks: host.voiceHello with the current pet's name, or
// with the program's name when no pet is chosen or it does not load.
std::string voice_greeting(App& app);

CommandResult cmd_test_voice(CommandCall& call);
CommandResult cmd_set_voice_enabled(CommandCall& call);
CommandResult cmd_stop_speech(CommandCall& call);

}  // namespace tovel
