/*
 * Loads, seals, checks and saves the JSON list of files the pet holds, and answers which of its
 * paths may be used. At start-up the list is read, migrated if old, and its seals are compared
 * with the files now on disk; matches fill the map of handed files, which later questions about a
 * path consult first. A save goes the other way: seals are made afresh from that map, the document
 * is flushed to a side file, renamed into place, and only then becomes the one in memory. Each
 * mutex guards its own fields, and the functions here take them one after another, not nested.
 */
#include "drop/state.hpp"

#include "core/data_dir.hpp"
#include "core/digest.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "drop/geometry.hpp"
#include "drop/staged.hpp"
#include "drop/tracker.hpp"
#include "phone/outbox.hpp"
#include "shell/chosen_paths.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace tovel {
namespace fs = std::filesystem;

namespace {

// It carries no layoutVersion, so a start without a usable list also passes through migrate, which
// finds no positions to move and writes the list out.
json empty_document() {
  return json{{"positions", json::object()}, {"state", {{"items", json::array()}, {"lastRemoved", json::array()}}}};
}

// A layout version below 2, or one written with a fraction, sign or
// exponent, is the first layout.
bool first_layout(const json& document) {
  auto found = document.find("layoutVersion");
  return found == document.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() < 2;
}

// The first layout measured piles from the window's corner, 176 px left of
// and 110 px above the cell's.
void migrate(const fs::path& folder, json& document) {
  std::error_code error;
  const fs::path file = folder / kFilesJson;
  const fs::path backup = folder / kFilesBackup;
  // Copied before the write below replaces the file. An existing backup is kept, so a later
  // migration cannot overwrite the first one saved.
  if (!fs::exists(backup, error) && fs::exists(file, error)) fs::copy_file(file, backup, error);
  auto positions = document.find("positions");
  if (positions != document.end() && positions->is_object())
    for (auto& [id, old] : positions->items()) {
      const bool has_x = old.is_object() && old.contains("x") && old["x"].is_number();
      const bool has_y = old.is_object() && old.contains("y") && old["y"].is_number();
      // Each axis falls back on its own. A stored x of 300 becomes 124 and a y of 200 becomes 90;
      // the fallbacks 204 and -20 are already in the new coordinates and are not shifted.
      const double x = has_x ? old["x"].get<double>() - 176 : 204.0;
      const double y = has_y ? old["y"].get<double>() - 110 : -20.0;
      old = json{{"x", x}, {"y", y}};
    }
  document["layoutVersion"] = 2;
  (void)write_file_replacing(file, document.dump());
}

// Writes `bytes` to `path` and flushes them to the disk.
std::optional<std::string> write_synced(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted before anything was written: the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept first, because close may change errno.
      const int code = errno;
      ::close(fd);
      return os_error_text(code);
    }
    // A write may take fewer bytes than asked; the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the caller renames the file into place; otherwise a crash could leave the new
  // name on incomplete data.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return os_error_text(code);
  }
  if (::close(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

constexpr const char* kSealMember = "handedOver";
// A stored key of another length is not used; lab_seal_key makes a new one.
constexpr std::size_t kSealKeyBytes = 32;

// The seal of one path: the first half of its HMAC-SHA-256 under the key,
// in hex. Without the key nobody can name a path as one the host sealed.
std::string seal_tag(const std::string& key, const std::string& path) {
  const std::string digest = hmac_sha256(key, path);
  // The 32 digest bytes are cut to 16, which gives 32 hex digits.
  return hex_of(std::string_view(digest).substr(0, digest.size() / 2));
}

// The seal of a path together with the file it names: its identity's text
// and the tag of both, "device:inode:b<time>:tag"; "device:inode:tag" as
// older builds wrote it, from an identity without its time.
std::string identity_seal(const std::string& key, const std::string& path, const FileIdentity& identity) {
  const std::string named = identity_text(identity);
  // A path cannot contain a zero byte, so the separator keeps the path and the identity from
  // running into each other.
  const std::string tag = seal_tag(key, path + '\0' + named);
  // An empty tag stays empty rather than becoming a bare identity, so that the writer can drop it.
  return tag.empty() ? tag : named + ":" + tag;
}

std::string too_large_text() { return host_message("files.listTooLarge"); }

// Appends in list order and keeps duplicates. Items or paths of the wrong type are skipped, so a
// malformed entry does not hide the others.
void collect_paths(const json& items, std::vector<std::string>& out) {
  if (!items.is_array()) return;
  for (const json& item : items) {
    if (!item.is_object()) continue;
    auto paths = item.find("paths");
    if (paths == item.end() || !paths->is_array()) continue;
    for (const json& path : *paths)
      if (path.is_string()) out.push_back(path.get<std::string>());
  }
}

}  // namespace

// Reads into a local array first, so `out` is untouched when an error is returned.
ReadError read_rect(const json& value, Rect& out) {
  double v[4];
  if (value.is_array()) {
    if (value.size() != 4) return invalid_length(value.size(), "4 numbers");
    for (std::size_t i = 0; i < 4; ++i)
      if (auto error = read_value(value[i], v[i])) return error;
  } else if (value.is_object()) {
    static constexpr const char* keys[] = {"x", "y", "width", "height"};
    for (std::size_t i = 0; i < 4; ++i) {
      auto found = value.find(keys[i]);
      if (found == value.end()) return missing_field(keys[i]);
      if (auto error = read_value(*found, v[i])) return error;
    }
  } else {
    return invalid_type(value, "struct Rect");
  }
  for (double d : v)
    if (!std::isfinite(d)) return std::string("a rectangle holds finite numbers");
  out = {v[0], v[1], v[2], v[3]};
  return std::nullopt;
}

// Only the error matters here; the rectangle read is thrown away.
ReadError check_rect_record(const json& value) {
  Rect rect;
  return read_rect(value, rect);
}

json rect_json(const Rect& rect) {
  return json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// Width and height must be positive. An x of 0.5 with a width of 0.505 ends at 1.005 and passes;
// with 0.52 it ends at 1.02 and is refused.
bool valid_cell_rect(const Rect& r) {
  return r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && r.x + r.width <= 1.01 && r.y + r.height <= 1.01;
}

void lab_read_files_json(const fs::path& folder, Lab& out) {
  std::error_code error;
  fs::create_directories(folder, error);
  std::string bytes;
  bool missing = false;
  json document;
  ParseOptions options;
  options.refuse_duplicate_keys = false;
  // A list this large was not written by the host; it is kept aside, unread.
  const fs::path file = folder / kFilesJson;
  // Taken before migrate or the start-up save can rewrite the file, since either would make the
  // list look newer than its seals.
  out.list_written = last_written(file);
  const std::uintmax_t size = fs::file_size(file, error);
  // Once renamed, the file is missing to the read below, which then yields the empty document. If
  // the rename fails, the size check on the bytes read still refuses it.
  if (!error && size > kFilesJsonLimit) fs::rename(file, folder / kFilesTooLarge, error);
  if (read_whole_file(file, bytes, missing) || bytes.size() > kFilesJsonLimit || parse_json(bytes, document, options) ||
      !document.is_object())
    document = empty_document();
  if (first_layout(document)) migrate(folder, document);
  Rect body = kFullCell;
  auto found = document.find("petBody");
  // Reset on failure as well, because read_rect may have filled `body` with finite numbers that do
  // not fit the cell.
  if (found == document.end() || read_rect(*found, body) || !valid_cell_rect(body)) body = kFullCell;

  out.folder = folder;
  // A default; lab_setup replaces it when there is a cache folder.
  out.staged = folder / "staged";
  out.document = std::move(document);
  out.pet_body = body;
}

std::optional<std::string> lab_write_files_json(Lab& lab, json document, std::optional<std::uintmax_t> limit) {
  if (!document.is_object()) return std::string("the holding list must be an object");
  // Whatever seal the caller's document brings is dropped. Tags come only from the handed map, so
  // a page cannot seal a path by naming it.
  document.erase(kSealMember);
  if (!lab.seal_key.empty()) {
    std::set<std::string> tags;
    {
      std::lock_guard hold(lab.handed_mutex);
      for (const std::string& path : lab_document_paths(document, true))
        if (auto found = lab.handed.find(path); found != lab.handed.end() && found->second)
          tags.insert(identity_seal(lab.seal_key, path, *found->second));
    }
    tags.erase(std::string());
    if (!tags.empty()) document[kSealMember] = tags;
  }
  const double size = lab.pet_size.load();
  {
    std::lock_guard hold(lab.body_mutex);
    // Computed before the new layoutVersion and petBody are stamped, so lab_positions still sees
    // the values the document came with.
    document["positions"] = lab_positions(document, size, lab.pet_body);
  }
  document["layoutVersion"] = 4;
  {
    std::lock_guard hold(lab.body_mutex);
    document["petBody"] = rect_json(lab.pet_body);
  }
  std::string bytes;
  // dump throws on strings that are not valid UTF-8, which a file name on Linux may be.
  try {
    bytes = document.dump();
  } catch (const json::exception& error) {
    return json_error_text(error);
  }
  // Measured after stamping, so the seal, positions and body count towards the limit too.
  if (limit && bytes.size() > *limit) return too_large_text();
  const fs::path next = lab.folder / kFilesNext;
  if (auto failure = write_synced(next, bytes)) return failure;
  // The rename swaps the whole file at once: a reader finds the old list or the new one. On an
  // earlier failure both files.json and the document in memory stay as they were.
  if (std::rename(next.c_str(), (lab.folder / kFilesJson).c_str()) != 0) return os_error_text(errno);
  std::lock_guard hold(lab.document_mutex);
  lab.document = std::move(document);
  return std::nullopt;
}

// Returns a copy, so callers can walk it without holding the lock.
json lab_document(Lab& lab) {
  std::lock_guard hold(lab.document_mutex);
  return lab.document;
}

std::vector<std::string> lab_document_paths(const json& document, bool with_last_removed) {
  std::vector<std::string> out;
  auto state = document.find("state");
  if (state == document.end() || !state->is_object()) return out;
  if (auto items = state->find("items"); items != state->end()) collect_paths(*items, out);
  if (with_last_removed)
    if (auto last = state->find("lastRemoved"); last != state->end()) collect_paths(*last, out);
  return out;
}

std::vector<std::string> lab_held_paths(App& app) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return {};
  std::vector<std::string> out = lab_document_paths(lab_document(*lab), false);
  // Drops the paths the list merely kept from before; they stay in the document but are not
  // offered as held.
  std::erase_if(out, [&](const std::string& path) { return !lab_handed(app, *lab, path); });
  return out;
}

void lab_hand_over(Lab& lab, const std::vector<HeldFile>& files) {
  std::lock_guard hold(lab.handed_mutex);
  // Handing a path over again replaces its identity with the newer one.
  for (const HeldFile& file : files) lab.handed[file.path] = file.identity;
}

// The pet's own entry wins, even one with no identity. The lock is released before chosen_source
// is asked.
std::optional<HeldFile> lab_handed_file(App& app, Lab& lab, const std::string& path) {
  {
    std::lock_guard hold(lab.handed_mutex);
    if (auto found = lab.handed.find(path); found != lab.handed.end()) return HeldFile{path, found->second};
  }
  HeldFile chosen;
  if (chosen_source(app, path, chosen)) return std::nullopt;
  return chosen;
}

bool lab_handed(App& app, Lab& lab, const std::string& path) { return lab_handed_file(app, lab, path).has_value(); }

std::optional<FileIdentity> lab_held_identity(App& app, Lab& lab, const std::string& path) {
  const std::optional<HeldFile> held = lab_handed_file(app, lab, path);
  if (!held || !held->present()) return std::nullopt;
  return held->identity;
}

std::vector<HeldFile> lab_held_files(App& app) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return {};
  std::vector<HeldFile> out;
  for (std::string& path : lab_held_paths(app)) {
    // Looked up before the path is moved from. A path whose file has changed stays in the result,
    // with no identity.
    std::optional<FileIdentity> identity = lab_held_identity(app, *lab, path);
    out.push_back({std::move(path), identity});
  }
  return out;
}

