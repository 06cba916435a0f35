// The phone transfer's stored choices, phone.json in the companion's folder:
// the received-files folder, the size limit, what happens to a received file
// taken off the pet, the trusted phones, the pairing code, what arrived and
// the outbox. Every read-change-save of the file holds phone_json_lock.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/file_identity.hpp"
#include "core/json_io.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// A known phone.
struct Device {
  std::string id;
  std::string name;
  std::uint64_t seen = 0;  // ms since the Unix epoch of its last hello; 0: never
};

// One outbox entry.
struct Sent {
  std::string id;
  std::string path;
  std::uint64_t at = 0;
  // The file sent. In a list kept by an older build it may be without its
  // time, or none; phone_settings_from_file settles those.
  std::optional<FileIdentity> identity = std::nullopt;
};

// The highest `maxMb` the settings take: no upload is ever longer.
inline constexpr std::uint64_t kMaxMaxMb = 20480;

struct PhoneSettings {
  std::string folder;            // empty: the default received-files folder
  std::uint64_t maxMb = 2048;    // largest single file a phone may send
  std::string discard = "keep";  // "keep" or "trash"
  std::vector<Device> trusted;
  bool explained = false;
  std::string code;              // the pairing code
  std::vector<std::string> received;
  std::vector<Sent> sent;
};

ReadError read_value(const json& value, Device& out);
ReadError read_value(const json& value, Sent& out);
ReadError read_value(const json& value, PhoneSettings& out);
// The reader of the `PhoneSettings` record argument, for the dispatch.
ReadError check_phone_settings_record(const json& value);

ordered_json phone_settings_object(const PhoneSettings& settings);
ordered_json phone_device_object(const Device& device);

// The process-wide lock of phone.json; recursive so that a holder may call
// the routines below, which do not take it themselves.
std::unique_lock<std::recursive_mutex> phone_json_lock();

std::filesystem::path phone_json_path(App& app);

// The file's record; defaults when it is missing, unreadable or invalid.
// Every entry of its outbox knows its file with its time. The caller holds
// phone_json_lock.
PhoneSettings phone_settings_from_file(const std::filesystem::path& path);
// Saves the record over the file (mode 0600). A file that is there but does
// not read as a record is first kept aside as phone.json.bad, so that the
// trusted phones and the outbox it may still hold are not lost unseen.
// The caller holds phone_json_lock.
std::optional<std::string> phone_write_settings(const std::filesystem::path& path, const PhoneSettings& settings);

// phone_settings_from_file under the lock.
PhoneSettings phone_load_settings(App& app);

// {"settings": the stored record, "folder": the resolved received-files folder or ""}.
ordered_json phone_settings_value(App& app);
// Stores what the settings page may change; the result of phone_settings_value.
// A new received-files folder must be one the user chose in the folder dialog.
std::optional<std::string> phone_store_settings(App& app, PhoneSettings given, ordered_json& out);

CommandResult cmd_phone_settings(CommandCall& call);
CommandResult cmd_phone_save_settings(CommandCall& call);

}  // namespace tovel
