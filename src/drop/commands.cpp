#include "drop/commands.hpp"

#include "chat/window.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "drop/geometry.hpp"
#include "drop/staged.hpp"
#include "pets/library.hpp"
#include "platform/display.hpp"
#include "platform/file_drag.hpp"
#include "platform/shell_open.hpp"
#include "platform/window_focus.hpp"
#include "shell/chosen_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>

namespace tovel {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPetRegions = 4096;

Lab* lab_of(CommandCall& call) { return call.app.try_state<Lab>(); }

CommandResult no_lab() { return CommandResult::failure("state not managed for field `Lab`"); }

std::vector<Rect> read_rects(const json& value) {
  std::vector<Rect> out;
  if (!value.is_array()) return out;
  for (const json& item : value) {
    Rect rect;
    if (!read_rect(item, rect)) out.push_back(rect);
  }
  return out;
}

double member_or_zero(const json& origin, const char* key) {
  if (!origin.is_object()) return 0;
  auto found = origin.find(key);
  return found != origin.end() && found->is_number() ? found->get<double>() : 0;
}

bool near_same(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i].x - b[i].x) >= 0.25 || std::abs(a[i].y - b[i].y) >= 0.25 ||
        std::abs(a[i].width - b[i].width) >= 0.25 || std::abs(a[i].height - b[i].height) >= 0.25)
      return false;
  return true;
}

std::uint32_t big_endian(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

bool within_rect(double x, double y, const DisplayRect& r) {
  return x >= r.x && x <= static_cast<double>(r.x) + r.width && y >= r.y && y <= static_cast<double>(r.y) + r.height;
}

// The checks of a drag-out before anything starts; the failure text.
std::optional<std::string> check_drag(App& app, Lab& lab, std::string_view window,
                                      const std::vector<std::string>& paths, const std::string& icon) {
  if (window != kPetWindow) return std::string("file window required");
  struct stat info {};
  const fs::path preview = lab.folder / kDragPreview;
  if (fs::path(icon).lexically_normal() != preview.lexically_normal() || ::stat(icon.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode))
    return std::string("invalid preview");
  if (paths.empty()) return std::string("file missing");
  for (const std::string& path : paths) {
    if (!lab_handed(app, lab, path)) return host_message("files.notHanded");
    if (!fs::path(path).is_absolute() || !lab_held_identity(app, lab, path)) return std::string("file missing");
    if (!lab_in_temp_place(path)) continue;
    const Access access = lab_probe_access(path);
    if (access == Access::Denied) return std::string("file_unreadable");
    if (access == Access::Unavailable) return std::string("file missing");
  }
  return std::nullopt;
}

// The one answer of a drag-out; a second fill is dropped.
struct DragSlot {
  std::mutex mutex;
  std::optional<std::promise<CommandResult>> sender{std::promise<CommandResult>()};
};

void drag_done(Lab& lab, const std::shared_ptr<DragSlot>& slot, CommandResult result) {
  std::lock_guard hold(slot->mutex);
  if (!slot->sender) return;
  lab.drag_active = false;
  slot->sender->set_value(std::move(result));
  slot->sender.reset();
}

void begin_drag(App& app, const std::vector<std::string>& paths, const fs::path& icon,
                const std::shared_ptr<DragSlot>& slot) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) {
    std::lock_guard hold(slot->mutex);
    slot->sender.reset();  // the waiter hears of a closed channel
    return;
  }
  if (!pointer_left_button_down(kPetWindow)) {
    std::lock_guard hold(slot->mutex);
    slot->sender->set_value(CommandResult::failure("drag gesture released"));
    slot->sender.reset();
    return;
  }
  bool expected = false;
  if (!lab->drag_active.compare_exchange_strong(expected, true)) {
    std::lock_guard hold(slot->mutex);
    slot->sender->set_value(CommandResult::failure("drag already active"));
    slot->sender.reset();
    return;
  }
  auto failure = start_file_drag(kPetWindow, paths, icon, [lab, slot](bool dropped) {
    DisplayPoint cursor;
    if (dropped && display_cursor(kPetWindow, cursor)) dropped = false;
    drag_done(*lab, slot, CommandResult::success(lab_drop_verdict(dropped, cursor.x, cursor.y)));
  });
  if (failure) drag_done(*lab, slot, CommandResult::failure(*failure));
}

}  // namespace

