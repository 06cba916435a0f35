/*
 * Turns a window's drag events into JSON messages for its page. A copy of the event is what gets
 * described, so that a drop can carry the paths returned by remember_sources in place of the ones
 * the event came with.
 */
#include "shell/page_drops.hpp"

#include "shell/chosen_paths.hpp"

namespace tovel {

std::optional<json> drag_payload(const WindowEvent& event) {
  const char* type = nullptr;
  switch (event.kind) {
    case WindowEventKind::DragEnter: type = "enter"; break;
    case WindowEventKind::DragOver: type = "over"; break;
    case WindowEventKind::DragDrop: type = "drop"; break;
    case WindowEventKind::DragLeave: type = "leave"; break;
    default: return std::nullopt;
  }
  json payload = {{"type", type}, {"paths", event.paths}};
  // Every kind but a leave has a position, so the page must not expect that key with "leave".
  if (event.kind != WindowEventKind::DragLeave) payload["position"] = {{"x", event.x}, {"y", event.y}};
  return payload;
}

void forward_drag_to_page(App& app, const std::string& label, const WindowEvent& event) {
  WindowEvent told = event;
  if (event.kind == WindowEventKind::DragDrop) told.paths = remember_sources(app, event.paths);
  if (auto payload = drag_payload(told)) emit_to(label, "drag-drop", *payload);
}

}  // namespace tovel
