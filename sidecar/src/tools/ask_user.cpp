#include "tools/ask_user.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace sidecar::tools {

using nlohmann::json;

namespace {

constexpr auto kAnswerWait = std::chrono::minutes(10);

// The questions that wait for the user, by conversation token and id.
class OpenQuestions {
 public:
  void open(const std::string& token, const std::string& id) {
    std::lock_guard lock(mutex_);
    waiting_[{token, id}] = std::nullopt;
  }
  bool answer(const std::string& token, const std::string& id, std::string text) {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find({token, id});
    if (found == waiting_.end() || found->second) return false;
    found->second = std::move(text);
    changed_.notify_all();
    return true;
  }
  // The answer, or nothing when the request is cancelled or the user takes
  // too long; the question is closed either way.
  std::optional<std::string> wait(const std::string& token, const std::string& id, const CancelToken& cancel) {
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    std::unique_lock lock(mutex_);
    std::optional<std::string> answer;
    while (!cancel.cancelled() && std::chrono::steady_clock::now() < until) {
      auto found = waiting_.find({token, id});
      if (found != waiting_.end() && found->second) {
        answer = found->second;
        break;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    waiting_.erase({token, id});
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> waiting_;
};

OpenQuestions& open_questions() {
  static OpenQuestions questions;
  return questions;
}

ToolRun ask(ToolTurn& turn, const json& arguments, const model::ToolCall&) {
  if (turn.asked >= kMaxQuestions) return ToolRun::failure("do not ask more questions now; answer with what you know");
  const std::string question = text_arg(arguments, "question");
  if (question.empty()) return ToolRun::failure("the question was empty");
  json options = json::array();
  if (arguments.contains("options") && arguments["options"].is_array())
    for (const json& option : arguments["options"])
      if (option.is_string() && !option.get_ref<const std::string&>().empty()) options.push_back(option);
  static std::atomic<std::uint64_t> next_id{1};
  const std::string id = "q" + std::to_string(next_id++);
  ++turn.asked;
  open_questions().open(turn.token, id);
  turn.server.notify("chat.question",
                     json{{"token", turn.token}, {"id", id}, {"question", question}, {"options", options}});
  std::optional<std::string> answer = open_questions().wait(turn.token, id, *turn.request.cancel);
  turn.server.notify("chat.questionClosed", json{{"token", turn.token}, {"id", id}});
  if (!answer) return ToolRun::success("The user did not answer.");
  turn.answers.push_back({{"question", question}, {"answer", *answer}});
  return ToolRun::success("The user answered: " + *answer);
}

}  // namespace

void add_ask_user_tool(Toolbox& box) {
  ToolEntry entry;
  entry.tool = {"ask_user",
                "Ask the user one short question when you need their choice or a missing detail to answer well. Offer "
                "2 to 4 short options when the choices are obvious. The tool returns the user's answer.",
                json{{"type", "object"},
                     {"properties",
                      {{"question", {{"type", "string"}}},
                       {"options", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                     {"required", {"question"}}}};
  entry.run = ask;
  box.add(std::move(entry));
}

bool answer_open_question(const std::string& token, const std::string& id, std::string answer) {
  return open_questions().answer(token, id, std::move(answer));
}

}  // namespace sidecar::tools
