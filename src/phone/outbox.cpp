/*
 * Keeps the list of files the user sends to the phone and answers the phone page's polls about it.
 * A send checks the paths against what the pet holds, puts the files in front of the in-memory
 * list, wakes waiting polls, saves the list, and opens the server when no page has polled lately.
 * The saved list must be restored before the outbox is read or added to. Entries carry the
 * identity of the file sent, so listings and ZIPs leave out a path that now names another file.
 */
#include "phone/outbox.hpp"

#include "core/locale.hpp"
#include "core/text.hpp"
#include "phone/rules.hpp"
#include "phone/server.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// A desk poll this recent counts as a page still following. Polls are stamped when they start and
// when their wait ends, so a single wait longer than this would make an open page look gone.
constexpr std::int64_t kOpenWindowMs = 35000;
constexpr std::uint64_t kDeskTextLimit = 8192;

std::mutex held_mutex;
HeldPaths held_source;

// Whether the path still names the regular file it was sent as.
bool still_sent(const HeldFile& file) {
  struct statx info {};
  return file.present(&info) && S_ISREG(info.stx_mode);
}
bool still_sent(const Sent& entry) { return still_sent(HeldFile{entry.path, entry.identity}); }

// The last component of the path, with invalid UTF-8 shown as U+FFFD.
std::string display_name(const fs::path& path) { return lossy_utf8(path.filename().string()); }

}  // namespace

void phone_set_held_paths(HeldPaths source) {
  std::lock_guard hold(held_mutex);
  held_source = std::move(source);
}

// Sending a path again replaces its entry under a new id, so the old id finds nothing. Files go to
// the front one by one: adding a, then b, to a list holding c gives b, a, c. The result counts the
// files given, even when the limit cuts some off.
std::size_t phone_outbox_add(Phone& phone, const std::vector<HeldFile>& files, std::uint64_t at) {
  {
    std::lock_guard hold(phone.outbox_mutex);
    for (const HeldFile& file : files) {
      std::erase_if(phone.outbox, [&file](const Sent& entry) { return fs::path(entry.path) == fs::path(file.path); });
      phone.outbox.insert(phone.outbox.begin(), Sent{phone_random_token(), file.path, at, file.identity});
    }
    if (phone.outbox.size() > kOutboxLimit) phone.outbox.resize(kOutboxLimit);
    // Changed under the mutex the waiters test it with, so the wake-up cannot fall between a
    // waiter's test and its sleep.
    ++phone.outbox_version;
  }
  phone.outbox_changed.notify_all();
  return files.size();
}

void phone_restore_outbox(App& app) {
  Phone& phone = app.state<Phone>();
  if (phone.outbox_restored.exchange(true)) return;
  std::lock_guard hold(phone.outbox_mutex);
  const PhoneSettings settings = phone_load_settings(app);
  std::vector<Sent> entries;
  for (const Sent& entry : settings.sent)
    if (still_sent(entry)) entries.push_back(entry);
  if (entries.size() > kOutboxLimit) entries.resize(kOutboxLimit);
  phone.outbox = std::move(entries);
}

// Any difference ends the wait, not just a higher number: a page asking with version 7 is answered
// at once when the outbox stands at 2. On a timeout the unchanged version comes back.
std::uint64_t phone_outbox_wait(Phone& phone, std::uint64_t version, std::chrono::milliseconds wait) {
  std::unique_lock hold(phone.outbox_mutex);
  phone.outbox_changed.wait_for(hold, wait, [&] { return phone.outbox_version != version || phone.ending; });
  return phone.outbox_version;
}