std::optional<std::string> lab_check_document(App& app, Lab& lab, const json& document) {
  try {
    // An early check on the page's own bytes; the save measures again once the host's members are
    // added.
    if (document.dump().size() > kFilesJsonLimit) return too_large_text();
  } catch (const json::exception& error) {
    return json_error_text(error);
  }
  std::vector<std::string> stored = lab_document_paths(lab_document(lab), true);
  std::sort(stored.begin(), stored.end());
  // With A stored, B handed over and C neither, a document naming A and B passes, and adding C
  // refuses the whole document.
  for (const std::string& path : lab_document_paths(document, true))
    if (!std::binary_search(stored.begin(), stored.end(), path) && !lab_handed(app, lab, path))
      return host_message("files.notHanded");
  return std::nullopt;
}

void lab_adopt_document(App& app, Lab& lab, const json& document) {
  std::vector<HeldFile> adopted;
  // Stored paths that were not handed over yield nothing here and stay inert.
  for (const std::string& path : lab_document_paths(document, true))
    if (std::optional<HeldFile> held = lab_handed_file(app, lab, path)) adopted.push_back(std::move(*held));
  lab_hand_over(lab, adopted);
}

std::string lab_seal_key(const fs::path& folder) {
  const fs::path file = folder / kSealKey;
  std::string key;
  bool missing = false;
  // A key that is unreadable or of the wrong length is replaced, after which tags made with the
  // old one no longer match.
  if (!read_whole_file(file, key, missing) && key.size() == kSealKeyBytes) return key;
  key.assign(kSealKeyBytes, '\0');
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t got = ::getrandom(key.data() + filled, key.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::string();  // no seal: held files last for this run
    filled += static_cast<std::size_t>(got);
  }
  (void)write_file_replacing(file, key);  // unwritten, the seal holds for this run only
  return key;
}

