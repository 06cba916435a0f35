/*
 * Keeps the list of a turn's steps as JSON and sends the whole list to the host after each change,
 * so the receiver can replace what it had. Steps are only appended, which keeps the index from
 * start() valid for finish(). The second half looks up the step labels in a fixed table by kind
 * and language.
 */
#include "tools/steps.hpp"

#include <array>

namespace sidecar::tools {

using nlohmann::json;

std::size_t StepLog::start(const std::string& name, const std::string& label, const std::string& argument,
                           std::size_t offset) {
  steps_.push_back(
      {{"name", name}, {"status", "running"}, {"label", label}, {"argument", argument}, {"textOffset", offset}});
  // With an empty token nothing is sent, but the step is still recorded and can be read through
  // value().
  if (!token_.empty()) server_.notify("chat.toolStart", json{{"token", token_}, {"name", name}});
  publish();
  return steps_.size() - 1;
}

void StepLog::finish(std::size_t index, bool ok, const std::string& reason, const json& pages) {
  // An unknown index is ignored and nothing is sent.
  if (index >= steps_.size()) return;
  json& step = steps_[index];
  step["status"] = ok ? "ok" : "failed";
  // A reason is stored only for a failure, so a successful step has no "reason" member even if one
  // was passed.
  if (!ok && !reason.empty()) step["reason"] = reason;
  if (pages.is_array()) step["pages"] = pages;
  publish();
}

void StepLog::add_failed(const std::string& name, const std::string& reason, std::size_t offset) {
  // The step is born finished: there is no "chat.toolStart" and no index to give to finish().
  json step = {{"name", name}, {"status", "failed"}, {"label", ""}, {"argument", ""}, {"textOffset", offset}};
  if (!reason.empty()) step["reason"] = reason;
  steps_.push_back(std::move(step));
  publish();
}

void StepLog::publish() {
  if (!token_.empty()) server_.notify("chat.steps", json{{"token", token_}, {"steps", steps_}});
}

namespace {

// zh, zh-TW, ja, ko, en. The pages put the label into "正在{label}",
// "{label}中…", "{label} 중…" and "{label}…", so zh labels are verb
// phrases and ja and ko labels nouns.
struct Label {
  std::string_view kind;
  // The order must match the numbers language_index() returns.
  std::array<std::string_view, 5> texts;
};

// The size is written out, so it has to grow with each new kind.
constexpr std::array<Label, 13> kLabels{{
    {"memory", {"更新记忆", "更新記憶", "記憶の更新", "기억 업데이트", "Updating memory"}},
    {"search_history", {"翻看聊天记录", "翻看聊天紀錄", "過去の会話の検索", "지난 대화 검색", "Searching past chats"}},
    {"reminder_create", {"设置提醒", "設定提醒", "リマインダーの設定", "알림 설정", "Setting a reminder"}},
    {"reminder_list", {"查看提醒", "查看提醒", "リマインダーの確認", "알림 확인", "Checking reminders"}},
    {"reminder_edit", {"修改提醒", "修改提醒", "リマインダーの変更", "알림 수정", "Changing a reminder"}},
    {"reminder_manage", {"调整提醒", "調整提醒", "リマインダーの操作", "알림 관리", "Managing a reminder"}},
    {"todo", {"整理待办", "整理待辦", "ToDoの整理", "할 일 정리", "Working on to-dos"}},
    {"focus", {"调整专注计时", "調整專注計時", "集中タイマーの操作", "집중 타이머 조정", "Working the focus timer"}},
    {"library_search", {"查资料库", "查資料庫", "資料の検索", "자료 검색", "Searching the library"}},
    {"library_read", {"读资料", "讀資料", "資料の読み込み", "자료 읽기", "Reading the library"}},
    {"web_search", {"搜索网页", "搜尋網頁", "ウェブ検索", "웹 검색", "Searching the web"}},
    {"web_read", {"读网页", "讀網頁", "ページの読み込み", "페이지 읽기", "Reading a page"}},
    {"service", {"使用 {tool}", "使用 {tool}", "{tool}の使用", "{tool} 사용", "Using {tool}"}},
}};

// Only exact codes match: "zh-CN" or an empty locale gets index 4, English.
std::size_t language_index(std::string_view locale) {
  if (locale == "zh") return 0;
  if (locale == "zh-TW") return 1;
  if (locale == "ja") return 2;
  if (locale == "ko") return 3;
  return 4;
}

}  // namespace

std::string step_label(std::string_view kind, std::string_view locale, std::string_view tool) {
  for (const Label& label : kLabels) {
    if (label.kind != kind) continue;
    std::string text(label.texts[language_index(locale)]);
    // Six is the length of "{tool}". With kind "service", locale "ja" and tool "Docs", "{tool}の使用"
    // becomes "Docsの使用".
    if (auto at = text.find("{tool}"); at != std::string::npos) text.replace(at, 6, tool);
    return text;
  }
  // A kind without a row is shown as its own name.
  return std::string(kind);
}

}  // namespace sidecar::tools
