#include "chat/turn.hpp"

#include "brain/client.hpp"
#include "chat/bubble.hpp"
#include "chat/history.hpp"
#include "chat/images.hpp"
#include "chat/params.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "brain/host_context.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "chat/memory_review.hpp"
#include "teaching/pet_actions.hpp"
#include "core/settings.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "chat/tips.hpp"

#include <exception>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

// What the blocking part of a turn ends with.
struct TurnOutcome {
  bool ok = false;
  json answer;          // on success: the side-car's answer with turnId and topicId
  std::string failure;  // otherwise

  static TurnOutcome failed(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Marks the steps still running when the turn ended as interrupted.
json interrupted_steps(json steps) {
  if (!steps.is_array()) return steps;
  for (json& step : steps) {
    if (!step.is_object()) continue;
    auto status = step.find("status");
    if (status != step.end() && status->is_string() && *status == "running") {
      step["status"] = "failed";
      step["reason"] = host_message("host.interrupted");
    }
  }
  return steps;
}

// Whether the members of a chat answer that the host reads have their
// types: a text, lists of steps, sources and answers, and an object for the
// pet's action; each may be absent or null. An answer that breaks this is
// not shown or stored as one.
bool answer_members_readable(const json& answer) {
  if (!answer.is_object()) return false;
  auto member_is = [&answer](const char* key, bool (json::*is)() const noexcept) {
    auto found = answer.find(key);
    return found == answer.end() || found->is_null() || ((*found).*is)();
  };
  return member_is("text", &json::is_string) && member_is("steps", &json::is_array) &&
         member_is("sources", &json::is_array) && member_is("answers", &json::is_array) &&
         member_is("petAction", &json::is_object);
}

// The question with the pet's questions that the user answered during the
// turn appended, or the question itself.
std::string question_with_answers(const std::string& question, const json& answers, const std::string& pet_name) {
  std::string text = question;
  if (!answers.is_array()) return text;
  for (const json& entry : answers) {
    if (!entry.is_object()) continue;
    auto asked = entry.find("question");
    auto answered = entry.find("answer");
    if (asked == entry.end() || answered == entry.end() || !asked->is_string() || !answered->is_string()) continue;
    text += '\n';
    text += host_message_with_args("host.petAsked", {{"name", pet_name}, {"text", asked->get<std::string>()}});
    text += '\n';
    text += host_message_with_args("host.myAnswer", {{"text", answered->get<std::string>()}});
  }
  return text;
}

TurnOutcome chat_turn_task(ChatJob& job) {
  App& app = *job.app;
  Companion& companion = app.state<Companion>();
  const std::filesystem::path& brain_dir = companion.brain_dir;

  std::optional<TokenRegistration> registration;
  if (auto failure = host_token_register(companion.host_context, job.token, job.pet_id, registration))
    return TurnOutcome::failed(*failure);

  const std::int64_t now = chat_now_ms();
  TopicChoice choice;
  if (job.from_snip) {
    choice.kind = job.screenshot_topic ? TopicChoice::Kind::Given : TopicChoice::Kind::New;
    choice.topic = job.screenshot_topic.value_or(0);
  }
  BegunTurn begun;
  if (auto failure = begin_chat_turn(brain_dir, job.pet_id, job.question, now, choice,
                                     job.picture ? &*job.picture : nullptr, begun))
    return TurnOutcome::failed(
        host_message(failure->no_row && choice.kind == TopicChoice::Kind::Given ? "host.topicGone" : "host.historyWrite"));
  const std::int64_t turn_id = begun.turn_id;

  if (auto failure = host_token_attach_turn(*companion.host_context, job.token, turn_id))
    return TurnOutcome::failed(*failure);
  if (!job.files.empty() && save_turn_files(brain_dir, turn_id, job.files))
    return TurnOutcome::failed(host_message("host.historyWrite"));

  const CompanionSettings settings = companion_settings_snapshot(app);
  json params;
  std::int64_t topic_id = 0;
  if (auto failure = build_chat_params(app, settings, turn_id, begun.earlier, job, params, topic_id))
    return TurnOutcome::failed(*failure);

  BrainResult reply = brain_request(job.brain, "chat", std::move(params));
  if (reply.ok && !answer_members_readable(reply.value))
    reply = BrainResult::failure(host_message("host.answerUnreadable"));

  std::string streamed;
  json steps = nullptr;
  {
    Chat& chat = app.state<Chat>();
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    if (chat.running) {
      streamed = chat.running->text;
      steps = chat.running->steps;
    }
  }
  const json* text_value = nullptr;
  if (reply.ok && reply.value.is_object()) {
    auto found = reply.value.find("text");
    if (found != reply.value.end() && found->is_string()) text_value = &*found;
  }
  const std::string answer_text = text_value ? text_value->get<std::string>() : streamed;
  steps = interrupted_steps(std::move(steps));

  const json* sources = nullptr;
  const json* stored_steps = steps.is_null() ? nullptr : &steps;
  if (reply.ok && reply.value.is_object()) {
    const json& answer = reply.value;
    auto answers = answer.find("answers");
    if (answers != answer.end()) {
      const std::string rewritten = question_with_answers(job.question, *answers, job.display_name);
      if (rewritten != job.question && rewrite_turn_question(brain_dir, turn_id, rewritten))
        return TurnOutcome::failed(host_message("host.choiceSave"));
    }
    auto found_sources = answer.find("sources");
    if (found_sources != answer.end()) sources = &*found_sources;
    auto found_steps = answer.find("steps");
    if (found_steps != answer.end()) stored_steps = &*found_steps;
  }
  if (save_turn_answer(brain_dir, turn_id, answer_text, sources, stored_steps))
    return TurnOutcome::failed(host_message("host.answerSave"));

  if (!reply.ok) return TurnOutcome::failed(reply.error);
  // The review marks this answered-turn count even with memory off; the
  // review itself then asks nothing.
  start_memory_review(app, job.pet_id, turn_id);
  json answer = reply.value.is_object() ? reply.value : json::object();
  answer["turnId"] = turn_id;
  answer["topicId"] = topic_id;
  return {true, std::move(answer), {}};
}

// The end-of-turn motion of the pet: idle, or error after any failure but
// a stop; with the pet's chosen action while the user still talks to it.
json end_motion(App& app, const TurnOutcome& outcome, const std::string& pet_id) {
  const bool idle = outcome.ok || outcome.failure == "stopped";
  json motion = {{"kind", idle ? "idle" : "error"}};
  if (!idle || !outcome.ok || !outcome.answer.contains("petAction")) return motion;
  CurrentPet current;
  if (current_pet_id(app, current) || current.id != pet_id) return motion;
  const std::filesystem::path pets = pets_dir(app.state<State>().data_dir);
  if (auto action = resolve_reply_action(pets, pet_id, outcome.answer["petAction"], chat_now_ms())) {
    if (action->is_object()) {
      motion["action"] = action->contains("action") ? (*action)["action"] : json(nullptr);
      motion["sleep"] = action->contains("sleep") ? (*action)["sleep"] : json(nullptr);
    }
  }
  return motion;
}

// The running turn's slot when the notification names its token.
template <class Change>
void change_running_turn(App& app, const json& params, Change change) {
  if (!params.is_object()) return;
  auto token = params.find("token");
  if (token == params.end() || !token->is_string()) return;
  Chat* chat = app.try_state<Chat>();
  if (!chat) return;
  std::lock_guard<std::mutex> hold(chat->turn_mutex);
  if (!chat->running || chat->running->token != token->get_ref<const std::string&>()) return;
  change(*chat->running);
}

// Notifications arrive on the supervisor thread, which must never wait for
// the main thread (a reconfiguration may hold the client lock meanwhile);
// showing the bubble does, so it runs on the worker pool.
void show_bubble_later(App& app, json intent, bool focus) {
  if (!app.try_state<Chat>()) return;
  App* bound = &app;
  const bool asks_approval = intent["mode"] == "authorization";
  spawn_task([bound, intent = std::move(intent), focus, asks_approval] {
    show_bubble(*bound, intent, focus);
    if (asks_approval) emit_to("pet", "companion-motion", json{{"kind", "authorization"}});
  });
}

}  // namespace

void set_chat_snip_hooks(App& app, ChatSnipHooks hooks) { app.manage<ChatSnipHooks>(std::move(hooks)); }

void on_chat_notification(App& app, const std::string& method, const json& params) {
  if (method == "chat.delta") {
    change_running_turn(app, params, [&](RunningTurn& turn) {
      auto delta = params.find("delta");
      if (delta != params.end() && delta->is_string()) turn.text += delta->get_ref<const std::string&>();
    });
  } else if (method == "chat.rewind") {
    change_running_turn(app, params, [&](RunningTurn& turn) {
      auto text = params.find("text");
      turn.text = text != params.end() && text->is_string() ? text->get<std::string>() : std::string();
    });
  } else if (method == "chat.steps") {
    change_running_turn(app, params, [&](RunningTurn& turn) {
      auto steps = params.find("steps");
      turn.steps = steps != params.end() ? *steps : json(nullptr);
    });
  } else if (method == "crash") {
    // An open snip ends too: nothing could answer what it would send.
    if (const ChatSnipHooks* snip = app.try_state<ChatSnipHooks>(); snip && snip->close) snip->close(app);
    show_bubble_later(app, json{{"mode", "error"}, {"reason", "crash"}, {"at", chat_now_ms()}}, false);
  } else if (method == "approval.ask") {
    show_bubble_later(app, json{{"mode", "authorization"}, {"request", params}, {"at", chat_now_ms()}}, true);
  }
}

CommandResult cmd_send_chat(CommandCall& call) {
  App& app = call.app;
  const std::string token = call.str("token");
  const std::string text = call.str("text");
  const std::int64_t at = call.i64("at");
  if (trim_white_space(text).empty()) return CommandResult::failure(host_message("host.enterMessage"));

  const std::optional<std::uint64_t> screenshot = call.opt_u64("screenshot");
  std::vector<AttachedFile> files;
  std::optional<ChatPicture> picture;
  std::optional<json> image;
  if (screenshot) {
    const ChatSnipHooks* snip = app.try_state<ChatSnipHooks>();
    if (!snip || !snip->card_message) return CommandResult::failure("disabled");
    SnipCardMessage card;
    if (auto failure = snip->card_message(app, *screenshot, card)) return CommandResult::failure(*failure);
    files = std::move(card.files);
    // A model that cannot see gets the recognised text alone.
    if (card.can_vision) {
      image = image_content_part(card.picture.png);
      picture = std::move(card.picture);
    }
  } else {
    if (auto base64 = call.opt_str("image")) {
      ChatPicture loaded;
      if (auto failure = load_chat_image(*base64, loaded)) return CommandResult::failure(*failure);
      image = image_content_part(loaded.png);
      picture = std::move(loaded);
    }
    const json& given = call.value("files");
    if (!given.is_null()) {
      if (auto failure = read_value(given, files)) return CommandResult::failure(*failure);
    }
  }

  std::string attachment_line;
  if (!files.empty()) {
    attachment_line = "［文件：";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) attachment_line += "、";
      attachment_line += files[i].name;
    }
    attachment_line += "］";
  }
  const std::string label = screenshot ? "［截图］" : image ? "［图片］" : "";

  ChatJob job;
  if (auto failure = companion_brain(app.state<Companion>(), job.brain)) return CommandResult::failure(*failure);
  CurrentPet pet;
  if (auto failure = current_pet_id(app, pet)) return CommandResult::failure(*failure);

  Chat& chat = app.state<Chat>();
  {
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    if (chat.running) return CommandResult::failure(host_message("chat.stopFirst"));
    chat.running = RunningTurn{token, {}, json::array()};
  }
  emit_to("pet", "companion-motion", json{{"kind", "thinking"}, {"at", at}});

  job.screenshot_topic = call.opt_i64("screenshotTopic");
  job.token = token;
  job.pet_id = pet.id;
  job.display_name = pet.display_name;
  job.description = pet.description;
  job.question = label + attachment_line + text;
  job.text = text;
  job.files = normalise_attached_files(files);
  job.picture = std::move(picture);
  job.image = std::move(image);
  job.force_search = call.opt_bool("forceSearch").value_or(false);
  job.from_snip = screenshot.has_value();
  job.app = &app;

  TurnOutcome outcome;
  try {
    outcome = spawn_blocking([&job] { return chat_turn_task(job); }).get();
  } catch (const std::exception&) {
    outcome = TurnOutcome::failed("crash");
  }

  {
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    chat.running.reset();
  }
  emit_to("pet", "companion-motion", end_motion(app, outcome, job.pet_id));
  emit_all("chat-updated", nullptr);
  if (!outcome.ok) return CommandResult::failure(outcome.failure);

  // Fingerprints of the files as they came, so the same file is the same
  // across turns whatever the clean-up cut.
  TurnTipInput tip;
  tip.text = text;
  tip.picture_attached = job.picture.has_value() && !job.from_snip;
  for (const AttachedFile& file : files) tip.file_fingerprints.push_back(attached_file_fingerprint(file));
  tip.search_configured = companion_settings_snapshot(app).search.has_value();
  tips_on_turn(app, tip);
  return CommandResult::success(std::move(outcome.answer));
}

CommandResult cmd_cancel_chat(CommandCall& call) {
  BrainClient brain;
  if (auto failure = companion_brain(call.app.state<Companion>(), brain)) return CommandResult::failure(*failure);
  const std::string token = call.str("token");
  BrainResult reply =
      spawn_blocking([&] { return brain_request(brain, "cancel", json{{"id", token}}); }).get();
  if (!reply.ok) return CommandResult::failure(reply.error);
  return CommandResult::success(nullptr);
}

CommandResult cmd_answer_question(CommandCall& call) {
  BrainClient brain;
  if (auto failure = companion_brain(call.app.state<Companion>(), brain)) return CommandResult::failure(*failure);
  json params = {{"token", call.str("token")}, {"id", call.str("id")}, {"answer", call.str("answer")}};
  BrainResult reply = spawn_blocking([&] { return brain_request(brain, "answer_question", std::move(params)); }).get();
  if (!reply.ok) return CommandResult::failure(reply.error);
  return CommandResult::success(std::move(reply.value));
}

}  // namespace tovel
