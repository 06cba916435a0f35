// File dialogs on GTK: GtkFileChooserNative (the desktop portal when there is
// one), modal to the calling window, answered through its "response" signal
// so the main loop keeps running while the user chooses.
#include "platform/dialogs.hpp"
#include "platform/shell_gtk.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovel {
namespace {

// "zip" -> "*.[zZ][iI][pP]": GTK patterns are case-sensitive, file names
// from other systems often are not.
std::string any_case_pattern(const std::string& ext) {
  std::string pattern = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

struct Pending {
  FileDialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  FileDialogDone done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(path));
}

// Test hook, honoured only under --automation: TOVEL_TEST_DIALOG_ANSWERS
// names a file holding a JSON array of answers (a path, or null for a
// cancel). The n-th dialog of the process takes the n-th entry instead of
// showing a window; the file is read afresh each time so a test can append
// answers while the program runs. A missing entry counts as a cancel.
std::optional<std::optional<std::string>> injected_answer(App& app) {
  if (!app.config().automation) return std::nullopt;
  const char* file = std::getenv("TOVEL_TEST_DIALOG_ANSWERS");
  if (!file || !*file) return std::nullopt;
  static std::size_t used = 0;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  json answers = json::parse(text.str(), nullptr, false);
  std::size_t index = used++;
  if (!answers.is_array() || index >= answers.size() || !answers[index].is_string()) {
    std::fprintf(stderr, "tovel: injected dialog answer %zu: cancelled\n", index);
    return std::optional<std::string>{};
  }
  return std::optional<std::string>{answers[index].get<std::string>()};
}

}  // namespace

void show_file_dialog(App& app, std::string_view parent_label, FileDialogRequest request, FileDialogDone done) {
  if (auto injected = injected_answer(app)) {
    post_main([done = std::move(done), answer = std::move(*injected)] { done(answer); });
    return;
  }
  GtkWindow* parent = nullptr;
  if (GtkWidget* window = gtk_shell::native_window(parent_label)) parent = GTK_WINDOW(window);
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }
  if (!request.directory) {
    for (const FileFilter& entry : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, entry.name.c_str());
      for (const std::string& ext : entry.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tovel