std::optional<json> phone_desk_item(const Sent& entry) {
  const fs::path path = entry.path;
  if (!path.has_filename()) return std::nullopt;
  Fd file{-1};
  struct stat info {};
  if (HeldFile{entry.path, entry.identity}.open(file, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string name = display_name(path);
  json text = nullptr;
  std::string lowered = name;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // A file of 8192 bytes still carries its text in the listing; one of 8193, or one that is not
  // valid UTF-8, has null there.
  if (lowered.ends_with(".txt") && size <= kDeskTextLimit) {
    std::string bytes;
    if (!read_limited_from(file.fd, info, kDeskTextLimit, bytes) && valid_utf8(bytes)) text = bytes;
  }
  return json{{"id", entry.id}, {"at", entry.at},           {"name", name},
              {"size", size},   {"type", phone_mime_type(name)}, {"text", std::move(text)}};
}

json phone_desk_listing(App& app, std::uint64_t version, std::chrono::milliseconds wait) {
  phone_restore_outbox(app);
  Phone& phone = app.state<Phone>();
  phone.last_desk_poll.store(phone_now_ms());
  const std::uint64_t current = phone_outbox_wait(phone, version, wait);
  phone.last_desk_poll.store(phone_now_ms());
  // The version was read before this copy. A file added in between is already listed, and the next
  // poll, asking with the older version, returns at once, so no change is missed.
  std::vector<Sent> entries;
  {
    std::lock_guard hold(phone.outbox_mutex);
    entries = phone.outbox;
  }
  json items = json::array();
  for (const Sent& entry : entries)
    if (auto item = phone_desk_item(entry)) items.push_back(std::move(*item));
  return {{"version", current}, {"items", std::move(items)}};
}

std::optional<Sent> phone_outbox_path(App& app, const std::string& id) {
  phone_restore_outbox(app);
  Phone& phone = app.state<Phone>();
  std::lock_guard hold(phone.outbox_mutex);
  for (const Sent& entry : phone.outbox)
    if (entry.id == id) return entry;
  return std::nullopt;
}

std::vector<ZipEntry> phone_outbox_pick(App& app, const std::vector<std::string>& ids) {
  phone_restore_outbox(app);
  Phone& phone = app.state<Phone>();
  std::vector<Sent> picked;
  {
    std::lock_guard hold(phone.outbox_mutex);
    // Walking the outbox instead of the ids keeps the newest first, takes a repeated id once and
    // passes over unknown ones.
    for (const Sent& entry : phone.outbox)
      if (ids.empty() || std::find(ids.begin(), ids.end(), entry.id) != ids.end()) picked.push_back(entry);
  }
  std::vector<ZipEntry> out;
  for (const Sent& entry : picked) {
    const fs::path path = entry.path;
    if (path.has_filename() && still_sent(entry)) out.push_back({display_name(path), path, *entry.identity});
  }
  return out;
}

std::optional<std::string> phone_send_files(App& app, const std::vector<std::string>& paths, json& out) {
  HeldPaths source;
  {
    std::lock_guard hold(held_mutex);
    source = held_source;
  }
  if (!source) return std::string("the files held by the pet are not available yet");
  // Only what the pet holds of the files the user handed over may go: the
  // phone's desk serves it to anyone with the pairing code.
  const std::vector<HeldFile> held = source(app);
  std::vector<HeldFile> chosen;
  bool moved = false;
  for (const std::string& path : paths) {
    auto found = std::find_if(held.begin(), held.end(), [&path](const HeldFile& file) { return file.path == path; });
    // One path that is not held refuses the whole request, before anything has been added.
    if (found == held.end()) return host_message("files.notHanded");
    if (!found->identity)
      moved = true;
    else if (still_sent(*found))
      chosen.push_back(*found);
  }
  if (chosen.empty()) return host_message(moved ? "files.moved" : "phone.sendNone");

  // Restoring replaces the list outright: after the add it would wipe out the new entries, and
  // without it the save below would overwrite the saved list with the new files alone.
  phone_restore_outbox(app);
  Phone& phone = app.state<Phone>();
  const std::size_t sent = phone_outbox_add(phone, chosen, phone_now_ms());
  std::vector<Sent> copy;
  {
    std::lock_guard hold(phone.outbox_mutex);
    copy = phone.outbox;
  }
  {
    auto hold = phone_json_lock();
    const fs::path file = phone_json_path(app);
    PhoneSettings settings = phone_settings_from_file(file);
    settings.sent = std::move(copy);
    phone_write_settings(file, settings);  // the outbox still holds them for this run
  }
  bool open = false;
  {
    std::lock_guard hold(phone.server_mutex);
    const auto since = static_cast<std::int64_t>(phone_now_ms() - phone.last_desk_poll.load());
    open = phone.server && since < kOpenWindowMs;
  }
  // A failure here is returned although the files stay in the outbox.
  if (!open) {
    json status;
    if (auto error = phone_open_server(app, status)) return error;
  }
  out = {{"sent", sent}, {"open", open}};
  return std::nullopt;
}

CommandResult cmd_phone_send(CommandCall& call) {
  json out;
  if (auto error = phone_send_files(call.app, call.strings("paths"), out)) return CommandResult::failure(*error);
  return CommandResult::success(out);
}

}  // namespace tovel
