#include "shell/dialog_bridge.hpp"

#include "shell/chosen_paths.hpp"

#include <cctype>
#include <memory>

namespace tovel {
namespace {

// A member that must be a string when present.
bool read_text(const json& args, const char* key, std::string& out, std::string& error) {
  if (!args.contains(key) || args[key].is_null()) return true;
  if (!args[key].is_string()) {
    error = std::string("dialog option `") + key + "` must be a string";
    return false;
  }
  out = args[key].get<std::string>();
  return true;
}

bool read_flag(const json& args, const char* key, bool& out, std::string& error) {
  if (!args.contains(key) || args[key].is_null()) return true;
  if (!args[key].is_boolean()) {
    error = std::string("dialog option `") + key + "` must be true or false";
    return false;
  }
  out = args[key].get<bool>();
  return true;
}

// An extension is a plain name: no dot, no path and no pattern characters,
// so it cannot widen the filter.
bool plain_extension(const std::string& ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (unsigned char c : ext)
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  return true;
}

bool read_filters(const json& args, std::vector<FileFilter>& out, std::string& error) {
  if (!args.contains("filters") || args["filters"].is_null()) return true;
  const json& list = args["filters"];
  error = "dialog option `filters` must be a list of {name, extensions}";
  if (!list.is_array()) return false;
  for (const json& entry : list) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) return false;
    if (!entry.contains("extensions") || !entry["extensions"].is_array()) return false;
    FileFilter filter{entry["name"].get<std::string>(), {}};
    for (const json& ext : entry["extensions"]) {
      if (!ext.is_string() || !plain_extension(ext.get<std::string>())) return false;
      filter.extensions.push_back(ext.get<std::string>());
    }
    if (filter.extensions.empty()) return false;
    out.push_back(std::move(filter));
  }
  error.clear();
  return true;
}

}  // namespace

std::variant<FileDialogRequest, std::string> read_dialog_request(std::string_view name, const json& args) {
  if (name != kDialogOpen && name != kDialogSave) return std::string("unknown dialog ") + std::string(name);
  if (!args.is_object()) return std::string("dialog options must be an object");
  FileDialogRequest request;
  request.save = name == kDialogSave;
  std::string error;
  bool multiple = false;
  if (!read_text(args, "title", request.title, error) || !read_flag(args, "directory", request.directory, error) ||
      !read_flag(args, "multiple", multiple, error) || !read_filters(args, request.filters, error))
    return error;
  if (request.save && !read_text(args, "defaultPath", request.proposed_name, error)) return error;
  if (multiple) return std::string("the dialog chooses one item only");
  if (request.save && request.directory) return std::string("a save dialog cannot choose a folder");
  // A proposed name is a name, not a place: the dialog starts in its own folder.
  if (request.proposed_name.find('/') != std::string::npos) return std::string("`defaultPath` must be a file name");
  return request;
}

bool handle_dialog_call(App& app, Invocation& call) {
  if (call.name != kDialogOpen && call.name != kDialogSave) return false;
  if (!call.body) {
    call.reply(false, "dialog options must be a JSON object");
    return true;
  }
  auto parsed = read_dialog_request(call.name, *call.body);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    call.reply(false, *error);
    return true;
  }
  auto reply = std::make_shared<std::function<void(bool, json)>>(std::move(call.reply));
  auto show = [&app, label = call.window, request = std::get<FileDialogRequest>(std::move(parsed)), reply]() mutable {
    const bool save = request.save;
    show_file_dialog(app, label, std::move(request), [&app, save, reply](std::optional<std::string> path) {
      // Remembered before the page hears of it, so its next call finds it.
      if (path && save) remember_save_target(app, *path);
      // A link chosen is answered as the file it led to, which is the one
      // handed over.
      if (path && !save) path = remember_sources(app, {*path}).front();
      (*reply)(true, path ? json(*path) : json(nullptr));
    });
  };
  if (on_main_thread())
    show();
  else
    post_main(std::move(show));
  return true;
}

}  // namespace tovel
