#include "platform/dialogs.hpp"

#include <deque>
#include <mutex>

namespace tovel {
namespace {

struct Dialogs {
  std::mutex mutex;
  std::deque<std::optional<std::string>> answers;
  std::vector<FileDialogRequest> shown;
};

Dialogs& dialogs() {
  static Dialogs state;
  return state;
}

}  // namespace

// Answers after the caller has returned, as the real dialog does.
void show_file_dialog(App&, std::string_view, FileDialogRequest request, FileDialogDone done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(dialogs().mutex);
    dialogs().shown.push_back(std::move(request));
    if (!dialogs().answers.empty()) {
      answer = std::move(dialogs().answers.front());
      dialogs().answers.pop_front();
    }
  }
  post_main([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void headless::queue_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(dialogs().mutex);
  dialogs().answers.push_back(std::move(path));
}

std::vector<FileDialogRequest> headless::shown_dialogs() {
  std::lock_guard lock(dialogs().mutex);
  return dialogs().shown;
}

void headless::reset_dialogs() {
  std::lock_guard lock(dialogs().mutex);
  dialogs().answers.clear();
  dialogs().shown.clear();
}

}  // namespace tovel
