#include "memory/commands.hpp"

#include "brain/companion.hpp"
#include "core/locale.hpp"
#include "memory/ops.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tovel {

namespace {

constexpr std::size_t kProfileLimit = 2000;

// migration.json of the data-layout move: its value, null when it is not
// JSON, nothing when it cannot be read.
std::optional<json> read_layout_marker(const std::filesystem::path& brain_dir) {
  std::string bytes;
  bool missing = false;
  if (read_whole_file(brain_dir / "migration.json", bytes, missing) || missing) return std::nullopt;
  json value;
  if (parse_json(bytes, value)) return json(nullptr);
  return value;
}

// Exactly one of the actions, or host.editOrUndo.
struct EditAction {
  enum Kind { Undo, Operations, ProfileUndo, ProfileRedo, Profile } kind;
};

std::optional<EditAction> pick_action(bool undo_id, bool operations, bool profile,
                                      const std::optional<std::string>& profile_action) {
  const int present = int(undo_id) + int(operations) + int(profile) + int(profile_action.has_value());
  if (present != 1) return std::nullopt;
  if (undo_id) return EditAction{EditAction::Undo};
  if (operations) return EditAction{EditAction::Operations};
  if (profile) return EditAction{EditAction::Profile};
  if (*profile_action == "undo") return EditAction{EditAction::ProfileUndo};
  if (*profile_action == "migrate") return EditAction{EditAction::ProfileRedo};
  return std::nullopt;
}

struct EditRequest {
  std::filesystem::path brain_dir;
  std::shared_ptr<HostContext> context;
  std::string pet_id;
  std::optional<std::uint64_t> undo_id;
  std::vector<Operation> operations;
  bool has_operations = false;
  std::optional<std::string> profile;
  std::optional<std::string> profile_action;
};

std::optional<std::string> run_memory_edit(const EditRequest& request, Books& out) {
  MemoryReceipts& receipts = memory_receipts();
  std::lock_guard<std::mutex> hold(receipts.mutex);
  const std::optional<EditAction> action =
      pick_action(request.undo_id.has_value(), request.has_operations, request.profile.has_value(),
                  request.profile_action);
  if (!action) return host_message("host.editOrUndo");
  std::optional<std::string> error;
  switch (action->kind) {
    case EditAction::Undo:
      error = undo_memory_receipt(receipts, request.brain_dir, request.pet_id, *request.undo_id, out);
      break;
    case EditAction::Operations:
      error = apply_memory_operations(receipts, request.brain_dir, request.pet_id, request.operations, true,
                                      std::nullopt, out);
      break;
    case EditAction::ProfileUndo:
    case EditAction::ProfileRedo:
      error = run_profile_migration(request.brain_dir, request.pet_id, action->kind == EditAction::ProfileUndo, out);
      break;
    case EditAction::Profile:
      error = save_memory_profile(request.brain_dir, request.pet_id, *request.profile, out);
      break;
  }
  if (request.context) publish_memory_receipt(*request.context, receipts);
  return error;
}

}  // namespace

json memory_overview(const Books& books) {
  json migration = nullptr;
  if (const std::optional<ProfileMigration>& moved = books.profile_migration) {
    json texts = json::array();
    for (const auto& entry : moved->entries) texts.push_back(entry.second);
    migration = {{"undone", moved->undone},
                 {"canUndo", !moved->undone && books.profile == moved->after},
                 {"entries", std::move(texts)}};
  }
  // What the user wrote lives in the profile box, not in the list.
  std::vector<std::string> shown;
  for (const std::string& entry : books.user)
    if (!books.authored.contains(entry)) shown.push_back(entry);
  const std::size_t user_used = book_char_count(shown);
  return json{{"profile",
               {{"text", books.profile},
                {"used", scalar_count(books.profile)},
                {"limit", kProfileLimit},
                {"migration", std::move(migration)}}},
              {"user", {{"entries", std::move(shown)}, {"used", user_used}, {"limit", kUserBookLimit}}},
              {"notes",
               {{"entries", books.notes}, {"used", book_char_count(books.notes)}, {"limit", kNotesBookLimit}}}};
}