std::string lab_drop_verdict(bool dropped, double x, double y) {
  if (!dropped) return "Cancel";
  for (const char* label : {"chat", "nesto"}) {
    DisplayRect rect;
    if (window_exists(label) && window_visible(label) && !display_window_rect(label, rect) && within_rect(x, y, rect))
      return "Dropped";
  }
  DisplayRect pet;
  if (window_exists(kPetWindow) && !display_window_rect(kPetWindow, pet) && within_rect(x, y, pet)) return "Cancel";
  return "Dropped";
}

std::optional<std::string> lab_write_preview(Lab& lab, const std::vector<std::uint8_t>& bytes, std::string& path) {
  static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 24 || bytes.size() > 65536 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()))
    return std::string("invalid preview");
  const std::uint32_t width = big_endian(bytes, 16), height = big_endian(bytes, 20);
  if (width < 1 || width > 64 || height < 1 || height > 64) return std::string("preview too large");
  const fs::path file = lab.folder / kDragPreview;
  if (auto failure = write_file_replacing(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    return failure;
  path = file.string();
  return std::nullopt;
}

bool lab_store_regions(Lab& lab, std::vector<Rect> regions, const json& origin, bool open) {
  // The open panel answers keys (Escape, select all, delete), so a click
  // into it may give the pet window the keyboard; the pet alone leaves it
  // with the user's program.
  if (lab.panel_open.exchange(open) != open) set_window_focusable(kPetWindow, open);
  const double ox = member_or_zero(origin, "x"), oy = member_or_zero(origin, "y");
  for (Rect& r : regions) {
    r.x -= ox;
    r.y -= oy;
  }
  std::lock_guard hold(lab.regions_mutex);
  if (near_same(regions, lab.layout_regions)) return false;
  lab.layout_regions = regions;
  lab.hit_regions = std::move(regions);
  return true;
}

CommandResult cmd_lab_load(CommandCall& call) {
  Lab* lab = lab_of(call);
  if (!lab) return no_lab();
  json document = lab_document(*lab);
  document.erase("handedOver");  // the host's seal, nothing for the page
  return CommandResult::success(std::move(document));
}

CommandResult cmd_lab_save(CommandCall& call) {
  Lab* lab = lab_of(call);
  if (!lab) return no_lab();
  const json& view = call.value("view");
  if (!view.is_object()) return CommandResult::failure("the holding list must be an object");
  if (auto refused = lab_check_document(call.app, *lab, view)) return CommandResult::failure(*refused);
  lab_adopt_document(call.app, *lab, view);
  if (auto failure = lab_write_files_json(*lab, view, kFilesJsonLimit)) {
    // The page shows the text; a refusal says what to do, a system error is
    // no sentence for the user.
    if (*failure == host_message("files.listTooLarge")) return CommandResult::failure(*failure);
    return CommandResult::failure(host_message("files.saveFailed"));
  }
  lab_layout(call.app);
  lab_settle_pet(call.app);
  return CommandResult::success(nullptr);
}

// A path the user did not hand over, or that no longer names the file handed
// over, reads as one that is not there.
CommandResult cmd_lab_describe(CommandCall& call) {
  Lab* lab = lab_of(call);
  json out = json::array();
  for (const std::string& path : call.strings("paths")) {
    struct stat info {};
    if (!lab || !lab_held_identity(call.app, *lab, path) || ::lstat(path.c_str(), &info) != 0) {
      out.push_back({{"path", path}, {"isDirectory", false}, {"exists", false}, {"size", nullptr}});
    } else if (S_ISDIR(info.st_mode)) {
      out.push_back({{"path", path}, {"isDirectory", true}, {"exists", true}, {"size", nullptr}});
    } else {
      out.push_back({{"path", path}, {"isDirectory", false}, {"exists", true},
                     {"size", static_cast<std::uint64_t>(info.st_size)}});
    }
  }
  return CommandResult::success(std::move(out));
}

CommandResult cmd_lab_existing(CommandCall& call) {
  Lab* lab = lab_of(call);
  json out = json::array();
  for (const std::string& path : call.strings("paths")) {
    if (lab && fs::path(path).is_absolute() && lab_held_identity(call.app, *lab, path)) out.push_back(path);
  }
  return CommandResult::success(std::move(out));
}

CommandResult cmd_lab_preview(CommandCall& call) {
  Lab* lab = lab_of(call);
  if (!lab) return no_lab();
  std::string path;
  if (auto failure = lab_write_preview(*lab, call.bytes("bytes"), path)) return CommandResult::failure(*failure);
  return CommandResult::success(path);
}

CommandResult cmd_lab_pet_shape(CommandCall& call) {
  Lab* lab = lab_of(call);
  if (!lab) return no_lab();
  Rect bounds;
  if (read_rect(call.value("bounds"), bounds) || !valid_cell_rect(bounds)) return CommandResult::success(nullptr);
  std::vector<Rect> regions;
  for (const Rect& r : read_rects(call.value("regions"))) {
    if (regions.size() == kMaxPetRegions) break;
    if (valid_cell_rect(r)) regions.push_back(r);
  }
  {
    std::lock_guard hold(lab->body_mutex);
    lab->pet_body = bounds;
    lab->pet_regions = std::move(regions);
  }
  (void)lab_write_files_json(*lab, lab_document(*lab));
  lab_layout(call.app);
  return CommandResult::success(nullptr);
}

CommandResult cmd_lab_regions(CommandCall& call) {
  Lab* lab = lab_of(call);
  if (!lab) return no_lab();
  if (lab_store_regions(*lab, read_rects(call.value("regions")), call.value("origin"),
                        call.opt_bool("open").value_or(false)))
    lab_layout(call.app);
  return CommandResult::success(nullptr);
}

CommandResult cmd_lab_geometry(CommandCall& call) {
  if (!window_exists(kPetWindow)) return CommandResult::success(nullptr);
  DisplayRect rect;
  double scale = 1.0;
  if (display_window_rect(kPetWindow, rect) || display_window_scale(kPetWindow, scale))
    return CommandResult::success(nullptr);
  auto scene = lab_scene(call.app, rect.x, rect.y, scale);
  return CommandResult::success(scene ? *scene : json(nullptr));
}

CommandResult cmd_lab_cursor(CommandCall&) {
  DisplayPoint cursor;
  (void)display_cursor(kPetWindow, cursor);  // an unreadable pointer reads as the origin
  return CommandResult::success(json::array({cursor.x, cursor.y}));
}

CommandResult cmd_lab_cursor_near(CommandCall& call) {
  Lab* lab = lab_of(call);
  if (!lab) return no_lab();
  lab->pointer_near = call.boolean("near");
  return CommandResult::success(nullptr);
}

CommandResult cmd_lab_expand(CommandCall&) {
  emit_to(kPetWindow, "lab-expand", true);
  return CommandResult::success(nullptr);
}

CommandResult cmd_lab_discard_staged(CommandCall& call) {
  if (Lab* lab = lab_of(call)) lab_remove_staged(lab->staged, call.strings("paths"));
  return CommandResult::success(nullptr);
}

CommandResult cmd_lab_drag(CommandCall& call) {
  Lab* lab = lab_of(call);
  if (!lab) return no_lab();
  const std::vector<std::string> paths = call.strings("paths");
  const std::string icon = call.str("icon");
  if (auto failure = check_drag(call.app, *lab, call.window, paths, icon)) return CommandResult::failure(*failure);
  auto slot = std::make_shared<DragSlot>();
  std::future<CommandResult> answer = slot->sender->get_future();
  App& app = call.app;
  post_main([&app, paths, icon, slot] { begin_drag(app, paths, icon, slot); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return CommandResult::failure("receiving on a closed channel");
  }
}

CommandResult cmd_reveal_file(CommandCall& call) {
  const std::string chosen = call.str("path");
  Lab* lab = lab_of(call);
  if (!lab || !lab_handed(call.app, *lab, chosen)) return CommandResult::failure(host_message("files.notHanded"));
  const fs::path path(chosen);
  if (!path.is_absolute() || !lab_held_identity(call.app, *lab, chosen))
    return CommandResult::failure(host_message("files.moved"));
  // A staged copy is shown where it lies: it is the file held, whether or
  // not the one it was made from is still there.
  if (auto failure = shell_show_item(path)) {
    std::fprintf(stderr, "tovel: no file manager showed the file: %s\n", failure->c_str());
    return CommandResult::failure(host_message("files.noFileManager"));
  }
  return CommandResult::success(nullptr);
}

CommandResult cmd_attach_files_to_chat(CommandCall& call) {
  // Only files that are still the ones handed over go, and the chat reads
  // each as that file; a held one that no longer is reads as moved, as it
  // does for every other reader.
  const std::vector<std::string> paths = call.strings("paths");
  std::vector<std::string> held;
  std::vector<HeldFile> files;
  for (HeldFile& file : lab_held_files(call.app)) {
    if (std::find(paths.begin(), paths.end(), file.path) == paths.end()) continue;
    if (!file.identity) return CommandResult::failure(host_message("files.moved"));
    held.push_back(file.path);
    files.push_back(std::move(file));
  }
  if (auto failure = attach_files_to_chat(call.app, paths, held)) return CommandResult::failure(*failure);
  remember_sources(call.app, files);
  return CommandResult::success(nullptr);
}

void lab_on_drag_drop(App& app, const std::string& label, const WindowEvent& event) {
  if (label != kPetWindow) return;
  const WindowEventKind kind = event.kind;
  if (kind == WindowEventKind::Resized || kind == WindowEventKind::Moved || kind == WindowEventKind::ScaleChanged) {
    lab_layout(app);
    return;
  }
  const bool drag = kind == WindowEventKind::DragEnter || kind == WindowEventKind::DragOver ||
                    kind == WindowEventKind::DragDrop || kind == WindowEventKind::DragLeave;
  Lab* lab = app.try_state<Lab>();
  if (!drag || !lab || lab->drag_active) return;
  double s = 1.0;
  if (display_window_scale(kPetWindow, s) || !(s > 0)) s = 1.0;
  const double px = event.x, py = event.y;
  const json off = {{"active", false}, {"x", 0}, {"y", 0}};
  switch (kind) {
    case WindowEventKind::DragEnter:
      lab->hovering = !event.paths.empty();
      emit_all("lab-hover", {{"active", !event.paths.empty() && lab_hit_pet(*lab, px, py, s)}, {"x", px / s}, {"y", py / s}});
      break;
    case WindowEventKind::DragOver:
      emit_all("lab-hover", {{"active", lab->hovering && lab_hit_pet(*lab, px, py, s)}, {"x", px / s}, {"y", py / s}});
      break;
    case WindowEventKind::DragDrop:
      lab->hovering = false;
      if (lab_hit_pet(*lab, px, py, s)) {
        // Each file is held as it was when it arrived, a dropped link as the
        // file it leads to; a staged copy as the program made it.
        std::map<std::string, HeldFile> arrived;
        std::vector<std::string> dropped;
        for (const std::string& path : event.paths) {
          HeldFile file = HeldFile::hand_over(path);
          dropped.push_back(file.path);
          arrived.emplace(file.path, std::move(file));
        }
        StagedDrops staged = lab_stage_drops(lab->staged, dropped);
        json paths = json::array();
        std::vector<HeldFile> handed;
        // A name that is not UTF-8 cannot travel to the page; it is skipped.
        for (std::string& path : staged.paths) {
          try {
            (void)json(path).dump();
            auto found = arrived.find(path);
            handed.push_back(found != arrived.end() ? found->second : HeldFile::hand_over(path));
            paths.push_back(std::move(path));
          } catch (const json::exception&) {
          }
        }
        // Handed over before the page hears of them, so its save finds them.
        lab_hand_over(*lab, handed);
        emit_all("lab-drop", {{"paths", paths}, {"blocked", staged.refused},
                              {"blockedReason", staged.refused > 0 ? json("appDataDenied") : json(nullptr)},
                              {"x", px / s}, {"y", py / s}});
      }
      emit_all("lab-hover", off);
      break;
    default:
      lab->hovering = false;
      emit_all("lab-hover", off);
      break;
  }
}

}  // namespace tovel
