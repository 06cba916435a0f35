// The reminder store, reminders.sqlite3 in the companion's folder, and the
// operations that create, list, edit and manage its reminders.
//
// There is no shared connection: every operation opens its own, does its
// work in one BEGIN IMMEDIATE transaction and closes it. Failures are host
// messages, fixed texts, or SQLite's own text.
#pragma once

#include "core/database.hpp"
#include "core/json_io.hpp"
#include "reminders/schedule.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Opens reminders.sqlite3 in `folder`, creating the file and any missing
// table; tables of an older file are never rebuilt. Foreign keys are on, so
// deleting a reminder takes its name, alert, origin, mode and runs along.
std::optional<std::string> open_reminders_db(const std::filesystem::path& folder, Database& out);

// Makes a reminder for `pet`, or names the one an earlier request with the
// same `request_key` made. `out` is {"id", "nextAt"}.
std::optional<std::string> reminder_create(const std::filesystem::path& folder, std::string_view pet,
                                           std::string_view message, const Schedule& schedule,
                                           std::string_view request_key, std::int64_t now, std::string_view mode,
                                           std::optional<std::int64_t> topic, std::optional<std::string_view> name,
                                           json& out);

// Every pet's reminders: unpaused by their next (or snoozed) time, those
// with no time left after them, paused ones last.
std::optional<std::string> query_reminders(const std::filesystem::path& folder, json& out);

// Changes what is given. A new message, mode or rule drops the waiting alert
// and the queued runs; a new rule also clears the snooze.
std::optional<std::string> reminder_edit(const std::filesystem::path& folder, std::int64_t id,
                                         std::optional<std::string_view> message,
                                         std::optional<std::string_view> mode, const std::optional<Schedule>& schedule,
                                         std::int64_t now, std::optional<std::string_view> name);

// "run", "pause", "resume" or "delete" one reminder.
std::optional<std::string> reminder_manage(const std::filesystem::path& folder, std::int64_t id,
                                           std::string_view action, std::int64_t now);

// Stores the trimmed display name inside the caller's transaction; a
// missing or blank name leaves the stored one.
std::optional<std::string> save_reminder_name(Database& db, std::int64_t id, std::optional<std::string_view> name);

}  // namespace tovel
