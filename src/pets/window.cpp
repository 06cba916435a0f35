#include "pets/window.hpp"

#include "pets/library.hpp"
#include "pets/position.hpp"
#include "pets/sprite_sheet.hpp"
#include "platform/idle.hpp"

#include <cmath>
#include <cstdio>

namespace tovel {
namespace {

// More than the cell has pixels can only come from a broken page.
constexpr std::size_t kMaxRuns = kCellWidth * kCellHeight;
constexpr int kMaxMenuDepth = 4;

bool positive(const json& value) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

std::optional<std::string> read_entries(const json& items, int depth, std::vector<MenuEntry>& out) {
  if (!items.is_array()) return std::string("menu items must be a list");
  if (depth > kMaxMenuDepth) return std::string("menu nested too deeply");
  for (const json& item : items) {
    if (!item.is_object()) return std::string("a menu item must be an object");
    MenuEntry entry;
    entry.separator = item.value("separator", false) == true;
    if (!entry.separator) {
      auto text = [&](const char* key) -> std::string {
        auto found = item.find(key);
        return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
      };
      entry.id = text("id");
      entry.label = text("label");
      auto enabled = item.find("enabled");
      entry.enabled = enabled == item.end() || !enabled->is_boolean() || enabled->get<bool>();
      auto checked = item.find("checked");
      if (checked != item.end() && checked->is_boolean()) entry.checked = checked->get<bool>();
      auto sub = item.find("items");
      if (sub != item.end() && !sub->is_null())
        if (auto error = read_entries(*sub, depth + 1, entry.items)) return error;
    }
    out.push_back(std::move(entry));
  }
  return std::nullopt;
}

void apply_shape(App& app, const std::string& text) {
  json payload;
  std::vector<ShapeRect> rects;
  auto error = parse_json(text, payload);
  if (!error) error = read_pet_shape(payload, rects);
  if (error) {
    std::fprintf(stderr, "pet-shape ignored: %s\n", error->c_str());
    return;
  }
  // No shape yet (no sheet loaded): the whole window answers, as before.
  // The file drop places the cell in the window and adds its piles.
  const PetWindowHolder* holder = pet_window_holder(app);
  if (holder && holder->set_input) {
    holder->set_input(app, std::move(rects));
    return;
  }
  (void)(rects.empty() ? clear_input_shape(kPetWindow) : set_input_shape(kPetWindow, rects));
}

void show_menu(const std::string& text) {
  json payload;
  std::vector<MenuEntry> items;
  auto error = parse_json(text, payload);
  if (!error) error = payload.is_object() && payload.contains("items") ? read_pet_menu(payload["items"], items)
                                                                        : std::optional<std::string>("no menu items");
  if (error) {
    std::fprintf(stderr, "pet-menu ignored: %s\n", error->c_str());
    return;
  }
  if (items.empty()) return;
  error = popup_context_menu("pet", std::move(items), [](const std::string& id) {
    emit_to("pet", "pet-menu-action", json{{"id", id}});
  });
  if (error) std::fprintf(stderr, "the pet's menu could not be shown: %s\n", error->c_str());
}

}  // namespace

std::optional<std::string> read_pet_shape(const json& payload, std::vector<ShapeRect>& out) {
  if (!payload.is_object()) return std::string("the shape must be an object");
  auto width = payload.find("width");
  auto height = payload.find("height");
  auto runs = payload.find("runs");
  if (width == payload.end() || height == payload.end() || !positive(*width) || !positive(*height))
    return std::string("the shape needs a positive width and height");
  if (runs == payload.end() || !runs->is_array()) return std::string("the shape needs its runs");
  if (runs->size() > kMaxRuns) return std::string("too many runs");
  const double sx = width->get<double>() / kCellWidth;
  const double sy = height->get<double>() / kCellHeight;
  std::vector<ShapeRect> rects;
  for (const json& run : *runs) {
    if (!run.is_array() || run.size() != 4) return std::string("a run is [x, y, width, height]");
    double v[4];
    for (int i = 0; i < 4; ++i) {
      if (!run[i].is_number() || !std::isfinite(run[i].get<double>())) return std::string("a run holds numbers");
      v[i] = run[i].get<double>();
    }
    if (v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0 || v[0] + v[2] > kCellWidth || v[1] + v[3] > kCellHeight)
      return std::string("a run lies outside the cell");
    const int left = static_cast<int>(std::floor(v[0] * sx));
    const int top = static_cast<int>(std::floor(v[1] * sy));
    const int right = static_cast<int>(std::ceil((v[0] + v[2]) * sx));
    const int bottom = static_cast<int>(std::ceil((v[1] + v[3]) * sy));
    rects.push_back({left, top, right - left, bottom - top});
  }
  out = std::move(rects);
  return std::nullopt;
}

std::optional<std::string> read_pet_menu(const json& payload, std::vector<MenuEntry>& out) {
  std::vector<MenuEntry> entries;
  if (auto error = read_entries(payload, 0, entries)) return error;
  out = std::move(entries);
  return std::nullopt;
}

void listen_pet_window_events(App& app) {
  app.listen_page_event("pet-shape", [](App& app, const std::string& text) { apply_shape(app, text); });
  app.listen_page_event("pet-menu", [](App&, const std::string& text) { show_menu(text); });
}

CommandResult cmd_system_idle_seconds(CommandCall&) {
  const std::int64_t ms = native_idle_ms();
  if (ms < 0) return CommandResult::success(nullptr);
  return CommandResult::success(static_cast<double>(ms) / 1000.0);
}

}  // namespace tovel