std::vector<HeldFile> lab_sealed_paths(const json& document, const std::string& key,
                                       const std::optional<struct timespec>& written) {
  std::vector<HeldFile> out;
  if (key.empty()) return out;
  std::set<std::string, std::less<>> tags;
  if (auto found = document.find(kSealMember); found != document.end() && found->is_array())
    for (const json& tag : *found)
      if (tag.is_string()) tags.insert(tag.get<std::string>());
  std::set<std::string, std::less<>> seen;
  for (const std::string& path : lab_document_paths(document, true)) {
    struct statx info {};
    // Each path is judged once; one that cannot be examined, or is now a link, gets no identity.
    if (!seen.insert(path).second || !stat_path(path, info) || S_ISLNK(info.stx_mode)) continue;
    // Sealed with the file's birth time, or where it had none its change
    // time.
    std::optional<FileIdentity> sealed;
    // The tag is recomputed from the file there now, so another file at that name gives a
    // different tag and finds no match.
    for (const FileIdentity::Stamp stamp : {FileIdentity::Stamp::Birth, FileIdentity::Stamp::Change})
      if (auto now = identity_of(info, stamp); now && tags.contains(identity_seal(key, path, *now))) sealed = now;
    if (sealed) {
      out.push_back({path, sealed});
      continue;
    }
    if (!written) continue;
    // Sealed by an older build: with the device and inode only, or the path
    // alone.
    const std::optional<FileIdentity> now = identity_of(info);
    // Built without a time, so its text is just device and inode, as in the older tag.
    std::optional<FileIdentity> recorded = FileIdentity{now->device, now->inode};
    if (!tags.contains(identity_seal(key, path, *recorded))) {
      if (!tags.contains(seal_tag(key, path))) continue;
      // A tag over the path alone says nothing of which file it was, so settle_recorded is given
      // no identity.
      recorded.reset();
    }
    if (auto settled = settle_recorded(path, recorded, *written)) out.push_back({path, settled});
  }
  return out;
}

