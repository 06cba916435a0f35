/*
 * Builds the window configuration, registers the shared states and brings the subsystems up and
 * down. The functions that return steps, receivers or hooks exist to join folders that do not call
 * each other directly: start-up passes one folder's functions to another here. app_setup then runs
 * the start in a fixed order, from the data folder through the companion and the settings to
 * windows, tray and timers, and gives back the first failure's text. stop_background_threads is
 * the counterpart at quit.
 */
#include "app/app_setup.hpp"

#include "brain/events.hpp"
#include "brain/start.hpp"
#include "chat/bubble.hpp"
#include "chat/window.hpp"
#include "brain/companion.hpp"
#include "brain/settings_migration.hpp"
#include "brain/shortcut_settings.hpp"
#include "chat/history.hpp"
#include "core/data_dir.hpp"
#include "core/heap.hpp"
#include "core/json_atomic.hpp"
#include "drop/geometry.hpp"
#include "drop/state.hpp"
#include "focus/focus.hpp"
#include "focus/clock.hpp"
#include "memory/document_commands.hpp"
#include "memory/notebook_migration.hpp"
#include "pets/housekeeping.hpp"
#include "pets/library.hpp"
#include "shell/chosen_paths.hpp"
#include "shell/nesto_window.hpp"
#include "pets/position.hpp"
#include "pets/sample_pet.hpp"
#include "pets/window.hpp"
#include "core/settings.hpp"
#include "app/host_methods.hpp"
#include "app/states.hpp"
#include "chat/tips.hpp"
#include "chat/turn.hpp"
#include "clipboard/copy_twice.hpp"
#include "clipboard/ocr_worker.hpp"
#include "clipboard/panel.hpp"
#include "clipboard/watcher.hpp"
#include "platform/native_helper.h"
#include "reminders/reminders.hpp"
#include "reminders/scheduled_tasks.hpp"
#include "reminders/scheduler.hpp"
#include "todos/due.hpp"
#include "teaching/pet_hooks.hpp"
#include "tools/cards.hpp"
#include "tools/external.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray.hpp"
#include "snip/card.hpp"
#include "snip/session.hpp"
#include "translate/selection.hpp"

