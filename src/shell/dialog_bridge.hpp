// The pages' way to the native file dialogs. The shell hands these calls
// over before the command dispatch sees them:
//   plugin:dialog|open {title?, directory?, multiple?, filters?: [{name, extensions}]}
//   plugin:dialog|save {title?, filters?, defaultPath?}
// Both answer the chosen path, or null when the user cancelled; the host
// remembers the answer (chosen_paths.hpp) as the one path a page may then
// write to, or read.
#pragma once

#include "core/app_runtime.hpp"
#include "platform/dialogs.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace tovel {

inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kDialogSave = "plugin:dialog|save";

// The request a page's arguments describe, or the text of what is wrong.
std::variant<FileDialogRequest, std::string> read_dialog_request(std::string_view name, const json& args);

// Takes the call when it is one of the dialog facility's (and answers it
// once the user has chosen); false leaves it to the command dispatch.
bool handle_dialog_call(App& app, Invocation& call);

}  // namespace tovel
