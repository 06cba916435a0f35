// The file drop's state: the files the pet holds, kept by the pet page as an
// opaque document in files.json, and what the host lays out around the pet
// (the body rectangle inside the sprite cell, the page's rectangles, the
// pet's place on screen).
#pragma once

#include "core/app_runtime.hpp"
#include "core/file_identity.hpp"
#include "core/json_io.hpp"
#include "focus/clock.hpp"
#include "platform/input_shape.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovel {

// x, y, width, height; in fractions of the pet cell or in logical pixels
// relative to the cell's top-left corner, as the user of the value says.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

inline constexpr Rect kFullCell{0, 0, 1, 1};
// Edges included.
inline bool rect_contains(const Rect& r, double x, double y) {
  return x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;
}
// Sprite cells are 192 by 208; the pet is drawn `size` wide.
inline double cell_height(double size) { return size * 208.0 / 192.0; }

// Reads {"x","y","width","height"} (unknown members ignored) or
// [x, y, width, height].
ReadError read_rect(const json& value, Rect& out);
// The record reader of command arguments.
ReadError check_rect_record(const json& value);
json rect_json(const Rect& rect);
// A rectangle in cell fractions; 1.01, not 1, leaves room for rounding.
bool valid_cell_rect(const Rect& rect);

struct PetAnchor {
  double x = 0, y = 0;
};

struct Lab {
  std::filesystem::path folder;  // data folder / file-transfer
  std::filesystem::path staged;  // the staged copies

  std::mutex document_mutex;
  json document;  // the last document written, or the one read at start

  // The paths the user handed over: dropped on a window, answered by a file
  // dialog, or made by the host (a staged copy, a file from the phone), kept
  // for the whole run; and at start those that files.json names under the
  // host's seal. Only these may be held and passed on. The page's list may
  // keep other paths it already had, but they stay inert. Each path with the
  // file it named when handed over (core/file_identity.hpp): a link or another
  // file at that name later is not that file. None: nothing was there.
  std::mutex handed_mutex;
  std::map<std::string, std::optional<FileIdentity>, std::less<>> handed;
  // The secret of the seal (handed.key beside files.json); empty: no seal.
  std::string seal_key;
  // When files.json was last written before this run: the most that the
  // seals of an older build can vouch for. None: there was no list.
  std::optional<struct timespec> list_written;

  std::mutex regions_mutex;  // hitRegions and layoutRegions change together
  std::vector<Rect> hit_regions;
  std::vector<Rect> layout_regions;

  std::mutex body_mutex;
  Rect pet_body = kFullCell;
  std::vector<Rect> pet_regions;

  std::mutex anchor_mutex;
  std::optional<PetAnchor> pet_anchor;
  PetAnchor origin;  // where the cell sits in the window, logical pixels
  // The focus clock over the pet as the last layout made room for it.
  std::optional<ClockRoom> clock;
  // The pet sprite's input rectangles, cell logical pixels; none: no shape
  // reported yet, and the whole window takes input.
  std::optional<std::vector<ShapeRect>> pet_input;

  std::atomic<std::uint32_t> pet_size{192};
  std::atomic<bool> drag_active{false};
  std::atomic<bool> pet_moving{false};
  std::atomic<bool> hovering{false};
  std::atomic<bool> pointer_near{true};
  std::atomic<bool> panel_open{false};
  // Files dragged from another program are near the pet: the whole window
  // takes input until they leave, so that the drop lands on it.
  std::atomic<bool> external_drag{false};
};

inline constexpr const char* kFilesJson = "files.json";
inline constexpr const char* kFilesNext = "files.next.json";
inline constexpr const char* kFilesBackup = "files.layout-v1.backup.json";
inline constexpr const char* kDragPreview = "drag-preview.png";
inline constexpr const char* kFilesTooLarge = "files.too-large.backup.json";
inline constexpr const char* kSealKey = "handed.key";
// files.json is never written or read beyond this size.
inline constexpr std::uintmax_t kFilesJsonLimit = 1024 * 1024;

// Fills a record from folder/files.json and the time it was written,
// migrating a first-layout document;
// an unreadable file, or one above kFilesJsonLimit (kept aside as
// kFilesTooLarge), reads as the empty document. Never fails.
void lab_read_files_json(const std::filesystem::path& folder, Lab& out);
// Stamps the host's members into `document` (the seal over the handed paths
// it names among them) and replaces files.json with it through
// files.next.json; only a written document becomes the record's. One whose
// bytes exceed `limit` is refused (files.listTooLarge): a page's save passes
// kFilesJsonLimit, the host's own rewrites of what it read pass none.
std::optional<std::string> lab_write_files_json(Lab& lab, json document,
                                                std::optional<std::uintmax_t> limit = std::nullopt);
json lab_document(Lab& lab);
// Every path of every held item that the user handed over, in order; empty
// without a file drop.
std::vector<std::string> lab_held_paths(App& app);
std::vector<std::string> lab_document_paths(const json& document, bool with_last_removed);

// The user handed these files to the pet (a drop, a staged copy, a list
// saved with a file chosen in a window), each as HeldFile::hand_over took it.
// Any thread.
void lab_hand_over(Lab& lab, const std::vector<HeldFile>& files);
// The file handed over at `path`: to the pet in this run or under the seal,
// else to any window (chosen_paths.hpp). Asking hands nothing over.
std::optional<HeldFile> lab_handed_file(App& app, Lab& lab, const std::string& path);
// Whether a page may use `path` as a held file: lab_handed_file has one.
bool lab_handed(App& app, Lab& lab, const std::string& path);
// The file a handed `path` named when it was handed over, when it still
// names it; none when it was not handed over or is no longer that file (a
// link, another file put at its name, nothing there).
std::optional<FileIdentity> lab_held_identity(App& app, Lab& lab, const std::string& path);
// lab_held_paths with each file's identity, none for one that is no longer
// the file handed over.
std::vector<HeldFile> lab_held_files(App& app);
// Nothing when the page may store `document`: every path it names was
// handed over or is in the stored document already, and it is not too
// large. Else the failure text (files.notHanded, files.listTooLarge).
std::optional<std::string> lab_check_document(App& app, Lab& lab, const json& document);
// The pile takes what `document` holds: a file handed only to a window is
// from now on handed to the pet, so that the seal keeps it and the window's
// store may forget it. Before the document is written.
void lab_adopt_document(App& app, Lab& lab, const json& document);
// Reads the seal's secret from folder/handed.key, making one where there is
// none; a key that cannot be kept holds for this run only.
std::string lab_seal_key(const std::filesystem::path& folder);
// The paths of `document` that it names under its seal, each with the file
// it was sealed with. The seal of an older build, which knew the file by its
// device and inode or by its path alone, holds for the file there now only
// where settle_recorded finds it the one sealed by `written`, the time the
// list was last written (none: for no file).
std::vector<HeldFile> lab_sealed_paths(const json& document, const std::string& key,
                                       const std::optional<struct timespec>& written);

// $XDG_CACHE_HOME (else ~/.cache) joined with the identifier.
std::optional<std::filesystem::path> app_cache_dir(const App& app);

// Start-up: reads the record, prunes staged copies nobody holds, writes the
// document back and registers the state. A failure stops start-up.
std::optional<std::string> lab_setup(App& app);

}  // namespace tovel