namespace tovel {

// The transparent comparison std::less<> lets an action be looked up by a string view without
// building a std::string. The chat, clipboard and panel entries note the feature for the tips
// before they act and drop the result, so a press counts even when the window fails to open.
std::map<std::string, Bindings::Press, std::less<>> shortcut_presses() {
  return {
      {"chat", {[](App& app) {
         tips_feature_used(app, "chat-shortcut");
         (void)open_chat(app, false);
       }}},
      {"clipboard", {[](App& app) {
         tips_feature_used(app, "clipboard");
         (void)clip_toggle(app);
       }}},
      {"panel", {[](App& app) {
         tips_feature_used(app, "panel");
         (void)toggle_chat_window(app);
       }}},
      {"translate", {translate_shortcut}},
      {"vision", {snip_start}},
      {"chat-snip", {chat_snip_from_shortcut, false}},
  };
}

// The tools and reminders steps convert by loading: opening the files in the work folder is what
// is wanted, so the loaded value is dropped on return and only a failure's text goes back.
MigrationSteps migration_steps() {
  return {
      .history = close_migrated_history,
      .notebooks = merge_old_notebooks,
      .settings = convert_old_settings,
      .tools = [](const std::filesystem::path& work) -> std::optional<std::string> {
        std::shared_ptr<ExternalState> tools;
        return load_external_config(work, tools);
      },
      .reminders = [](const std::filesystem::path& work) -> std::optional<std::string> {
        json reminders;
        return query_reminders(work, reminders);
      },
  };
}

CompanionLoadSteps companion_load_steps() {
  return {
      .migration = migration_steps(),
      .prepare_reminders = prepare_reminders_db,
      .after_language = fail_interrupted_runs_at_start,
      .host_context = new_host_context,
  };
}

InboxReceivers inbox_receivers() {
  return {
      .tool_card = receive_tool_card,
      .tool_card_receipt = [](std::string_view id, std::string_view ticket) {
        // The receipt is the usual card answer with the fixed outcome "received", under the card's
        // own id and ticket.
        return tool_card_answer(id, "received", ticket);
      },
      .teaching = receive_teaching_package,
  };
}

void install_brain_hooks(App& app) {
  set_brain_event_hooks(app, {.on_chat = on_chat_notification, .on_tip = queue_tip});
  // The lambda discards what snip_close returns, as the hook gives nothing back.
  set_brain_start_hooks(app, {
                                 .reminders = set_reminder_scheduler,
                                 .vision_off = [](App& target) { (void)snip_close(target); },
                                 .assistant_off = close_bubble_for_assistant_off,
                             });
}

void install_chat_hooks(App& app) {
  set_tips_focus(app, {.user_is_focusing = is_focusing});
  set_chat_snip_hooks(app, {
                               .close = [](App& target) { (void)snip_close(target); },
                               .card_message = snip_card_message,
                           });
  set_bubble_snip_hooks(app, {.may_restore = snip_may_restore_bubble});
}

AppConfig build_app_config() {
  AppConfig config;
  config.identifier = kIdentifier;
  config.product_name = "Tovel";
  config.version = "1.2.1";

  // The hub is created on demand from this entry; the pet window at start.
  WindowConfig nesto;
  // The label is the key by which the program finds a window again, as app_setup does with "pet";
  // the window's page tells itself apart by the address, here without a query.
  nesto.label = "nesto";
  nesto.url = "index.html";
  nesto.width = 1080;
  nesto.height = 840;
  nesto.min_width = 860;
  nesto.min_height = 650;
  nesto.resizable = true;
  nesto.transparent = true;
  nesto.decorations = true;
  nesto.always_on_top = false;
  nesto.in_taskbar = true;
  nesto.visible = false;
  nesto.focused = false;
  nesto.accepts_drops = true;
  // The entry still has to be in config.windows, or there would be nothing to create the hub from
  // later.
  nesto.create_at_start = false;
  // Opened now and then, for a while, and released a minute after it closed:
  // in the pages' shared process its page left some 20 MB of the engine's
  // memory, code and ICU data behind for the rest of the run. Its own process
  // costs some 40 MB more while the hub is open, and nothing once it is gone.
  nesto.own_process = true;

  WindowConfig pet;
  pet.label = "pet";
  pet.url = "index.html?pet";
  pet.width = 192;
  pet.height = 208;
  pet.resizable = false;
  pet.transparent = true;
  pet.composited = true;
  pet.decorations = false;
  pet.always_on_top = true;
  pet.in_taskbar = false;
  // Created at start but hidden: app_setup first places the window and later calls
  // refresh_pet_window.
  pet.visible = false;
  pet.focused = false;
  // A press on the pet leaves the keyboard with the user's program; the
  // file panel takes it while it is open (drop/).
  pet.focusable = false;
  pet.placed_by_program = true;
  pet.accepts_drops = true;
  pet.create_at_start = true;

  config.windows = {nesto, pet, bubble_window_config(), chat_window_config()};
  return config;
}

void register_startup_states(App& app) {
  app.manage<Chat>();
  app.manage<ChatWindow>();
  app.manage<Snips>();
  app.manage<Cards>();
  // manage returns the stored state, so the bindings are filled in place; settings holds a
  // function, not a copy of the shortcuts.
  Bindings& bindings = app.manage<Bindings>();
  bindings.presses = shortcut_presses();
  bindings.settings = shortcut_settings_in_force;
  app.manage<Focus>();
  app.manage<Head>();
  app.manage<Peek>();
  app.manage<ClockPlace>();
  app.manage<Nesto>();
  app.manage<Phone>();
  app.manage<Permissions>().folder = companion_folder;
  app.manage<ChosenPaths>();
  app.manage<GreetingGate>();
}

// Returns nothing on success and the failure's text otherwise. A failure ends the start at once
// and undoes none of the steps before it.
std::optional<std::string> app_setup(App& app) {
  // Each subsystem adds its steps here, in start-up order, as it is built.
  native_install_foreground_hook();
  auto data_dir = app_data_dir(app);
  if (!data_dir) return std::string("the roaming application-data folder cannot be found (set HOME or XDG_DATA_HOME)");
  if (auto failure = check_data_dir(app.config().identifier, *data_dir)) return failure;
  if (auto failure = create_pets_dir(*data_dir)) return failure;
  // What a crash left of saves that never reached their rename; the inbox
  // belongs to the agents that deliver into it and sweeps its own.
  sweep_temp_files(*data_dir, {"inbox"});
  if (auto failure = ensure_settings_file(*data_dir)) return failure;
  CompanionLoaded loaded;
  // Comes after the folder checks and the settings file, because the load works on that folder,
  // migration included; only a complete load is moved into the managed state.
  if (auto failure = companion_load(*data_dir, loaded, companion_load_steps())) return failure;
  Companion& companion = app.manage<Companion>(std::move(loaded));
  install_brain_hooks(app);
  bool readable = false;
  // readable tells settings that were read from those that were not, and place_pet_window below
  // needs that difference.
  Settings settings = read_settings_file(*data_dir, &readable);
  clip_start(app, *data_dir);
  set_bubble_borrower(app, clip_bubble_borrower());
  set_pet_window_holder(app, lab_pet_window_holder());
  set_pet_neighbour(app, focus_clock_neighbour());
  install_chat_hooks(app);
  set_document_hooks(app, {.feature_used = tips_feature_used});
  set_pet_teaching_hooks(app, teaching_pet_hooks());
  // The state needs the folder and the settings, so it is managed here and not in
  // register_startup_states.
  app.manage<State>(*data_dir, settings);
  companion.set_app(app);
  if (auto failure = lab_setup(app)) return failure;
  if (window_exists("pet"))
    if (auto failure = place_pet_window(app, "pet", settings, readable)) return failure;
  if (auto failure = create_tray(app, {.toggle_pet = toggle_pet_shown, .recall_pet = recall_pet})) return failure;
  set_window_titles(app);
  if (auto failure = refresh_pet_window(app)) return failure;
  copy_twice_start(app);
  companion_spawn_start(app);
  start_focus(app);
  start_todos(app);
  // After start_focus, so that the phase asked for is the started timer's; an idle timer shows no
  // clock.
  show_focus_clock(app, focus_phase(app) != FocusPhase::Idle);
  listen_nesto_events(app);
  listen_pet_window_events(app);
  tips_greet_later(app);
  if (auto failure = start_housekeeping(app, {.feature_used = tips_feature_used, .inbox = inbox_receivers()})) return failure;
  // By then the first pages are served and the start-up's work is freed.
  give_back_free_heap_after(std::chrono::seconds(10));
  return std::nullopt;
}

void show_for_later_start(App& app) {
  bring_lost_pages_back(app);
  // No caller waits for a result here, so a failure is sent out as a settings error.
  if (auto failure = recall_pet(app)) emit_settings_error(app, *failure);
}

// Users stop before what they use, so no thread calls into one that has already ended; keep that
// order when adding a step.
void stop_background_threads(App& app) {
  stop_housekeeping(app);
  // Copy-twice captures through the watcher, which feeds the recognition.
  copy_twice_stop();
  clip_stop();
  clip_close_search(app);
  clip_ocr_stop();
  stop_todos(app);
}

CommandResult cmd_quit_app(CommandCall&) {
  // Asks the loop to end and returns, so the page still gets its answer.
  request_exit(0);
  return CommandResult::success(nullptr);
}

}  // namespace tovel
