#include "memory/document_commands.hpp"

#include "brain/companion.hpp"
#include "memory/document_library.hpp"
#include "memory/document_store.hpp"
#include "core/image.hpp"
#include "core/locale.hpp"
#include "pets/files.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "shell/chosen_paths.hpp"

#include <system_error>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

bool importing_window(const CommandCall& call) { return call.window == "nesto" || call.window == "chat"; }

CommandResult wrong_window() { return CommandResult::failure(host_message("host.docWhere")); }

// The library folder fixed when the companion was loaded.
std::optional<fs::path> library_folder(const CommandCall& call) {
  const Companion* companion = call.app.try_state<Companion>();
  if (!companion) return std::nullopt;
  return companion->host_context->library_dir;
}

CommandResult no_library(const CommandCall& call) {
  return CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");
}

// The last component of a dropped path, trailing slashes ignored; nothing
// for a root, "." or "..".
std::optional<std::string> dropped_file_name(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

// The name checks that library_source makes before and after it leaves for
// the blocking pool.
std::optional<std::string> check_dropped_name(const fs::path& path) {
  const std::optional<std::string> name = dropped_file_name(path);
  if (!name || !valid_utf8(*name)) return host_message("host.noFileName");
  std::string kind;
  return document_kind(*name, kind);
}

}  // namespace

std::optional<std::string> check_document_file(App& app, const std::string& path, std::string& out) {
  if (auto refused = check_dropped_name(path)) return refused;
  // A NUL would cut the path short when the system opens it.
  if (path.find('\0') != std::string::npos) return host_message("host.fileBad");
  Fd file{-1};
  struct stat info {};
  if (auto failure = open_chosen_source(app, path, file, info)) return failure;
  // Only regular files: a FIFO or a device would hang the read or never end.
  if (!S_ISREG(info.st_mode)) return host_message("host.docTypes");
  std::string bytes;
  if (auto failure = read_limited_from(file.fd, info, kDocumentFileLimit, bytes)) return failure;
  out = base64_encode(bytes);
  return std::nullopt;
}

void set_document_hooks(App& app, DocumentHooks hooks) { app.manage<DocumentHooks>(std::move(hooks)); }

CommandResult cmd_import_document(CommandCall& call) {
  if (!importing_window(call)) return wrong_window();
  std::string data = call.str("data");
  if (scalar_count(data) > kDocumentDataLimit) return CommandResult::failure(host_message("library.tooBig"));
  const std::optional<fs::path> library = library_folder(call);
  if (!library) return no_library(call);
  if (const DocumentHooks* hooks = call.app.try_state<DocumentHooks>(); hooks && hooks->feature_used)
    hooks->feature_used(call.app, "library");
  auto [failure, id] = spawn_blocking([library = *library, data = std::move(data), name = call.str("name"),
                                       note = call.str("note"), text = call.str("text"),
                                       replace_id = call.opt_i64("replaceId")] {
    std::pair<std::optional<std::string>, std::int64_t> result{std::nullopt, 0};
    std::string bytes;
    if (base64_decode(data, bytes)) {
      result.first = host_message("host.fileBad");
      return result;
    }
    result.first = store_document(library, replace_id, name, note, bytes, text, result.second);
    return result;
  }).get();
  if (failure) return CommandResult::failure(*failure);
  return CommandResult::success(id);
}

CommandResult cmd_library_source(CommandCall& call) {
  if (!importing_window(call)) return wrong_window();
  const std::string chosen = call.str("path");
  if (auto refused = check_chosen_source(call.app, chosen)) return CommandResult::failure(*refused);
  if (auto refused = check_dropped_name(chosen)) return CommandResult::failure(*refused);
  auto [failure, text] = spawn_blocking([&app = call.app, chosen] {
    std::pair<std::optional<std::string>, std::string> result;
    result.first = check_document_file(app, chosen, result.second);
    return result;
  }).get();
  if (failure) return CommandResult::failure(*failure);
  return CommandResult::success(std::move(text));
}

CommandResult cmd_remove_document(CommandCall& call) {
  if (!importing_window(call)) return wrong_window();
  const std::optional<fs::path> library = library_folder(call);
  if (!library) return no_library(call);
  if (auto failure = delete_document(*library, call.i64("id"))) return CommandResult::failure(*failure);
  return CommandResult::success(nullptr);
}

CommandResult cmd_document_note(CommandCall& call) {
  const std::optional<fs::path> library = library_folder(call);
  if (!library) return no_library(call);
  if (auto failure = set_document_note(*library, call.i64("id"), call.str("note")))
    return CommandResult::failure(*failure);
  return CommandResult::success(nullptr);
}

CommandResult cmd_list_documents(CommandCall& call) {
  const std::optional<fs::path> library = library_folder(call);
  if (!library) return no_library(call);
  std::vector<DocumentRow> rows;
  if (auto failure = load_document_list(*library, rows)) return CommandResult::failure(*failure);
  json list = json::array();
  for (const DocumentRow& row : rows) list.push_back(to_json_value(row));
  return CommandResult::success(std::move(list));
}

}  // namespace tovel