std::optional<fs::path> app_cache_dir(const App& app) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative value is passed over, here and for HOME, so the result does not depend on the
  // working directory.
  if (cache && *cache == '/') return fs::path(cache) / app.config().identifier;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return fs::path(home) / ".cache" / app.config().identifier;
  return std::nullopt;
}

std::optional<std::string> lab_setup(App& app) {
  // The staged copies and files.json belong to this one identity; another
  // build must not share them.
  if (app.config().identifier != "app.tovel.desktop") return std::string("集成小样需要独立身份");
  State& state = app.state<State>();
  const fs::path folder = state.data_dir / "file-transfer";
  if (auto failure = create_private_dirs(folder)) return failure;
  // What a save killed before its rename left; the write below would only
  // replace it.
  ::unlink((folder / kFilesNext).c_str());
  // Filled apart from the app, so a failure below returns before a Lab is registered.
  auto record = std::make_unique<Lab>();
  lab_read_files_json(folder, *record);
  const auto cache = app_cache_dir(app);
  record->staged = cache ? *cache / "file-transfer-staged" : folder / "staged";
  {
    SettingsLock lock(state);
    if (lock.poisoned()) return std::string(kPoisonedLock);
    record->pet_size = lock.current().size;
  }
  record->seal_key = lab_seal_key(folder);
  // Must come before the save below: that save seals only what is in the handed map, and an empty
  // map would erase the seals.
  lab_hand_over(*record, lab_sealed_paths(record->document, record->seal_key, record->list_written));
  // Uses every path in the document, sealed or not, and the last removed ones, so their copies
  // stay.
  lab_prune_staged(record->staged, lab_document_paths(record->document, true));
  if (auto failure = lab_write_files_json(*record, record->document)) return failure;

  Lab& lab = app.manage<Lab>();
  // Moved member by member, since the mutexes and atomics make a Lab neither copyable nor movable.
  lab.folder = record->folder;
  lab.staged = record->staged;
  lab.document = std::move(record->document);
  lab.handed = std::move(record->handed);
  lab.seal_key = std::move(record->seal_key);
  lab.pet_body = record->pet_body;
  lab.pet_size = record->pet_size.load();
  phone_set_held_paths(lab_held_files);
  // Last, because the tracker looks up the registered Lab and reads its fields at once.
  start_lab_tracker(app);
  return std::nullopt;
}

}  // namespace tovel
