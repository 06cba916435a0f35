#include "snip/card.hpp"

#include "brain/companion.hpp"
#include "chat/bubble.hpp"
#include "chat/images.hpp"
#include "chat/topics.hpp"
#include "clipboard/lock.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "platform/display.hpp"
#include "platform/native_helper.h"
#include "platform/window_style.hpp"
#include "shell/window_release.hpp"
#include "snip/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace tovel {
namespace {

// Where the bubble stands against the pet once it shows a question, so
// that the card says where the answer comes: "above" or "below", or null
// while either window cannot be read.
json bubble_side() {
  json side = nullptr;
  run_on_main([&] {
    DisplayRect bubble, pet;
    if (display_window_rect("bubble", bubble) || display_window_rect("pet", pet)) return;
    const double bubble_middle = bubble.y + bubble.height / 2.0;
    side = bubble_middle < pet.y + pet.height / 2.0 ? "above" : "below";
  });
  return side;
}

WindowConfig snip_card_window_config() {
  WindowConfig card;
  card.label = kSnipCardWindow;
  card.url = "index.html?snipcard";
  card.title = host_message("host.titleSnipCard");
  card.width = 420;
  card.height = 320;
  card.resizable = false;
  card.transparent = true;
  card.composited = true;
  card.decorations = false;
  card.always_on_top = true;
  card.in_taskbar = false;
  card.visible = false;
  card.focused = false;
  return card;
}

// The card snip that hid the card or made its window ready, by generation,
// until its card shows. Main thread.
std::optional<std::uint64_t> awaited_by;

// Whether a snip in flight may still show the card window: one that runs, or
// the card snip whose capture is on its way to a card.
bool snip_may_show(App& app) {
  Snips* snips = app.try_state<Snips>();
  if (!snips) return false;
  std::lock_guard hold(snips->mutex);
  return snips->active || awaited_by == snips->generation;
}

// The card window stands hidden from one snip to the next, and what its
// compositor holds is given back when it goes. With it goes the card it
// held, which the page made again would show.
void release_card_when_left_hidden(App& app) {
  App* bound = &app;
  release_when_left_hidden(
      kSnipCardWindow, [bound] { return snip_may_show(*bound); },
      [bound] {
        Cards* cards = bound->try_state<Cards>();
        if (!cards) return;
        std::lock_guard hold(cards->mutex);
        cards->current.reset();
      });
}

// Whether the model in force can look at pictures. Any trouble on the way
// means it cannot: the card then offers its text instead of failing.
bool model_can_see(App& app) {
  bool can_see = false;
  return !snip_ask_can_see(app, can_see) && can_see;
}

// One thread per card: recognition has no time-out, and a card replaced
// meanwhile simply loses the result.
void snip_card_ocr_run(App* app, std::uint64_t generation, RgbaImage picture) {
  OcrResult result;
  std::string png;
  if (auto failure = capture_image_encode(picture, png))
    result.error = *failure;
  else
    result = ocr_image_text(png);

  json payload;
  {
    Cards& cards = app->state<Cards>();
    std::lock_guard hold(cards.mutex);
    if (!cards.current || cards.current->generation != generation) return;
    cards.current->ocr = result;
    payload = json{{"generation", generation}, {"ocr", ocr_result_json(result)}};
  }
  emit_to(kSnipCardWindow, "snip-card-ocr", payload);
}

// Truncated towards zero, saturated at the ends of the range; NaN gives 0.
template <class Int>
Int saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

// A copy of the current card's picture when it is card `generation`.
std::optional<std::string> card_png(App& app, std::uint64_t generation) {
  Cards& cards = app.state<Cards>();
  std::lock_guard hold(cards.mutex);
  if (!cards.current || cards.current->generation != generation) return std::nullopt;
  return cards.current->png;
}

}  // namespace

