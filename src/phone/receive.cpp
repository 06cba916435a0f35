#include "phone/receive.hpp"

#include "chat/bubble.hpp"
#include "core/file_name.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "core/timer_clock.hpp"
#include "phone/offers.hpp"
#include "phone/rules.hpp"
#include "platform/paths.hpp"
#include "platform/shell_open.hpp"
#include "shell/chosen_paths.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUploadWritePiece = 1 << 20;

// Moves `from` to a free name for `name` in `folder`, never over a file that
// appeared meanwhile: the kernel refuses to replace, and the search goes on.
std::variant<fs::path, std::string> move_to_free_name(const fs::path& from, const fs::path& folder,
                                                      std::string_view name) {
  for (;;) {
    const fs::path target = phone_unique_path(folder, name);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return os_error_text(errno);
  }
}

// Creates a new file at a free name and writes `bytes` into it.
std::optional<fs::path> write_new_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  for (;;) {
    const fs::path target = phone_unique_path(folder, name);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const bool written = phone_write_all(fd, bytes);
    if (::close(fd) != 0 || !written) {
      ::unlink(target.c_str());
      return std::nullopt;
    }
    return target;
  }
}

// A part file of the upload's own, created exclusively beside the received
// files, so that no two uploads ever write into one file: `stem`, a random
// token and ".part". The descriptor, or -1.
int create_part_file(const fs::path& folder, const std::string& stem, fs::path& out) {
  for (int tries = 0; tries < 8; ++tries) {
    out = folder / (stem + "-" + phone_random_token() + ".part");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Takes file `index` of accepted offer `id` for one upload: its Spec, or the
// refusal text. An index is taken by one upload at a time and never again
// once stored.
std::variant<Spec, std::string> claim_offered_upload(Phone& phone, const std::string& id, std::uint64_t index) {
  std::lock_guard hold(phone.offers_mutex);
  phone_forget_stale_offers(phone);
  const auto found = phone.offers.find(id);
  if (found == phone.offers.end() &&
      std::find(phone.renewed_offers.begin(), phone.renewed_offers.end(), id) != phone.renewed_offers.end())
    return host_message("phone.page.codeEnded");
  if (found == phone.offers.end() || found->second.status != OfferStatus::Accepted)
    return host_message("phone.notAccepted");
  PhoneOffer& offer = found->second;
  if (index >= offer.files.size()) return host_message("phone.gone");
  UploadState& state = offer.uploads[index];
  if (state == UploadState::Receiving) return host_message("phone.receiving");
  if (state == UploadState::Done) return host_message("phone.received");
  state = UploadState::Receiving;
  offer.used_ms = timer_clock_ms();
  return offer.files[index];
}

// Moves the claimed upload on to `to`; false when its offer has ended.
bool set_offered_upload(Phone& phone, const std::string& id, std::uint64_t index, UploadState to) {
  std::lock_guard hold(phone.offers_mutex);
  const auto found = phone.offers.find(id);
  if (found == phone.offers.end() || index >= found->second.uploads.size()) return false;
  found->second.uploads[index] = to;
  found->second.used_ms = timer_clock_ms();
  return true;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
  return text;
}

}  // namespace

std::optional<std::string> phone_received_folder(const std::string& setting, fs::path& out) {
  fs::path folder = setting;
  if (setting.empty()) {
    fs::path downloads;
    if (auto error = user_downloads_folder(downloads)) return error;
    folder = downloads / host_message("app.name");
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return os_error_text(error.value());
  out = std::move(folder);
  return std::nullopt;
}

std::optional<std::string> phone_receive_file(App& app, const std::string& id, std::uint64_t index,
                                              const PhoneBodyReader& body, std::optional<std::uint64_t> announced,
                                              const PhoneBodyMover& mover) {
  Phone& phone = app.state<Phone>();
  auto claimed = claim_offered_upload(phone, id, index);
  if (auto* refusal = std::get_if<std::string>(&claimed)) return *refusal;
  const Spec spec = std::get<Spec>(claimed);
  fs::path folder;
  if (auto error = phone_received_folder(phone_load_settings(app).folder, folder)) {
    set_offered_upload(phone, id, index, UploadState::Waiting);
    return error;
  }
  // Done before the move, so that an offer ended meanwhile stores nothing.
  const auto keep = [&] { return set_offered_upload(phone, id, index, UploadState::Done); };
  auto stored = phone_store_upload(folder, "." + id + "-" + std::to_string(index), spec.name, spec.size, body,
                                   announced, keep, mover);
  if (const auto* path = std::get_if<fs::path>(&stored)) {
    phone_record_arrival(app, *path, false);
    return std::nullopt;
  }
  if (std::get<std::string>(stored) == "ended") return host_message("phone.gone");
  set_offered_upload(phone, id, index, UploadState::Waiting);  // the phone may try again
  return host_message("phone.broken");
}

std::variant<fs::path, std::string> phone_store_upload(const fs::path& folder, const std::string& part_stem,
                                                       std::string_view offered_name, std::uint64_t size,
                                                       const PhoneBodyReader& body,
                                                       std::optional<std::uint64_t> announced,
                                                       const std::function<bool()>& keep,
                                                       const PhoneBodyMover& mover) {
  if (announced && *announced != size) return std::string("length");
  fs::path part;
  const int fd = create_part_file(folder, part_stem, part);
  bool copied = false;
  std::uint64_t count = 0;
  if (fd >= 0 && mover && announced) {
    // The announced length is the offered size, so nothing is read past it.
    count = mover(fd, size);
    copied = ::close(fd) == 0;
  } else if (fd >= 0) {
    // One byte past the offered size is enough to know the body is too long.
    // The small pieces the body arrives in are gathered and written a
    // megabyte at a time.
    bool write_failed = false;
    std::string pending;
    pending.reserve(std::min<std::uint64_t>(size + 1, kUploadWritePiece));
    const auto flush = [&] {
      if (!write_failed && !phone_write_all(fd, pending)) write_failed = true;
      pending.clear();
      return !write_failed;
    };
    const bool whole = body([&](std::string_view piece) {
      const std::uint64_t room = size + 1 - count;
      if (piece.size() > room) piece = piece.substr(0, static_cast<std::size_t>(room));
      pending.append(piece);
      count += piece.size();
      if (pending.size() >= kUploadWritePiece && !flush()) return false;
      return count <= size;
    });
    flush();
    copied = ::close(fd) == 0 && whole && !write_failed;
  }
  if (fd < 0 || !copied || count != size) {
    if (fd >= 0) ::unlink(part.c_str());
    return std::string("short");
  }
  if (keep && !keep()) {
    ::unlink(part.c_str());
    return std::string("ended");
  }
  auto moved = move_to_free_name(part, folder, safe_file_name(offered_name));
  if (std::holds_alternative<std::string>(moved)) ::unlink(part.c_str());
  return moved;
}

void phone_record_arrival(App& app, const fs::path& path, bool text) {
  {
    auto hold = phone_json_lock();
    const fs::path file = phone_json_path(app);
    PhoneSettings settings = phone_settings_from_file(file);
    settings.received.push_back(path.string());
    if (settings.received.size() > kReceivedLimit)
      settings.received.erase(settings.received.begin(),
                              settings.received.end() - static_cast<std::ptrdiff_t>(kReceivedLimit));
    phone_write_settings(file, settings);  // a lost entry only means the file is not trashed later
  }
  // The program made the file, so the pet may hold it and pass it on.
  remember_sources(app, {path.string()});
  emit_to("pet", "phone-arrived", {{"path", path.string()}, {"text", text}});
}

void phone_deliver_text(App& app, const PhoneOffer& offer) {
  emit_to("pet", "phone-incoming", nullptr);
  if (!offer.text) return;
  fs::path folder;
  if (phone_received_folder(phone_load_settings(app).folder, folder)) return;
  const std::string name = host_message("phone.textName") + " " + local_time_text() + ".txt";
  const auto path = write_new_file(folder, name, *offer.text);
  if (!path) return;
  phone_record_arrival(app, *path, true);
  const auto link = phone_text_link(*offer.text);
  show_bubble(app,
              json{{"mode", "phone-text"},
                   {"text", std::string(first_scalars(*offer.text, 2000))},
                   {"link", link ? json(*link) : json(nullptr)},
                   {"at", phone_now_ms()}},
              false);
}

void phone_discard_received(App& app, const std::vector<std::string>& paths) {
  std::vector<std::string> matches;
  PhoneSettings settings;
  {
    auto hold = phone_json_lock();
    const fs::path file = phone_json_path(app);
    settings = phone_settings_from_file(file);
    for (const std::string& path : paths)
      if (std::find(settings.received.begin(), settings.received.end(), path) != settings.received.end())
        matches.push_back(path);
    std::erase_if(settings.received, [&matches](const std::string& entry) {
      return std::find(matches.begin(), matches.end(), entry) != matches.end();
    });
    if (phone_write_settings(file, settings)) return;
  }
  if (matches.empty() || settings.discard != "trash") return;
  fs::path folder;
  if (phone_received_folder(settings.folder, folder)) return;
  for (const std::string& path : matches)
    if (phone_inside_folder(path, folder)) recycle_path(path);
}

std::optional<std::string> open_in_explorer(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return host_message("files.moved");
  if (!shell_open_folder(folder)) return std::string("xdg-open could not be started");
  return std::nullopt;
}

std::optional<std::string> phone_open_folder(App& app) {
  fs::path folder;
  if (auto error = phone_received_folder(phone_load_settings(app).folder, folder)) return error;
  return open_in_explorer(folder);
}

CommandResult cmd_phone_discard(CommandCall& call) {
  phone_discard_received(call.app, call.strings("paths"));
  return CommandResult::success();
}

CommandResult cmd_phone_open_folder(CommandCall& call) {
  if (auto error = phone_open_folder(call.app)) return CommandResult::failure(*error);
  return CommandResult::success();
}

}  // namespace tovel
