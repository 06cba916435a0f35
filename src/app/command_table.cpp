// The commands of the pages. A row's handler is the owning subsystem's
// function; a row without one is not built yet and is answered like an
// unknown name. Rows are grouped by owning subsystem and sorted by name
// within a group; signatures are explained in core/command_spec.hpp.
//
// An async row that writes names, with serial(), what it writes (Writes
// below), so that calls changing the same thing take effect in the order the
// pages sent them while other work goes on beside them. Reads, and the calls
// that only talk to the side-car, run as they come. A sync row that writes
// what a key orders leaves alone the fields that the key's rows write.
#include "app/command_table.hpp"

#include "app/app_setup.hpp"
#include "shell/autostart.hpp"
#include "shell/dialog_bridge.hpp"
#include "shell/window_drag.hpp"
#include "chat/bubble.hpp"
#include "chat/bubble_history.hpp"
#include "chat/images.hpp"
#include "chat/state.hpp"
#include "chat/window.hpp"
#include "chat/turn.hpp"
#include "clipboard/commands.hpp"
#include "clipboard/panel.hpp"
#include "clipboard/preferences.hpp"
#include "brain/companion.hpp"
#include "brain/companion_save.hpp"
#include "brain/companion_settings.hpp"
#include "brain/companion_view.hpp"
#include "memory/document_commands.hpp"
#include "tools/external.hpp"
#include "tools/external_commands.hpp"
#include "focus/clock.hpp"
#include "focus/commands.hpp"
#include "pets/library.hpp"
#include "brain/model_service.hpp"
#include "memory/commands.hpp"
#include "memory/ops.hpp"
#include "brain/model_setup.hpp"
#include "shell/nesto_window.hpp"
#include "shell/permissions.hpp"
#include "chat/personas.hpp"
#include "reminders/commands.hpp"
#include "reminders/scheduler.hpp"
#include "pets/asset_commands.hpp"
#include "pets/export.hpp"
#include "pets/import.hpp"
#include "pets/position.hpp"
#include "pets/sample_pet.hpp"
#include "core/settings.hpp"
#include "shell/shortcuts.hpp"
#include "pets/skills.hpp"
#include "chat/tips.hpp"
#include "todos/commands.hpp"
#include "todos/due.hpp"
#include "todos/focus_link.hpp"
#include "todos/plan.hpp"
#include "todos/todos.hpp"
#include "tools/approval.hpp"
#include "tools/card_commands.hpp"
#include "chat/topics.hpp"
#include "brain/usage.hpp"
#include "voice/voice.hpp"
#include "voice/keys.hpp"
#include "voice/speech.hpp"
#include "pets/wardrobe.hpp"
#include "pets/wardrobe_commands.hpp"
#include "pets/window.hpp"
#include "drop/commands.hpp"
#include "snip/capture.hpp"
#include "snip/session.hpp"
#include "phone/offers.hpp"
#include "phone/outbox.hpp"
#include "phone/receive.hpp"
#include "phone/server.hpp"
#include "phone/settings.hpp"
#include "shell/window_material.hpp"
#include "shell/window_release.hpp"
#include "snip/card.hpp"
#include "teaching/commands.hpp"
#include "teaching/plan.hpp"
#include "translate/history.hpp"
#include "translate/requests.hpp"
#include "translate/selection.hpp"

