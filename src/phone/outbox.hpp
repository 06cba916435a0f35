// Files the user sends to the phone: the outbox of at most 50 entries, newest
// first, kept in phone.json's sent list, its version with the wake-up of the
// phone page's long poll, the desk listing, and the look-ups behind single
// downloads and the ZIP of several.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "phone/state.hpp"
#include "phone/zip.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// The paths the pet holds that the user handed over, given by the file
// drop, each with its file (none: no longer the file handed over). Until it
// registers its source nothing can be sent.
using HeldPaths = std::function<std::vector<HeldFile>(App&)>;
void phone_set_held_paths(HeldPaths source);

std::size_t phone_outbox_add(Phone& phone, const std::vector<HeldFile>& files, std::uint64_t at);
void phone_restore_outbox(App& app);
std::uint64_t phone_outbox_wait(Phone& phone, std::uint64_t version, std::chrono::milliseconds wait);

// {"version", "items": [DeskItem]}.
json phone_desk_listing(App& app, std::uint64_t version, std::chrono::milliseconds wait);
// {"id", "at", "name", "size", "type", "text"}, or none for a file that is
// missing or no longer the one sent.
std::optional<json> phone_desk_item(const Sent& entry);

std::optional<Sent> phone_outbox_path(App& app, const std::string& id);
// The entries with these ids (all of them for none) that still are the files
// sent, newest first.
std::vector<ZipEntry> phone_outbox_pick(App& app, const std::vector<std::string>& ids);

// {"sent": n, "open": whether a phone page follows the desk}, or the failure:
// files.notHanded when any path is not held; when none is a file any more,
// files.moved if one is no longer the file handed over, else phone.sendNone.
std::optional<std::string> phone_send_files(App& app, const std::vector<std::string>& paths, json& out);

CommandResult cmd_phone_send(CommandCall& call);

}  // namespace tovel