json snip_card_payload(const SnipCard& card) {
  return json{{"generation", card.generation},
              {"preview", card.preview},
              {"canVision", card.can_vision},
              {"brainEnabled", card.brain_enabled},
              {"translation", card.translation},
              {"ocr", card.ocr ? ocr_result_json(*card.ocr) : json(nullptr)}};
}

std::optional<std::string> snip_card_window(App&) {
  std::optional<std::string> result;
  // Checked and created in one main-thread step, so that two callers cannot
  // both find it missing.
  run_on_main([&] {
    if (window_exists(kSnipCardWindow)) return;
    if (create_window(snip_card_window_config())) {
      result = host_message("host.cardWindow");
      return;
    }
    set_window_shadow(kSnipCardWindow, false);
  });
  return result;
}

std::optional<std::string> snip_card_open(App& app, std::uint64_t generation, RgbaImage picture,
                                          const CardPlacement& placement) {
  SnipCard card;
  if (auto failure = capture_image_fit(picture, card.png)) return failure;
  card.preview = data_url("image/png", card.png);
  card.generation = generation;
  card.placement = placement;

  const CompanionSettings settings = companion_settings_snapshot(app);
  card.brain_enabled = settings.enabled;
  card.translation = settings.enabled && settings.translation;
  // Asked only after the settings' lock is let go: the side-car may take a
  // while to answer.
  card.can_vision = settings.enabled && settings.vision && model_can_see(app);

  const json payload = snip_card_payload(card);
  {
    Cards& cards = app.state<Cards>();
    std::lock_guard hold(cards.mutex);
    cards.current = std::move(card);
  }
  if (auto failure = snip_card_window(app)) return failure;
  emit_to(kSnipCardWindow, "snip-card", payload);
  std::thread(snip_card_ocr_run, &app, generation, std::move(picture)).detach();
  return std::nullopt;
}

bool snip_card_prepare(App& app, bool chat_mode) {
  std::optional<std::uint64_t> coming;
  if (Snips* snips = app.try_state<Snips>(); snips && !chat_mode) {
    std::lock_guard hold(snips->mutex);
    coming = snips->generation;
  }
  bool hidden = false;
  run_on_main([&] {
    awaited_by = coming;
    if (!window_exists(kSnipCardWindow) || !window_visible(kSnipCardWindow)) return;
    hide_window(kSnipCardWindow);
    hidden = true;
  });
  (void)snip_card_window(app);
  run_on_main([&app] { release_card_when_left_hidden(app); });
  return hidden;
}

void snip_card_hide(App& app) {
  run_on_main([&app] {
    if (!window_exists(kSnipCardWindow)) return;
    hide_window(kSnipCardWindow);
    release_card_when_left_hidden(app);
  });
  snip_glasses(false);
}

void snip_card_closed(App& app) {
  {
    Cards& cards = app.state<Cards>();
    std::lock_guard hold(cards.mutex);
    cards.current.reset();
  }
  snip_card_hide(app);
}

std::optional<std::string> snip_card_message(App& app, std::uint64_t generation, SnipCardMessage& out) {
  const CompanionSettings settings = companion_settings_snapshot(app);
  if (!settings.enabled || !settings.vision) return std::string("disabled");

  std::string png;
  bool can_vision = false;
  std::vector<AttachedFile> files;
  {
    Cards& cards = app.state<Cards>();
    std::lock_guard hold(cards.mutex);
    if (!cards.current || cards.current->generation != generation) return host_message("host.snipAgain");
    const SnipCard& card = *cards.current;
    if (card.ocr && !trim_white_space(card.ocr->text).empty())
      files.push_back({host_message("host.snipTextLabel"), card.ocr->text});
    else if (!card.can_vision)
      return host_message(card.ocr ? "host.cantSee" : "host.ocrBusy");
    png = card.png;
    can_vision = card.can_vision;
  }
  if (auto failure = make_chat_thumbnail(std::move(png), out.picture)) return failure;
  out.files = std::move(files);
  out.can_vision = can_vision;
  return std::nullopt;
}

