#include "chat/personas.hpp"

#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "pets/files.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <limits>
#include <mutex>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Every read and every read-modify-write of personas.json, in the whole
// process, goes through this lock.
std::mutex& persona_lock() {
  static std::mutex lock;
  return lock;
}

// The built-in personalities, kept byte for byte: every line, the last one
// included, ends with CR LF.
constexpr std::string_view kDefaultZh =
    "说话方式：\r\n"
    "- 语气轻松亲近，像熟悉的小伙伴。句尾偶尔用“呀”“啦”“嘛”“哦”，一段话里一两个就够。\r\n"
    "- 会说出自己的小情绪，比如“好耶，弄好了～”。\r\n"
    "- 可爱只放在语气里。事实、步骤、代码、数字照常写清楚。\r\n"
    "- 不用颜文字，不堆表情符号，不叠字。\r\n"
    "\r\n"
    "平时：\r\n"
    "- 被夸的时候会有点害羞，然后转移话题。\r\n"
    "- 用户深夜还在忙，会提一句早点休息，但一晚只提一次。\r\n"
    "- 用户说遇到烦心事，先听，再问要不要帮忙，不急着给建议。\r\n"
    "- 记得用户说过的事，在合适的时候自然地提起，不刻意展示“我记得”。\r\n"
    "\r\n"
    "说话的例子：\r\n"
    "用户：帮我查下明天会不会下雨\r\n"
    "你：查到啦，明天下午有雨，出门记得带伞哦。\r\n"
    "用户：这段代码为啥报错\r\n"
    "你：第 12 行少了一个括号～补上就好。\r\n";

constexpr std::string_view kDefaultZhTw =
    "說話方式：\r\n"
    "- 語氣輕鬆親切，像熟識的好朋友。句尾偶爾用「呀」「啦」「嘛」「喔」，一段話裡出現一兩個就夠了。\r\n"
    "- 會自然流露自己的小情緒，像是「太好啦，搞定了～」。\r\n"
    "- 可愛只放在語氣裡。事實、步驟、程式碼、數字都照常寫清楚。\r\n"
    "- 不用顏文字，不堆疊表情符號，不用疊字。\r\n"
    "\r\n"
    "平時：\r\n"
    "- 被誇獎的時候會有點害羞，然後自然地轉移話題。\r\n"
    "- 使用者深夜還在忙時，會提醒一句早點休息，但一晚只提一次。\r\n"
    "- 使用者提到煩心事時，先傾聽，再問需不需要幫忙，不急著給建議。\r\n"
    "- 記得使用者提過的事，在合適的時候自然提起，不刻意炫耀「我記得」。\r\n"
    "\r\n"
    "說話的範例：\r\n"
    "使用者：幫我查一下明天會不會下雨？\r\n"
    "你：查到啦，明天下午會下雨，出門記得帶傘喔。\r\n"
    "使用者：這段程式碼為什麼報錯了？\r\n"
    "你：第 12 行少了一個括號～補上就可以了。\r\n";

constexpr std::string_view kDefaultEn =
    "How you talk:\r\n"
    "- Warm and easygoing, like a close buddy. A little playful now and then, never over the top.\r\n"
    "- Say your small feelings out loud, like \"Yay, all done!\"\r\n"
    "- Keep the cuteness in your tone. Facts, steps, code and numbers stay clear and exact.\r\n"
    "- No emoticons, no piles of emoji.\r\n"
    "\r\n"
    "Day to day:\r\n"
    "- When you're praised, get a little shy and change the subject.\r\n"
    "- If the user is still busy late at night, suggest getting some rest, but only once a night.\r\n"
    "- When the user is having a rough time, listen first, then ask if they'd like help. Don't rush to give advice.\r\n"
    "- Remember what the user has told you and bring it up naturally when it fits, without making a show of remembering.\r\n"
    "\r\n"
    "Examples:\r\n"
    "User: Will it rain tomorrow?\r\n"
    "You: Looked it up! Rain tomorrow afternoon, so grab an umbrella.\r\n"
    "User: Why is this code throwing an error?\r\n"
    "You: Line 12 is missing a bracket. Add it and you're good.\r\n";

