// The file drop's state: the files the pet holds, kept by the pet page as an
// opaque document in files.json, and what the host lays out around the pet
// (the body rectangle inside the sprite cell, the page's rectangles, the
// pet's place on screen).
#pragma once

#include "core/app_runtime.hpp"
#include "core/json_io.hpp"
#include "platform/input_shape.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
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

  std::mutex regions_mutex;  // hitRegions and layoutRegions change together
  std::vector<Rect> hit_regions;
  std::vector<Rect> layout_regions;

  std::mutex body_mutex;
  Rect pet_body = kFullCell;
  std::vector<Rect> pet_regions;

  std::mutex anchor_mutex;
  std::optional<PetAnchor> pet_anchor;
  PetAnchor origin;  // where the cell sits in the window, logical pixels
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

// Fills a record from folder/files.json, migrating a first-layout document;
// an unreadable file reads as the empty document. Never fails.
void lab_read_files_json(const std::filesystem::path& folder, Lab& out);
// Stamps the host's members into `document` and replaces files.json with it
// through files.next.json; only a written document becomes the record's.
std::optional<std::string> lab_write_files_json(Lab& lab, json document);
json lab_document(Lab& lab);
// Every path of every held item, in order; empty without a file drop.
std::vector<std::string> lab_held_paths(App& app);
std::vector<std::string> lab_document_paths(const json& document, bool with_last_removed);

// $XDG_CACHE_HOME (else ~/.cache) joined with the identifier.
std::optional<std::filesystem::path> app_cache_dir(const App& app);

// Start-up: reads the record, prunes staged copies nobody holds, writes the
// document back and registers the state. A failure stops start-up.
std::optional<std::string> lab_setup(App& app);

}  // namespace tovel
