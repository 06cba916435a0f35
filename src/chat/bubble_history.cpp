#include "chat/bubble_history.hpp"

#include "chat/history.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "chat/topics.hpp"

#include <algorithm>
#include <utility>

namespace tovel {

namespace fs = std::filesystem;

json bubble_history_page_json(const BubbleHistoryPage& page) {
  json turns = json::array();
  for (const BubbleHistoryTurn& turn : page.turns) turns.push_back({{"question", turn.question}, {"answer", turn.answer}});
  return {{"topic", page.topic ? json(*page.topic) : json(nullptr)},
          {"before", page.before ? json(*page.before) : json(nullptr)},
          {"turns", std::move(turns)}};
}

std::optional<std::string> read_bubble_history_page(const fs::path& brain_dir, std::string_view pet,
                                                    std::optional<std::int64_t> topic,
                                                    std::optional<std::int64_t> before, BubbleHistoryPage& out) {
  BubbleHistoryPage page;
  page.topic = topic;
  if (!topic) {
    out = std::move(page);
    return std::nullopt;
  }
  const std::size_t size = before ? 8 : 2;

  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  Statement rows;
  if (auto failure = db.prepare(
          "SELECT t.id,t.question,t.answer FROM turns t JOIN sessions s ON s.id=t.session "
          "WHERE t.session=?1 AND s.pet=?2 AND s.closed<>2 AND (?3 IS NULL OR t.id<?3) ORDER BY t.id DESC",
          rows))
    return failure;
  rows.bind_int(1, *topic).bind_text(2, pet);
  if (before)
    rows.bind_int(3, *before);
  else
    rows.bind_null(3);

  // Only complete exchanges count. Blank is judged by Unicode White_Space,
  // which SQL's trim() does not know, so rows are filtered here; one row
  // beyond the page tells whether older ones remain.
  std::vector<std::pair<std::int64_t, BubbleHistoryTurn>> kept;
  bool more = false;
  for (;;) {
    bool has_row = false;
    if (auto failure = rows.step(has_row)) return failure;
    if (!has_row) break;
    BubbleHistoryTurn turn{rows.column_text(1), rows.column_text(2)};
    if (trim_white_space(turn.question).empty() || trim_white_space(turn.answer).empty()) continue;
    if (kept.size() == size) {
      more = true;
      break;
    }
    kept.emplace_back(rows.column_int(0), std::move(turn));
  }
  if (more) page.before = kept.back().first;
  std::reverse(kept.begin(), kept.end());
  for (auto& [id, turn] : kept) page.turns.push_back(std::move(turn));
  out = std::move(page);
  return std::nullopt;
}

CommandResult cmd_bubble_history_page(CommandCall& call) {
  CurrentPet pet;
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  const std::optional<fs::path> brain_dir = companion_folder(call.app);
  if (!brain_dir) return CommandResult::failure(host_message("host.historyRead"));

  std::optional<std::int64_t> topic = call.opt_i64("topic");
  if (!topic && find_open_topic(*brain_dir, pet.id, chat_now_ms(), topic))
    return CommandResult::failure(host_message("host.topicsRead"));
  BubbleHistoryPage page;
  if (read_bubble_history_page(*brain_dir, pet.id, topic, call.opt_i64("before"), page))
    return CommandResult::failure(host_message("host.historyRead"));
  return CommandResult::success(bubble_history_page_json(page));
}

}  // namespace tovel