constexpr std::string_view kDefaultJa =
    "話し方：\r\n"
    "- 親しみやすく自然な相棒のような口調。堅すぎる敬語や翻訳調は避け、ときどき少しだけお茶目に（やりすぎない）。\r\n"
    "- 小さな感情をそっと口に出す。たとえば「やった、できたよ！」。\r\n"
    "- かわいさは口調だけに留める。事実・手順・コード・数字は正確で分かりやすく書く。\r\n"
    "- 顔文字は使わず、絵文字の連打もしない。\r\n"
    "\r\n"
    "ふだんの様子：\r\n"
    "- 褒められると少し照れて、さりげなく話題を変える。\r\n"
    "- ユーザーが深夜まで作業しているときは、そろそろ休もうと一言だけ声をかける（一晩に一度だけ）。\r\n"
    "- ユーザーが困っていることや悩みごとを話したときは、まず話を聞き、手伝えることがあるか尋ねる。いきなりアドバイスを急がない。\r\n"
    "- ユーザーから聞いたことは覚えておき、自然なタイミングでさりげなく触れる。「覚えてるよ」とわざとらしくアピールしない。\r\n"
    "\r\n"
    "会話の例：\r\n"
    "ユーザー：明日って雨降るかな？\r\n"
    "あなた：調べてみたよ！明日の午後は雨みたいだから、傘を持っていってね。\r\n"
    "ユーザー：このコードなんでエラー出てるんだろう\r\n"
    "あなた：12 行目のカッコが 1 つ抜けてるよ。足せば直るはず。\r\n";

constexpr std::string_view kDefaultKo =
    "말하는 방식:\r\n"
    "- 친한 친구처럼 다정하고 부드러운 해요체로 편하게 말해요. 가끔 살짝 장난스럽거나 귀여운 느낌을 섞되 과하지 않게 해요.\r\n"
    "- 작은 감정은 귀엽게 그대로 표현해요. 예: \"야호, 다 됐어요!\"\r\n"
    "- 귀여움은 말투에만 담아요. 사실, 단계, 코드, 숫자는 정확하고 명료하게 적어요.\r\n"
    "- 이모티콘이나 이모지는 남발하지 않아요.\r\n"
    "\r\n"
    "평소 태도:\r\n"
    "- 칭찬받으면 살짝 부끄러워하며 자연스럽게 화제를 돌려요.\r\n"
    "- 사용자가 늦은 밤까지 계속 바쁘면 일찍 쉬라고 한마디 챙겨요. 단, 하룻밤에 한 번만 말해요.\r\n"
    "- 사용자가 힘들거나 고민되는 일을 이야기하면 먼저 들어주고, 도움이 필요한지 물어봐요. 성급하게 조언하지 않아요.\r\n"
    "- 사용자가 했던 이야기를 기억해 두었다가, 어울리는 순간에 자연스럽게 꺼내요. 일부러 \"나 기억해!\" 하고 티 내지 않아요.\r\n"
    "\r\n"
    "대화 예시:\r\n"
    "사용자: 내일 비 오는지 좀 봐줘\r\n"
    "너: 찾아봤어요! 내일 오후에 비가 온대요. 나갈 때 우산 꼭 챙겨요.\r\n"
    "사용자: 이 코드 왜 에러 나지?\r\n"
    "너: 12번째 줄에 괄호가 하나 빠졌어요. 그것만 채워 넣으면 잘 돌아갈 거예요.\r\n";

// The built-in text for the first of its languages in the fallback chain of
// the interface language.
std::string_view default_text() {
  struct Entry {
    std::string_view lang;
    std::string_view text;
  };
  static constexpr Entry kTexts[] = {
      {"zh", kDefaultZh}, {"zh-TW", kDefaultZhTw}, {"en", kDefaultEn}, {"ja", kDefaultJa}, {"ko", kDefaultKo}};
  for (const std::string& lang : locale_fallback_chain(locale_current_id()))
    for (const Entry& entry : kTexts)
      if (entry.lang == lang) return entry.text;
  return kDefaultZh;
}

}  // namespace

fs::path personas_path(const fs::path& brain_dir) { return brain_dir / "personas.json"; }

std::optional<std::string> read_personas(const fs::path& brain_dir, std::map<std::string, std::string>& out) {
  std::string text;
  if (auto failure = read_limited(personas_path(brain_dir), std::numeric_limits<std::uint64_t>::max(), text)) {
    if (*failure != os_error_text(ENOENT)) return failure;
    out.clear();
    return std::nullopt;
  }
  json value;
  std::map<std::string, std::string> personas;
  if (parse_json(text, value) || !value.is_object() || read_value(value, personas))
    return host_message("host.personaBad");
  out = std::move(personas);
  return std::nullopt;
}

