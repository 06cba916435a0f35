/*
 * Serves the pages' requests over the recorded clipboard history. Each command reads its
 * arguments, runs the database work on the blocking pool, waits for the result and reduces any
 * error to one general failure. Usage, detail and full-text reads open a connection of their own,
 * while searches share one that is kept in Clipboard under its search lock. Edits go through a
 * common helper that holds the store lock, removes the media of deleted clips and then announces
 * the change to the pages.
 */
#include "clipboard/commands.hpp"

#include "clipboard/store.hpp"
#include "clipboard/watcher.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "platform/native_helper.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

namespace tovel {
namespace {

namespace fs = std::filesystem;

CommandResult failed() { return CommandResult::failure(host_message("clip.failed")); }

// The readers of the list answer an empty history without creating the
// file: a user who never turned recording on gets no database.
bool database_missing(const fs::path& path) {
  std::error_code error;
  // The error_code overload reports trouble without throwing. A path that cannot be examined
  // counts as missing too, so the caller answers with an empty history and does not try to open
  // it.
  return !fs::exists(path, error) || error;
}

// Runs a history edit on the blocking pool under the store lock, so it
// never interleaves with the watcher's insert, then tells the pages.
template <class Edit>
CommandResult edit_history(App& app, Edit edit) {
  Clipboard& clipboard = app.state<Clipboard>();
  // Capturing locals by reference works because get() blocks until the task has finished; without
  // that wait the references could dangle.
  const bool edited = spawn_blocking([&clipboard, &edit] {
                        std::lock_guard storing(clipboard.store_lock);
                        Database db;
                        // The store functions return a set value on error, so a true condition
                        // here means the open failed. The edit callback is the other way round and
                        // returns true on success, hence the negations in the callers.
                        if (clip_db_open(clipboard.path, db)) return false;
                        std::vector<ClipMedia> removed;
                        if (!edit(clipboard, db, removed)) return false;
                        // Runs only after the edit has succeeded, so a failed edit leaves the
                        // media files alone.
                        clip_remove_media(clip_media_folder(clipboard.path), db, removed);
                        return true;
                      }).get();
  if (!edited) return failed();
  // Sent after the task has returned and the store lock is released, and only for a successful
  // edit.
  clip_emit(app, "clip-updated", nullptr);
  return CommandResult::success();
}

}  // namespace

CommandResult cmd_clip_usage(CommandCall& call) {
  const fs::path path = call.app.state<Clipboard>().path;
  std::optional<ordered_json> usage = spawn_blocking([&path]() -> std::optional<ordered_json> {
                                        ordered_json out;
                                        if (database_missing(path)) {
                                          out = {{"count", 0}, {"bytes", 0}, {"limitCount", kImageKeep},
                                                 {"limitBytes", kImageBytesKeep}};
                                          return out;
                                        }
                                        Database db;
                                        if (clip_db_open(path, db) || clip_usage_read(db, out)) return std::nullopt;
                                        return out;
                                      }).get();
  if (!usage) return failed();
  return CommandResult::success(json(*usage));
}

CommandResult cmd_clip_detail(CommandCall& call) {
  const fs::path path = call.app.state<Clipboard>().path;
  const std::int64_t id = call.i64("id");
  std::optional<ordered_json> detail = spawn_blocking([&path, id] {
                                         std::optional<ordered_json> out;
                                         Database db;
                                         if (clip_db_open(path, db) ||
                                             clip_detail_read(db, clip_media_folder(path), id, clip_now_ms(), out))
                                           out.reset();
                                         return out;
                                       }).get();
  if (!detail) return failed();
  return CommandResult::success(json(*detail));
}

std::optional<std::string> clip_search_kept(Clipboard& clipboard, std::string_view query,
                                            std::optional<std::string_view> kind, std::uint64_t offset,
                                            std::int64_t now, std::vector<ordered_json>& out) {
  out.clear();
  // Held for the whole search, because the connection and the recorded device and inode are shared
  // by all searches.
  std::lock_guard hold(clipboard.search_lock);
  Database& db = clipboard.search_db;
  struct stat info {};
  if (::stat(clipboard.path.c_str(), &info) != 0) {
    db.close();
    return std::nullopt;
  }
  // An open connection stays tied to the file it opened, even when the path later names another.
  // If inode 41 was recorded and the path now leads to inode 57, the old connection is closed and
  // the new file opened; with both numbers unchanged the connection is reused.
  if (!db.is_open() || info.st_dev != clipboard.search_device || info.st_ino != clipboard.search_inode) {
    db.close();
    if (auto error = clip_db_open(clipboard.path, db)) return error;
    // Recorded only once the open has succeeded, so the pair describes the file behind the kept
    // connection.
    clipboard.search_device = info.st_dev;
    clipboard.search_inode = info.st_ino;
  }
  auto error = clip_search_query(db, clip_media_folder(clipboard.path), query, kind, offset, now, out);
  if (error) db.close();  // the next search starts from a fresh open, as a first one would
  return error;
}

CommandResult cmd_clip_search(CommandCall& call) {
  Clipboard& clipboard = call.app.state<Clipboard>();
  const std::string query = call.str("query");
  const std::optional<std::string> kind = call.opt_str("kind");
  const std::uint64_t offset = call.u64("offset");
  std::optional<json> rows = spawn_blocking([&]() -> std::optional<json> {
                               std::vector<ordered_json> found;
                               std::optional<std::string_view> filter;
                               // The filter is only a view into the kind string, which outlives
                               // the task because the command waits for it.
                               if (kind) filter = *kind;
                               if (clip_search_kept(clipboard, query, filter, offset, clip_now_ms(), found))
                                 return std::nullopt;
                               json list = json::array();
                               for (ordered_json& row : found) list.push_back(json(std::move(row)));
                               return list;
                             }).get();
  if (!rows) return failed();
  return CommandResult::success(std::move(*rows));
}

CommandResult cmd_clip_full(CommandCall& call) {
  const fs::path path = call.app.state<Clipboard>().path;
  const std::int64_t id = call.i64("id");
  std::optional<std::string> body = spawn_blocking([&path, id] {
                                      std::optional<std::string> out;
                                      Database db;
                                      if (clip_db_open(path, db)) return out;
                                      std::vector<ClipMedia> purged;
                                      // The purge comes before the read so that an expired clip is
                                      // not handed out; if the purge fails, the request fails as
                                      // well.
                                      if (clip_purge_expired(db, clip_now_ms(), purged)) return out;
                                      clip_remove_media(clip_media_folder(path), db, purged);
                                      if (clip_full_text(db, id, out)) out.reset();
                                      return out;
                                    }).get();
  if (!body) return failed();
  return CommandResult::success(std::move(*body));
}

CommandResult cmd_clip_edit(CommandCall& call) {
  const std::string action = call.str("action");
  const std::optional<std::int64_t> id = call.opt_i64("id");
  // Pin with id 7 passes, while pin without an id, clear with id 7 and any unknown action are
  // refused. The callback below dereferences the id relying on this check.
  const bool fits = ((action == "pin" || action == "delete") && id) || (action == "clear" && !id);
  if (!fits) return failed();
  return edit_history(call.app, [&](Clipboard& clipboard, Database& db, std::vector<ClipMedia>& removed) {
    if (action == "pin") return !clip_toggle_pin(db, *id);
    if (action == "delete") return !clip_delete_one(db, *id, removed);
    // A capture in flight is dropped, and what is on the clipboard now
    // counts as seen, so a cleared history does not refill at once.
    {
      // Taken while edit_history already holds the store lock, so code needing both must lock them
      // in that order to avoid a deadlock.
      std::lock_guard hold(clipboard.mutex);
      clipboard.pending.clear();
      ++clipboard.generation;
      if (clipboard.last_seen) clipboard.last_seen = native_clipboard_sequence();
    }
    return !clip_clear_all(db, removed);
  });
}

CommandResult cmd_clip_delete_batch(CommandCall& call) {
  const std::vector<std::int64_t> ids = call.i64s("ids");
  // An empty list succeeds without opening the database or sending clip-updated.
  if (ids.empty()) return CommandResult::success();
  return edit_history(call.app, [&](Clipboard&, Database& db, std::vector<ClipMedia>& removed) {
    return !clip_delete_ids(db, ids, removed);
  });
}

CommandResult cmd_copy_key_preferences(CommandCall&) { return CommandResult::success(); }

}  // namespace tovel
