// File drags over a window, handed to that window's page as the event
// `drag-drop` {type: "enter" | "over" | "drop" | "leave", paths, position:
// {x, y}}; positions are physical pixels of the window's client area, paths
// come with "enter" and "drop".
#pragma once

#include "core/app_runtime.hpp"

#include <optional>
#include <string>

namespace tovel {

// The event's payload, or nullopt when the event is no drag.
std::optional<json> drag_payload(const WindowEvent& event);

// Main thread, from the window-event handler: sends the payload to the page
// of `label` when the event is a drag. The files of a drop become files the
// page may read (chosen_paths.hpp); the page hears of a dropped link as the
// file it led to, the file handed over.
void forward_drag_to_page(App& app, const std::string& label, const WindowEvent& event);

}  // namespace tovel
