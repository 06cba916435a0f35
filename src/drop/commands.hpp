// The commands of the pet page's file scene, the drop handler of the pet
// window and the drag of held files out of it.
#pragma once

#include "core/command.hpp"
#include "drop/state.hpp"

namespace tovel {

CommandResult cmd_lab_load(CommandCall& call);
CommandResult cmd_lab_save(CommandCall& call);
CommandResult cmd_lab_describe(CommandCall& call);
CommandResult cmd_lab_existing(CommandCall& call);
CommandResult cmd_lab_preview(CommandCall& call);
CommandResult cmd_lab_pet_shape(CommandCall& call);
CommandResult cmd_lab_regions(CommandCall& call);
CommandResult cmd_lab_geometry(CommandCall& call);
CommandResult cmd_lab_cursor(CommandCall& call);
CommandResult cmd_lab_cursor_near(CommandCall& call);
CommandResult cmd_lab_expand(CommandCall& call);
CommandResult cmd_lab_discard_staged(CommandCall& call);
CommandResult cmd_lab_drag(CommandCall& call);
CommandResult cmd_reveal_file(CommandCall& call);
CommandResult cmd_attach_files_to_chat(CommandCall& call);

// Checks a PNG drag image and writes it as drag-preview.png; its path.
std::optional<std::string> lab_write_preview(Lab& lab, const std::vector<std::uint8_t>& bytes, std::string& path);
// Stores the page's rectangles; false when they moved by less than a
// quarter pixel and nothing changed.
bool lab_store_regions(Lab& lab, std::vector<Rect> regions, const json& origin, bool open);

// Every event of every window comes here first; acts on the pet window's.
void lab_on_drag_drop(App& app, const std::string& label, const WindowEvent& event);

// What the drag ends in: "Dropped", or "Cancel" for a drop back onto the
// pet's own scene (and no drop at all).
std::string lab_drop_verdict(bool dropped, double x, double y);

}  // namespace tovel
