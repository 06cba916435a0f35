// Topics of the chat history: which one is open, listing, reading, closing,
// reopening and deleting them (with the scheduled tasks made from them),
// their display titles, and the page commands over all of this.
#pragma once

#include "chat/history.hpp"
#include "core/command.hpp"
#include "core/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One entry of a topic list.
struct TopicSummary {
  std::int64_t id = 0;
  std::string title;
  std::int64_t last_at = 0;
  std::int64_t turns = 0;
  std::string pet;
};

// A scheduled task created from a topic.
struct LinkedTask {
  std::int64_t id = 0;
  std::string name;
};

// The open topic of the current pet with its turns; no id and no turns when
// there is none.
struct CurrentTopic {
  std::optional<std::int64_t> id;
  std::vector<ChatTurn> turns;
};

// {id, title, lastAt, turns, pet}
ordered_json topic_summary_json(const TopicSummary& topic);
// {id, name}
ordered_json linked_task_json(const LinkedTask& task);
// {id, turns}
ordered_json current_topic_json(const CurrentTopic& topic);

// The display title of a topic from its first question: the first line with
// the stored media markers in the interface language, 40 characters at most.
std::string topic_title(std::string_view question);

// The newest topic of `pet` that is open and was last used at most 30
// minutes before `now`; nothing in `out` when there is none.
std::optional<std::string> find_open_topic(const std::filesystem::path& brain_dir, std::string_view pet,
                                           std::int64_t now, std::optional<std::int64_t>& out);

// Topics with a turn whose question or answer contains `query` (any turn
// when empty), of `pet` when given, most recently used first, at most 200.
std::optional<std::string> list_topics(const std::filesystem::path& brain_dir, std::string_view query,
                                       std::optional<std::string_view> pet, std::vector<TopicSummary>& out);

// A topic's turns in id order with their id, steps, sources and thumbnail.
std::optional<std::string> load_topic_turns(const std::filesystem::path& brain_dir, std::int64_t topic,
                                            std::vector<ChatTurn>& out);

// Where the reminder tables are seen from a connection: the reminder
// database itself, or the history with it attached as "tasks".
enum class TaskSchema { Main, Attached };

// The scheduled tasks whose origin is `topic`, by reminder id. A reminder
// file whose tables do not exist yet has none.
std::optional<std::string> list_linked_tasks(Database& db, TaskSchema schema, std::int64_t topic,
                                             std::vector<LinkedTask>& out);

// Marks the topic deleted and removes its turns and everything kept for
// them, inside the caller's transaction; "Query returned no rows" when there
// is no such topic or it is deleted already.
std::optional<std::string> delete_topic_rows(Database& db, std::int64_t topic);

// Closes every open topic of every pet.
std::optional<std::string> close_open_topics(const std::filesystem::path& brain_dir);

CommandResult cmd_chat_history(CommandCall& call);
CommandResult cmd_chat_topics(CommandCall& call);
CommandResult cmd_chat_topic_turns(CommandCall& call);
CommandResult cmd_current_chat_topic(CommandCall& call);
CommandResult cmd_new_topic(CommandCall& call);
CommandResult cmd_reopen_chat_topic(CommandCall& call);
CommandResult cmd_delete_chat_topic(CommandCall& call);
CommandResult cmd_linked_topic_tasks(CommandCall& call);

}  // namespace tovel
