// Native file dialogs: choosing a file or folder to open, or a file to save.
// The pages reach them through the bridge (dialog_bridge.hpp), not through
// the command dispatch.
#pragma once

#include "core/app_runtime.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "zip"
};

struct FileDialogRequest {
  bool save = false;       // a save dialog; otherwise an open dialog
  bool directory = false;  // open: choose a folder instead of a file
  std::string title;
  std::vector<FileFilter> filters;
  std::string proposed_name;  // save: the file name offered at first
};

// The chosen path, or nullopt when the user cancelled.
using FileDialogDone = std::function<void(std::optional<std::string> path)>;

// Main thread. Shows the dialog modal to the window `parent_label` and
// returns at once; `done` runs later on the main thread, exactly once.
void show_file_dialog(App& app, std::string_view parent_label, FileDialogRequest request, FileDialogDone done);

namespace headless {
// The next dialog answers `path` (nullopt: cancelled). Dialogs without a
// queued answer are cancelled.
void queue_dialog_answer(std::optional<std::string> path);
// Every request shown since the last reset, oldest first.
std::vector<FileDialogRequest> shown_dialogs();
void reset_dialogs();
}  // namespace headless

}  // namespace tovel