namespace tovel {
namespace {

using enum CommandKind;

// What the serial rows write, one key each.
enum class Writes {
  // The pets folder, the pets' choices in settings.json and the
  // library-changed snapshot; save_settings keeps those choices.
  Pets,
  // The key of a single row, set_login_start. Two switches sent quickly, on and then off, take
  // effect in that order and leave the login item off. login_start_enabled reads without the key:
  // it does not wait behind a pending change and may still report the state from before it, so a
  // page that needs the new state has to wait for the change's answer first.
  Autostart,  // the login item
  // Shared by five rows of two groups: save_companion and set_translation_partner, and the model
  // set-up's clear_key, save_key and use. One key has to cover them all because a settings save
  // may carry keys as well (newKey, fallbackKeys, searchKey). Under separate keys, a save and a
  // model_setup_save_key sent one after the other could land in either order. model_setup_models,
  // model_setup_test and model_setup_view carry no key and may run beside a save.
  Companion,  // the assistant's settings and model keys
  // Held by import_document, so two imports that name the same replaceId take effect in the order
  // they were sent. document_note and remove_document are Sync rows outside the key: nothing here
  // orders them against an import that is still running, and the rule at the head of the file for
  // sync rows applies to them. A new async row that changes the library belongs under this key.
  Documents,  // the document library
  // Held by memory_edit, which takes operations, an undo and a profile change through one row, so
  // an undo sent after an edit also takes effect after it. The petId argument plays no part in the
  // key: edits for two different pets queue behind each other as well. memory_view has no key and
  // may show the notebooks as they were before an edit still waiting.
  Memory,     // the notebooks
  // Held by decide_tool_card and manage_catalog_tool. It orders these two against each other but
  // not against enable_mcp and set_mcp, which have a key of their own. A row carries one key, so
  // whatever a card's handler and a tools configuration handler both touch is not protected by
  // this ordering and needs a lock in the code that owns it.
  ToolCards,  // the tool cards and their keys
  // Held by set_mcp and enable_mcp. A page that stores a server and then switches it on sends two
  // calls; without a common key the second could run first, before the server is stored. probe_mcp
  // takes the same Server record but has no key, so a slow probe does not hold up a change, nor a
  // change the probe.
  Mcp,        // the tools configuration
  // voice.json's switch and keys; save_voice keeps both.
  Voice,
  // Held by edit_reminder, manage_reminder and resolve_reminders. An edit followed by a snooze of
  // the same reminder thus takes effect as edit, then snooze. list_reminders and pending_reminders
  // stand outside the key: a list asked for right after an edit may still show the old text, so a
  // page that wants the new one waits for the edit's answer.
  Reminders,  // the reminders
  // The system clipboard with the clipboard history and its preferences.
  Clipboard,
};

// The task pool's name of each key.
consteval std::string_view serial_key_name(Writes what) {
  // Runs during compilation, being consteval, and returns views of string literals, which stay
  // valid for the whole run. The names have to differ from one another, since the pool tells keys
  // apart by them: two keys with one name would be a single queue. A new key needs its enumerator
  // above, its case here and serial() on the rows that write it.
  switch (what) {
    // Nine rows in three groups of the table use this name, from rename_pet to the wardrobe
    // preferences. The key stands for the whole library and not for one pet, so renaming one pet
    // waits behind the import of another. export_pet holds it too although it is asked to write
    // elsewhere: an export sent after a rename comes after it, and no import or removal from the
    // pages runs in the middle of it.
    case Writes::Pets: return "pets";
    case Writes::Autostart: return "autostart";
    case Writes::Companion: return "companion";
    case Writes::Documents: return "documents";
    case Writes::Memory: return "memory";
    case Writes::ToolCards: return "tool-cards";
    case Writes::Mcp: return "mcp";
    // Orders save_voice_key and set_voice_enabled. save_voice is a Sync row and does not queue
    // here, which is why it has to keep the switch and the keys as they are. Suppose
    // set_voice_enabled is still waiting with "on" while a page saves a Voice record that it read
    // earlier: if that save wrote the switch too, it could put the old value back after the
    // change.
    case Writes::Voice: return "voice";
    case Writes::Reminders: return "reminders";
    // Nine rows use this name: six of the clipboard history and, from the snips and translations,
    // copy_translation, replace_with_translation and snip_copy_image. They share one system
    // clipboard, so the key crosses the groups. If a page sends copy_translation and then
    // clip_copy, the clipboard ends with the history's entry, as the later call. clip_search,
    // clip_detail and read_clipboard_text only read and take no key. A new async row that puts
    // something on the clipboard needs this key, whichever subsystem owns it.
    case Writes::Clipboard: return "clipboard";
  }
  // Reached by a value that no case names. The function needs a return here, because running off
  // its end would not be a constant expression. An enumerator added without its case would come
  // here and get an empty name, so add the two together.
  return {};
}

// Each row gives the name the pages call, how the call is run, the arguments as text and the
// handler; serial() wraps a row to add its key. In rename_pet's "id: string; name: string" both
// arguments are required, while the question mark in read_sprite's "sleep?: boolean" marks one
// that may be left out, and brackets, as in "paths: [string]", mark a list. One handler may serve
// several rows: copy_key_access, screen_access and selection_access share cmd_permission_access.
// The array takes its length from the rows, so no count needs updating.
constexpr CommandSpec kCommands[] = {
    // Host core
    command("app_hour12", Sync, "", cmd_app_hour12),
    command("app_language", Sync, "state Companion", cmd_app_language),
    command("get_settings", Sync, "state State", cmd_get_settings),
    // Reads every pet of the library, so on the worker pool.
    command("get_state", Async, "", cmd_get_state),
    command("quit_app", Sync, "", cmd_quit_app),
    serial(Writes::Pets, command("rename_pet", Async, "id: string; name: string", cmd_rename_pet)),
    command("save_settings", Sync, "settings: Settings", cmd_save_settings),
    command("shortcut_scope", Sync, "", cmd_shortcut_scope),
    command("system_idle_seconds", Sync, "", cmd_system_idle_seconds),

    // Windows and desktop shell
    command("copy_key_access", Sync, "", cmd_permission_access),
    command("login_start_enabled", Async, "", cmd_login_start_enabled),
    command("nesto_last_block", Sync, "", cmd_nesto_last_block),
    command("nesto_ready", Sync, "", cmd_nesto_ready),
    command("nesto_release", Sync, "", cmd_nesto_release),
    command("nesto_remember_block", Sync, "block: string", cmd_nesto_remember_block),
    command("open_companion_page", Sync, "history: boolean; section?: string", cmd_open_companion_page),
    command("open_nesto", Sync, "", cmd_open_nesto),
    command("open_permission_settings", Inline, "kind: string", cmd_open_permission_settings),
    command("pause_shortcuts", Sync, "paused: boolean", cmd_pause_shortcuts),
    command("permissions_status", Sync, "", cmd_permissions_status),
    command("screen_access", Sync, "", cmd_permission_access),
    command("screen_preferences", Sync, "", cmd_screen_preferences),
    command("selection_access", Sync, "", cmd_permission_access),
    command("selection_preferences", Inline, "", cmd_selection_preferences),
    serial(Writes::Autostart, command("set_login_start", Async, "enabled: boolean", cmd_set_login_start)),
    command("set_permission_enabled", Inline, "kind: string; enabled: boolean", cmd_set_permission_enabled),
    command("window_material", Sync, "W(the window whose material changes); on: boolean; dark: boolean", cmd_window_material),

    // Pet library. Off the main thread: they read and write the pets folder
    // and wait for its lock, which an inbox install holds for seconds.
    command("bundled_skill_paths", Async, "state State; name: string", cmd_bundled_skill_paths),
    serial(Writes::Pets, command("export_pet", Async, "id: string; path: string", cmd_export_pet)),
    serial(Writes::Pets, command("import_example", Async, "", cmd_import_example)),
    serial(Writes::Pets, command("import_pet", Async, "path: string", cmd_import_pet)),
    command("preview_on_desktop", Sync, "preview: any", cmd_preview_on_desktop),
    command("read_outfit_thumbnail", Async, "petId: string; outfitId: string", cmd_read_outfit_thumbnail),
    command("read_pet_asset", Async, "petId: string; path: string", cmd_read_pet_asset),
    command("read_pet_thumbnail", Async, "id: string", cmd_read_pet_thumbnail),
    command("read_sprite", Async, "id: string; sleep?: boolean; outfit?: string", cmd_read_sprite),
    serial(Writes::Pets, command("remove_pet", Async, "id: string", cmd_remove_pet)),
    serial(Writes::Pets, command("set_pet_flip", Async, "petId: string; flipped: boolean", cmd_set_pet_flip)),

    // Pet wardrobe and placement; the preferences and the outfit deletion
    // load the pet and save the settings, so they go to the worker pool too.
    serial(Writes::Pets, command("delete_pet_outfit", Async, "petId: string; outfitId: string", cmd_delete_pet_outfit)),
    command("drag_pet", Sync, "grabX: number; grabY: number; release: boolean", cmd_drag_pet),
    command("play_action", Sync, "action: string", cmd_play_action),
    command("preview_activity", Sync, "petId: string; activityId: string", cmd_preview_activity),
    serial(Writes::Pets, command("set_pet_activity_pref", Async, "petId: string; enabled?: [string]", cmd_set_pet_activity_pref)),
    serial(Writes::Pets, command("set_pet_wardrobe_pref", Async, "petId: string; preference?: PetWardrobePreference", cmd_set_pet_wardrobe_pref)),

    // AI service settings
    command("companion_settings", Sync, "state Companion", cmd_companion_settings),
    // On the worker pool: opening usage.sqlite3 may wait up to 5 s for the
    // side-car's usage reports.
    command("companion_usage", Async, "state Companion", cmd_companion_usage),
    serial(Writes::Companion, command("save_companion", Async, "W(only nesto, else host.settingsInMain); settings: CompanionSettings; newKey?: string; fallbackKeys?: [string?]; searchKey?: string", cmd_save_companion)),
    // Async rather than inline: it waits for the configuration lock, which a
    // save holds while it waits for the main thread.
    serial(Writes::Companion, command("set_translation_partner", Async, "target: string", cmd_set_translation_partner)),

    // Model set-up and API keys
    serial(Writes::Companion, command("model_setup_clear_key", Async, "W(only nesto, else host.modelInMain); draft: Draft; revision: string", cmd_model_setup_clear_key)),
    command("model_setup_models", Async, "W(only nesto, else host.modelInMain); draft: Draft; revision: string", cmd_model_setup_models),
    serial(Writes::Companion, command("model_setup_save_key", Async, "W(only nesto, else host.modelInMain); draft: Draft; key: string", cmd_model_setup_save_key)),
    command("model_setup_test", Async, "W(only nesto, else host.modelInMain); draft: Draft; revision: string", cmd_model_setup_test),
    serial(Writes::Companion, command("model_setup_use", Async, "W(only nesto, else host.modelInMain); ticket: string", cmd_model_setup_use)),
    command("model_setup_view", Async, "W(only nesto, else host.modelInMain); service?: string; draft?: Draft", cmd_model_setup_view),

    // Chat and bubble
    command("answer_question", Async, "token: string; id: string; answer: string", cmd_answer_question),
    command("attach_files_to_chat", Sync, "paths: [string]", cmd_attach_files_to_chat),
    command("bubble_history_page", Sync, "topic?: integer; before?: integer", cmd_bubble_history_page),
    command("bubble_intent", Sync, "", cmd_bubble_intent),
    command("cancel_chat", Async, "token: string", cmd_cancel_chat),
    command("chat_history", Sync, "", cmd_chat_history),
    command("chat_image", Sync, "turn: integer", cmd_chat_image),
    command("chat_image_source", Async, "W(nesto or chat, else host.docWhere); path: string", cmd_chat_image_source),
    command("chat_topic_turns", Sync, "id: integer", cmd_chat_topic_turns),
    command("chat_topics", Sync, "query: string", cmd_chat_topics),
    command("chat_window_release", Sync, "", cmd_chat_window_release),
    command("chat_window_remember_view", Inline, "translations: boolean", cmd_chat_window_remember_view),
    command("chat_window_state", Sync, "", cmd_chat_window_state),
    command("companion_timing", Sync, "kind: string; at: integer", cmd_companion_timing),
    command("current_chat_topic", Sync, "", cmd_current_chat_topic),
    command("delete_chat_topic", Sync, "id: integer; removeTasks: boolean; expected: [integer]", cmd_delete_chat_topic),
    command("focus_bubble", Sync, "", cmd_focus_bubble),
    command("get_persona", Sync, "", cmd_get_persona),
    command("greet_user", Async, "", cmd_greet_user),
    command("hide_bubble", Sync, "", cmd_hide_bubble),
    command("hide_chat_window", Sync, "returnToBubble?: boolean", cmd_hide_chat_window),
    command("linked_topic_tasks", Sync, "id: integer", cmd_linked_topic_tasks),
    command("new_topic", Sync, "", cmd_new_topic),
    command("open_bubble_link", Sync, "url: string", cmd_open_bubble_link),
    command("open_chat", Sync, "fromPet?: boolean", cmd_open_chat),
    command("open_chat_turn", Sync, "topic: integer; turn: integer", cmd_open_chat_turn),
    command("open_chat_window", Sync, "", cmd_open_chat_window),
    command("pin_chat_window", Sync, "on: boolean", cmd_pin_chat_window),
    command("reopen_chat_topic", Sync, "id: integer", cmd_reopen_chat_topic),
    command("save_persona", Sync, "petId: string; text?: string", cmd_save_persona),
    command("send_chat", Async, "token: string; text: string; at: integer; image?: string; files?: [AttachedFile]; forceSearch?: boolean; screenshot?: u64; screenshotTopic?: integer", cmd_send_chat),
    command("size_bubble", Sync, "width: number; height: number", cmd_size_bubble),
    command("take_chat_turn", Sync, "", cmd_take_chat_turn),
    command("take_pending_chat_files", Sync, "", cmd_take_pending_chat_files),
    command("take_pending_snip_image", Sync, "", cmd_take_pending_snip_image),
    command("tips_guide_shown", Sync, "", cmd_tips_guide_shown),
    command("tips_learned", Sync, "feature: string", cmd_tips_learned),
    command("tips_off", Sync, "off: boolean", cmd_tips_off),
    command("tips_pet_click", Sync, "", cmd_tips_pet_click),
    command("tips_pet_drawn", Sync, "", cmd_tips_pet_drawn),
    command("tips_state", Sync, "", cmd_tips_state),
    command("tips_used", Sync, "feature: string", cmd_tips_used),

    // Memory and documents
    command("document_note", Sync, "id: integer; note: string", cmd_document_note),
    serial(Writes::Documents, command("import_document", Async, "W(nesto or chat, else host.docWhere); name: string; note: string; data: string; text: string; replaceId?: integer", cmd_import_document)),
    command("library_source", Async, "W(nesto or chat, else host.docWhere); path: string", cmd_library_source),
    command("list_documents", Sync, "", cmd_list_documents),
    serial(Writes::Memory, command("memory_edit", Async, "petId: string; operations?: [Operation]; undoId?: u64; profile?: string; profileAction?: string", cmd_memory_edit)),
    command("memory_view", Async, "", cmd_memory_view),
    command("remove_document", Sync, "W(nesto or chat, else host.docWhere); id: integer", cmd_remove_document),

    // Tools and MCP servers
    command("approve_tool", Sync, "id: string; choice: string", cmd_approve_tool),
    serial(Writes::ToolCards, command("decide_tool_card", Async, "W(only nesto, else host.useSettings); ticket: string; enable: boolean; key?: string", cmd_decide_tool_card)),
    serial(Writes::Mcp, command("enable_mcp", Async, "W(only nesto, else host.confirmInSettings); server: Server; enabled: boolean", cmd_enable_mcp)),
    command("external_config", Sync, "", cmd_external_config),
    serial(Writes::ToolCards, command("manage_catalog_tool", Async, "W(only nesto, else host.useSettings); id: string; action: string", cmd_manage_catalog_tool)),
    command("probe_mcp", Async, "W(only nesto, else host.toolsInSettings); server: Server", cmd_probe_mcp),
    command("revoke_tool", Sync, "grant: Grant", cmd_revoke_tool),
    serial(Writes::Mcp, command("set_mcp", Async, "W(only nesto, else host.toolsInSettings); server: Server; remove: boolean", cmd_set_mcp)),
    command("tool_cards", Sync, "W(only nesto, else host.useSettings)", cmd_tool_cards),

    // Speech
    command("get_voice", Sync, "", cmd_get_voice),
    command("list_voice_options", Async, "W(only nesto, else host.voiceInMain); voice: Voice; key: string", cmd_list_voice_options),
    command("save_voice", Sync, "voice: Voice", cmd_save_voice),
    serial(Writes::Voice, command("save_voice_key", Async, "provider: string; key: string", cmd_save_voice_key)),
    serial(Writes::Voice, command("set_voice_enabled", Async, "on: boolean", cmd_set_voice_enabled)),
    command("stop_speech", Async, "", cmd_stop_speech),
    command("test_voice", Async, "", cmd_test_voice),

    // Action teaching
    command("accept_draft", Sync, "id: string", cmd_accept_draft),
    command("delete_saved_action", Sync, "petId: string; id: string", cmd_delete_saved_action),
    command("discard_draft", Sync, "id: string", cmd_discard_draft),
    command("forget_custom", Sync, "petId: string; actions: [string]; rules: [string]", cmd_forget_custom),
    command("read_action_image", Sync, "petId: string; draftId?: string; action: string", cmd_read_action_image),
    command("read_saved_action", Sync, "petId: string; id: string", cmd_read_saved_action),
    command("revert_custom", Sync, "petId: string; version: u32", cmd_revert_custom),
    command("saved_actions", Sync, "petId: string", cmd_saved_actions),
    command("set_action_plan", Sync, "petId: string; action: string; plan: Plan", cmd_set_action_plan),
    command("use_saved_action", Sync, "petId: string; id: string", cmd_use_saved_action),
    command("version_layer", Sync, "petId: string; version: u32", cmd_version_layer),

    // Reminders and scheduled tasks
    serial(Writes::Reminders, command("edit_reminder", Async, "id: integer; name?: string; message: string; mode: string; schedule?: Schedule", cmd_edit_reminder)),
    command("list_reminders", Async, "", cmd_list_reminders),
    serial(Writes::Reminders, command("manage_reminder", Async, "petId: string; id: integer; action: string", cmd_manage_reminder)),
    command("pending_reminders", Sync, "", cmd_pending_reminders),
    serial(Writes::Reminders, command("resolve_reminders", Async, "items: [ReminderRef]; snooze: boolean", cmd_resolve_reminders)),

    // To-dos
    command("todo_add", Sync, "fields: Fields; source?: string", cmd_todo_add),
    command("todo_ai_ready", Sync, "", cmd_todo_ai_ready),
    command("todo_answer", Sync, "ids: [integer]; action: string", cmd_todo_answer),
    command("todo_complete", Sync, "id: integer", cmd_todo_complete),
    command("todo_focus", Sync, "id?: integer", cmd_todo_focus),
    command("todo_focus_set", Sync, "id?: integer", cmd_todo_focus_set),
    command("todo_focus_state", Sync, "", cmd_todo_focus_state),
    command("todo_list", Inline, "", cmd_todo_list),
    command("todo_move", Sync, "id: integer; today: boolean; before?: integer", cmd_todo_move),
    command("todo_pending", Sync, "", cmd_todo_pending),
    command("todo_plan", Async, "text: string; mode: string", cmd_todo_plan),
    command("todo_remove", Sync, "id: integer", cmd_todo_remove),
    command("todo_reopen", Sync, "id: integer", cmd_todo_reopen),
    command("todo_spent", Sync, "from: integer", cmd_todo_spent),
    command("todo_start_from_menu", Inline, "", cmd_todo_start_from_menu),
    command("todo_today_from_menu", Sync, "", cmd_todo_today_from_menu),
    command("todo_update", Sync, "id: integer; fields: Fields", cmd_todo_update),

    // Focus timer
    command("focus_clock_head", Inline, "top: number; middle: number", cmd_focus_clock_head),
    command("focus_clock_peek", Sync, "open: boolean", cmd_focus_clock_peek),
    command("focus_pause", Sync, "", cmd_focus_pause),
    command("focus_rest", Sync, "", cmd_focus_rest),
    command("focus_resume", Sync, "", cmd_focus_resume),
    command("focus_settings", Inline, "settings: FocusSettings", cmd_focus_settings),
    command("focus_start", Sync, "minutes?: u32", cmd_focus_start),
    command("focus_state", Sync, "", cmd_focus_state),
    command("focus_stop", Sync, "", cmd_focus_stop),

    // Clipboard history
    command("clip_close", Sync, "session: u64", cmd_clip_close),
    serial(Writes::Clipboard, command("clip_configure", Async, "prefs: PreferenceChange", cmd_clip_configure)),
    serial(Writes::Clipboard, command("clip_copy", Async, "W(nesto without session or bubble with session, else clip.failed); session?: u64; id: integer", cmd_clip_copy)),
    serial(Writes::Clipboard, command("clip_copy_text", Async, "text: string", cmd_clip_copy_text)),
    serial(Writes::Clipboard, command("clip_delete_batch", Async, "ids: [integer]", cmd_clip_delete_batch)),
    command("clip_detail", Async, "id: integer", cmd_clip_detail),
    serial(Writes::Clipboard, command("clip_edit", Async, "id?: integer; action: string", cmd_clip_edit)),
    command("clip_full", Async, "id: integer", cmd_clip_full),
    command("clip_open", Sync, "", cmd_clip_open),
    serial(Writes::Clipboard, command("clip_paste", Async, "session: u64; id: integer", cmd_clip_paste)),
    command("clip_preferences", Sync, "", cmd_clip_preferences),
    command("clip_search", Async, "query: string; offset: u64; kind?: string", cmd_clip_search),
    command("clip_session", Sync, "", cmd_clip_session),
    command("clip_usage", Async, "", cmd_clip_usage),
    command("copy_key_preferences", Sync, "", cmd_copy_key_preferences),

    // Screen snips and selection translation
    command("cancel_snip", Sync, "generation: u64", cmd_cancel_snip),
    command("chat_snip_status", Async, "", cmd_chat_snip_status),
    serial(Writes::Clipboard, command("copy_translation", Async, "text: string", cmd_copy_translation)),
    command("delete_translation", Sync, "id?: integer", cmd_delete_translation),
    command("finish_snip", Async, "W(the snip window in which the region was selected); generation: u64; region: Region",
            cmd_finish_snip),
    command("open_translate_input", Sync, "", cmd_open_translate_input),
    command("open_translations", Sync, "", cmd_open_translations),
    command("read_clipboard_text", Async, "", cmd_read_clipboard_text),
    serial(Writes::Clipboard, command("replace_with_translation", Async, "text: string; target: integer", cmd_replace_with_translation)),
    command("retry_selection", Sync, "", cmd_retry_selection),
    command("size_snip_card", Sync, "generation: u64; width: number; height: number", cmd_size_snip_card),
    command("snip_card", Sync, "", cmd_snip_card),
    command("snip_card_ask", Sync, "generation: u64; question: string; topic?: integer", cmd_snip_card_ask),
    command("snip_card_close", Sync, "generation: u64", cmd_snip_card_close),
    command("snip_card_translate", Sync, "text: string", cmd_snip_card_translate),
    serial(Writes::Clipboard, command("snip_copy_image", Async, "generation: u64", cmd_snip_copy_image)),
    command("snip_topics", Sync, "", cmd_snip_topics),
    command("start_chat_snip", Async, "draftText?: string", cmd_start_chat_snip),
    command("start_snip", Sync, "", cmd_start_snip),
    command("take_translations_request", Sync, "", cmd_take_translations_request),
    command("translate_selection", Async, "text: string; token: string; action?: string; tone?: string",
            cmd_translate_selection),
    command("translate_selection_from_menu", Inline, "", cmd_translate_selection_from_menu),
    command("translation_history", Sync, "", cmd_translation_history),

    // File drop
    command("lab_cursor", Sync, "", cmd_lab_cursor),
    command("lab_cursor_near", Sync, "state Lab; near: boolean", cmd_lab_cursor_near),
    command("lab_describe", Sync, "paths: [string]", cmd_lab_describe),
    command("lab_discard_staged", Inline, "paths: [string]", cmd_lab_discard_staged),
    command("lab_drag", Async, "paths: [string]; icon: string", cmd_lab_drag),
    command("lab_existing", Sync, "paths: [string]", cmd_lab_existing),
    command("lab_expand", Inline, "", cmd_lab_expand),
    command("lab_geometry", Sync, "", cmd_lab_geometry),
    command("lab_load", Sync, "state Lab", cmd_lab_load),
    command("lab_pet_shape", Sync, "state Lab; bounds: Rect; regions?: [Rect]", cmd_lab_pet_shape),
    command("lab_preview", Sync, "state Lab; bytes: [u8]", cmd_lab_preview),
    command("lab_regions", Sync, "state Lab; regions: [Rect]; origin?: any; open?: boolean", cmd_lab_regions),
    command("lab_save", Sync, "state Lab; view: any", cmd_lab_save),
    command("reveal_file", Async, "path: string", cmd_reveal_file),

    // Phone transfer
    command("phone_answer", Sync, "id: string; answer: string", cmd_phone_answer),
    command("phone_avatar", Sync, "png: [u8]", cmd_phone_avatar),
    command("phone_discard", Sync, "paths: [string]", cmd_phone_discard),
    command("phone_open_folder", Inline, "", cmd_phone_open_folder),
    command("phone_renew", Sync, "", cmd_phone_renew),
    command("phone_save_settings", Sync, "settings: PhoneSettings", cmd_phone_save_settings),
    command("phone_send", Sync, "paths: [string]", cmd_phone_send),
    command("phone_settings", Sync, "", cmd_phone_settings),
    command("phone_start", Sync, "", cmd_phone_start),
    command("phone_status", Sync, "", cmd_phone_status),
    command("phone_stop", Sync, "", cmd_phone_stop),
};

// Readers of the record arguments, added by each record's owner together with
// the handlers that take the record. A row with a handler needs a reader for
// every record it names.
constexpr RecordReaderEntry kRecordReaders[] = {
    {"AttachedFile", check_attached_file},
    {"CompanionSettings", check_companion_settings_record},
    {"Draft", check_draft_record},
    {"Fields", check_todo_fields_record},
    {"FocusSettings", check_focus_settings_record},
    {"Grant", check_grant_record},
    {"Operation", check_operation_record},
    {"PetWardrobePreference", check_pet_wardrobe_preference_record},
    {"PhoneSettings", check_phone_settings_record},
    {"Plan", check_plan_record},
    {"PreferenceChange", check_preference_change_record},
    {"Rect", check_rect_record},
    {"Region", check_region_record},
    {"ReminderRef", check_reminder_ref_record},
    {"Schedule", check_schedule_record},
    {"Server", check_server_record},
    {"Settings", check_settings_record},
    {"Voice", check_voice_record},
};

}  // namespace

// The array has internal linkage in the unnamed namespace, so other files reach it through this
// view. Nothing is copied: the span points at the constant array, which lives as long as the
// program, and can be kept. Its length follows the rows, and its order is that of the table, group
// by group, so the whole span is not sorted by name and must not be searched as if it were.
std::span<const CommandSpec> command_table() { return kCommands; }

// A view of the constant array of readers, valid for the whole run like the command table's. An
// entry is tied to the rows by the record's name as text: "Draft" here is the Draft in the
// argument text of model_setup_test and its neighbours. The spelling has to match exactly, so
// renaming a record means changing both the rows and its entry. Plain types such as string,
// integer and any have no entry.
std::span<const RecordReaderEntry> record_readers() { return kRecordReaders; }

// Joins the rows with the readers of their records into one index that the dispatch uses for its
// calls. The caller gets a reference to the one shared object and must not keep using it once the
// program's static objects are being destroyed.
const CommandIndex& command_index() {
  // Built on the first call and kept. The language guarantees that a local static is initialised
  // once even when several threads arrive together; the others wait until it is ready. Both
  // arguments are views of constant arrays, so the index may hold on to them without the rows
  // going away. Should the construction throw, the static counts as not initialised and the next
  // call tries again.
  static const CommandIndex index(command_table(), record_readers());
  return index;
}

// Binds the shared index to the general dispatcher, which takes its index as an argument and so
// does not depend on this table. The dispatcher's answer is passed on unchanged. Calls made
// straight to this function skip the dialog and window drag handlers that route_command asks
// first.
bool invoke_dispatch(App& app, Invocation& call) { return invoke_dispatch_with(command_index(), app, call); }

// Offers a call to three takers in turn and stops at the first that returns true. Such a taker has
// dealt with the call, so asking the next one as well could handle it twice. If the first two
// decline, the result is the dispatcher's own, and the caller learns from it whether the call was
// taken.
bool route_command(App& app, Invocation& call) {
  // The dialog calls have no row in the table, so they have to be picked out before the dispatch,
  // which would treat their names as unknown. Because this comes first, a command whose name this
  // handler claims would not reach its row; choose new command names with that in mind.
  if (handle_dialog_call(app, call)) return true;
  // Asked second, and without the application, since the drag handler works from the call alone.
  // The same caution holds for names: what it claims does not get as far as the table.
  if (handle_window_drag_call(call)) return true;
  // Whatever the two handlers left is looked up by name in the index. A name without a row ends
  // here too, so this step has to stay last: placed earlier, it would meet the dialog and drag
  // calls before their own handlers had seen them.
  return invoke_dispatch(app, call);
}

}  // namespace tovel