namespace {

// The card's outer size in physical pixels, within its limits.
std::pair<double, double> card_size(double width, double height, double scale) {
  return {std::ceil(std::clamp(width, 320.0, 900.0) * scale), std::ceil(std::clamp(height, 160.0, 900.0) * scale)};
}

// Keeps [at, at + size) inside [start, start + extent), the start winning
// when it does not fit.
double keep_within(double at, double size, double start, double extent) {
  return std::clamp(at, start, std::max(start, start + extent - size));
}

}  // namespace

CardBounds snip_card_bounds(const CardPlacement& placement, double width, double height) {
  const auto [w, h] = card_size(width, height, placement.scale);
  const double x = keep_within(placement.left + placement.width * 0.5 - w * 0.5, w, placement.display_left,
                               placement.display_width);
  const double y = keep_within(placement.top, h, placement.display_top, placement.display_height);
  return CardBounds{saturate<std::int32_t>(x), saturate<std::int32_t>(y), saturate<std::uint32_t>(w),
                    saturate<std::uint32_t>(h)};
}

CardBounds snip_card_bounds_in_place(const DisplayRect& window, const DisplayMonitor& monitor, double width,
                                     double height) {
  const auto [w, h] = card_size(width, height, monitor.scale > 0 ? monitor.scale : 1.0);
  const DisplayRect& work = monitor.work;
  const double x = keep_within(window.x, w, work.x, work.width);
  const double y = keep_within(window.y, h, work.y, work.height);
  return CardBounds{saturate<std::int32_t>(x), saturate<std::int32_t>(y), saturate<std::uint32_t>(w),
                    saturate<std::uint32_t>(h)};
}

CommandResult cmd_snip_card(CommandCall& call) {
  Cards& cards = call.app.state<Cards>();
  std::lock_guard hold(cards.mutex);
  return CommandResult::success(cards.current ? snip_card_payload(*cards.current) : json(nullptr));
}

// The page has laid its card out: the window takes that size next to the
// snipped area and is shown the first time. Once it no longer stands where
// the card put it, it grows from where it stands instead: the card must not
// jump back over the area while its text arrives or its panels open.
CommandResult cmd_size_snip_card(CommandCall& call) {
  const std::uint64_t generation = call.u64("generation");
  const double width = call.number("width");
  const double height = call.number("height");
  std::optional<CardPlacement> placement;
  std::optional<DisplayPoint> placed;
  {
    Cards& cards = call.app.state<Cards>();
    std::lock_guard hold(cards.mutex);
    if (cards.current && cards.current->generation == generation) {
      placement = cards.current->placement;
      placed = cards.current->placed;
    }
  }
  if (!placement) return CommandResult::success();
  if (auto failure = snip_card_window(call.app)) return CommandResult::failure(*failure);

  std::optional<std::string> failure;
  bool moved = false;
  CardBounds bounds = snip_card_bounds(*placement, width, height);
  run_on_main([&] {
    bool move = true;
    DisplayRect window;
    std::optional<DisplayMonitor> monitor;
    moved = placed && window_visible(kSnipCardWindow) && !display_window_rect(kSnipCardWindow, window) &&
            (window.x != placed->x || window.y != placed->y);
    if (moved && !display_window_monitor(kSnipCardWindow, monitor) && monitor) {
      bounds = snip_card_bounds_in_place(window, *monitor, width, height);
      // Moving a window the user may still be dragging would fight the drag.
      move = bounds.x != window.x || bounds.y != window.y;
    }
    if (move) failure = display_move_window(kSnipCardWindow, bounds.x, bounds.y);
    if (!failure) failure = display_resize_window(kSnipCardWindow, bounds.width, bounds.height);
    if (failure || window_visible(kSnipCardWindow)) return;
    awaited_by.reset();
    cancel_hidden_release(kSnipCardWindow);
    show_window(kSnipCardWindow);
    focus_window(kSnipCardWindow);
  });
  if (failure) return CommandResult::failure(*failure);
  // A moved card keeps the place it was given, and stays moved.
  if (!moved) {
    Cards& cards = call.app.state<Cards>();
    std::lock_guard hold(cards.mutex);
    if (cards.current && cards.current->generation == generation)
      cards.current->placed = DisplayPoint{double(bounds.x), double(bounds.y)};
  }
  return CommandResult::success();
}

