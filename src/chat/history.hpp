// The chat history database history.sqlite3 in the companion folder: topics,
// turns with their time notes, answers, steps, sources, attached files,
// pictures, the per-topic memory snapshot and the memory review counter.
//
// Every operation opens its own connection and drops it when it returns.
#pragma once

#include "chat/state.hpp"
#include "core/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One turn as the pages and the side-car's chat history receive it.
struct ChatTurn {
  std::optional<std::int64_t> id;
  std::optional<std::string> thumbnail;   // data URL of the stored thumbnail
  std::optional<std::string> image_data;  // Base64 picture resent to the side-car
  std::optional<json> steps;              // null when absent
  std::optional<json> sources;            // [] when absent
  std::string question;
  std::string answer;
  std::int64_t at = 0;
  std::string time_note;
  std::string pet;
  std::vector<AttachedFile> files;
};

// In key order: id, thumbnail?, image_data?, steps, sources, question,
// answer, at, timeNote, pet, files? (only when not empty).
ordered_json chat_turn_json(const ChatTurn& turn);

// A turn from a result row by column position: question, answer, at,
// time_note, pet; then, where the statement has them, sources and steps as
// JSON text, id and the PNG thumbnail. `columns` is how many the statement
// selects; a missing, NULL or unparsable column leaves its field absent.
ChatTurn read_turn_row(const Statement& row, int columns);

// The text of every "nothing there" failure; callers tell it apart by
// HistoryFailure::no_row, not by the words.
inline constexpr const char* kHistoryNoRow = "Query returned no rows";

// A failure of the history; `no_row` marks "the turn or topic is not there".
struct HistoryFailure {
  std::string text;
  bool no_row = false;
};

// How long after a pet's last turn, in milliseconds, its next one still
// goes to the same open topic.
inline constexpr std::int64_t kTopicPause = 30 * 60 * 1000;

// Which topic a new chat turn goes to.
struct TopicChoice {
  enum class Kind { Automatic, New, Given } kind = Kind::Automatic;
  std::int64_t topic = 0;  // for Given
};

struct BegunTurn {
  std::int64_t turn_id = 0;
  std::vector<ChatTurn> earlier;  // the topic's earlier turns in id order
};

std::filesystem::path history_path(const std::filesystem::path& brain_dir);
std::optional<std::string> open_history(const std::filesystem::path& brain_dir, Database& out);
std::optional<std::string> open_history_with_tasks(const std::filesystem::path& brain_dir, Database& out);

// The history's step of the migration to the shared layout: in the copy in
// `work`, if there is one, every topic closed and every frozen memory
// snapshot gone, since the snapshots were taken from the per-pet notebooks
// that the shared one replaces.
std::optional<std::string> close_migrated_history(const std::filesystem::path& work);

std::string build_time_note(std::int64_t at, std::optional<std::int64_t> previous);

std::optional<HistoryFailure> begin_chat_turn(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                              std::string_view question, std::int64_t at, const TopicChoice& choice,
                                              const ChatPicture* picture, BegunTurn& out);
std::optional<std::string> save_turn_files(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                           const std::vector<AttachedFile>& files);
// `sources` and `steps` may be null pointers (absent).
std::optional<HistoryFailure> save_turn_answer(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                               std::string_view answer, const json* sources, const json* steps);
// The question rewritten after the user answered the pet's questions.
std::optional<std::string> rewrite_turn_question(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                                 std::string_view question);
std::optional<HistoryFailure> turn_topic_and_note(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                                  std::int64_t& topic, std::string& time_note);
std::optional<std::string> topic_memory_snapshot(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                                 std::string_view fresh, std::string& kept);
// On the caller's connection and transaction (scheduled task runs).
std::optional<std::string> insert_task_turn(Database& db, std::string_view pet_id, std::string_view question,
                                            std::int64_t at, std::optional<std::int64_t> origin_topic,
                                            std::int64_t& turn_id, std::int64_t& topic_id);
// Nothing in `out` when no review is due; else the last six answered turns,
// oldest first.
std::optional<std::string> take_review_turns(const std::filesystem::path& brain_dir,
                                             std::optional<std::vector<ChatTurn>>& out);
std::optional<std::string> recent_turns(const std::filesystem::path& brain_dir, std::vector<ChatTurn>& out);

}  // namespace tovel
