#include "pets/inbox.hpp"

#include "core/fd.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "pets/outfits.hpp"
#include "pets/import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <random>
#include <set>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kLeftoverAge{86'400};
// No package needs more than a few levels or a few hundred files; the bounds
// keep a hostile delivery from exhausting the stack, descriptors or time.
constexpr int kMaxDeliveryDepth = 16;
constexpr std::size_t kMaxDeliveryEntries = 10'000;
constexpr int kMaxRemovalDepth = 128;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in folder `dir` without "." and "..", in listing order; nothing
// (with errno set) when the folder cannot be listed. `dir` stays open.
std::optional<std::vector<std::string>> list_names(int dir) {
  const int copy = ::dup(dir);
  if (copy < 0) return std::nullopt;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    const int saved = errno;
    ::close(copy);
    errno = saved;
    return std::nullopt;
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int saved = errno;
  ::closedir(listing);
  if (saved != 0) {
    errno = saved;
    return std::nullopt;
  }
  return names;
}

// Removes entry `name` of `dir`: a folder with everything in it, anything
// else, a link included, as itself. True when the entry is gone.
bool remove_entry(int dir, const std::string& name, int depth = 0) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0;
  if (depth >= kMaxRemovalDepth) return false;
  {
    Fd folder(::openat(dir, name.c_str(), kDirFlags));
    if (folder.fd < 0) return false;
    auto children = list_names(folder.fd);
    if (!children) return false;
    for (const std::string& child : *children) remove_entry(folder.fd, child, depth + 1);
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

bool is_leftover_name(std::string_view name) {
  for (std::string_view prefix : {".decision-", ".done-", ".failed-", ".tmp-"})
    if (name.starts_with(prefix)) return true;
  return false;
}

// A leftover of the protocol goes once it has not changed for a day; one
// whose time cannot be read or lies ahead stays.
void remove_if_old(int inbox, const std::string& name) {
  struct stat info {};
  if (::fstatat(inbox, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  using namespace std::chrono;
  const auto since_epoch = seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec);
  const system_clock::time_point modified(duration_cast<system_clock::duration>(since_epoch));
  const auto now = system_clock::now();
  if (modified > now || now - modified < kLeftoverAge) return;
  remove_entry(inbox, name);
}

// Nothing when the tree below `dir` holds only regular files and folders,
// within the bounds; else the refusal.
std::optional<std::string> check_delivery_tree(int dir, int depth, std::size_t& entries) {
  auto names = list_names(dir);
  if (!names) return os_error_text(errno);
  for (const std::string& name : *names) {
    if (++entries > kMaxDeliveryEntries) return host_message("host.inboxTooMany");
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return os_error_text(errno);
    if (S_ISLNK(info.st_mode)) return host_message(kInboxRefusesLinks);
    if (S_ISREG(info.st_mode)) continue;
    if (!S_ISDIR(info.st_mode)) return host_message("host.inboxOddFile");
    if (depth + 1 >= kMaxDeliveryDepth) return host_message("host.inboxTooMany");
    Fd folder(::openat(dir, name.c_str(), kDirFlags));
    if (folder.fd < 0) return errno == ELOOP ? host_message(kInboxRefusesLinks) : os_error_text(errno);
    if (auto refusal = check_delivery_tree(folder.fd, depth + 1, entries)) return refusal;
  }
  return std::nullopt;
}

enum class Kind { Tool, Pet, Teaching, Outfit, Unknown };

// The first kind file the folder holds decides. tool.json counts whatever it
// is; the others must be regular files.
Kind delivery_kind(int folder) {
  struct stat info {};
  if (::fstatat(folder, "tool.json", &info, AT_SYMLINK_NOFOLLOW) == 0) return Kind::Tool;
  const std::pair<const char*, Kind> files[] = {
      {"pet.json", Kind::Pet}, {"teaching.json", Kind::Teaching}, {"outfit.json", Kind::Outfit}};
  for (const auto& [file, kind] : files)
    if (::fstatat(folder, file, &info, 0) == 0 && S_ISREG(info.st_mode)) return kind;
  return Kind::Unknown;
}

DeliveryRefused refused(std::string message) { return DeliveryRefused{std::move(message)}; }

// Hands the delivery folder `name` to the importer of its kind.
InboxOutcome take_delivery(const fs::path& data_dir, int inbox, const fs::path& inbox_path, const std::string& name,
                           const InboxReceivers& receivers) {
  Fd folder(::openat(inbox, name.c_str(), kDirFlags));
  if (folder.fd < 0) return refused(errno == ELOOP ? host_message(kInboxRefusesLinks) : os_error_text(errno));
  const fs::path path = inbox_path / name;
  const Kind kind = delivery_kind(folder.fd);
  // A tool card is a single small file that its receiver checks itself,
  // ticket first, so it skips the walk over the tree.
  if (kind == Kind::Tool) {
    if (!receivers.tool_card) return refused(host_message("host.unknownPackage"));
    if (!valid_utf8(name)) return refused(host_message(kBadDeliveryNumber));
    std::string id;
    if (auto failure = receivers.tool_card(data_dir, path, name, id)) return refused(*failure);
    return ToolCardArrival{name, id};
  }
  std::size_t entries = 0;
  if (auto refusal = check_delivery_tree(folder.fd, 0, entries)) return refused(*refusal);

  switch (kind) {
    case Kind::Tool:
      break;  // received above
    case Kind::Teaching: {
      if (!receivers.teaching) return refused(host_message("host.unknownPackage"));
      TeachingArrival arrival;
      if (auto failure = receivers.teaching(data_dir, path, arrival)) return refused(*failure);
      return arrival;
    }
    case Kind::Unknown:
      return refused(host_message("host.unknownPackage"));
    case Kind::Pet: {
      InstalledPet installed;
      if (auto failure = import_pet_package(data_dir, path, installed)) return refused(*failure);
      return PetArrival{installed.pet.id, installed.pet.displayName, installed.updated};
    }
    case Kind::Outfit: {
      OutfitImportResult result;
      if (auto failure = import_outfit_package(data_dir, path, result)) return refused(*failure);
      return OutfitArrival{result.petId, result.outfitId, result.displayName, result.updated};
    }
  }
  return refused(host_message("host.unknownPackage"));
}

// take_delivery, with anything that escapes an importer turned into a
// refusal: nothing a delivery holds may stop the thread.
InboxOutcome take_delivery_guarded(const fs::path& data_dir, int inbox, const fs::path& inbox_path,
                                   const std::string& name, const InboxReceivers& receivers) {
  try {
    return take_delivery(data_dir, inbox, inbox_path, name, receivers);
  } catch (const std::exception& e) {
    return refused(std::string("The delivery could not be read: ") + e.what());
  } catch (...) {
    return refused("The delivery could not be read");
  }
}

ordered_json receipt_json(const InboxOutcome& outcome, const InboxReceivers& receivers) {
  if (const auto* card = std::get_if<ToolCardArrival>(&outcome))
    return receivers.tool_card_receipt ? receivers.tool_card_receipt(card->id, card->ticket) : ordered_json::object();
  if (const auto* pet = std::get_if<PetArrival>(&outcome))
    return {{"kind", "pet"}, {"petId", pet->petId}, {"name", pet->name}, {"updated", pet->updated}};
  if (const auto* teaching = std::get_if<TeachingArrival>(&outcome))
    return {{"kind", "teaching"},
            {"petId", teaching->petId},
            {"draftId", teaching->draftId},
            {"summary", teaching->summary}};
  const auto& outfit = std::get<OutfitArrival>(outcome);
  return {{"kind", "outfit"},
          {"petId", outfit.petId},
          {"outfitId", outfit.outfitId},
          {"displayName", outfit.displayName},
          {"updated", outfit.updated}};
}

// Replaces error.txt in the failure folder by way of a new file renamed over
// it, so that a link of that name is replaced rather than written through.
// A failure folder that is itself a link gets nothing.
void write_error_text(int inbox, const std::string& failed, const std::string& text) {
  Fd folder(::openat(inbox, failed.c_str(), kDirFlags));
  if (folder.fd < 0) return;
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temp = ".tmp";
    for (int i = 0; i < 6; ++i) temp += kAlphabet[pick(random)];
    Fd file(::openat(folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0) {
      if (errno == EEXIST) continue;
      return;
    }
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t got = ::write(file.fd, text.data() + written, text.size() - written);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      written += static_cast<std::size_t>(got);
    }
    if (written != text.size() || ::renameat(folder.fd, temp.c_str(), folder.fd, "error.txt") != 0)
      ::unlinkat(folder.fd, temp.c_str(), 0);
    return;
  }
}

// A name as it may appear inside the answers' names: invalid sequences
// replaced, since the agent reads them back as text.
std::string answer_name(const std::string& name) { return lossy_utf8(name); }

// Moves a refused delivery to ".failed-<name>" (replacing an older one) and
// leaves the reason in it. False when the move failed.
bool move_aside(int inbox, const std::string& name, const std::string& message) {
  const std::string failed = ".failed-" + answer_name(name);
  remove_entry(inbox, failed);
  if (::renameat(inbox, name.c_str(), inbox, failed.c_str()) != 0) return false;
  write_error_text(inbox, failed, message);
  return true;
}

// Writes the receipt and removes the delivery. False when the delivery stays.
bool settle_taken(int inbox, const fs::path& inbox_path, const std::string& name, const InboxOutcome& outcome,
                  const InboxReceivers& receivers) {
  write_json_atomic(inbox_path / (".done-" + answer_name(name) + ".json"), receipt_json(outcome, receivers));
  return remove_entry(inbox, name);
}

// Notes a delivery whose last step failed, as it now stands on disk.
void remember_stuck(InboxMemory& memory, int inbox, const std::string& name, bool taken, std::string message) {
  struct stat info {};
  if (::fstatat(inbox, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    memory.stuck.erase(name);
    return;
  }
  memory.stuck[name] = {info.st_dev, info.st_ino, info.st_mtim, taken, std::move(message)};
}

bool same_entry(const InboxMemory::Stuck& stuck, const struct stat& info) {
  return stuck.device == info.st_dev && stuck.inode == info.st_ino && stuck.modified.tv_sec == info.st_mtim.tv_sec &&
         stuck.modified.tv_nsec == info.st_mtim.tv_nsec;
}

// A stuck delivery that is still as it was: the failed step is tried again,
// quietly. True when the entry was such a delivery.
bool retry_stuck(InboxMemory& memory, int inbox, const std::string& name, const struct stat& info) {
  auto found = memory.stuck.find(name);
  if (found == memory.stuck.end()) return false;
  if (!same_entry(found->second, info)) {
    memory.stuck.erase(found);
    return false;
  }
  InboxMemory::Stuck stuck = found->second;
  const bool done = stuck.taken ? remove_entry(inbox, name) : move_aside(inbox, name, stuck.message);
  if (done)
    memory.stuck.erase(name);
  else
    remember_stuck(memory, inbox, name, stuck.taken, std::move(stuck.message));
  return true;
}

// One delivery, from its entry to its answer in the inbox.
std::optional<InboxOutcome> handle_entry(const fs::path& data_dir, int inbox, const fs::path& inbox_path,
                                         const std::string& name, InboxMemory& memory,
                                         const InboxReceivers& receivers) {
  struct stat info {};
  if (::fstatat(inbox, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const bool link = S_ISLNK(info.st_mode);
  if (link) {
    // Only a link to a folder poses as a delivery; other links are left alone.
    struct stat target {};
    if (::fstatat(inbox, name.c_str(), &target, 0) != 0 || !S_ISDIR(target.st_mode)) return std::nullopt;
  } else if (!S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  if (retry_stuck(memory, inbox, name, info)) return std::nullopt;

  InboxOutcome outcome = link ? InboxOutcome(refused(host_message(kInboxRefusesLinks)))
                              : take_delivery_guarded(data_dir, inbox, inbox_path, name, receivers);
  if (const auto* refusal = std::get_if<DeliveryRefused>(&outcome)) {
    if (!move_aside(inbox, name, refusal->message)) remember_stuck(memory, inbox, name, false, refusal->message);
  } else if (!settle_taken(inbox, inbox_path, name, outcome, receivers)) {
    remember_stuck(memory, inbox, name, true, "");
  }
  return outcome;
}

}  // namespace

std::vector<InboxOutcome> import_inbox(const fs::path& data_dir, InboxMemory& memory,
                                       const InboxReceivers& receivers) {
  std::vector<InboxOutcome> outcomes;
  const fs::path inbox_path = data_dir / "inbox";
  Fd inbox(::open(inbox_path.c_str(), kDirFlags));
  if (inbox.fd < 0) return outcomes;
  auto names = list_names(inbox.fd);
  if (!names) return outcomes;

  std::set<std::string> met;
  for (const std::string& name : *names) {
    try {
      if (name.starts_with('.')) {
        if (is_leftover_name(name)) remove_if_old(inbox.fd, name);
        continue;
      }
      met.insert(name);
      if (auto outcome = handle_entry(data_dir, inbox.fd, inbox_path, name, memory, receivers))
        outcomes.push_back(std::move(*outcome));
    } catch (...) {
      // Out of memory while answering one delivery: go on with the next.
    }
  }
  std::erase_if(memory.stuck, [&met](const auto& entry) { return !met.contains(entry.first); });
  return outcomes;
}

}  // namespace tovel