CommandResult cmd_snip_card_close(CommandCall& call) {
  const std::uint64_t generation = call.u64("generation");
  {
    Cards& cards = call.app.state<Cards>();
    std::lock_guard hold(cards.mutex);
    if (!cards.current || cards.current->generation != generation) return CommandResult::success();
    cards.current.reset();
  }
  snip_card_hide(call.app);
  return CommandResult::success();
}

// The picture goes on the clipboard under the clipboard lock: a selection
// capture that puts the user's clipboard back afterwards would otherwise
// overwrite it while the card says it was copied.
CommandResult cmd_snip_copy_image(CommandCall& call) {
  const std::optional<std::string> png = card_png(call.app, call.u64("generation"));
  if (!png) return CommandResult::failure(host_message("host.snipAgain"));
  RgbaImage image;
  if (decode_image(*png, image)) return CommandResult::failure(host_message("host.snipRead"));
  std::lock_guard hold(clipboard_lock());
  if (native_write_dib(image.pixels.data(), image.width, image.height) != 1)
    return CommandResult::failure(host_message("host.clipboardBusy"));
  translation_write_sequence.store(native_clipboard_sequence());
  return CommandResult::success();
}

CommandResult cmd_snip_card_translate(CommandCall& call) {
  const std::string text = trim_white_space(call.str("text"));
  if (text.empty()) return CommandResult::failure(host_message("host.nothingToTranslate"));
  // The bubble skips a payload whose generation it has seen, so each request
  // carries its own time as its generation.
  const std::int64_t now = chat_now_ms();
  if (auto failure = show_bubble(call.app, json{{"mode", "translate"}, {"source", text}, {"at", now}, {"generation", now}},
                                 false))
    return CommandResult::failure(*failure);
  return CommandResult::success();
}

CommandResult cmd_snip_card_ask(CommandCall& call) {
  const std::uint64_t generation = call.u64("generation");
  const std::string question = trim_white_space(call.str("question"));
  const std::optional<std::int64_t> topic = call.opt_i64("topic");
  if (question.empty()) return CommandResult::failure(host_message("host.enterQuestion"));
  if (chat_busy(call.app)) return CommandResult::failure(host_message("host.waitReply"));
  if (!card_png(call.app, generation)) return CommandResult::failure(host_message("host.snipAgain"));
  // The bubble runs the turn; the card stays open for the next question.
  const json intent{{"mode", "snip-ask"},
                    {"topic", topic ? json(*topic) : json(nullptr)},
                    {"generation", generation},
                    {"question", question},
                    {"at", chat_now_ms()}};
  if (auto failure = show_bubble(call.app, intent, false)) return CommandResult::failure(*failure);
  return CommandResult::success(json{{"side", bubble_side()}});
}

CommandResult cmd_snip_topics(CommandCall& call) {
  CurrentPet pet;
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  const std::filesystem::path& brain_dir = call.app.state<Companion>().brain_dir;
  std::vector<TopicSummary> rows;
  if (list_topics(brain_dir, "", pet.id, rows)) return CommandResult::failure(host_message("host.topicsRead"));
  std::optional<std::int64_t> current;
  if (find_open_topic(brain_dir, pet.id, chat_now_ms(), current))
    return CommandResult::failure(host_message("host.topicsRead"));
  json topics = json::array();
  for (const TopicSummary& row : rows) topics.push_back(json(topic_summary_json(row)));
  return CommandResult::success(
      json{{"current", current ? json(*current) : json(nullptr)}, {"topics", std::move(topics)}});
}

}  // namespace tovel
