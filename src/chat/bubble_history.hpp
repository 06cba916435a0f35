// The bubble's pages of earlier exchanges of one topic, newest page first:
// two exchanges on the first page, eight on every older one.
#pragma once

#include "core/command.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct BubbleHistoryTurn {
  std::string question;
  std::string answer;
};

struct BubbleHistoryPage {
  std::optional<std::int64_t> topic;
  std::optional<std::int64_t> before;  // cursor of the next older page, when there is one
  std::vector<BubbleHistoryTurn> turns;  // oldest first
};

// {before, topic, turns: [{answer, question}]}
json bubble_history_page_json(const BubbleHistoryPage& page);

// The complete exchanges of `topic` (nothing for none, another pet's or a
// deleted topic) with ids below `before`; the page's size follows from
// whether a cursor is given.
std::optional<std::string> read_bubble_history_page(const std::filesystem::path& brain_dir, std::string_view pet,
                                                    std::optional<std::int64_t> topic,
                                                    std::optional<std::int64_t> before, BubbleHistoryPage& out);

CommandResult cmd_bubble_history_page(CommandCall& call);

}  // namespace tovel