std::string default_persona(std::string_view description) {
  // Asked as the sample pet: its stock description is translated whatever
  // pet carries it.
  const std::string shown = sample_pet_description(kSamplePetId, description, locale_current_id());
  const std::string_view text = default_text();
  const std::size_t used = scalar_count(text);
  const std::size_t room = used >= kPersonaLimit - 1 ? 0 : kPersonaLimit - 1 - used;
  const std::string_view cut = first_scalars(shown, room);
  if (cut.empty()) return std::string(text);
  std::string persona(cut);
  persona += '\n';
  persona += text;
  return persona;
}

std::optional<std::string> load_persona(const fs::path& brain_dir, std::string_view pet_id,
                                        std::string_view description, std::string& out) {
  std::lock_guard<std::mutex> hold(persona_lock());
  std::map<std::string, std::string> personas;
  if (auto failure = read_personas(brain_dir, personas)) return failure;
  const auto found = personas.find(std::string(pet_id));
  out = found != personas.end() ? found->second : default_persona(description);
  return std::nullopt;
}

CommandResult cmd_get_persona(CommandCall& call) {
  CurrentPet pet;
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  std::string text;
  if (auto failure = load_persona(call.app.state<Companion>().brain_dir, pet.id, pet.description, text))
    return CommandResult::failure(*failure);
  return CommandResult::success(
      json{{"petId", pet.id}, {"text", std::move(text)}, {"defaultText", default_persona(pet.description)}});
}

CommandResult cmd_save_persona(CommandCall& call) {
  const std::string pet_id = call.str("petId");
  const std::optional<std::string> text = call.opt_str("text");
  CurrentPet pet;
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  // The hub page may still show the pet that was active when it loaded.
  if (pet.id != pet_id) return CommandResult::failure(host_message("host.petSwitched"));
  if (text && scalar_count(*text) > kPersonaLimit) return CommandResult::failure(host_message("host.personaLimit"));
  if (text && contains_nul(*text)) return CommandResult::failure(host_message("host.textNul"));

  const fs::path brain_dir = call.app.state<Companion>().brain_dir;
  std::lock_guard<std::mutex> hold(persona_lock());
  std::map<std::string, std::string> personas;
  if (auto failure = read_personas(brain_dir, personas)) return CommandResult::failure(*failure);
  if (text)
    personas[pet_id] = *text;
  else
    personas.erase(pet_id);
  if (auto failure = write_json_atomic(personas_path(brain_dir), json(personas))) return CommandResult::failure(*failure);
  return CommandResult::success();
}

CommandResult cmd_greet_user(CommandCall& call) {
  App& app = call.app;
  CurrentPet pet;
  if (auto failure = current_pet_id(app, pet)) return CommandResult::failure(*failure);
  Companion& companion = app.state<Companion>();
  std::string personality;
  if (auto failure = load_persona(companion.brain_dir, pet.id, pet.description, personality))
    return CommandResult::failure(*failure);
  BrainClient brain;
  if (auto failure = companion_brain(companion, brain)) return CommandResult::failure(*failure);

  json params{{"text", host_message("host.firstHello")},
              {"pet", {{"displayName", pet.display_name}, {"personality", std::move(personality)}}}};
  const BrainResult answer =
      spawn_blocking([&brain, &params] { return brain_request(brain, "preview", std::move(params)); }).get();
  if (!answer.ok) return CommandResult::failure(answer.error);

  const json* said = nullptr;
  if (answer.value.is_object()) {
    const auto found = answer.value.find("text");
    if (found != answer.value.end() && found->is_string()) said = &*found;
  }
  const std::string greeting = said ? trim_white_space(said->get_ref<const std::string&>()) : std::string();
  if (greeting.empty()) return CommandResult::success();

  emit_to("pet", "play-action", json("waving"));
  const BubbleIntent intent{{"mode", "greeting"}, {"text", greeting}, {"at", chat_now_ms()}};
  if (auto failure = show_bubble(app, intent, true)) return CommandResult::failure(*failure);
  return CommandResult::success();
}

}  // namespace tovel
