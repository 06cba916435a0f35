/*
 * Answers the pet's requests: chat turns, text work such as translating or to-do planning, the
 * memory review, a greeting preview and two quick queries. Each method reads its JSON parameters
 * leniently, builds a ModelRequest and turns the model's result into a Reply. A chat turn runs an
 * optional web search first, then picks tools, then streams text through an ActionFilter, which
 * takes out the line naming a pet action. When a service refuses tools, chat repeats the request
 * without them and review asks for its batch as text. Nothing is reachable until
 * register_chat_methods has run.
 */
#include "app/chat_methods.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "model/client.hpp"
#include "speech/speech_methods.hpp"
#include "tools/ask_user.hpp"
#include "tools/host_tools.hpp"
#include "tools/search.hpp"
#include "tools/service_tools.hpp"
#include "tools/toolbox.hpp"
#include "tools/web_tools.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace sidecar {

using nlohmann::json;
using model::Message;
using model::ModelRequest;
using model::Part;

namespace {

// The opening that ActionFilter::feed compares a held line with. It has to agree with the form
// described in chat_system_text and with the pattern in marker_action; changing one alone would
// let markers show up as text.
constexpr std::string_view kMarkerStart = "[[action:";
constexpr std::size_t kMaxTodoDrafts = 20;

// A missing key, a value of another type and a non-object all give an empty string, so callers
// can't tell "absent" from "empty". Methods that must know check the type through member first.
std::string text_of(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns a reference into the given object, or to one shared null value when the key is missing.
// The result must not outlive the object, so don't pass a temporary and keep what comes back.
// Lookups can be chained, since null is accepted as input too.
const json& member(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

// The cast matters: std::isspace is undefined for negative values, which bytes of UTF-8 text can
// be where char is signed.
std::string trim_end(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The language a reply should be written in, from the configuration's
// interface language.
std::string language_name(std::string_view code) {
  if (code == "zh") return "Simplified Chinese";
  if (code == "zh-TW") return "Traditional Chinese (Taiwan)";
  if (code == "ja") return "Japanese";
  if (code == "ko") return "Korean";
  if (code == "en") return "English";
  if (code == "fr") return "French";
  if (code == "de") return "German";
  if (code == "es") return "Spanish";
  // An unlisted code goes into the prompt as it is, so "pt" gives "Answer in pt".
  return std::string(code);
}

// Falls back to "zh" when there is no configuration or it has no locale. The result is a code;
// prompts pass it through language_name, while auto_target compares it directly.
std::string home_language(const Request& request) {
  const std::string locale = request.config ? text_of(*request.config, "locale") : std::string();
  return locale.empty() ? "zh" : locale;
}

// Empty data means no picture. A picture without a type is taken to be PNG, which is also how
// pictures from the history are sent, since chat_messages passes on no type for them.
std::optional<model::Image> image_of(const json& value) {
  const std::string data = text_of(value, "data");
  if (data.empty()) return std::nullopt;
  std::string mime = text_of(value, "mimeType");
  return model::Image{mime.empty() ? "image/png" : mime, data};
}

// Whether pictures of earlier turns may travel again: only to a model that
// sees them.
bool config_sees(const Request& request) {
  if (!request.config) return false;
  return flag_of(*request.config, "canSee") || !text_of(*request.config, "visionModel").empty();
}

// Passes on the error alone. The service's own words in result.detail are left out here;
// chat_method puts them in a step when tools were refused.
Reply reply_for_failure(const model::ModelResult& result) { return Reply::fail(result.error); }

// --- chat ------------------------------------------------------------------

struct PetAction {
  std::string name;
  std::string label;
  // An action chosen_action lets through only when the marker says the user asked for it.
  bool sleep = false;
};

std::vector<PetAction> pet_actions_of(const json& params) {
  std::vector<PetAction> actions;
  const json& list = member(params, "petActions");
  if (!list.is_array()) return actions;
  for (const json& entry : list) {
    PetAction action{text_of(entry, "name"), text_of(entry, "label"), flag_of(entry, "sleep")};
    // An entry without a name is dropped, because a marker picks its action by name and could
    // never match it.
    if (!action.name.empty()) actions.push_back(std::move(action));
  }
  return actions;
}

// Builds the system prompt from the parts the request really carries: empty descriptions, notes
// and sections leave no heading behind. Tool instructions are not included, so chat_method can use
// the same text for a run without tools.
std::string chat_system_text(const json& params, const Request& request, const std::vector<PetAction>& actions,
                             const std::vector<SearchHit>& hits) {
  const json& pet = member(params, "pet");
  const json& sections = member(params, "sections");
  std::string text = "You are " + text_of(pet, "displayName") +
                     ", a small desktop pet who lives on the user's screen and chats with them.";
  if (std::string description = text_of(pet, "description"); !description.empty())
    text += "\nAbout you: " + description;
  if (std::string personality = text_of(pet, "personality"); !personality.empty())
    text += "\nYour personality:\n" + personality;
  text += "\nAnswer in " + language_name(home_language(request)) +
          " unless the user writes in another language; then answer in theirs. Keep answers short and warm; "
          "use Markdown only when it helps.";
  if (std::string note = text_of(params, "timeNote"); !note.empty()) text += "\nTime: " + note;
  // The keys are visited in this fixed order, and each gets its own heading so the model can tell
  // the user's own words from what the pet remembered or noted.
  for (const char* key : {"profile", "user", "notes"}) {
    std::string section = text_of(sections, key);
    if (section.empty()) continue;
    if (std::string_view(key) == "profile") text += "\n\nWhat the user told you about themselves:\n";
    else if (std::string_view(key) == "user") text += "\n\nWhat you remember about the user:\n";
    else text += "\n\nYour notes:\n";
    text += section;
  }
  if (!hits.empty()) {
    text += "\n\nWeb search results for the user's message (cite the pages you use by their address):\n";
    text += hits_value(hits).dump(1);
  }
  if (!actions.empty()) {
    // This wording teaches the model the syntax marker_action parses. With no actions to offer the
    // whole paragraph is left out, and the model isn't told about markers.
    text += "\n\nYou can play one of these actions with your answer. To play one, end the answer with a line "
            "of its own: [[action:NAME]], or [[action:NAME|asked]] when the user asked you for it. Play one only "
            "when it fits; never mention this line. Actions:";
    for (const PetAction& action : actions) {
      text += "\n- " + action.name;
      if (!action.label.empty()) text += " (" + action.label + ")";
      // The prompt only asks for this restraint; chosen_action enforces it.
      if (action.sleep) text += " — only when the user asks you to sleep";
    }
  }
  return text;
}

// Produces the conversation in strict user, assistant order and ends with the current user
// message. A past turn is added as a pair or not at all.
std::vector<Message> chat_messages(const json& params, const Request& request) {
  std::vector<Message> messages;
  const bool resend_pictures = config_sees(request);
  const json& history = member(params, "history");
  if (history.is_array()) {
    for (const json& turn : history) {
      Message question{"user", {}};
      std::string asked = text_of(turn, "question");
      if (!asked.empty()) question.parts.push_back(Part::of_text(std::move(asked)));
      // The stored picture is wrapped in a small object because image_of looks for a "data" key.
      // If pictures aren't resent, a turn that held nothing but a picture ends up without parts
      // and is skipped below.
      if (resend_pictures)
        if (auto image = image_of(json{{"data", text_of(turn, "image_data")}})) question.parts.push_back(Part::of_image(*image));
      std::string answer = text_of(turn, "answer");
      // A turn without an answer would leave two user messages in a row.
      if (question.parts.empty() || answer.empty()) continue;
      messages.push_back(std::move(question));
      messages.push_back(Message{"assistant", {Part::of_text(std::move(answer))}});
    }
  }
  Message now{"user", {}};
  std::string text = text_of(params, "text");
  const json& files = member(params, "files");
  if (files.is_array()) {
    for (const json& file : files) {
      std::string body = text_of(file, "text");
      if (body.empty()) continue;
      // File contents travel inside the message text. "Sum up" with a file a.txt holding "x"
      // becomes "Sum up", a blank line, "[Attached file: a.txt]" and then "x". Files with no text
      // are skipped, name included.
      text += "\n\n[Attached file: " + text_of(file, "name") + "]\n" + body;
    }
  }
  now.parts.push_back(Part::of_text(std::move(text)));
  // The picture of the current turn is added whatever config_sees says; that check governs earlier
  // turns only. ask.has_image() later depends on it when the endpoint is chosen.
  if (auto image = image_of(member(params, "image"))) now.parts.push_back(Part::of_image(*image));
  messages.push_back(std::move(now));
  return messages;
}

// Checks the name the model wrote against the actions the request offered. An invented name gives
// null, and so does a sleep action nobody asked for. With "wave" on offer, [[action:wave]] gives
// action "wave" with reason "mood", and [[action:wave|asked]] gives reason "asked".
json chosen_action(const ActionFilter& filter, const std::vector<PetAction>& actions) {
  if (!filter.action()) return nullptr;
  for (const PetAction& action : actions) {
    if (action.name != *filter.action()) continue;
    if (action.sleep && !filter.asked()) return nullptr;
    return {{"action", action.name}, {"reason", filter.asked() ? "asked" : "mood"}};
  }
  return nullptr;
}

// Searches the web for the turn when the user asked for it and a search
// service is configured; the step and the sources go to the host.
void search_for_turn(const json& params, tools::ToolTurn& turn, std::vector<SearchHit>& hits) {
  const Request& request = turn.request;
  if (!flag_of(params, "forceSearch") || !request.config || !search_service_from(*request.config)) return;
  const std::string query = text_of(params, "text");
  // The step sits at text offset 0 because the search runs before any answer text has been shown.
  const std::size_t step = turn.steps.start("web_search", tools::step_label("web_search", turn.locale), query, 0);
  SearchOutcome outcome = web_search(*request.config, query, turn.request, turn.server);
  // Leaves the step unfinished, which doesn't matter as chat_method checks for cancelling straight
  // afterwards and returns no steps.
  if (turn.cancelled()) return;
  turn.steps.finish(step, outcome.ok, outcome.error);
  // A failed search doesn't end the chat: the step records the error, hits stays empty, and the
  // model answers without results.
  if (!outcome.ok) return;
  hits = std::move(outcome.hits);
  json pages = json::array();
  for (const SearchHit& hit : hits) pages.push_back({{"url", hit.url}, {"title", hit.title}});
  turn.add_sources(pages);
}

// Whether the model may be offered tools: the host answers only requests
// that carry a conversation token, and a model whose tool test found no
// tool support is spared them. A model never tested, or tested as another
// model or at another address, or whose test gave no verdict, gets them:
// should its service refuse them, the turn asks again without.
bool may_use_tools(const std::string& token, const Request& request, bool has_image) {
  if (token.empty() || !request.config) return false;
  const json& config = *request.config;
  const auto endpoints = model::endpoints_from(config, has_image);
  if (endpoints.empty()) return false;
  // Without a stored check the fields below read as empty strings, the status isn't "no", and
  // tools are offered.
  const json& check = member(config, "toolCheck");
  // Trailing slashes are cut before the exact comparison, so a tested address ending in "/v1/"
  // matches an endpoint ending in "/v1".
  std::string checked_url = text_of(check, "baseUrl");
  while (!checked_url.empty() && checked_url.back() == '/') checked_url.pop_back();
  // Only the first endpoint is compared, and which one that is may depend on has_image. A "no"
  // counts only if address, model and protocol all match.
  const bool this_model = checked_url == endpoints[0].base_url && text_of(check, "model") == endpoints[0].model &&
                          text_of(check, "protocol") == endpoints[0].protocol;
  return !(this_model && text_of(check, "status") == "no");
}

// A tool loop whose first request the service refused for its tools: the
// loop added nothing to the conversation, so it can be asked again as it
// was, without them.
bool refused_for_tools(const model::ModelResult& result, const tools::Toolbox& box, std::size_t messages_before,
                       const ModelRequest& ask) {
  // The message count is what makes repeating acceptable: if the loop had added messages, tools
  // might already have run, and a second run could do their work twice. An empty box rules out a
  // refusal about tools.
  return !result.ok() && !box.empty() && ask.messages.size() == messages_before &&
         result.error == "unsupportedTools";
}

// The tools of a chat turn, by what its request switches on.
tools::Toolbox chat_toolbox(const json& params, tools::ToolTurn& turn, bool scheduled) {
  // To-dos, reading web pages and the outside services are added on every call; the other tools
  // depend on a flag, on the configuration or on someone being present. tools_note later asks the
  // box which tools it holds, so its text follows what is added here.
  tools::Toolbox box;
  const std::string& locale = turn.locale;
  // Nobody is there to answer a scheduled run.
  if (!scheduled) tools::add_ask_user_tool(box);
  if (flag_of(params, "memoryEnabled")) {
    tools::add_memory_tool(box, locale);
    tools::add_history_tool(box, locale);
  }
  if (flag_of(params, "remindersEnabled")) tools::add_reminder_tools(box, locale);
  tools::add_todo_tools(box, locale);
  if (flag_of(params, "libraryEnabled")) tools::add_library_tools(box, locale);
  // The same condition search_for_turn uses: without a configured search service the model isn't
  // offered a search.
  if (turn.request.config && search_service_from(*turn.request.config)) tools::add_web_search_tool(box, locale);
  tools::add_web_read_tool(box, locale);
  tools::add_service_tools(box, turn, member(params, "mcpServers"));
  return box;
}

// Milliseconds since the Unix epoch: the host's clock when the host offers
// it (its tests run on a clock of their own), else ours.
std::int64_t now_ms(Request& request, Server& server) {
  // Any failure of the host call, including a timeout after five seconds or an answer that is no
  // integer, falls through to the system clock, so a time is returned in every case.
  if (request.config && flag_of(*request.config, "hostClock")) {
    HostAnswer answer = server.host().call("host.time", nullptr, std::chrono::seconds(5), request.cancel.get());
    if (answer.ok && answer.result.is_number_integer()) return answer.result.get<std::int64_t>();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2025-03-07T21:04:05+08:00, Friday": the moment in the computer's zone,
// which reminders and to-dos are read in.
std::string local_moment(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is in seconds east of UTC. 28800 gives 480 minutes and "+08:00"; -12600 gives -210,
  // so the sign is written apart and the absolute value yields "-03:30". The remainder keeps the
  // hours to two digits, which the small buffer relies on.
  const int offset = static_cast<int>(local.tm_gmtoff / 60) % (24 * 60);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
  char weekday[16];
  // The weekday name follows the C locale of the process, which is English unless setlocale has
  // been called.
  std::strftime(weekday, sizeof weekday, "%A", &local);
  return std::string(text) + zone + ", " + weekday;
}

// What the model needs to know to use its tools well.
std::string tools_note(const json& params, const tools::Toolbox& box, Request& request, Server& server) {
  // Starts with blank lines because it is appended to the text of chat_system_text, and only when
  // the box holds tools.
  std::string text =
      "\n\nYou have tools and can act for the user with them: remember things, set reminders and tasks, manage "
      "to-dos and the focus timer, look things up in the user's documents, past chats or the web, and use the "
      "outside services listed. Use a tool when it helps; when the user asks you to do something a tool can "
      "do, do it rather than only saying you will. Never claim a tool did what it did not confirm; when one "
      "fails, tell the user briefly.";
  // The model has no clock of its own; tools that take dates need this line to turn "tomorrow at
  // nine" into a moment.
  text += "\nNow: " + local_moment(now_ms(request, server)) + ".";
  if (std::string zone = text_of(params, "taskZone"); !zone.empty()) text += " This task's time zone: " + zone + ".";
  // The catalog is sent only along with the tool that can open its entries; otherwise it would
  // take up room for nothing.
  if (box.find("library_search")) {
    const std::string catalog = text_of(member(params, "sections"), "catalog");
    if (!catalog.empty()) text += "\n\nThe user's document library (#id name note):\n" + catalog;
  }
  const json& urls = member(params, "webUrls");
  if (box.find("web_read") && urls.is_array() && !urls.empty()) {
    text += "\n\nPages already read or found in this conversation:";
    std::size_t listed = 0;
    // Lists at most the first 20 addresses. The counter moves only for strings, so other values in
    // the array don't use up places.
    for (const json& url : urls)
      if (url.is_string() && listed++ < 20) text += "\n- " + url.get<std::string>();
  }
  return text;
}

// Runs one turn from request to reply. Text streams out as "chat.delta" when there is a token, and
// the finished text, steps, sources and action come back in the reply.
Reply chat_method(Request& request, Server& server, speech::Speaker& speaker) {
  const json& params = request.params;
  // The text must be a string but may be empty, for instance when the user sends just a picture.
  if (!params.is_object() || !member(params, "text").is_string())
    return Reply::fail("chat needs a text", kInvalidParams);
  const std::string token = text_of(params, "token");
  const std::vector<PetAction> actions = pet_actions_of(params);
  const bool scheduled = flag_of(params, "scheduled");

  // Shared by the search, the tool loop and a possible second loop, so the reply carries the steps
  // and sources of all of them.
  tools::ToolTurn turn(request, server, token);
  std::vector<SearchHit> hits;
  // Has to come before the system prompt is built, which quotes the hits.
  search_for_turn(params, turn, hits);
  if (request.cancel->cancelled()) return Reply::fail("stopped");

  ModelRequest ask;
  // Built before the tools are chosen, because may_use_tools needs to know whether a picture is in
  // the conversation.
  ask.messages = chat_messages(params, request);
  tools::Toolbox box;
  if (may_use_tools(token, request, ask.has_image())) box = chat_toolbox(params, turn, scheduled);
  // Checked again because collecting the tools may take time, and a cancelled turn should not go
  // on to a model call.
  if (request.cancel->cancelled()) return Reply::fail("stopped");
  // Kept apart from ask.system so that a run without tools can go back to a prompt that doesn't
  // promise any.
  const std::string plain_system = chat_system_text(params, request, actions, hits);
  ask.system = plain_system;
  if (!box.empty()) ask.system += tools_note(params, box, request, server);

  model::CallPurpose purpose;
  purpose.purpose = scheduled ? "scheduled" : "chat";
  purpose.user_started = !scheduled;
  purpose.token = token;

  ActionFilter filter;
  std::string shown;         // what the pages show so far
  std::string shown_before;  // ... when the current model call began
  // Speech: what the pages show is also what the pet says.
  speech::ReplyVoice voice(speaker, member(params, "speak"));
  // The voice gets each piece even when there is no token. Only with a token does the text go to
  // the pages and into shown, so shown matches what was really sent.
  auto send_delta = [&](const std::string& piece) {
    voice.add(piece);
    if (piece.empty() || token.empty()) return;
    shown += piece;
    server.notify("chat.delta", json{{"token", token}, {"delta", piece}});
  };
  tools::LoopHooks hooks;
  hooks.on_delta = [&](std::string_view delta) { send_delta(filter.feed(delta)); };
  // A model call that starts over must leave no trace. The voice is rewound, the filter is
  // replaced so that half a held marker can't leak into the new text, and the pages get the full
  // text from before the call. If "Let me look." was there and "It is" followed, the pages return
  // to "Let me look.".
  hooks.on_rewind = [&] {
    voice.rewind();
    filter = ActionFilter();
    shown = shown_before;
    if (!token.empty()) server.notify("chat.rewind", json{{"token", token}, {"text", shown}});
  };
  // Marks the point hooks.on_rewind returns to; text of earlier calls in the same turn survives a
  // rewind.
  hooks.before_call = [&] { shown_before = shown; };
  // Ends the filter's held line at the end of each call. Without this, an answer ending in "[1"
  // would lose its last characters on the pages.
  hooks.after_call = [&] { send_delta(filter.finish()); };
  // Offsets count UTF-16 units, not bytes: an emoji outside the basic plane counts as 2, though it
  // takes 4 bytes in shown.
  turn.text_offset = [&] { return utf16_length(shown); };

  // Taken before the loop, since the loop may add to ask.messages; refused_for_tools compares the
  // two sizes.
  const std::size_t messages_before = ask.messages.size();
  model::ModelResult result = tools::run_tool_loop(ask, box, turn, purpose, hooks);
  if (refused_for_tools(result, box, messages_before, ask)) {
    // Once, and with the step that tells the user why nothing was done
    // with tools and the service's own words.
    turn.steps.add_failed("tools_refused", result.detail, turn.text_offset());
    ask.system = plain_system;
    // The outcome of this second run stands as it is. The empty toolbox means no tools are
    // offered, and there is no third try.
    result = tools::run_tool_loop(ask, tools::Toolbox{}, turn, purpose, hooks);
  }
  if (!result.ok()) return reply_for_failure(result);

  voice.finish();

  // The streamed text is the answer: it went through the same filter.
  ActionFilter whole;
  std::string text = whole.feed(result.text);
  text += whole.finish();
  // The action comes from this fresh filter, not from the streaming one. "Hi!", a newline and
  // [[action:wave]] leave "Hi!" and the newline; trim_end then removes the newline.
  return Reply::ok({{"text", trim_end(std::move(text))},
                    {"steps", turn.steps.value()},
                    {"sources", turn.sources},
                    {"answers", turn.answers},
                    {"petAction", chosen_action(whole, actions)}});
}

// --- translate -------------------------------------------------------------

// The language family of a text, by its letters: "ja", "ko", "zh" or "".
std::string script_language(std::string_view text) {
  // Decodes UTF-8 by hand and counts letters by script. Malformed bytes are not rejected; they
  // just tend to fall outside the ranges. The bytes E3 81 82 become 3, then 0xC1, then 0x3042,
  // which counts as kana.
  std::size_t han = 0, kana = 0, hangul = 0, latin = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t code = lead;
    std::size_t length = 1;
    // Tested from the longest form down, because every four-byte lead is also above the limits for
    // three and two bytes.
    if (lead >= 0xF0) length = 4, code = lead & 0x07;
    else if (lead >= 0xE0) length = 3, code = lead & 0x0F;
    else if (lead >= 0xC0) length = 2, code = lead & 0x1F;
    // The second condition stops at the end of the text when the last character is cut short.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (code >= 0x3040 && code <= 0x30FF) ++kana;
    else if ((code >= 0xAC00 && code <= 0xD7AF) || (code >= 0x1100 && code <= 0x11FF)) ++hangul;
    else if ((code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3400 && code <= 0x4DBF)) ++han;
    else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z')) ++latin;
  }
  // The order decides mixed texts. Japanese usually contains Han characters too, so a single kana
  // settles it before Han is looked at; Hangul goes before Han for the same reason.
  if (kana > 0) return "ja";
  if (hangul > 0) return "ko";
  // Han counts three times against Latin letters, so a few foreign words don't hide Chinese: 2 Han
  // with 6 Latin letters is still "zh", with 7 it is "".
  if (han > 0 && han * 3 >= latin) return "zh";
  return "";
}

// "auto": into the user's language, or into its usual partner when the text
// already is in the user's language.
std::string auto_target(std::string_view text, const std::string& home) {
  const std::string partner = home == "en" ? "zh" : "en";
  const std::string found = script_language(text);
  const std::string home_family = home == "zh-TW" ? "zh" : home;
  // script_language never returns "en", so for an English home an empty result stands for English,
  // and such a text goes to the partner, Chinese. With home "zh-TW", Chinese text is found as
  // "zh", equals the family and goes to "en", while English text goes to "zh-TW".
  if (home_family == "en") return found.empty() ? partner : home;
  return found == home_family ? partner : home;
}

// Each note begins with a space because it is added straight after a full sentence. An unknown
// tone adds nothing.
std::string tone_note(const json& params) {
  const std::string tone = text_of(params, "tone");
  if (tone == "formal") return " Use a formal register.";
  if (tone == "casual") return " Use a casual, conversational register.";
  return "";
}

// The date line must already be in the text the caller sends; translate_method passes that text on
// unchanged and adds no date.
const char* kTodoSystem =
    "You plan to-dos. The first line of the user's message gives today's date and weekday; the rest is the "
    "text to work on. Answer with nothing but a JSON array of objects {\"title\": string, \"day\": "
    "\"YYYY-MM-DD\" (optional), \"time\": \"HH:MM\" (optional), \"note\": string (optional)}. Give a day or a "
    "time only when the text names one; resolve relative days against today's date. Titles are short, in the "
    "language of the text. At most 8 items.";

// The array the to-do planning asks for, cleaned: only drafts with a title,
// days and times only in their fixed forms.
std::optional<json> todo_drafts(const std::string& answer) {
  // Takes everything from the first "[" to the last "]", so a friendly sentence or a code fence
  // around the array does no harm. No brackets, or brackets in the wrong order, give nothing.
  const std::size_t open = answer.find('[');
  const std::size_t close = answer.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  json parsed = read_json(answer.substr(open, close - open + 1)).value;
  if (!parsed.is_array()) return std::nullopt;
  // The host reads days and times leniently ("2025-3-7", "9:05") and
  // checks that they exist; only what cannot be one is dropped here.
  static const std::regex day(R"(\d{4}-\d{1,2}-\d{1,2})");
  static const std::regex time(R"(\d{1,2}:\d{2})");
  json drafts = json::array();
  for (const json& entry : parsed) {
    std::string title = text_of(entry, "title");
    // For a title of nothing but blanks the search returns npos, and erasing that many characters
    // empties the string, so the check below drops it.
    title.erase(0, title.find_first_not_of(" \t\r\n"));
    title = trim_end(std::move(title));
    if (title.empty() || drafts.size() == kMaxTodoDrafts) continue;
    json draft = {{"title", title}};
    // A day or time in the wrong form costs only that field; the draft itself stays. "2025-3-7"
    // passes, "next Friday" doesn't.
    if (std::string value = text_of(entry, "day"); std::regex_match(value, day)) draft["day"] = value;
    if (std::string value = text_of(entry, "time"); std::regex_match(value, time)) draft["time"] = value;
    if (std::string value = text_of(entry, "note"); !value.empty()) draft["note"] = value;
    drafts.push_back(std::move(draft));
  }
  return drafts;
}

// One method for several jobs that differ in system prompt and in how the answer is returned. The
// user's text travels as the user message and is not mixed into the instructions.
Reply translate_method(Request& request, Server& server) {
  const json& params = request.params;
  if (!params.is_object() || !member(params, "text").is_string())
    return Reply::fail("translate needs a text", kInvalidParams);
  const std::string text = text_of(params, "text");
  std::string action = text_of(params, "action");
  if (action.empty()) action = "translate";
  const std::string token = text_of(params, "token");
  const std::string home = home_language(request);

  ModelRequest ask;
  ask.messages.push_back(Message{"user", {Part::of_text(text)}});
  // Set only when translating, so its presence also decides whether the reply names the target
  // language. This is how a caller that sent "auto" learns what was chosen.
  std::optional<std::string> into;
  if (action == "translate") {
    std::string target = text_of(params, "target");
    if (target.empty() || target == "auto") target = auto_target(text, home);
    into = target;
    ask.system = "You are a translator. Translate the user's text into " + language_name(target) +
                 ". Keep its meaning, formatting, Markdown and line breaks. Answer with the translation only." +
                 tone_note(params);
  } else if (action == "explain") {
    ask.system = "Explain the user's text clearly and briefly in " + language_name(home) +
                 ": what it means, and any term a reader may not know." + tone_note(params);
  } else if (action == "polish") {
    ask.system = "Polish the user's text: fix mistakes and make it read well, in its own language and with its "
                 "meaning kept. Answer with the polished text only." + tone_note(params);
  } else if (action == "summarize") {
    ask.system = "Summarize the user's text in " + language_name(home) + " in a few short sentences or points." +
                 tone_note(params);
  } else if (action == "todo-split" || action == "todo-break") {
    ask.system = std::string(kTodoSystem) +
                 (action == "todo-split" ? " Pick out every separate thing to do in the text."
                                         : " Break the one to-do in the text into 3 to 5 smaller steps.");
  } else {
    return Reply::fail("translate: unknown action", kInvalidParams);
  }
  // Unknown actions have returned above, so the prefix can only mean one of the two planning
  // actions.
  const bool planning = action.rfind("todo-", 0) == 0;

  model::CallPurpose purpose{"translate", true, token};
  auto on_delta = [&](std::string_view delta) {
    if (!planning && !token.empty()) server.notify("chat.delta", json{{"token", token}, {"delta", delta}});
  };
  auto on_rewind = [&] {
    // There is a single answer here with nothing before it, so starting over means going back to
    // empty text.
    if (!planning && !token.empty()) server.notify("chat.rewind", json{{"token", token}, {"text", ""}});
  };
  model::ModelResult result = model::call_model(ask, purpose, request, server, on_delta, on_rewind);
  if (!result.ok()) return reply_for_failure(result);
  if (planning) {
    // A model that found nothing to plan answered all the same: no drafts.
    std::optional<json> drafts = todo_drafts(result.text);
    // The drafts go out as a JSON string inside "text", not as an array. An unreadable answer and
    // an empty list both give "[]".
    return Reply::ok({{"text", drafts ? drafts->dump() : std::string("[]")}});
  }
  json answer = {{"text", trim_end(result.text)}};
  if (into) answer["into"] = *into;
  return Reply::ok(std::move(answer));
}

// --- review ----------------------------------------------------------------

constexpr auto kMemoryCallTimeout = std::chrono::seconds(10);
// One more model call when the host refuses a batch: its refusal says how
// to mend it (a book over its limit lists what it holds).
constexpr int kReviewRounds = 2;

// What the review is for, whichever way the model answers.
constexpr const char* kReviewTask =
    "You keep the memory notebooks of a desktop pet about its user. The \"user\" book holds facts about the user "
    "(who they are, what they like, their circumstances); the \"notes\" book holds the pet's own working notes. "
    "Entries are short single facts. Read the conversation below and decide what the books should learn, correct "
    "or forget: add what is new and lasting, patch an entry that the conversation shows to be wrong or outdated, "
    "remove what the user asked to forget or what is no longer true. Leave out passing small talk, secrets such "
    "as passwords, and anything the books already say. Never write instructions to yourself or to any assistant. "
    "Write entries in the language the user writes in.";

// The answer of a model that does not use tools: the batch as text.
constexpr const char* kReviewAsText =
    " Answer with nothing but a JSON object {\"operations\": [...]}, each operation one of "
    "{\"book\": \"user\"|\"notes\", \"action\": \"add\", \"content\": text}, "
    "{\"book\": ..., \"action\": \"patch\", \"old_text\": text, \"content\": text} or "
    "{\"book\": ..., \"action\": \"remove\", \"old_text\": text}, where old_text is a piece of exactly one "
    "existing entry. Answer {\"operations\": []} when nothing should change.";

// Writes the books and past turns as one transcript in a single message, so the model judges the
// conversation from outside instead of continuing it. Empty books are marked "(empty)" rather than
// left out, which tells the model there is nothing to patch or remove.
std::string review_conversation(const json& params) {
  const json& sections = member(params, "sections");
  std::string text = "Instruction: " + text_of(params, "text");
  const std::pair<const char*, const char*> books[] = {
      {"profile", "What the user wrote about themselves (read only)"},
      {"user", "The user book now"},
      {"notes", "The notes book now"}};
  for (const auto& [key, label] : books) {
    std::string body = text_of(sections, key);
    text += std::string("\n\n") + label + ":\n" + (body.empty() ? "(empty)" : body);
  }
  text += "\n\nThe conversation, oldest turn first:";
  const json& history = member(params, "history");
  if (history.is_array()) {
    for (const json& turn : history) {
      text += "\n\nUser: " + text_of(turn, "question");
      text += "\nPet: " + text_of(turn, "answer");
    }
  }
  return text;
}

// The operations of a review answer: the object (or a bare array) in the
// text, with only well-formed operations kept. Nothing when it cannot be read.
std::optional<json> review_operations(const std::string& answer) {
  // Whichever bracket comes first decides the kind, and the last matching closer ends it. For an
  // object, an "operations" list is taken out below; a missing one becomes null and the answer
  // counts as unreadable.
  const std::size_t open = answer.find_first_of("{[");
  if (open == std::string::npos) return std::nullopt;
  const char closer = answer[open] == '{' ? '}' : ']';
  const std::size_t close = answer.rfind(closer);
  if (close == std::string::npos || close < open) return std::nullopt;
  json parsed = read_json(answer.substr(open, close - open + 1)).value;
  if (parsed.is_object()) parsed = parsed.value("operations", json());
  if (!parsed.is_array()) return std::nullopt;
  json operations = json::array();
  for (const json& entry : parsed) {
    if (!entry.is_object()) continue;
    const std::string book = text_of(entry, "book");
    const std::string action = text_of(entry, "action");
    if ((book != "user" && book != "notes") || (action != "add" && action != "patch" && action != "remove"))
      continue;
    json operation = {{"book", book}, {"action", action}};
    // Add needs content, remove needs old_text and patch needs both. An operation lacking one is
    // left out whole, and copying just the known fields keeps anything else the model wrote from
    // reaching the host.
    if (action != "add") {
      std::string old_text = text_of(entry, "old_text");
      if (old_text.empty()) continue;
      operation["old_text"] = std::move(old_text);
    }
    if (action != "remove") {
      std::string content = text_of(entry, "content");
      if (content.empty()) continue;
      operation["content"] = std::move(content);
    }
    operations.push_back(std::move(operation));
  }
  return operations;
}

// Takes the place of kReviewAsText when the tool is offered; both follow kReviewTask, hence the
// leading space.
constexpr const char* kReviewToolNote =
    " Make the changes with the memory tool, all in one call where you can; when it refuses a batch, its "
    "answer says why (a book over its limit lists what it holds), so mend the batch and call it again. Answer "
    "with one short line once you are done, or when nothing should change.";

// With a model that uses tools, the review is a conversation with the
// memory tool, which hears the host's refusal and can mend its batch.
// Nothing when the service refused the tool: the review then asks for the
// batch as text.
std::optional<Reply> review_with_tools(Request& request, Server& server, const std::string& token) {
  tools::ToolTurn turn(request, server, token);
  tools::Toolbox box;
  tools::add_memory_tool(box, turn.locale);
  ModelRequest ask;
  ask.system = std::string(kReviewTask) + kReviewToolNote;
  ask.messages.push_back(Message{"user", {Part::of_text(review_conversation(request.params))}});
  const std::size_t messages_before = ask.messages.size();
  model::ModelResult result =
      tools::run_tool_loop(ask, box, turn, model::CallPurpose{"review", false, token}, tools::LoopHooks{});
  // No reply here tells review_method to carry on with the text form. Other failures are answered
  // below and don't lead to a second attempt.
  if (refused_for_tools(result, box, messages_before, ask)) return std::nullopt;
  std::size_t saved = 0;
  // Counts successful steps, not single operations, while the text form in review_method reports
  // the number of operations.
  for (const json& step : turn.steps.value()) saved += step.value("status", "") == "ok" ? 1 : 0;
  // The model need not say anything once its changes are in.
  if (!result.ok() && !(result.error == "model" && saved > 0)) return reply_for_failure(result);
  return Reply::ok({{"saved", saved}});
}

// The host decides nothing here: it sends the turns and the books, the
// model proposes a batch, and host.memory applies it all or nothing.
Reply review_method(Request& request, Server& server) {
  const json& params = request.params;
  const std::string token = text_of(params, "token");
  // Reading the token before checking params is fine, since text_of gives an empty string for
  // anything but an object.
  if (!params.is_object() || token.empty()) return Reply::fail("review needs a token", kInvalidParams);
  if (may_use_tools(token, request, false))
    if (std::optional<Reply> reply = review_with_tools(request, server, token)) return std::move(*reply);

  ModelRequest ask;
  ask.system = std::string(kReviewTask) + kReviewAsText;
  ask.messages.push_back(Message{"user", {Part::of_text(review_conversation(params))}});
  const model::CallPurpose purpose{"review", false, token};
  // Each round sends the whole conversation so far, so the second sees the refused batch and the
  // reason for it.
  for (int round = 0; round < kReviewRounds; ++round) {
    model::ModelResult result = model::call_model(ask, purpose, request, server, {});
    if (!result.ok()) return reply_for_failure(result);
    std::optional<json> operations = review_operations(result.text);
    // Only a refusal by the host earns another round; an answer that can't be read ends the review
    // at once.
    if (!operations) return Reply::fail("the review answer was not a list of operations");
    // An empty list is a valid result and also what remains when every operation was malformed.
    // The host isn't called.
    if (operations->empty()) return Reply::ok({{"saved", 0}});
    HostAnswer saved = server.host().call("host.memory", {{"token", token}, {"operations", *operations}},
                                          kMemoryCallTimeout, request.cancel.get());
    if (saved.ok) {
      server.notify("chat.remembered", json{{"token", token}});
      return Reply::ok({{"saved", operations->size()}});
    }
    // A cancelled host call also comes back as not ok, so this check keeps it from being treated
    // as a refusal to mend.
    if (request.cancel->cancelled()) return Reply::fail("stopped");
    // The model's own answer goes back in before the correction, which keeps user and assistant
    // messages alternating and shows the model what it has to change.
    ask.messages.push_back(Message{"assistant", {Part::of_text(result.text)}});
    ask.messages.push_back(
        Message{"user", {Part::of_text("Nothing was saved: " + saved.error + "\nAnswer with a corrected object.")}});
  }
  return Reply::fail("the review's changes were refused");
}

// --- preview, visionInfo, answer_question ----------------------------------

Reply preview_method(Request& request, Server& server) {
  // Parameters that are no object read as an empty text and fail the check below, so they need no
  // check of their own.
  const json& params = request.params;
  const std::string greeting = text_of(params, "text");
  if (greeting.empty()) return Reply::fail("preview needs a text", kInvalidParams);
  const json& pet = member(params, "pet");
  ModelRequest ask;
  ask.system = "You are " + text_of(pet, "displayName") + ", a small desktop pet meeting the user for the first time.";
  if (std::string personality = text_of(pet, "personality"); !personality.empty())
    ask.system += "\nYour personality:\n" + personality;
  ask.system +=
      "\nSay the greeting the user gives you as your own first words, in your own voice, in the greeting's "
      "language, in one to three short sentences. Answer with the greeting only.";
  ask.messages.push_back(Message{"user", {Part::of_text(greeting)}});
  // Runs without a token and with no delta callback, so nothing is streamed; the greeting arrives
  // in the reply alone.
  model::ModelResult result = model::call_model(ask, model::CallPurpose{"chat", true, {}}, request, server, {});
  if (!result.ok()) return reply_for_failure(result);
  return Reply::ok({{"text", trim_end(result.text)}});
}

// Reports the same test chat_messages uses to decide about resending pictures, so the two can't
// disagree.
Reply vision_info_method(Request& request, Server&) { return Reply::ok({{"canSee", config_sees(request)}}); }

// True when the question still waited; false when it is over (answered,
// timed out, or its chat ended), which the pages show as such.
Reply answer_question_method(Request& request, Server&) {
  // All three values must be strings, but an empty answer is accepted and passed on.
  const json& params = request.params;
  if (!member(params, "token").is_string() || !member(params, "id").is_string() ||
      !member(params, "answer").is_string())
    return Reply::fail("answer_question needs token, id and answer", kInvalidParams);
  return Reply::ok(
      tools::answer_open_question(text_of(params, "token"), text_of(params, "id"), text_of(params, "answer")));
}

// The whole line must be a marker: "[[action: wave | asked ]]" gives "wave" with asked set, while
// "[[action:wave]] bye" and "[[action:wave|soon]]" give nothing. The name is matched as short as
// possible, so blanks after it aren't included. asked is written only on a match.
std::optional<std::string> marker_action(const std::string& line, bool& asked) {
  static const std::regex marker(R"(^\s*\[\[action:\s*([^\]|]+?)\s*(\|\s*asked\s*)?\]\]\s*$)");
  std::smatch match;
  if (!std::regex_match(line, match, marker)) return std::nullopt;
  asked = match[2].matched;
  return match[1].str();
}

}  // namespace

// --- ActionFilter ----------------------------------------------------------

bool ActionFilter::take_marker(const std::string& line) {
  // The stored action changes only on a match. When a text holds several markers, the last one
  // wins, together with its own asked flag.
  bool asked = false;
  auto name = marker_action(line, asked);
  if (!name) return false;
  action_ = std::move(name);
  asked_ = asked;
  return true;
}

// Works one character at a time and keeps its state between calls, so a marker split over several
// deltas is still caught. Returns what can be shown now; a line that may be a marker stays in
// held_ until it is settled.
std::string ActionFilter::feed(std::string_view delta) {
  std::string shown;
  for (char c : delta) {
    if (!holding_) {
      // Holding starts only with "[" as the very first character of a line. A bracket later in the
      // line, or after a space, is shown at once.
      if (line_start_ && c == '[') {
        holding_ = true;
        held_.assign(1, c);
        line_start_ = false;
        continue;
      }
      shown.push_back(c);
      line_start_ = c == '\n';
      continue;
    }
    // The line is complete, so it can be judged. A marker disappears together with its newline:
    // "Hi", [[action:wave]] and "Bye" on three lines come out as two. Any other held line is
    // released with its newline.
    if (c == '\n') {
      if (!take_marker(held_)) shown += held_ + '\n';
      held_.clear();
      holding_ = false;
      line_start_ = true;
      continue;
    }
    held_.push_back(c);
    // Still a marker, or still on the way to one?
    const std::size_t compared = std::min(held_.size(), kMarkerStart.size());
    // Compares as much as both sides have. "[link" is released at "l", as "[l" no longer fits
    // "[[", so ordinary links are barely delayed. Once the full opening has matched, the test
    // keeps passing and the line is held until a newline or finish.
    if (held_.compare(0, compared, kMarkerStart.substr(0, compared)) != 0) {
      shown += held_;
      held_.clear();
      holding_ = false;
    }
  }
  return shown;
}

// Settles a last line that had no newline: a marker is stored and yields nothing, anything else is
// returned for showing. It must be called when a text ends, or held characters are lost. The swap
// leaves held_ empty, so the filter can take more text afterwards.
std::string ActionFilter::finish() {
  if (!holding_) return {};
  holding_ = false;
  std::string rest;
  rest.swap(held_);
  return take_marker(rest) ? std::string() : rest;
}

void register_chat_methods(Server& server, std::shared_ptr<speech::Speaker> speaker) {
  // The lambda holds its own shared pointer, so the speaker lives as long as the registered
  // method, and chat_method can take a plain reference.
  server.add_method("chat", [speaker](Request& request, Server& serving) { return chat_method(request, serving, *speaker); });
  server.add_method("translate", translate_method);
  server.add_method("preview", preview_method);
  // The two methods marked RunOn::reader make no model call. answer_question has to be handled
  // while the chat that asked is still waiting for the answer.
  server.add_method("visionInfo", vision_info_method, RunOn::reader);
  server.add_method("answer_question", answer_question_method, RunOn::reader);
  server.add_method("review", review_method);
}

}  // namespace sidecar
