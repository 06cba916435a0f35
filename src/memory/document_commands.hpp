// The pages' commands of the document library: importing a document that
// the page has turned into text, handing the page the bytes of a file
// dropped from the desktop, removing a document, setting its note and
// listing the library. Imports and removals are taken only from the hub and
// the chat window.
#pragma once

#include "core/command.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// 27,962,028: the base64 length of exactly 20 MiB.
inline constexpr std::size_t kDocumentDataLimit = 27'962'028;

// The bytes of a file dropped from the desktop, as base64, into `out`: the
// file must be one the user handed over and still the same file (a link or
// another file put at its name reads as moved), a regular file of a library
// kind and at most 20 MiB.
std::optional<std::string> check_document_file(App& app, const std::string& path, std::string& out);

// What the library's commands tell outside it, which app/ registers at
// start-up: an import is the use of the "library" feature, for the usage
// tips. Unset, nobody is told.
struct DocumentHooks {
  std::function<void(App& app, std::string_view feature)> feature_used;
};
void set_document_hooks(App& app, DocumentHooks hooks);

CommandResult cmd_import_document(CommandCall& call);
CommandResult cmd_library_source(CommandCall& call);
CommandResult cmd_remove_document(CommandCall& call);
CommandResult cmd_document_note(CommandCall& call);
CommandResult cmd_list_documents(CommandCall& call);

}  // namespace tovel