std::optional<std::string> save_memory_profile(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                               const std::string& text, Books& out) {
  if (scalar_count(text) > kProfileLimit) return host_message("host.profileLimit");
  NotebookLock lock;
  if (auto error = lock_notebooks(brain_dir, pet_id, lock)) return error;
  Books books;
  if (auto error = read_notebooks(lock.memory_dir(), books)) return error;
  books.profile = text;
  if (auto error = write_notebooks(lock.memory_dir(), books)) return error;
  out = std::move(books);
  return std::nullopt;
}

std::optional<std::string> run_profile_migration(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                                 bool undo, Books& out) {
  NotebookLock lock;
  if (auto error = lock_notebooks(brain_dir, pet_id, lock)) return error;
  Books books;
  if (auto error = read_notebooks(lock.memory_dir(), books)) return error;
  if (auto refused = undo ? undo_profile_migration(books) : migrate_profile(books)) return refused;
  if (auto error = write_notebooks(lock.memory_dir(), books)) return error;
  out = std::move(books);
  return std::nullopt;
}

std::optional<std::string> undo_profile_migration(Books& books) {
  std::optional<ProfileMigration>& moved = books.profile_migration;
  if (!moved || moved->undone) return host_message("host.noMigration");
  if (books.profile != moved->after) return host_message("host.migrationEdited");
  books.profile = moved->before;
  for (const auto& [index, text] : moved->entries) {
    if (std::find(books.user.begin(), books.user.end(), text) == books.user.end()) {
      const std::size_t at = std::min<std::uint64_t>(index, books.user.size());
      books.user.insert(books.user.begin() + static_cast<std::ptrdiff_t>(at), text);
    }
    books.authored.insert(text);
  }
  moved->undone = true;
  return std::nullopt;
}

std::optional<std::string> migrate_profile(Books& books) {
  const std::optional<ProfileMigration>& moved = books.profile_migration;
  if (!moved || !moved->undone) return host_message("host.migrated");
  if (books.profile != moved->before) return host_message("host.migrateEdited");
  books.profile_migration.reset();
  auto_migrate_profile(books);
  return std::nullopt;
}

CommandResult cmd_memory_view(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  CurrentPet pet;
  if (auto error = current_pet_id(call.app, pet)) return CommandResult::failure(std::move(*error));
  return spawn_blocking([brain_dir = companion->brain_dir, pet_id = pet.id] {
           Books books;
           if (auto error = load_notebooks(brain_dir, pet_id, books)) return CommandResult::failure(std::move(*error));
           json view = memory_overview(books);
           view["petId"] = pet_id;
           if (std::optional<json> marker = read_layout_marker(brain_dir)) view["migration"] = std::move(*marker);
           return CommandResult::success(std::move(view));
         })
      .get();
}

CommandResult cmd_memory_edit(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return missing_companion(call);
  CurrentPet pet;
  if (auto error = current_pet_id(call.app, pet)) return CommandResult::failure(std::move(*error));
  EditRequest request;
  request.pet_id = call.str("petId");
  if (request.pet_id != pet.id) return CommandResult::failure(host_message("host.petSwitchedRefresh"));
  request.brain_dir = companion->brain_dir;
  request.context = companion->host_context;
  request.undo_id = call.opt_u64("undoId");
  request.profile = call.opt_str("profile");
  request.profile_action = call.opt_str("profileAction");
  if (const json& operations = call.value("operations"); !operations.is_null()) {
    if (auto error = read_value(operations, request.operations)) return CommandResult::failure(std::move(*error));
    request.has_operations = true;
  }

  return spawn_blocking([request = std::move(request)] {
           Books stored;
           if (auto error = run_memory_edit(request, stored)) return CommandResult::failure(std::move(*error));
           // Sent once the receipt lock is released.
           emit_to("nesto", "memory-changed", nullptr);
           return CommandResult::success(memory_overview(stored));
         })
      .get();
}

}  // namespace tovel
