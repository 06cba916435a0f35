// The files and folders that the user handed to the program: what the file
// dialogs answered, what was dropped on a window, and what the host itself
// passed to a page. Commands that take a path from a page accept only these,
// so a script in a page (an injected link, a hostile pet description) can
// neither write over nor read any other file of the user.
#pragma once

#include "core/app_runtime.hpp"
#include "core/file_identity.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovel {

// The managed state. Each set keeps its most recent entries only.
struct ChosenPaths {
  static constexpr std::size_t kKept = 1024;

  struct Kept {
    // Each with the file it named when it was handed over (none for a save
    // target, and where nothing was there).
    std::map<std::string, std::optional<FileIdentity>, std::less<>> paths;
    std::deque<std::string> order;  // oldest first, for dropping
  };

  std::mutex mutex;
  Kept targets;  // answers of save dialogs, each used for one write
  Kept sources;  // answers of open dialogs, drops and hand-overs, for reads
};

// A save dialog answered `path`. Any thread.
void remember_save_target(App& app, const std::string& path);
// The user chose, dropped or was handed these files to read. Any thread.
// The file each path names now is the one handed over (HeldFile::hand_over);
// the answer is the paths they are held by, a link's target for a link,
// which are the paths to tell the page.
std::vector<std::string> remember_sources(App& app, const std::vector<std::string>& paths);
// Handed over earlier as these files.
void remember_sources(App& app, const std::vector<HeldFile>& files);

// Nothing when a page may write to `path`: an absolute path that a save
// dialog answered and that no write has used yet. The path is used up by
// this call. Else host.pathNotChosen.
std::optional<std::string> take_save_target(App& app, const std::string& path);
// Nothing when a page may read `path`: one that the user chose in an open
// dialog, dropped on a window, or that the host handed to a page. Else
// host.pathNotChosen.
std::optional<std::string> check_chosen_source(App& app, const std::string& path);
// As check_chosen_source, and `out` is the file handed over at `path`.
std::optional<std::string> chosen_source(App& app, const std::string& path, HeldFile& out);
// Nothing when a page may read `path` and it still names the file handed
// over: then `file` is open on it and `info` describes it. Else
// host.pathNotChosen, files.moved or the system's text (HeldFile::open).
std::optional<std::string> open_chosen_source(App& app, const std::string& path, Fd& file, struct stat& info);

}  // namespace tovel
