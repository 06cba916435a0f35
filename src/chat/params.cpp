/*
 * Assembles the side-car request for one chat turn from the settings, the stored history, the
 * notebooks, the tools and the job. Attached files are cut to a size budget by a separate function
 * that the builder does not call itself. Memory sections come from the topic's snapshot, while the
 * document catalogue, tools and pet actions are read anew for each request. The turn must already
 * be stored, since its id leads to the topic, the time note and the snapshot.
 */
#include "chat/params.hpp"

#include "chat/search.hpp"
#include "brain/companion.hpp"
#include "memory/document_library.hpp"
#include "tools/external.hpp"
#include "tools/external_commands.hpp"
#include "core/json_io.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "memory/notebooks.hpp"
#include "memory/text.hpp"
#include "chat/personas.hpp"
#include "teaching/pet_actions.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "tools/card_commands.hpp"
#include "voice/speech.hpp"

namespace tovel {

namespace {

constexpr std::size_t kMaxNameChars = 120;
// Lengths here count Unicode scalars, not bytes, so a cut cannot split a character. Head and tail
// must add up to this value, because shorten_text reports the omitted part as the length minus it.
constexpr std::size_t kWholeTextChars = 12000;
constexpr std::size_t kHeadChars = 8000;
constexpr std::size_t kTailChars = 4000;
constexpr std::size_t kTotalChars = 24000;

std::string shorten_text(const std::string& text) {
  const std::size_t length = scalar_count(text);
  if (length <= kWholeTextChars) return text;
  // A text of 15000 characters keeps its first 8000 and last 4000, with a note between them saying
  // that 3000 were left out. The note comes on top, so the result is slightly longer than 12000.
  std::string shortened(first_scalars(text, kHeadChars));
  shortened += "\n……（文档较长，中间省略 ";
  shortened += std::to_string(length - kWholeTextChars);
  shortened += " 字）……\n";
  shortened += last_scalars(text, kTailChars);
  return shortened;
}

// A member of the kept snapshot as text; anything else reads as empty.
std::string snapshot_text(const json& snapshot, const char* key) {
  auto found = snapshot.find(key);
  if (found == snapshot.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

std::vector<AttachedFile> normalise_attached_files(const std::vector<AttachedFile>& files) {
  std::vector<AttachedFile> kept;
  std::size_t total = 0;
  for (const AttachedFile& file : files) {
    // A file with nothing but white space is dropped altogether, unlike one that exceeds the
    // budget, which keeps its name.
    if (trim_white_space(file.text).empty()) continue;
    AttachedFile next;
    next.name = std::string(first_scalars(file.name, kMaxNameChars));
    next.text = shorten_text(file.text);
    const std::size_t length = scalar_count(next.text);
    // Texts of 12000, 9000, 5000 and 3000 characters show the rule: the first two make 21000, the
    // third would reach 26000 and is blanked, and the fourth still fits at exactly 24000. A
    // blanked file does not use up budget, and the order of the files decides who gets it.
    if (total + length <= kTotalChars) {
      total += length;
    } else {
      next.text.clear();
    }
    kept.push_back(std::move(next));
  }
  return kept;
}

std::optional<std::string> build_chat_params(App& app, const CompanionSettings& settings, std::int64_t turn_id,
                                             const std::vector<ChatTurn>& earlier, const ChatJob& job, json& params,
                                             std::int64_t& topic_id) {
  Companion& companion = app.state<Companion>();
  State& state = app.state<State>();
  const std::filesystem::path& brain_dir = companion.brain_dir;

  // Stays null when both search settings are off, which differs from the empty array sent when
  // search is on but the topic has no addresses yet.
  json web_urls = nullptr;
  if (settings.search || settings.followSearch) {
    std::vector<std::string> urls;
    if (topic_search_urls(brain_dir, turn_id, urls)) return host_message("host.sourcesRead");
    web_urls = urls;
  }

  std::string personality;
  if (auto failure = load_persona(brain_dir, job.pet_id, job.description, personality)) return failure;

  Books books;
  if (auto failure = load_notebooks(brain_dir, job.pet_id, books)) return failure;

  // The candidate snapshot for this topic. With memory off the notes and user parts are blank,
  // while profile and personality are recorded either way.
  ordered_json fresh = ordered_json::object();
  fresh["notes"] = settings.memory ? render_notes_book(books) : std::string();
  fresh["personality"] = personality;
  fresh["profile"] = books.profile;
  fresh["user"] = settings.memory ? render_user_book(books) : std::string();

  std::string kept_text;
  // Hands back in `kept_text` the snapshot that counts for the topic. The sections below are read
  // from it rather than from the books just loaded, so the two can differ.
  if (topic_memory_snapshot(brain_dir, turn_id, fresh.dump(), kept_text)) return host_message("host.topicDataRead");
  json kept;
  if (parse_json(kept_text, kept)) return host_message("host.topicDataBad");

  std::string catalog;
  if (auto failure = document_catalog(companion.host_context->library_dir, catalog)) return failure;

  std::string time_note;
  {
    auto failure = turn_topic_and_note(brain_dir, turn_id, topic_id, time_note);
    if (failure) return host_message("host.topicNoteRead");
  }

  json history = json::array();
  for (const ChatTurn& turn : earlier) history.push_back(json(chat_turn_json(turn)));

  // Valid JSON that is not an object is no failure: the three memory sections are then empty and
  // the personality is null.
  const bool snapshot_is_object = kept.is_object();
  json sections = {
      {"profile", snapshot_is_object ? snapshot_text(kept, "profile") : std::string()},
      {"user", settings.memory && snapshot_is_object ? snapshot_text(kept, "user") : std::string()},
      {"notes", settings.memory && snapshot_is_object ? snapshot_text(kept, "notes") : std::string()},
      {"catalog", catalog},
  };
  json personality_value = nullptr;
  if (snapshot_is_object) {
    auto found = kept.find("personality");
    if (found != kept.end()) personality_value = *found;
  }

  // `params` is first written here, so earlier failures leave it alone. The catalogue tools can
  // still fail below, and the caller must then discard the half-built object.
  params = json::object();
  params["text"] = job.text;
  params["topic"] = topic_id;
  params["webUrls"] = std::move(web_urls);
  params["timeNote"] = time_note;
  params["token"] = job.token;
  params["history"] = std::move(history);
  // The user's own servers first, then the catalogue tools as servers of
  // their own.
  json servers = mcp_servers_value(external_config_snapshot(*companion.host_context).enabled);
  json catalog_tools;
  if (auto failure = enabled_catalog_tools(state.data_dir, catalog_tools)) return failure;
  for (json& tool : catalog_tools) servers.push_back(std::move(tool));
  params["mcpServers"] = std::move(servers);
  params["remindersEnabled"] = settings.reminders;
  params["memoryEnabled"] = settings.memory;
  params["libraryEnabled"] = true;
  params["sections"] = std::move(sections);
  params["pet"] = {{"displayName", job.display_name},
                   {"description", job.description},
                   {"personality", std::move(personality_value)}};
  params["forceSearch"] = job.force_search;
  params["petActions"] = json(pet_action_list_json(pet_action_list(pets_dir(state.data_dir), job.pet_id)));
  if (!job.files.empty()) {
    json files = json::array();
    // Files blanked by the budget are sent too, with an empty text, so their names still reach the
    // side-car.
    for (const AttachedFile& file : job.files) files.push_back({{"name", file.name}, {"text", file.text}});
    params["files"] = std::move(files);
  }
  // Left out while speech is off or not ready: the reply is then not spoken.
  if (auto speak = speech_params(companion.brain_dir, false)) params["speak"] = std::move(*speak);
  // The image keys are added only for a turn with a picture, and imageSource tells a screen snip
  // from an upload.
  if (job.image) {
    params["image"] = *job.image;
    params["imageSource"] = job.from_snip ? "snip" : "upload";
  }
  return std::nullopt;
}

}  // namespace tovel
