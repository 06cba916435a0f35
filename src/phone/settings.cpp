#include "phone/settings.hpp"

#include "brain/companion.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/whole_file.hpp"
#include "phone/receive.hpp"
#include "shell/chosen_paths.hpp"

#include <algorithm>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMinMaxMb = 10;

// The file's record, or nothing when it is there but is no valid record.
// `missing` tells a file that is simply not there.
std::optional<PhoneSettings> read_settings_file(const fs::path& path, bool& missing) {
  std::string text;
  missing = false;
  if (read_whole_file(path, text, missing)) return std::nullopt;
  json value;
  if (parse_json(text, value)) return std::nullopt;
  PhoneSettings settings;
  if (read_value(value, settings)) return std::nullopt;
  return settings;
}

}  // namespace

ReadError read_value(const json& value, Device& out) {
  return RecordReader(value, "Device").required("id", out.id).required("name", out.name).field("seen", out.seen).finish();
}

ReadError read_value(const json& value, Sent& out) {
  std::optional<std::string> identity;
  if (auto error = RecordReader(value, "Sent")
                       .required("id", out.id)
                       .required("path", out.path)
                       .required("at", out.at)
                       .field("file", identity)
                       .finish())
    return error;
  // A text that does not read names no file, not one known by path alone.
  out.identity = identity ? identity_from_text(*identity).value_or(FileIdentity{}) : std::optional<FileIdentity>();
  return std::nullopt;
}

ReadError read_value(const json& value, PhoneSettings& out) {
  return RecordReader(value, "PhoneSettings")
      .field("folder", out.folder)
      .field("maxMb", out.maxMb)
      .field("discard", out.discard)
      .field("trusted", out.trusted)
      .field("explained", out.explained)
      .field("code", out.code)
      .field("received", out.received)
      .field("sent", out.sent)
      .finish();
}

ReadError check_phone_settings_record(const json& value) {
  PhoneSettings ignored;
  return read_value(value, ignored);
}

ordered_json phone_device_object(const Device& device) {
  ordered_json out = {{"id", device.id}, {"name", device.name}};
  if (device.seen != 0) out["seen"] = device.seen;
  return out;
}

ordered_json phone_settings_object(const PhoneSettings& settings) {
  ordered_json trusted = ordered_json::array();
  for (const Device& device : settings.trusted) trusted.push_back(phone_device_object(device));
  ordered_json out = {{"folder", settings.folder},   {"maxMb", settings.maxMb},
                      {"discard", settings.discard}, {"trusted", std::move(trusted)},
                      {"explained", settings.explained}};
  if (!settings.code.empty()) out["code"] = settings.code;
  if (!settings.received.empty()) out["received"] = settings.received;
  if (!settings.sent.empty()) {
    ordered_json sent = ordered_json::array();
    for (const Sent& entry : settings.sent) {
      ordered_json item{{"id", entry.id}, {"path", entry.path}, {"at", entry.at}};
      if (entry.identity) item["file"] = identity_text(*entry.identity);
      sent.push_back(std::move(item));
    }
    out["sent"] = std::move(sent);
  }
  return out;
}

std::unique_lock<std::recursive_mutex> phone_json_lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // saves may run during exit
  return std::unique_lock(*lock);
}

fs::path phone_json_path(App& app) { return app.state<Companion>().brain_dir / "phone.json"; }

PhoneSettings phone_settings_from_file(const fs::path& path) {
  bool missing = false;
  PhoneSettings settings = read_settings_file(path, missing).value_or(PhoneSettings{});
  // An outbox kept by an older build knows its files by device and inode, or
  // by path alone. Each is settled here, at every read, against the time the
  // file was written, and one that is not the file sent leaves the list: a
  // later write would make that time later and the bound looser.
  const std::optional<struct timespec> written = last_written(path);
  std::erase_if(settings.sent, [&written](Sent& entry) {
    if (entry.identity && entry.identity->stamp != FileIdentity::Stamp::None) return false;
    entry.identity = written ? settle_recorded(entry.path, entry.identity, *written) : std::nullopt;
    return !entry.identity;
  });
  return settings;
}

std::optional<std::string> phone_write_settings(const fs::path& path, const PhoneSettings& settings) {
  std::string text;
  try {
    text = to_stored_text(phone_settings_object(settings));
  } catch (const nlohmann::json::exception& error) {
    return json_error_text(error);
  }
  bool missing = false;
  if (!read_settings_file(path, missing) && !missing) {
    fs::path aside = path;
    aside += ".bad";
    std::error_code ignored;
    fs::rename(path, aside, ignored);  // when even that fails the save below still goes on
  }
  return write_file_replacing(path, text);
}

PhoneSettings phone_load_settings(App& app) {
  auto hold = phone_json_lock();
  return phone_settings_from_file(phone_json_path(app));
}

ordered_json phone_settings_value(App& app) {
  const PhoneSettings settings = phone_load_settings(app);
  std::string folder;
  fs::path resolved;
  if (!phone_received_folder(settings.folder, resolved)) folder = resolved.string();
  return ordered_json{{"settings", phone_settings_object(settings)}, {"folder", folder}};
}

std::optional<std::string> phone_store_settings(App& app, PhoneSettings given, ordered_json& out) {
  {
    auto hold = phone_json_lock();
    const fs::path path = phone_json_path(app);
    PhoneSettings stored = phone_settings_from_file(path);
    // Arrivals are written into this folder, so a page may name only one
    // that the user picked in the folder dialog (or go back to the default).
    if (!given.folder.empty() && given.folder != stored.folder) {
      if (given.folder.front() != '/') return host_message("host.pathNotChosen");
      if (auto refused = check_chosen_source(app, given.folder)) return refused;
    }
    given.received = std::move(stored.received);
    given.sent = std::move(stored.sent);
    given.code = std::move(stored.code);
    // The page may drop and rename trusted phones but never add one.
    std::erase_if(given.trusted, [&stored](const Device& device) {
      return std::none_of(stored.trusted.begin(), stored.trusted.end(),
                          [&device](const Device& known) { return known.id == device.id; });
    });
    given.maxMb = std::clamp(given.maxMb, kMinMaxMb, kMaxMaxMb);
    if (given.discard != "trash") given.discard = "keep";
    if (auto error = phone_write_settings(path, given)) return error;
  }
  out = phone_settings_value(app);
  return std::nullopt;
}

CommandResult cmd_phone_settings(CommandCall& call) { return CommandResult::success(phone_settings_value(call.app)); }

CommandResult cmd_phone_save_settings(CommandCall& call) {
  PhoneSettings given;
  {
    // The record replaces the stored one whole: `[]` would forget every trusted phone.
    RecordReader::PageScope page;
    if (auto error = read_value(call.value("settings"), given)) return CommandResult::failure(*error);
  }
  ordered_json out;
  if (auto error = phone_store_settings(call.app, std::move(given), out)) return CommandResult::failure(*error);
  return CommandResult::success(out);
}

}  // namespace tovel
