// The page commands over the history itself: the list, a clip in full, the
// image gauge, pin, delete and clear. The panel's commands are in panel.hpp,
// the preferences' in preferences.hpp. Every failure is the text of
// clip.failed; SQLite's own error never reaches a page.
#pragma once

#include "clipboard/watcher.hpp"
#include "core/command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// A search of the history on the clipboard's search connection (see
// Clipboard::search_db): nothing found while there is no file, which is not
// created.
std::optional<std::string> clip_search_kept(Clipboard& clipboard, std::string_view query,
                                            std::optional<std::string_view> kind, std::uint64_t offset,
                                            std::int64_t now, std::vector<ordered_json>& out);

// clip_usage: the image gauge; the empty one while nothing was ever recorded.
CommandResult cmd_clip_usage(CommandCall& call);
// clip_detail {id}: one clip with its full image and recognised text.
CommandResult cmd_clip_detail(CommandCall& call);
// clip_search {query, offset, kind}: at most 30 summaries, pinned first.
CommandResult cmd_clip_search(CommandCall& call);
// clip_full {id}: the clip's whole body, after the retention purge.
CommandResult cmd_clip_full(CommandCall& call);
// clip_edit {action, id}: "pin" or "delete" with an id, "clear" with null.
CommandResult cmd_clip_edit(CommandCall& call);
// clip_delete_batch {ids}: all listed clips in one transaction.
CommandResult cmd_clip_delete_batch(CommandCall& call);
// copy_key_preferences: kept for the pages of other systems; does nothing.
CommandResult cmd_copy_key_preferences(CommandCall& call);

}  // namespace tovel
